// `skerrow <command>` from a shell against the real app on a private session bus: the bus starts
// the app from its service file, the link service is the local one on the profile's ports.
#include "LocalParties.h"
#include "service/Provisioner.h"
#include "service/Settle.h"
#include "support/HeadlessBrowser.h"
#include "support/PrivateSessionBus.h"
#include "support/Wait.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The local link service listens on this port for the profile; SetUp stops with a message if the
// port is already taken.
constexpr quint16 profileApiPort = 20250;
// The bus name the app owns: the bus starts the app when this name is asked for, and TearDown uses
// it to find the app's process.
const QString appName = QStringLiteral("dev.skerrow.Skerrow");
const QString pageTitle = QStringLiteral("Harbor storefront");
// A share waits up to a minute for its link; the rest is the app's start and the mint.
constexpr int commandTimeoutMs = 150000;
// A second start that is still running after this many milliseconds did not hand over to the first
// app and leave.
constexpr int secondStartLimitMs = 10000;
// freeDevPort tries ports from this one up to, but not including, lastDevPort, so 9998 is the
// highest port it can return.
constexpr quint16 firstDevPort = 5173;
constexpr quint16 lastDevPort = 9999;

// Exit stays -1 when the command timed out or did not end normally, and both texts then stay
// empty.
struct Result {
    int exit = -1;
    QString out;
    QString err;
};

// Each test gets its own home folder, link service, session bus and dev server, so no test sees
// links, history or a running app left behind by another.
class ControlFromTheShell : public ::testing::Test {
protected:
    // The order matters: the service must be up before the provisioner can be given its API, the
    // folders must exist before anything is written into them, and the service file must be in
    // place before the bus that reads it starts.
    void SetUp() override {
        ASSERT_TRUE(service.start(home.filePath(QStringLiteral("service.json")),
                                  {QStringLiteral("--ephemeral")}, profileApiPort))
            << "port " << profileApiPort << " is taken";
        for (const char* dir : {"data", "config", "runtime", "services", "storefront"})
            ASSERT_TRUE(QDir(home.path()).mkpath(QString::fromLatin1(dir)));
        // The runtime folder is made readable and writable by its owner only, as the XDG base
        // directory rules require of XDG_RUNTIME_DIR.
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
        Provisioner provisioner(home.filePath(QStringLiteral("data/skerrow")),
                                service.api(QString()));
        // settle runs the install task to its end here, so the link service is provisioned before
        // the app can first be started.
        ASSERT_TRUE(settle(provisioner.install()).ok());
        writeServiceFile();
        ASSERT_TRUE(bus.start(home.filePath(QStringLiteral("services")), environment()));
        startDevServer();
    }

    // Stops the app first and then the dev server, so the app does not outlive the bus and folders
    // that are removed with the fixture.
    void TearDown() override {
        // The app is the bus's child, not ours: it is found by the name it owns.
        const QDBusConnectionInterface* names = bus.connection().interface();
        if (names->isServiceRegistered(appName)) {
            // Asks the bus which process owns the name, since the app was never started by this
            // process.
            const auto pid = static_cast<pid_t>(names->servicePid(appName).value());
            ::kill(pid, SIGTERM);
            // The name is dropped when the app exits, so waiting for it to vanish waits for the
            // app to finish its shutdown.
            EXPECT_TRUE(waitUntil([&] { return !names->isServiceRegistered(appName); }, 10s));
        }
        devServer.kill();
        devServer.waitForFinished();
    }

