/*
 * Test helpers that drive real processes over loopback: the link service, the tunnel client, and
 * headless Chromium. Chromium runs either once with a dumped DOM or under control over its
 * DevTools pipe. HTTP goes through httpCall, a blocking wrapper that spins the event loop through
 * waitUntil, or through rawExchange for byte-exact requests on a plain socket. A test usually
 * starts a ServiceProcess, whose launch reads the chosen ports from the service's first stdout
 * line; api() and control() build URLs from those ports. installInto then registers an install and
 * writes its credentials and config.yml, which TunnelProcess runs against, and RecordingOrigin
 * stands in as a local origin that records what reaches it.
 */
#include "LocalParties.h"

#include "support/Wait.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// A body that is not a JSON object, including an empty body, gives an empty object, so callers
// chaining value() get Undefined instead of failing.
QJsonObject HttpResult::json() const {
    return QJsonDocument::fromJson(body).object();
}

// Runs the request on its own QNetworkAccessManager and spins the event loop in waitUntil until
// the reply finishes; the wait lasts 2000 ms longer than the transfer timeout. When no HTTP answer
// came, the status attribute is invalid and status stays 0.
HttpResult httpCall(const QByteArray& method, const QString& url, const QByteArray& body,
                    const QMap<QByteArray, QByteArray>& headers, int timeoutMs) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(timeoutMs);
    for (auto it = headers.begin(); it != headers.end(); ++it)
        request.setRawHeader(it.key(), it.value());
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    waitUntil([&] { return reply->isFinished(); }, std::chrono::milliseconds(timeoutMs + 2000));
    HttpResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    // Header names are lower-cased so tests can look them up without caring about the case the
    // server used.
    for (const auto& pair : reply->rawHeaderPairs())
        result.headers.insert(pair.first.toLower(), pair.second);
    // A reply still running after the wait is aborted before it is deleted; status, body and
    // headers above hold whatever had arrived by then.
    reply->abort();
    delete reply;
    return result;
}

// Inserts after the first CRLF, which ends the request line: for "GET / HTTP/1.1\r\nHost:
// x\r\n\r\n" the new header lands just before Host.
QByteArray closing(const QByteArray& request) {
    QByteArray out = request;
    return out.insert(out.indexOf("\r\n") + 2, "Connection: close\r\n");
}

// Returns empty when no connection is made within timeoutMs. Otherwise it collects reads until the
// peer closes or the timeout passes, and then returns whatever it has, even if the answer is
// partial.
QByteArray rawExchange(quint16 port, const QByteArray& request, int timeoutMs) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(request);
    QByteArray answer;
    // Connected after the write, but readyRead is only delivered from the event loop that
    // waitUntil runs, so no data is missed.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
              std::chrono::milliseconds(timeoutMs));
    // Takes bytes still buffered when the socket closed, which no further readyRead would deliver.
    answer += socket.readAll();
    return answer;
}

// Port 0 lets the OS pick a free loopback port, which is released again when the server goes out
// of scope; it can therefore be taken by someone else before the caller binds it. Returns 0 if
// listening failed.
quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Before each attempt it notes how much stderr the service already has, so only the new attempt's
// text is searched for "already in use". Any other failure stops at once, and five collisions in a
// row give up. `start` must pick new ports on each call for a retry to help.
bool startOnFreePorts(const ServiceProcess& service, const std::function<bool()>& start) {
    constexpr int attempts = 5;
    for (int i = 0; i < attempts; ++i) {
        const qsizetype earlier = service.output().size();
        if (start())
            return true;
        if (!service.output().sliced(earlier).contains("already in use"))
            return false;
    }
    return false;
}

