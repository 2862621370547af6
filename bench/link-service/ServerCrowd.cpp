// The load of the server memory benchmark: registers installs through the API, each from one of
// many source addresses (the service limits registrations per address), connects a tunnel per
// install that answers every request over HTTP/2 as a tunnel client does, shares a link per
// install, and then holds idle visitor connections, each kept alive after one answered request,
// spread over the links and the addresses. Prints the service's memory before, with the tunnels
// and with the visitors.
//
// usage: skerrow_bench_crowd <server address> <https port> <tunnel port> <domain> <CA file>
//                            <first source address> <sources> <installs> <visitors> <service pid>
#include "CrowdDial.h"
#include "tunnel-protocol/GreetingLine.h"
#include "tunnel-protocol/H2Session.h"
#include "tunnel-protocol/TunnelWire.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

// Handshakes under way at once: enough to keep the server busy, few enough for its accept queue.
constexpr int inFlight = 32;
// Its length is sizeof − 1 = 3 bytes, which the responses announce as content-length.
constexpr char tunnelAnswer[] = "ok\n";

// The first four fields come from registration; host stays empty until a link is minted.
struct Install {
    QString installId;
    QString token;
    QString tunnelId;
    QString secret;
    QString host;
};

// "<Name> <kB> kB" of a /proc file, in KiB; 0 when absent.
qint64 procKiB(const QString& path, const char* name) {
    // A missing or unreadable file (such as a wrong pid) makes the report show 0.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Multiline mode lets ^ match at each line, so "VmRSS:   123456 kB" yields 123456.
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB").arg(QLatin1String(name)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(file.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

// Runs the benchmark as chained callbacks. Each install registers, connects its tunnel, waits for
// the edge's greeting and mints a link, then starts the next registration. When every install has
// a host, the visitor phase begins, and the last visitor ends the program.
class Crowd : public QObject {
public:
    Crowd(CrowdTarget target, QList<QHostAddress> sources, int installs, int visitors,
          qint64 servicePid)
        : target_(std::move(target)), sources_(std::move(sources)), installs_(installs),
          visitors_(visitors), servicePid_(servicePid) {}

    // Starts up to inFlight chains; each finished mint starts one more, so that many stay under
    // way until installs_ run out.
    void start() {
        clock_.start();
        rssBefore_ = report("before");
        for (int i = 0; i < std::min(inFlight, installs_); ++i)
            registerNext();
    }

private:
    // Round-robin over the source addresses: with 3 sources, index 5 uses sources_[2].
    const QHostAddress& source(int index) const { return sources_[index % sources_.size()]; }

    // Returns RSS in KiB so the callers can work out per-tunnel and per-visitor growth.
    qint64 report(const char* phase) {
        const QString proc = QStringLiteral("/proc/%1/").arg(servicePid_);
        const qint64 rss = procKiB(proc + QStringLiteral("status"), "VmRSS");
        const qint64 pss = procKiB(proc + QStringLiteral("smaps_rollup"), "Pss");
        std::printf("%-34s RSS %8.1f MiB   PSS %8.1f MiB   (%.1f s)\n", phase,
                    static_cast<double>(rss) / 1024, static_cast<double>(pss) / 1024,
                    static_cast<double>(clock_.elapsed()) / 1000);
        std::fflush(stdout);
        return rss;
    }

    // Leaves the event loop with status 1; callers use `return fail(...)` to stop the handler.
    void fail(const QString& why) {
        std::fprintf(stderr, "crowd: %s\n", qPrintable(why));
        QCoreApplication::exit(1);
    }

    void registerNext() {
        if (started_ >= installs_)
            return;
        // The index is claimed before the request goes out, so each install has a distinct index,
        // which also picks its source address.
        const int index = started_++;
        const QString api = QStringLiteral("api.") + target_.domain;
        const QByteArray request = "POST /v1/install HTTP/1.1\r\nHost: " + api.toUtf8() +
                                   "\r\nX-Skerrow-Device: crowd\r\nContent-Length: 0\r\n\r\n";
        httpsExchange(
            target_, source(index), api, request, this, [this, index](const CrowdAnswer& answer) {
                // Any status but 200 aborts the run, including status 0 when the connection ended
                // before answering.
                if (answer.status != 200)
                    return fail(QStringLiteral("registration %1 answered %2")
                                    .arg(index)
                                    .arg(answer.status));
                const QJsonObject o = QJsonDocument::fromJson(answer.body).object();
                const QJsonObject credentials = o.value(QStringLiteral("credentials")).toObject();
                connectTunnel(Install{o.value(QStringLiteral("installId")).toString(),
                                      o.value(QStringLiteral("installToken")).toString(),
                                      o.value(QStringLiteral("tunnelId")).toString(),
                                      credentials.value(QStringLiteral("secret")).toString(),
                                      {}},
                              index);
            });
    }

    void connectTunnel(const Install& install, int index) {
        // The tunnel leaves from the same source address as the install's registration.
        SocketChannel* channel = SocketChannel::connectTo(
            target_.server, target_.tunnelPort,
            clientTlsSession(tunnelTls_, QStringLiteral("api.") + target_.domain), this,
            source(index));
        connect(channel, &SocketChannel::established, channel, [channel, install] {
            channel->write(QByteArray(TunnelWire::hello) + ' ' + install.tunnelId.toUtf8() + ' ' +
                           install.secret.toUtf8() + '\n');
        });
        // While set-up is still under way, a tunnel that ends before its greeting aborts the run.
        connect(channel, &SocketChannel::ended, this, [this] {
            if (!visiting_)
                fail(QStringLiteral("a tunnel was dropped"));
            ++tunnelsLost_;
        });
        auto greeting = std::make_shared<QByteArray>();
        connect(channel, &SocketChannel::readable, this, [this, channel, greeting, install, index] {
            // The greeting may arrive over several reads; it is gathered until a whole line is in.
            if (readGreetingLine(*channel, *greeting) != GreetingLine::complete)
                return;
            // Removes this object's handlers on the channel (the greeting reader and the set-up
            // failure handler). Later losses are then only counted, and later bytes go to the
            // HTTP/2 session instead.
            channel->disconnect(this, nullptr);
            connect(channel, &SocketChannel::ended, this, [this] { ++tunnelsLost_; });
            if (takeGreetingLine(*greeting) != TunnelWire::ok)
                return fail(QStringLiteral("the edge refused tunnel %1").arg(install.tunnelId));
            // Whatever stays in the greeting buffer is handed to the session as already-received
            // data.
            answerRequests(channel, std::move(*greeting));
            // A link is minted only after the edge has accepted the tunnel.
            mint(install, index);
        });
    }

    void answerRequests(SocketChannel* channel, QByteArray received) {
        // The channel is the session's parent.
        auto* session =
            new H2Session(channel, H2Session::Role::server, std::move(received), channel);
        // Every request, whatever its headers, gets 200 with the 3-byte body and ends its stream.
        connect(session, &H2Session::requestReceived, session,
                [session](H2Stream* stream, const QList<HttpHeader>&, bool) {
                    session->respond(stream,
                                     {{":status", "200"},
                                      {"content-type", "text/plain"},
                                      {"content-length",
                                       QByteArray::number(qsizetype(sizeof tunnelAnswer) - 1)}},
                                     true);
                    stream->write(tunnelAnswer);
                    stream->finish();
                });
    }

    void mint(Install install, int index) {
        const QString api = QStringLiteral("api.") + target_.domain;
        const QByteArray body = R"({"port":3000})";
        const QByteArray request =
            "POST /v1/links HTTP/1.1\r\nHost: " + api.toUtf8() + "\r\nAuthorization: Bearer " +
            install.installId.toUtf8() + '.' + install.token.toUtf8() +
            "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        httpsExchange(target_, source(index), api, request, this,
                      [this, install](const CrowdAnswer& answer) mutable {
                          if (answer.status != 200)
                              return fail(QStringLiteral("minting answered %1").arg(answer.status));
                          install.host = QJsonDocument::fromJson(answer.body)
                                             .object()
                                             .value(QStringLiteral("host"))
                                             .toString();
                          hosts_.append(install.host);
                          // The last mint starts the visitor phase; any earlier one continues its
                          // chain with the next registration.
                          if (hosts_.size() == installs_)
                              tunnelsUp();
                          else
                              registerNext();
                      });
    }

    void tunnelsUp() {
        const qint64 rss = report(qPrintable(QStringLiteral("with %1 tunnels").arg(installs_)));
        // Growth since the first report divided by installs: 51200 KiB over 100 tunnels prints
        // 512.0 KiB.
        std::printf("  per tunnel: %.1f KiB\n",
                    static_cast<double>(rss - rssBefore_) / std::max(installs_, 1));
        rssTunnels_ = rss;
        // From here on, a tunnel that ends is only counted, not treated as a failure.
        visiting_ = true;
        for (int i = 0; i < std::min(inFlight, visitors_); ++i)
            visitNext();
    }

    // A visitor from an address and to a link of its own turn: the per-address and per-link
    // limits see an even share.
    void visitNext() {
        if (visitorsStarted_ >= visitors_)
            return;
        const int index = visitorsStarted_++;
        // Host and source both follow the visitor index: index 7 with 3 hosts uses hosts_[1] and
        // source(7).
        const QString host = hosts_[index % hosts_.size()];
        // No Connection: close, so under HTTP/1.1 the connection stays open and idle after its
        // answer.
        const QByteArray request = "GET / HTTP/1.1\r\nHost: " + host.toUtf8() + "\r\n\r\n";
        auto buffer = std::make_shared<QByteArray>();
        auto answered = std::make_shared<bool>(false);
        QSslSocket* socket = dialFrom(target_, source(index), target_.httpsPort, host, this,
                                      [request](QSslSocket* s) { s->write(request); });
        connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer, answered] {
            *buffer += socket->readAll();
            // Bytes after the first answer are still read, but only the first answer counts.
            if (*answered)
                return;
            const std::optional<CrowdAnswer> answer = completeAnswer(*buffer);
            if (!answer)
                return;
            *answered = true;
            if (answer->status != 200)
                return fail(QStringLiteral("a visitor was answered %1").arg(answer->status));
            // idle_ is the number of answered connections still held open.
            ++idle_;
            visitorAnswered();
        });
        auto ended = std::make_shared<bool>(false);
        // A connection may end, or fail before it ever stood: it is counted once.
        const auto end = [this, answered, ended] {
            // Disconnect and error can both fire on one socket; the ended flag makes only the
            // first count.
            if (std::exchange(*ended, true))
                return;
            // An answered connection that ends was held and is now dropped. One that ends
            // unanswered counts as failed and as done, so the phase still moves on.
            if (*answered) {
                --idle_;
                ++visitorsDropped_;
            } else {
                *answered = true;
                ++visitorsFailed_;
                visitorAnswered();
            }
        };
        connect(socket, &QSslSocket::disconnected, this, end);
        connect(socket, &QSslSocket::errorOccurred, this, end);
    }

    void visitorAnswered() {
        // Each finished visitor starts the next one, keeping up to inFlight under way; the last
        // one reports.
        if (++visitorsDone_ < visitors_) {
            visitNext();
            return;
        }
        const qint64 rss =
            report(qPrintable(QStringLiteral("with %1 idle visitors too").arg(idle_)));
        std::printf("  per idle visitor: %.1f KiB\n",
                    static_cast<double>(rss - rssTunnels_) / std::max(idle_, 1));
        std::printf("visitors: %d held, %d failed, %d dropped by the edge; tunnels lost: %d\n",
                    idle_, visitorsFailed_, visitorsDropped_, tunnelsLost_);
        std::fflush(stdout);
        // Failed or dropped visitors make the exit status 1; lost tunnels are only printed.
        QCoreApplication::exit(visitorsFailed_ == 0 && visitorsDropped_ == 0 ? 0 : 1);
    }

    CrowdTarget target_;
    // Declared after target_, so target_ is already set when its CA file is read here.
    TlsContext tunnelTls_ = clientTlsContext(target_.caFile);
    QList<QHostAddress> sources_;
    int installs_;
    int visitors_;
    qint64 servicePid_;
    QElapsedTimer clock_;
    qint64 rssBefore_ = 0;
    qint64 rssTunnels_ = 0;
    int started_ = 0;
    QStringList hosts_;
    bool visiting_ = false;
    int tunnelsLost_ = 0;
    int visitorsStarted_ = 0;
    int visitorsDone_ = 0;
    int visitorsFailed_ = 0;
    int visitorsDropped_ = 0;
    int idle_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Ten arguments after the program name, and no optional ones.
    if (args.size() != 11) {
        std::fprintf(stderr,
                     "usage: %s <server address> <https port> <tunnel port> <domain> <CA file> "
                     "<first source address> <sources> <installs> <visitors> <service pid>\n",
                     argv[0]);
        return 2;
    }
    CrowdTarget target;
    target.server = QHostAddress(args[1]);
    target.httpsPort = args[2].toUShort();
    target.tunnelPort = args[3].toUShort();
    target.domain = args[4];
    target.caFile = args[5];
    target.tls = QSslConfiguration::defaultConfiguration();
    // The tunnel and HTTPS connections trust the CA file's certificates and verify the peer.
    target.tls.setCaCertificates(QSslCertificate::fromPath(args[5]));
    target.tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QList<QHostAddress> sources;
    // Sources are consecutive IPv4 addresses: the first address plus 0, 1, 2 and so on, up to the
    // given count.
    const quint32 first = QHostAddress(args[6]).toIPv4Address();
    for (quint32 i = 0; i < args[7].toUInt(); ++i)
        sources.append(QHostAddress(first + i));
    Crowd crowd(target, sources, args[8].toInt(), args[9].toInt(), args[10].toLongLong());
    crowd.start();
    return QCoreApplication::exec();
}