    // Fills the built app's path into the service file template and saves the result, named after
    // the bus name, in the folder the private bus reads its services from.
    void writeServiceFile() {
        QFile templ(QStringLiteral(SKERROW_SERVICE_TEMPLATE));
        ASSERT_TRUE(templ.open(QIODevice::ReadOnly));
        QByteArray text = templ.readAll();
        text.replace("@SKERROW_SERVICE_EXEC@", SKERROW_APP_PATH);
        QFile file(home.filePath(QStringLiteral("services/dev.skerrow.Skerrow.service")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Discovery lists only ports below 10000: the first free one from a dev server's usual port.
    static quint16 freeDevPort() {
        // A successful listen means the port was free; the probe closes when it goes out of scope,
        // so the port is free again once it is returned.
        for (quint16 port = firstDevPort; port < lastDevPort; ++port) {
            QTcpServer probe;
            if (probe.listen(QHostAddress::LocalHost, port))
                return port;
        }
        // Zero means no port in the range was free; startDevServer refuses it with an assertion.
        return 0;
    }

    // The server runs in the folder named storefront, and the list test expects the link's project
    // to read storefront, as the Vite test expects secure-shop for its own folder.
    void startDevServer() {
        devPort = freeDevPort();
        ASSERT_NE(devPort, 0);
        devServer.setWorkingDirectory(home.filePath(QStringLiteral("storefront")));
        devServer.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(SKERROW_DEV_SERVER_PATH), QStringLiteral("--port"),
                         QString::number(devPort), QStringLiteral("--title"), pageTitle});
        // The server's first line means it is up; if it never comes, its standard error explains
        // why.
        ASSERT_TRUE(waitUntil([&] { return devServer.canReadLine(); }))
            << devServer.readAllStandardError().constData();
        ASSERT_TRUE(devServer.readLine().startsWith("listening"));
    }

    // The user's session, without a system bus.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        // The system bus address names a socket that does not exist, so nothing the app does can
        // reach the machine's real system bus.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
        // The offscreen platform lets the app start with no display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // Runs the app binary as a shell would, in the test session with the private bus added to its
    // environment.
    Result run(const QStringList& arguments) const {
        return runIn(bus.environment(environment()), arguments);
    }
    // Static and taking its environment as given, so a test can run the command without the
    // private bus, as the unreachable case does.
    static Result runIn(const QProcessEnvironment& env, const QStringList& arguments) {
        QProcess command;
        command.setProcessEnvironment(env);
        command.start(QStringLiteral(SKERROW_APP_PATH), arguments);
        Result result;
        if (!command.waitForFinished(commandTimeoutMs))
            return result;
        // A crash yields -1 instead of whatever exit code QProcess reports for it.
        result.exit = command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1;
        result.out = QString::fromUtf8(command.readAllStandardOutput());
        result.err = QString::fromUtf8(command.readAllStandardError());
        return result;
    }

    // The URL `share` printed: one line and nothing else.
    QString share() const {
        const Result shared = run({QStringLiteral("share"), QString::number(devPort)});
        EXPECT_EQ(shared.exit, 0) << shared.err.toStdString();
        EXPECT_TRUE(shared.out.endsWith(QLatin1Char('\n')) &&
                    shared.out.count(QLatin1Char('\n')) == 1)
            << shared.out.toStdString();
        return shared.out.trimmed();
    }

    // A parse error is reported together with the raw output, and the returned array is then
    // empty.
    QJsonArray listed() const {
        const Result listing = run({QStringLiteral("list"), QStringLiteral("--json")});
        EXPECT_EQ(listing.exit, 0) << listing.err.toStdString();
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(listing.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << listing.out.toStdString();
        return document.array();
    }

    // The hosts whose end the service received.
    QStringList endedHosts() const { return endedLinkHosts(service); }

    static QString hostOf(const QString& url) { return QUrl(url).authority(); }

    // Declared first so it is destroyed last, after the service, bus and servers that keep files
    // inside it.
    QTemporaryDir home;
    ServiceProcess service;
    PrivateSessionBus bus;
    QProcess devServer;
    // Set by startDevServer; share, stop and list all refer to the dev server by this port.
    quint16 devPort = 0;
};

TEST_F(ControlFromTheShell, ShareStartsTheAppAndPrintsAUrlThatServesTheApp) {
    // The app must not run before the share, so the test can see that the share is what starts it
    // through the bus.
    ASSERT_FALSE(bus.connection().interface()->isServiceRegistered(appName));
    const QString url = share();
    EXPECT_TRUE(bus.connection().interface()->isServiceRegistered(appName));
    const HttpResult page = httpCall("GET", url);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains(pageTitle.toUtf8())) << page.body.constData();
}

TEST_F(ControlFromTheShell, ListRenewAndStopDriveTheLinkAtTheService) {
    const QString url = share();
    ASSERT_EQ(httpCall("GET", url).status, 200);
    const QJsonArray links = listed();
    ASSERT_EQ(links.size(), 1);
    const QJsonObject link = links.first().toObject();
    EXPECT_EQ(link.value(QStringLiteral("url")).toString(), url);
    EXPECT_EQ(link.value(QStringLiteral("host")).toString(), hostOf(url));
    EXPECT_EQ(link.value(QStringLiteral("port")).toInteger(), devPort);
    EXPECT_EQ(link.value(QStringLiteral("project")).toString(), QStringLiteral("storefront"));
    // One visitor, from the single GET made right after the share.
    EXPECT_EQ(link.value(QStringLiteral("visitors")).toInteger(), 1);
    EXPECT_TRUE(
        QDateTime::fromString(link.value(QStringLiteral("expiresAt")).toString(), Qt::ISODate)
            .isValid());

    const Result renewed = run({QStringLiteral("renew"), hostOf(url)});
    ASSERT_EQ(renewed.exit, 0) << renewed.err.toStdString();
    const QString renewedUrl = renewed.out.trimmed();
    // A renew gives a new host and ends the old one at the service, so exactly the first host is
    // ended at that point.
    EXPECT_NE(renewedUrl, url);
    EXPECT_EQ(endedHosts(), QStringList{hostOf(url)});
    EXPECT_EQ(httpCall("GET", renewedUrl).status, 200);

    const Result stopped = run({QStringLiteral("stop"), QString::number(devPort)});
    EXPECT_EQ(stopped.exit, 0) << stopped.err.toStdString();
    // Stopping by port ends the renewed host as well, so the service has now seen both ends, in
    // order.
    EXPECT_EQ(endedHosts(), (QStringList{hostOf(url), hostOf(renewedUrl)}));
    EXPECT_TRUE(listed().isEmpty());
    // A person is told; a script reading the lines reads none.
    const Result none = run({QStringLiteral("list")});
    EXPECT_EQ(none.exit, 0) << none.err.toStdString();
    EXPECT_TRUE(none.out.isEmpty()) << none.out.toStdString();
    EXPECT_EQ(none.err, QStringLiteral("No links are shared\n"));
}

TEST_F(ControlFromTheShell, NameMovesTheLinkOntoAReadableNameThatItsProjectKeeps) {
    const QString url = share();
    const Result refused = run({QStringLiteral("name"), hostOf(url), QStringLiteral("shop")});
    // Exit 8 is what this test and the path test get when the app refuses a request it understood;
    // exit 7 is for a host with no link.
    EXPECT_EQ(refused.exit, 8);
    EXPECT_TRUE(refused.out.isEmpty());
    EXPECT_TRUE(refused.err.startsWith(QStringLiteral("skerrow: a readable name is 6 to 32")))
        << refused.err.toStdString();
    const Result unknown =
        run({QStringLiteral("name"), QStringLiteral("localhost:1"), QStringLiteral("shop-demo")});
    EXPECT_EQ(unknown.exit, 7);

    const Result named = run({QStringLiteral("name"), hostOf(url), QStringLiteral("shop-demo")});
    ASSERT_EQ(named.exit, 0) << named.err.toStdString();
    const QString namedUrl = named.out.trimmed();
    EXPECT_NE(namedUrl, url);
    EXPECT_EQ(endedHosts(), QStringList{hostOf(url)});
    EXPECT_EQ(httpCall("GET", namedUrl).status, 200);
    // Asked again, the link stays where it is.
    const Result again =
        run({QStringLiteral("name"), hostOf(namedUrl), QStringLiteral("shop-demo")});
    EXPECT_EQ(again.exit, 0) << again.err.toStdString();
    EXPECT_EQ(again.out.trimmed(), namedUrl);

    ASSERT_EQ(run({QStringLiteral("stop"), QString::number(devPort)}).exit, 0);
    // After a stop, sharing the same port again yields the named URL, so the name stays with the
    // project and is not dropped with the link.
    EXPECT_EQ(share(), namedUrl);
}

TEST_F(ControlFromTheShell, ALinkCarriesItsApiByPathFromShareToRemoval) {
    const QString apiTitle = QStringLiteral("Harbor API");
    QProcess apiServer;
    // freeDevPort cannot return the dev server's port, because the dev server is already listening
    // there.
    const quint16 apiPort = freeDevPort();
    apiServer.setWorkingDirectory(home.filePath(QStringLiteral("storefront")));
    apiServer.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(SKERROW_DEV_SERVER_PATH), QStringLiteral("--port"),
                     QString::number(apiPort), QStringLiteral("--title"), apiTitle});
    ASSERT_TRUE(waitUntil([&] { return apiServer.canReadLine(); }));
    const auto titleAt = [](const QString& url) {
        const QByteArray body = httpCall("GET", url).body;
        // The 7 is the length of "<title>", so start is the first byte after the tag.
        const qsizetype start = body.indexOf("<title>") + 7;
        return QString::fromUtf8(body.mid(start, body.indexOf("</title>") - start));
    };

    const QString api = QStringLiteral("/api=%1").arg(apiPort);
    const Result shared =
        run({QStringLiteral("share"), QString::number(devPort), QStringLiteral("--path"), api});
    ASSERT_EQ(shared.exit, 0) << shared.err.toStdString();
    const QString url = shared.out.trimmed();
    // A request under /api goes to the API server while the root goes to the dev server, so the
    // title shows which server answered.
    EXPECT_EQ(titleAt(url + QStringLiteral("/api/orders")), apiTitle);
    EXPECT_EQ(titleAt(url + QStringLiteral("/")), pageTitle);
    const QJsonArray paths = listed().first().toObject().value(QStringLiteral("paths")).toArray();
    ASSERT_EQ(paths.size(), 1);
    EXPECT_EQ(paths.first().toObject().value(QStringLiteral("prefix")).toString(),
              QStringLiteral("/api"));
    EXPECT_EQ(paths.first().toObject().value(QStringLiteral("port")).toInteger(), apiPort);
    // The plain list shows each path as PREFIX=PORT at the end of the link's line.
    EXPECT_TRUE(run({QStringLiteral("list")}).out.trimmed().endsWith(api));

    const Result removed = run(
        {QStringLiteral("path"), QStringLiteral("remove"), hostOf(url), QStringLiteral("/api")});
    ASSERT_EQ(removed.exit, 0) << removed.err.toStdString();
    EXPECT_EQ(removed.out.trimmed(), url);
    // With the path removed, /api/orders falls back to the dev server and shows the storefront
    // title.
    EXPECT_EQ(titleAt(url + QStringLiteral("/api/orders")), pageTitle);
    // By the port the link shares, as stop takes it.
    const Result added =
        run({QStringLiteral("path"), QStringLiteral("add"), QString::number(devPort), api});
    ASSERT_EQ(added.exit, 0) << added.err.toStdString();
    EXPECT_EQ(titleAt(url + QStringLiteral("/api/orders")), apiTitle);

    const Result again = run(
        {QStringLiteral("path"), QStringLiteral("remove"), hostOf(url), QStringLiteral("/auth")});
    // Removing a path the link does not have is refused with exit 8.
    EXPECT_EQ(again.exit, 8);
    EXPECT_TRUE(again.err.contains(QStringLiteral("The link has no path /auth")))
        << again.err.toStdString();
    const Result nothingThere = run({QStringLiteral("share"), QString::number(devPort),
                                     QStringLiteral("--path"), QStringLiteral("/auth=1")});
    // A path to a port with no app on it is refused with exit 4, the same exit as sharing such a
    // port, and the existing link is left as it was.
    EXPECT_EQ(nothingThere.exit, 4);
    EXPECT_TRUE(nothingThere.err.contains(QStringLiteral("No app answers on port 1")))
        << nothingThere.err.toStdString();
    EXPECT_EQ(listed().size(), 1);
    apiServer.kill();
    apiServer.waitForFinished();
}