// Asks the control port for the requests the service logged on its api scope and keeps each DELETE
// whose path starts with /v1/links/. For example, "/v1/links/abc" yields "abc", the rest of the
// path exactly as logged.
QStringList endedLinkHosts(const ServiceProcess& service) {
    const HttpResult result =
        httpCall("GET", service.control(QStringLiteral("/requests?scope=api")));
    QStringList ended;
    const QString prefix = QStringLiteral("/v1/links/");
    for (const QJsonValue entry : result.json().value(QStringLiteral("requests")).toArray()) {
        const QJsonObject request = entry.toObject();
        const QString path = request.value(QStringLiteral("path")).toString();
        if (request.value(QStringLiteral("method")).toString() == QStringLiteral("DELETE") &&
            path.startsWith(prefix))
            ended.append(path.mid(prefix.size()));
    }
    return ended;
}

// Only checks that the file exists and is executable.
bool chromiumInstalled() {
    return QFileInfo(QLatin1String(chromiumPath)).isExecutable();
}

namespace {

// Shared by headlessPage and DevToolsBrowser::start, which each append their own profile directory
// and mode.
const QStringList headlessOptions{QStringLiteral("--headless"),
                                  QStringLiteral("--no-sandbox"),
                                  QStringLiteral("--disable-gpu"),
                                  QStringLiteral("--disable-quic"),
                                  QStringLiteral("--no-first-run"),
                                  QStringLiteral("--disable-background-networking"),
                                  QStringLiteral("--disable-component-update"),
                                  QStringLiteral("--disable-sync")};

// The descriptors Chromium reads commands from and writes replies to with --remote-debugging-pipe.
// Both are the child's end of one socket pair: unlike a pipe, a socket can be written without
// SIGPIPE ending the test when Chromium has died.
constexpr int browserReadsFd = 3;
constexpr int browserWritesFd = 4;
// The child's end is moved at least this high first, so that it is not itself 3 or 4, where
// dup2 would leave it close-on-exec.
constexpr int firstFreeFd = 10;
// In pipe mode each JSON message ends with a NUL byte; call appends it and readReplies splits
// incoming bytes on it.
constexpr char messageEnd = '\0';

} // namespace

// The temporary profile lives until return, so each run starts with no saved browser state. If
// Chromium still runs after 60 s, finished is false and the output so far is returned; the
// QProcess destructor then ends the process.
BrowserPage headlessPage(const QString& url) {
    QTemporaryDir profile;
    QProcess browser;
    browser.start(QLatin1String(chromiumPath),
                  headlessOptions + QStringList{QStringLiteral("--user-data-dir=") + profile.path(),
                                                QStringLiteral("--dump-dom"), url});
    // A first start of a fresh profile is slow on a loaded machine.
    const bool finished = waitUntil([&] { return browser.state() == QProcess::NotRunning; },
                                    std::chrono::seconds(60));
    return {finished, browser.readAllStandardOutput(), browser.readAllStandardError()};
}

// Browser.close is a browser-level command, so it is sent without the page session. A browser that
// has not exited within 5 s is killed. The socket end is closed only afterwards, because the close
// command travels over it.
DevToolsBrowser::~DevToolsBrowser() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        call(QStringLiteral("Browser.close"), {}, false);
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    if (channel_ >= 0)
        ::close(channel_);
}