// Vite on HTTPS with its SSL plugin's self-signed certificate, from the fixture the test set-up
// installs with npm: found as HTTPS, shared, and its hot updates reach a client of the link and
// a browser showing the link's page.
TEST_F(ControlFromTheShell, AViteServerOnHttpsIsSharedAndItsHotUpdatesReachTheLink) {
    const QString fixture = QStringLiteral(SKERROW_VITE_FIXTURE);
    const QString vite = fixture + QStringLiteral("/node_modules/vite/bin/vite.js");
    // The fixture's dependencies are installed separately, so without them the test is skipped
    // instead of failed.
    if (!QFile::exists(vite))
        GTEST_SKIP() << "Vite is not installed: npm ci --prefix " << fixture.toStdString();
    const QString project = home.filePath(QStringLiteral("secure-shop"));
    ASSERT_TRUE(QDir().mkpath(project));
    // Files are opened for appending, so each later write to main.js adds lines after the ones
    // already there instead of replacing them.
    const auto write = [&](const char* name, const QByteArray& text) {
        QFile file(project + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(text);
    };
    write("index.html", "<!doctype html><html><head><title>Secure shop</title></head><body>"
                        "<div id=\"app\"></div><script type=\"module\" src=\"/main.js\">"
                        "</script></body></html>\n");
    write("main.js", "document.querySelector('#app').textContent = 'one';\n"
                     "if (import.meta.hot) import.meta.hot.accept();\n");
    const quint16 vitePort = freeDevPort();
    QProcess server;
    server.setWorkingDirectory(project);
    // Merged channels put Vite's ready line and any error output into one log, which is also
    // printed if the wait fails.
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("node"),
                 {vite, QStringLiteral("--config"), fixture + QStringLiteral("/vite.config.mjs"),
                  QStringLiteral("--port"), QString::number(vitePort)});
    QByteArray log;
    // Vite prints "ready in" once it serves; the log grows on each poll so the text is found even
    // when it arrives split across reads.
    ASSERT_TRUE(waitUntil(
        [&] {
            log += server.readAll();
            return log.contains("ready in");
        },
        60s))
        << log.constData();

    const Result shared = run({QStringLiteral("share"), QString::number(vitePort)});
    ASSERT_EQ(shared.exit, 0) << shared.err.toStdString();
    const QString url = shared.out.trimmed();
    const QJsonObject link = listed().first().toObject();
    EXPECT_EQ(link.value(QStringLiteral("project")).toString(), QStringLiteral("secure-shop"));
    // The link records that the app answered over HTTPS, which it has to find out by itself
    // because only the port is given.
    EXPECT_TRUE(link.value(QStringLiteral("https")).toBool());
    const HttpResult page = httpCall("GET", url);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("<title>Secure shop</title>")) << page.body.constData();
    // Vite injects its client script into the page, so the served page is the one that opens the
    // hot update socket.
    EXPECT_TRUE(page.body.contains("/@vite/client"));
    ASSERT_TRUE(HeadlessBrowser::available()) << "the test set-up installs chromium";
    HeadlessBrowser browser(url);
    ASSERT_TRUE(browser.isOpen()) << browser.output().constData();
    // Builds a wait condition that is true once the page's #app element shows the given text.
    const auto shown = [&browser](const QString& text) {
        return [&browser, text] {
            return browser.evaluate(QStringLiteral("document.querySelector('#app').textContent")) ==
                   text;
        };
    };
    ASSERT_TRUE(waitUntil(shown(QStringLiteral("one")), 30s)) << browser.output().constData();

    // The page's Vite client: a WebSocket of the "vite-hmr" protocol to the page's own address.
    QWebSocket client;
    QStringList messages;
    QObject::connect(&client, &QWebSocket::textMessageReceived,
                     [&](const QString& message) { messages.append(message); });
    // The socket goes to the link's own address, with wss for an https link and ws otherwise, as
    // the page's Vite client does.
    QUrl hmr(url);
    hmr.setScheme(hmr.scheme() == QStringLiteral("https") ? QStringLiteral("wss")
                                                          : QStringLiteral("ws"));
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({QStringLiteral("vite-hmr")});
    client.open(QNetworkRequest(hmr), options);
    ASSERT_TRUE(waitUntil([&] { return !messages.isEmpty(); }, 20s)) << log.constData();
    EXPECT_EQ(messages.first(), QStringLiteral("{\"type\":\"connected\"}"));
    // The module is in Vite's graph once it was asked for, as the page asks for it.
    ASSERT_EQ(httpCall("GET", url + QStringLiteral("/main.js")).status, 200);
    write("main.js", "// edited\n");
    // True once any message is an update for /main.js; the message list grows from the socket's
    // signal while waitUntil runs.
    const auto updated = [&] {
        return std::any_of(messages.cbegin(), messages.cend(), [](const QString& message) {
            return message.contains(QStringLiteral("\"type\":\"update\"")) &&
                   message.contains(QStringLiteral("\"path\":\"/main.js\""));
        });
    };
    EXPECT_TRUE(waitUntil(updated, 20s)) << messages.join(QLatin1Char('\n')).toStdString();
    // The browser's page takes the edit without a reload: the module runs again in place.
    ASSERT_TRUE(browser.evaluate(QStringLiteral("window.kept = 'yes'")));
    // Appended after the earlier lines, so the module still accepts its own updates and its last
    // statement now sets the text to two.
    write("main.js", "document.querySelector('#app').textContent = 'two';\n");
    EXPECT_TRUE(waitUntil(shown(QStringLiteral("two")), 20s)) << browser.output().constData();
    // A full reload would have cleared window.kept, so finding it still set shows the module ran
    // again in the same page.
    EXPECT_EQ(browser.evaluate(QStringLiteral("window.kept")), QStringLiteral("yes"));
    client.close();
    server.kill();
    server.waitForFinished();
}

TEST_F(ControlFromTheShell, ScriptsReadAndReplayTheHistorySaveItAndSetAPassphrase) {
    const QString url = share();
    const QString host = hostOf(url);
    ASSERT_EQ(httpCall("GET", url + QStringLiteral("/?from=script")).status, 200);
    // Keeps only the history entries for this test's own request, so other requests on the link do
    // not change the count.
    const auto requests = [&] {
        const Result listing = run(
            {QStringLiteral("requests"), QStringLiteral("--link"), host, QStringLiteral("--json")});
        EXPECT_EQ(listing.exit, 0) << listing.err.toStdString();
        QJsonArray visited;
        for (const QJsonValue entry : QJsonDocument::fromJson(listing.out.toUtf8()).array())
            if (entry[QStringLiteral("target")].toString() == QStringLiteral("/?from=script"))
                visited.append(entry);
        return visited;
    };
    QJsonArray visited;
    // Retries for up to ten seconds, since the entry may reach the history only after the response
    // has been returned.
    ASSERT_TRUE(waitUntil([&] { return !(visited = requests()).isEmpty(); }, 10s));
    const QJsonObject original = visited.first().toObject();
    EXPECT_EQ(original[QStringLiteral("status")].toInt(), 200);
    EXPECT_EQ(original[QStringLiteral("link")].toString(), host);

    const qint64 id = original[QStringLiteral("id")].toInteger();
    const Result replayed = run({QStringLiteral("replay"), QString::number(id)});
    ASSERT_EQ(replayed.exit, 0) << replayed.err.toStdString();
    // The replay prints one tab-separated line of five fields: the new entry's id, which is
    // greater than the original's, then the status at index 2 and the host with its target at
    // index 4.
    const QStringList fields = replayed.out.trimmed().split(QLatin1Char('\t'));
    ASSERT_EQ(fields.size(), 5) << replayed.out.toStdString();
    EXPECT_GT(fields[0].toLongLong(), id);
    EXPECT_EQ(fields[2], QStringLiteral("200"));
    EXPECT_EQ(fields[4], host + QStringLiteral("/?from=script"));
    // The replay is recorded in the history too, so the same target now has two entries.
    EXPECT_EQ(requests().size(), 2);

    const QString harPath = home.filePath(QStringLiteral("requests.har"));
    const Result saved = run({QStringLiteral("har"), QStringLiteral("--link"), host, harPath});
    ASSERT_EQ(saved.exit, 0) << saved.err.toStdString();
    QFile har(harPath);
    ASSERT_TRUE(har.open(QIODevice::ReadOnly));
    const QJsonObject log =
        QJsonDocument::fromJson(har.readAll())[QStringLiteral("log")].toObject();
    EXPECT_GE(log[QStringLiteral("entries")].toArray().size(), 2);
    // The saved file is HAR JSON whose log carries both entries and a creator version.
    EXPECT_FALSE(log[QStringLiteral("creator")][QStringLiteral("version")].toString().isEmpty());

    const Result protectedLink =
        run({QStringLiteral("protect"), host, QStringLiteral("--passphrase"),
             QStringLiteral("blue harbor")});
    ASSERT_EQ(protectedLink.exit, 0) << protectedLink.err.toStdString();
    // A given passphrase is printed back on standard output, and the link then answers 401 to a
    // request without it.
    EXPECT_EQ(protectedLink.out, QStringLiteral("blue harbor\n"));
    EXPECT_EQ(httpCall("GET", url).status, 401);
    const Result unprotected = run({QStringLiteral("unprotect"), host});
    ASSERT_EQ(unprotected.exit, 0) << unprotected.err.toStdString();
    EXPECT_EQ(httpCall("GET", url).status, 200);
    const Result generated = run({QStringLiteral("protect"), host});
    EXPECT_EQ(generated.exit, 0) << generated.err.toStdString();
    // A passphrase made by the app splits into four parts at its dashes.
    EXPECT_EQ(generated.out.trimmed().split(QLatin1Char('-')).size(), 4)
        << generated.out.toStdString();

    // The shell's completion offers the running app's hosts.
    QProcess shell;
    shell.setProcessEnvironment(bus.environment(environment()));
    // Sources the completion script and calls _skerrow as bash would for the word after each of
    // four commands; each reply is printed on its own line.
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("source '%1'; for command in stop renew protect name; do "
                                "COMP_WORDS=(skerrow $command ''); COMP_CWORD=2; _skerrow; "
                                "echo \"${COMPREPLY[*]}\"; done")
                     .arg(QStringLiteral(SKERROW_COMPLETION_PATH))});
    ASSERT_TRUE(shell.waitForFinished());
    // With one link shared, each of the four commands completes to exactly its host.
    EXPECT_EQ(shell.readAllStandardOutput(), (host + QStringLiteral("\n")).repeated(4).toUtf8());
}