bool DevToolsBrowser::start() {
    int ends[2];
    // SOCK_CLOEXEC keeps both ends out of any exec'd child; only the dup2 copies made in the child
    // modifier survive into Chromium.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    // ends[0] is the test's side for call and readReplies; ends[1] is duplicated to 10 or higher
    // and the original is closed.
    channel_ = ends[0];
    const int child = ::fcntl(ends[1], F_DUPFD_CLOEXEC, firstFreeFd);
    ::close(ends[1]);

    process_ = std::make_unique<QProcess>();
    // dup2 leaves the copies open across exec, unlike the close-on-exec original.
    process_->setChildProcessModifier([child] {
        ::dup2(child, browserReadsFd);
        ::dup2(child, browserWritesFd);
    });
    // Chromium's stderr is collected as it arrives; errors() adds whatever is still unread.
    QObject::connect(process_.get(), &QProcess::readyReadStandardError,
                     [this] { errors_ += process_->readAllStandardError(); });
    process_->start(QLatin1String(chromiumPath),
                    headlessOptions +
                        QStringList{QStringLiteral("--user-data-dir=") + profile_.path(),
                                    QStringLiteral("--remote-debugging-pipe"),
                                    QStringLiteral("about:blank")});
    // The test's copy of the child end is closed whether or not the start worked; after that only
    // Chromium holds the other end, so its exit makes recv return 0.
    const bool started = process_->waitForStarted(5000);
    ::close(child);
    if (!started)
        return false;

    // Sent at browser level because no session exists yet.
    const auto targets = call(QStringLiteral("Target.getTargets"), {}, false);
    if (!targets)
        return false;
    QString page;
    // With several page targets the last one listed wins; with none, page stays empty and is sent
    // as it is.
    for (const QJsonValue target : targets->value(QStringLiteral("targetInfos")).toArray()) {
        if (target[QStringLiteral("type")].toString() == QStringLiteral("page"))
            page = target[QStringLiteral("targetId")].toString();
    }
    // flatten makes later page commands travel on this same pipe, tagged with sessionId, which
    // call adds when toPage is true.
    const auto attached =
        call(QStringLiteral("Target.attachToTarget"),
             {{QStringLiteral("targetId"), page}, {QStringLiteral("flatten"), true}}, false);
    if (!attached)
        return false;
    session_ = attached->value(QStringLiteral("sessionId")).toString();
    return !session_.isEmpty();
}

// Chromium reports a refused navigation as a result carrying errorText, not as a protocol error,
// hence the second check. Success means loading started, not that it finished.
bool DevToolsBrowser::open(const QString& url) {
    const auto navigated = call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}});
    return navigated && !navigated->contains(QStringLiteral("errorText"));
}

// returnByValue returns the value itself as JSON, and awaitPromise makes a promise settle first.
// An exception thrown in the page arrives inside the result as exceptionDetails, so it maps to
// Undefined just like a failed call.
QJsonValue DevToolsBrowser::evaluate(const QString& expression) {
    const auto evaluated =
        call(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), expression},
                                                  {QStringLiteral("returnByValue"), true},
                                                  {QStringLiteral("awaitPromise"), true}});
    if (!evaluated || evaluated->contains(QStringLiteral("exceptionDetails")))
        return QJsonValue(QJsonValue::Undefined);
    // A result without a value field, such as a page expression that yields undefined, also gives
    // Undefined.
    return evaluated->value(QStringLiteral("result"))[QStringLiteral("value")];
}

// Compares with true exactly, so truthy values such as 1 or "yes" do not end the wait. Each poll
// costs a full round trip to the page.
bool DevToolsBrowser::waitFor(const QString& expression, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return evaluate(expression) == QJsonValue(true); }, timeout);
}

QByteArray DevToolsBrowser::errors() {
    if (process_)
        errors_ += process_->readAllStandardError();
    return errors_;
}

// Ids count up from 1 so each reply can be matched to its command. Replies to other ids stay in
// replies_ until their own caller takes them. A missing reply, a closed channel or an error reply
// all give nullopt.
std::optional<QJsonObject> DevToolsBrowser::call(const QString& method, const QJsonObject& params,
                                                 bool toPage) {
    if (channel_ < 0)
        return std::nullopt;
    const qint64 id = ++lastId_;
    QJsonObject command{{QStringLiteral("id"), id},
                        {QStringLiteral("method"), method},
                        {QStringLiteral("params"), params}};
    if (toPage)
        command.insert(QStringLiteral("sessionId"), session_);
    const QByteArray bytes = QJsonDocument(command).toJson(QJsonDocument::Compact) + messageEnd;
    for (qsizetype sent = 0; sent < bytes.size();) {
        // MSG_NOSIGNAL makes a write to a dead browser fail with an error instead of raising
        // SIGPIPE.
        const ssize_t n = ::send(channel_, bytes.constData() + sent,
                                 static_cast<std::size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR)
            return std::nullopt;
        // A partial send advances by n and sends the rest. After EINTR n is -1, so nothing is
        // counted and the same bytes are sent again.
        sent += std::max<ssize_t>(n, 0);
    }
    bool open = true;
    // Each poll drains whatever has arrived. The wait ends once this id's reply is in, or once
    // Chromium closed its end.
    waitUntil([&] {
        open = readReplies();
        return replies_.contains(id) || !open;
    });
    // take on a missing id gives an empty object, which the next line turns into nullopt.
    const QJsonObject reply = replies_.take(id);
    if (reply.isEmpty() || reply.contains(QStringLiteral("error")))
        return std::nullopt;
    return reply.value(QStringLiteral("result")).toObject();
}

// First reads everything available without blocking, 64 KiB at a time: the buffer is grown, recv
// fills part of it, and it is cut back to what was read. Then each complete NUL-terminated message
// is parsed and removed, and a trailing partial message waits for the next call.
bool DevToolsBrowser::readReplies() {
    constexpr std::size_t chunk = 65536;
    for (;;) {
        const qsizetype before = unread_.size();
        unread_.resize(before + static_cast<qsizetype>(chunk));
        const ssize_t n = ::recv(channel_, unread_.data() + before, chunk, MSG_DONTWAIT);
        unread_.resize(before + std::max<ssize_t>(n, 0));
        // Zero bytes means Chromium closed its end.
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // EAGAIN means nothing more for now; any other error counts as closed.
            if (errno != EAGAIN)
                return false;
            break;
        }
    }
    for (qsizetype end = unread_.indexOf(messageEnd); end >= 0; end = unread_.indexOf(messageEnd)) {
        // Text that is not valid JSON becomes an empty object without an id and so is dropped
        // below.
        const QJsonObject message = QJsonDocument::fromJson(unread_.first(end)).object();
        unread_.remove(0, end + 1);
        // Events carry no id; only the replies to commands are kept.
        if (message.contains(QStringLiteral("id")))
            replies_.insert(message.value(QStringLiteral("id")).toInteger(), message);
    }
    return true;
}

// stop returns at once when nothing runs, so a service that was never started is fine here.
ServiceProcess::~ServiceProcess() {
    stop();
}

// The parameter controlPort_ only feeds the argument list; the member controlPort checked below is
// the one launch fills from the service's output. A port passed as 0 is chosen by the service and
// read back.
bool ServiceProcess::start(const QString& statePath, const QStringList& extra, quint16 api,
                           quint16 controlPort_, quint16 tunnel) {
    QStringList args{QStringLiteral("--api-port"),     QString::number(api),
                     QStringLiteral("--control-port"), QString::number(controlPort_),
                     QStringLiteral("--tunnel-port"),  QString::number(tunnel),
                     QStringLiteral("--state"),        statePath};
    args += extra;
    return launch(args) && apiPort && controlPort && tunnelPort;
}

bool ServiceProcess::startPublic(const QString& statePath, const QString& domain,
                                 const QString& certificate, const QString& key,
                                 const QStringList& extra) {
    QStringList args{QStringLiteral("--domain"),      domain,
                     QStringLiteral("--tls-cert"),    certificate,
                     QStringLiteral("--tls-key"),     key,
                     QStringLiteral("--https-port"),  QStringLiteral("0"),
                     QStringLiteral("--http-port"),   QStringLiteral("0"),
                     QStringLiteral("--tunnel-port"), QStringLiteral("0"),
                     QStringLiteral("--listen"),      QStringLiteral("127.0.0.1"),
                     QStringLiteral("--state"),       statePath};
    args += extra;
    // All ports are passed as 0, so success means the service reported nonzero https, http and
    // tunnel ports.
    return launch(args) && httpsPort && httpPort && tunnelPort;
}