// Each failure writes nothing to standard output, so a script can tell failures apart by exit code
// alone and read only results from standard output.
TEST_F(ControlFromTheShell, EachKindOfFailureHasItsOwnExitAndWritesOnlyToStandardError) {
    struct Case {
        QStringList arguments;
        int exit;
        QString message;
    };
    const Case cases[] = {
        {{QStringLiteral("share"), QStringLiteral("1")}, 4, QStringLiteral("Port not running")},
        {{QStringLiteral("stop"), QStringLiteral("nowhere.example")},
         7,
         QStringLiteral("No link nowhere.example")},
        {{QStringLiteral("stop"), QStringLiteral("4")}, 7, QStringLiteral("no link on port 4")},
        {{QStringLiteral("renew"), QStringLiteral("nowhere.example")},
         7,
         QStringLiteral("No link nowhere.example")},
        {{QStringLiteral("share")}, 2, QStringLiteral("share takes one port number from 1 to")},
        {{QStringLiteral("--frobnicate")}, 2, QStringLiteral("unknown option: --frobnicate")},
        {{QStringLiteral("list"), QStringLiteral("--yaml")},
         2,
         QStringLiteral("list takes only --json")},
        {{QStringLiteral("frobnicate")}, 2, QStringLiteral("unknown command: frobnicate")},
        {{QStringLiteral("replay"), QStringLiteral("999999")},
         10,
         QStringLiteral("No request 999999 in the history")},
        {{QStringLiteral("replay"), QStringLiteral("x")}, 2, QStringLiteral("replay takes one")},
        {{QStringLiteral("protect"), QStringLiteral("nowhere.example")},
         7,
         QStringLiteral("No link nowhere.example")},
        {{QStringLiteral("unprotect"), QStringLiteral("nowhere.example")},
         7,
         QStringLiteral("No link nowhere.example")},
        {{QStringLiteral("requests"), QStringLiteral("--yaml")},
         2,
         QStringLiteral("requests takes only --link HOST and --json")},
        {{QStringLiteral("har")}, 2, QStringLiteral("har takes one file name")},
    };
    // The message is matched as a substring, so the prefix and the --help pointer may surround it.
    for (const Case& c : cases) {
        const Result result = run(c.arguments);
        EXPECT_EQ(result.exit, c.exit) << c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
        EXPECT_TRUE(result.err.contains(c.message)) << result.err.toStdString();
    }

    // The session bus address names a socket that does not exist, and runIn is used because run
    // would put the private bus back in.
    QProcessEnvironment noBus = environment();
    noBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                 QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-session-bus")));
    const Result unreachable = runIn(noBus, {QStringLiteral("list")});
    EXPECT_EQ(unreachable.exit, 3) << unreachable.err.toStdString();
    EXPECT_TRUE(unreachable.out.isEmpty());
}

TEST_F(ControlFromTheShell, ASecondStartActivatesTheRunningAppOverTheBusAndLeaves) {
    // open starts the app through the bus and returns, so its process can be recorded before the
    // second start.
    ASSERT_EQ(run({QStringLiteral("open")}).exit, 0);
    const QDBusConnectionInterface* names = bus.connection().interface();
    const uint first = names->servicePid(appName).value();
    // Another runtime folder: the lock there is free, so only the bus can tell the second start
    // that the app runs already.
    QProcessEnvironment elsewhere = bus.environment(environment());
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("runtime-2")));
    elsewhere.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime-2")));
    QProcess second;
    second.setProcessEnvironment(elsewhere);
    second.start(QStringLiteral(SKERROW_APP_PATH), {});
    // The second start must end by itself instead of becoming a second app.
    ASSERT_TRUE(second.waitForFinished(secondStartLimitMs)) << "the second start kept running";
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    // The same process still owns the name, so the second start handed over to the first app and
    // did not replace it.
    EXPECT_EQ(names->servicePid(appName).value(), first);
    // The running app still answers the command line after the second start has left.
    EXPECT_EQ(run({QStringLiteral("--help")}).exit, 0);
}

} // namespace