// Reads stdout until the first newline or until the process ends, then splits that line into
// space-separated name=value words. For example, "api=4100 control=4101 tunnel=4102" sets three
// ports. Words without exactly one '=' or with unknown names are skipped. The return value only
// says the wait ended in time; callers check the ports.
bool ServiceProcess::launch(const QStringList& args) {
    process_ = std::make_unique<QProcess>();
    QByteArray out;
    // stderr goes to stderrText_ through the signal, so output() sees it during the start too,
    // which startOnFreePorts relies on.
    QObject::connect(process_.get(), &QProcess::readyReadStandardError,
                     [this] { stderrText_ += process_->readAllStandardError(); });
    process_->start(QStringLiteral(SKERROW_LINK_SERVICE_PATH), args);
    const bool started = waitUntil([&] {
        out += process_->readAllStandardOutput();
        return out.contains('\n') || process_->state() == QProcess::NotRunning;
    });
    const QByteArray line = out.left(out.indexOf('\n'));
    for (const QByteArray& word : line.split(' ')) {
        const QList<QByteArray> pair = word.split('=');
        if (pair.size() != 2)
            continue;
        const auto value = pair[1].toUShort();
        if (pair[0] == "api")
            apiPort = value;
        else if (pair[0] == "control")
            controlPort = value;
        else if (pair[0] == "tunnel")
            tunnelPort = value;
        else if (pair[0] == "https")
            httpsPort = value;
        else if (pair[0] == "http")
            httpPort = value;
    }
    return started;
}

// terminate sends SIGTERM. A service still running after 5 s is killed and waited for again; that
// case returns -1 even if an exit code is available. Remaining stderr is collected before
// returning, so output() is complete.
int ServiceProcess::stop() {
    if (!process_ || process_->state() == QProcess::NotRunning)
        return -1;
    process_->terminate();
    const bool finished = process_->waitForFinished(5000);
    if (!finished)
        process_->kill();
    process_->waitForFinished(5000);
    stderrText_ += process_->readAllStandardError();
    if (!finished || process_->exitStatus() != QProcess::NormalExit)
        return -1;
    return process_->exitCode();
}

// Unlike stop, this sends no signal and leaves a process that outlives the timeout running.
int ServiceProcess::waitForExit(int timeoutMs) {
    if (!process_)
        return -1;
    const bool ended = waitUntil([this] { return process_->state() == QProcess::NotRunning; },
                                 std::chrono::milliseconds(timeoutMs));
    if (!ended || process_->exitStatus() != QProcess::NormalExit)
        return -1;
    stderrText_ += process_->readAllStandardError();
    return process_->exitCode();
}

QString ServiceProcess::api(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(apiPort).arg(path);
}

QString ServiceProcess::control(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(controlPort).arg(path);
}

// installId and token joined by a dot after "Bearer ", the header value every API call in these
// tests sends.
QByteArray InstallFiles::authorization() const {
    return "Bearer " + installId.toUtf8() + '.' + token.toUtf8();
}

namespace {

// Truncates any earlier content and limits the file to its owner, since credentials are written
// through it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

// Registers with an empty body and a fixed 64-character device header, then hands the answer to
// writeInstall.
InstallFiles installInto(const ServiceProcess& service, const QString& dir, quint16 metricsPort,
                         quint16 ingressPort) {
    const HttpResult answer = httpCall("POST", service.api(QStringLiteral("/v1/install")), {},
                                       {{"X-Skerrow-Device", QByteArray(64, 'a')}});
    return writeInstall(answer.json(), dir, metricsPort, ingressPort);
}

// Takes the three ids from the answer, writes the credentials object as <tunnelId>.json, and
// writes config.yml pointing at that file. arg replaces both %1 markers with the tunnel id.
InstallFiles writeInstall(const QJsonObject& o, const QString& dir, quint16 metricsPort,
                          quint16 ingressPort) {
    InstallFiles files{o.value(QStringLiteral("installId")).toString(),
                       o.value(QStringLiteral("installToken")).toString(),
                       o.value(QStringLiteral("tunnelId")).toString()};
    writeFile(dir + QLatin1Char('/') + files.tunnelId + QStringLiteral(".json"),
              QJsonDocument(o.value(QStringLiteral("credentials")).toObject())
                  .toJson(QJsonDocument::Compact));
    // The layout the app writes: pretty-printed, keys sorted, plain slashes, no final newline.
    const QString config = QStringLiteral("{\n"
                                          "  \"credentials-file\" : \"%1.json\",\n"
                                          "  \"ingress\" : [\n"
                                          "    {\n"
                                          "      \"service\" : \"http://127.0.0.1:%2\"\n"
                                          "    }\n"
                                          "  ],\n"
                                          "  \"metrics\" : \"127.0.0.1:%3\",\n"
                                          "  \"tunnel\" : \"%1\"\n"
                                          "}")
                               .arg(files.tunnelId)
                               .arg(ingressPort)
                               .arg(metricsPort);
    writeFile(dir + QStringLiteral("/config.yml"), config.toUtf8());
    return files;
}

// No graceful stop is tried: a running client is killed and then waited for up to 5 s.
TunnelProcess::~TunnelProcess() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

// Extra entries are appended after the system environment. stdout and stderr are merged into one
// log file in supportDir, which log() reads back. The client runs from supportDir on the
// config.yml that writeInstall put there.
bool TunnelProcess::start(const QString& supportDir, const QStringList& environment) {
    process_ = std::make_unique<QProcess>();
    process_->setEnvironment(QProcess::systemEnvironment() + environment);
    logPath_ = supportDir + QStringLiteral("/cloudflared.log");
    process_->setWorkingDirectory(supportDir);
    process_->setStandardOutputFile(logPath_);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->start(QStringLiteral(SKERROW_TUNNEL_CLIENT_PATH),
                    {QStringLiteral("tunnel"), QStringLiteral("--config"),
                     supportDir + QStringLiteral("/config.yml"), QStringLiteral("--no-autoupdate"),
                     QStringLiteral("run")});
    return process_->waitForStarted(5000);
}

// Reads the whole log on each call; a missing file gives an empty result.
QByteArray TunnelProcess::log() const {
    QFile file(logPath_);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Each new connection gets its own slot in received, so bytes from parallel connections do not
// mix. On every read it looks for the end of the head, takes Content-Length from it (0 when
// absent), and once head and body are all in, it writes answer_ and closes.
RecordingOrigin::RecordingOrigin(QByteArray answer) : answer_(std::move(answer)) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            const qsizetype index = received.size();
            // The slot is captured by index, not by reference, because later appends may move the
            // list's storage.
            received.append(QByteArray());
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, index] {
                QByteArray& bytes = received[index];
                bytes += socket->readAll();
                const qsizetype end = bytes.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                qsizetype length = 0;
                for (const QByteArray& line : bytes.left(end).split('\n')) {
                    // mid(15) skips the 15 characters of "content-length:"; trimmed drops the
                    // spaces and the trailing \r each split line still carries.
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                }
                // For example, a head whose CRLFCRLF starts at offset 40 with Content-Length: 5 is
                // complete once 40 + 4 + 5 = 49 bytes are in.
                if (bytes.size() >= end + 4 + length) {
                    socket->write(answer_);
                    socket->disconnectFromHost();
                }
            });
        }
    });
}

// Port 0 lets the OS pick; port() then reports the choice.
bool RecordingOrigin::listen(quint16 port) {
    return server_.listen(QHostAddress::LocalHost, port);
}

// The edge port is the part of the returned host after the colon: "localhost:4100" gives 4100, and
// a failed call gives an empty host and thus 0.
quint16 mintEdgePort(const ServiceProcess& service, const InstallFiles& install, int port) {
    const HttpResult minted = httpCall("POST", service.api(QStringLiteral("/v1/links")),
                                       "{\"port\":" + QByteArray::number(port) + "}",
                                       {{"Authorization", install.authorization()}});
    const QString host = minted.json().value(QStringLiteral("host")).toString();
    return host.section(QLatin1Char(':'), 1).toUShort();
}

// The 1 s timeout keeps each poll short; the status is 0 when nothing listens on the port.
int readyStatus(quint16 metricsPort) {
    return httpCall("GET", QStringLiteral("http://127.0.0.1:%1/ready").arg(metricsPort), {}, {},
                    1000)
        .status;
}
