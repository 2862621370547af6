// Three nodes of the public face on loopback, sharing their state in a PostgreSQL server of the
// test's own, and one install's tunnel client holding connections to two of them.
#include "LocalParties.h"
#include "PostgresServer.h"
#include "TestCertificates.h"
#include "TestOrigin.h"
#include "server/PeerTls.h"
#include "server/PeerWire.h"
#include "support/Wait.h"
#include "tunnel-protocol/H2Session.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// The site certificate's wildcard is built on this domain, so the API name and every link host
// under it verify against the test authority.
const QString domain = QStringLiteral("share.test");
const QString apiName = QStringLiteral("api.share.test");
// Sizes the nodes vector and bounds every loop over nodes; the tests also compare peer metrics
// against it.
constexpr int nodeCount = 3;
// A link must serve through every node again within this after a node dies.
constexpr int unreachableLimitMs = 2000;

// The three ports stay zero until startOnFreePorts runs the lambda that draws them; a restart
// reuses whatever is stored here.
struct Node {
    QString name;
    quint16 tunnelPort = 0;
    quint16 peerPort = 0;
    quint16 metricsPort = 0;
    std::unique_ptr<ServiceProcess> process;
};

// SetUp's order is required: certificates and PostgreSQL before the nodes that take their paths
// and URL, nodes before the install call, the install before the tunnel client, and two ready
// connections before a link is minted.
class Cluster : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip inside SetUp skips the test body as well.
        if (!PostgresServer::installed())
            GTEST_SKIP() << "PostgreSQL 15 is not installed";
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(certificates.makeAuthority());
        // One certificate covers the wildcard, the bare domain and localhost, so the API name,
        // link hosts and loopback all verify.
        ASSERT_TRUE(certificates.issue(
            QStringLiteral("site"),
            {QStringLiteral("*.share.test"), domain, QStringLiteral("localhost")},
            QStringLiteral("Site")));
        // The peer certificate names only localhost, which matches the localhost peer endpoints
        // and the name PeerCaller checks.
        ASSERT_TRUE(certificates.issue(QStringLiteral("peer"), {QStringLiteral("localhost")},
                                       QStringLiteral("Cluster")));
        ASSERT_TRUE(postgres.start()) << postgres.log().toStdString();
        for (int i = 0; i < nodeCount; ++i) {
            node(i).name = QStringLiteral("n%1").arg(i + 1);
            // The process is created and dereferenced in one expression; the ports are drawn
            // inside the lambda, so each call of it starts the node on freshly chosen ports.
            ASSERT_TRUE(startOnFreePorts(*(node(i).process = std::make_unique<ServiceProcess>()),
                                         [this, i] {
                                             node(i).tunnelPort = freePort();
                                             node(i).peerPort = freePort();
                                             node(i).metricsPort = freePort();
                                             return startNode(i);
                                         }))
                << node(i).process->output().constData();
        }
        ASSERT_TRUE(origin.listen());
        // The device header is 64 bytes; a second install later uses a different 64-byte value so
        // that it counts as another device.
        install =
            api(0, "POST", "/v1/install", "X-Skerrow-Device: " + QByteArray(64, 'd') + "\r\n");
        ASSERT_FALSE(install.isEmpty());
        // Port for the tunnel client's own /ready and metrics, read by readyConnections.
        tunnelMetrics = freePort();
        writeInstall(install, dir.path(), tunnelMetrics, origin.port());
        // SSL_CERT_FILE makes the client's TLS library trust the test authority that signed the
        // site certificate.
        ASSERT_TRUE(tunnel.start(dir.path(), {QStringLiteral("SSL_CERT_FILE=") +
                                              dir.filePath(QStringLiteral("ca.pem"))}));
        // On failure the message dumps the client's log and the install JSON, the two places a
        // wrong count is explained.
        ASSERT_TRUE(waitUntil([this] { return readyConnections() == 2; }))
            << tunnel.log().constData() << QJsonDocument(install).toJson().constData();
        // Minted through node 0's API with the install's bearer header; an empty host means the
        // call or its JSON failed.
        host = api(0, "POST", "/v1/links", bearer(), "{\"port\":3000}")
                   .value(QStringLiteral("host"))
                   .toString();
        ASSERT_FALSE(host.isEmpty());
        // Every node has read the link from the shared state.
        ASSERT_TRUE(waitUntil([this] {
            for (int i = 0; i < nodeCount; ++i) {
                if (get(i, "/ready") != 200)
                    return false;
            }
            return true;
        }));
    }

    // at() throws on a bad index instead of reading past the vector; node(nodeCount) is valid only
    // after a fourth Node is appended.
    Node& node(int i) { return nodes.at(static_cast<size_t>(i)); }

    // Every node is given node 0's tunnel port as --tunnel-endpoint, while its node and peer
    // endpoints name its own ports; the arguments come from the stored Node, so a restart comes
    // back on the same ports.
    bool startNode(int i) {
        const Node& n = node(i);
        return n.process->startPublic({}, domain, certificates.certificate(QStringLiteral("site")),
                                      certificates.key(QStringLiteral("site")),
                                      {QStringLiteral("--tunnel-port"),
                                       QString::number(n.tunnelPort),
                                       QStringLiteral("--tunnel-endpoint"),
                                       QStringLiteral("localhost:%1").arg(node(0).tunnelPort),
                                       QStringLiteral("--metrics-port"),
                                       QString::number(n.metricsPort),
                                       QStringLiteral("--database"),
                                       postgres.url(),
                                       QStringLiteral("--node"),
                                       n.name,
                                       QStringLiteral("--node-endpoint"),
                                       QStringLiteral("localhost:%1").arg(n.tunnelPort),
                                       QStringLiteral("--peer-port"),
                                       QString::number(n.peerPort),
                                       QStringLiteral("--peer-endpoint"),
                                       QStringLiteral("localhost:%1").arg(n.peerPort),
                                       QStringLiteral("--peer-cert"),
                                       certificates.certificate(QStringLiteral("peer")),
                                       QStringLiteral("--peer-key"),
                                       certificates.key(QStringLiteral("peer")),
                                       QStringLiteral("--peer-ca"),
                                       dir.filePath(QStringLiteral("ca.pem"))});
    }

    // The token is "<installId>.<installToken>" from the install JSON, ending in CRLF so it
    // splices straight into the extra headers.
    QByteArray bearer() const {
        return "Authorization: Bearer " +
               install.value(QStringLiteral("installId")).toString().toLatin1() + '.' +
               install.value(QStringLiteral("installToken")).toString().toLatin1() + "\r\n";
    }

    // One HTTPS request to a node's public port with the API name as TLS name and Host;
    // Content-Length is always sent, 0 for no body, and Connection: close ends the exchange after
    // one answer.
    TlsAnswer apiCall(int at, const QByteArray& method, const QByteArray& path,
                      const QByteArray& extra, const QByteArray& body = {}) {
        return tlsExchange(node(at).process->httpsPort, apiName,
                           method + ' ' + path + " HTTP/1.1\r\nHost: " + apiName.toLatin1() +
                               "\r\nConnection: close\r\n" + extra + "Content-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body,
                           certificates.authority());
    }
    // Parses everything after the first blank line; a body that is not a JSON object gives an
    // empty object, which SetUp's isEmpty checks catch.
    QJsonObject api(int at, const QByteArray& method, const QByteArray& path,
                    const QByteArray& extra, const QByteArray& body = {}) {
        const TlsAnswer answer = apiCall(at, method, path, extra, body);
        return QJsonDocument::fromJson(answer.bytes.mid(answer.bytes.indexOf("\r\n\r\n") + 4))
            .object();
    }

    // A visitor's request for the link through one node: its status, 0 when the node does not
    // answer.
    int get(int at, const QByteArray& path) {
        return tlsExchange(node(at).process->httpsPort, host,
                           "GET " + path + " HTTP/1.1\r\nHost: " + host.toLatin1() +
                               "\r\nConnection: close\r\n\r\n",
                           certificates.authority(), 3000)
            .status();
    }

    // Reads readyConnections from the client's /ready JSON; a missing field reads as 0 through
    // toInt's default.
    int readyConnections() {
        return httpCall("GET", QStringLiteral("http://127.0.0.1:%1/ready").arg(tunnelMetrics), {},
                        {}, 1000)
            .json()
            .value(QStringLiteral("readyConnections"))
            .toInt();
    }

    // A figure of a node's metrics, -1 when the node does not answer.
    qint64 metric(int at, const QString& name) {
        const HttpResult result =
            httpCall("GET", QStringLiteral("http://127.0.0.1:%1/metrics").arg(node(at).metricsPort),
                     {}, {}, 1000);
        // The pattern must match a whole line of name, one space and digits, so a longer name with
        // the same start, or a line with labels, does not match; "skerrow_peers_up 3" gives 3.
        const QRegularExpression line(QStringLiteral("^%1 (\\d+)$").arg(name),
                                      QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(result.body));
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    }

    QTemporaryDir dir;
    TestCertificates certificates{dir.path()};
    PostgresServer postgres;
    // Built with nodeCount default Nodes; only the node-adding test grows it.
    std::vector<Node> nodes{nodeCount};
    TestOrigin origin;
    QJsonObject install;
    quint16 tunnelMetrics = 0;
    TunnelProcess tunnel;
    QString host;
};

// Each node must answer 200 even though only two hold a tunnel connection, and the per-node tunnel
// counts must add up to exactly 2.
TEST_F(Cluster, EveryNodeServesTheLinkThoughTheTunnelHoldsTwo) {
    int holders = 0;
    for (int i = 0; i < nodeCount; ++i) {
        EXPECT_EQ(get(i, "/from-" + QByteArray::number(i)), 200) << i;
        holders += static_cast<int>(metric(i, QStringLiteral("skerrow_tunnels_connected")));
    }
    EXPECT_EQ(holders, 2);
    qint64 forwarded = 0;
    for (int i = 0; i < nodeCount; ++i)
        forwarded += metric(i, QStringLiteral("skerrow_forwarded_requests_total"));
    EXPECT_GE(forwarded, 1);
    // The links and installs are the same on every node: any node lists the link.
    for (int i = 0; i < nodeCount; ++i) {
        const QJsonObject listed = api(i, "GET", "/v1/links", bearer());
        EXPECT_EQ(listed.value(QStringLiteral("links")).toArray().size(), 1) << i;
    }
}

TEST_F(Cluster, AKilledNodeLeavesTheLinkUnreachableForUnderTwoSeconds) {
    // The first node whose tunnel metric reads 1 becomes the victim, that is, one holding a
    // connection of the client's; the loop has no bound of its own.
    int victim = 0;
    while (metric(victim, QStringLiteral("skerrow_tunnels_connected")) != 1)
        ++victim;
    // SIGKILL gives the node no chance to close its tunnel or tell its peers; kill returns 0 once
    // the signal is sent.
    ASSERT_EQ(::kill(static_cast<pid_t>(node(victim).process->pid()), SIGKILL), 0);
    QElapsedTimer since;
    since.start();
    for (int i = 0; i < nodeCount; ++i) {
        if (i == victim)
            continue;
        // Each survivor gets its own wait of up to the limit, and the total since the kill is
        // checked against the same limit, so all the waits together must fit inside it.
        EXPECT_TRUE(waitUntil([&] { return get(i, "/after") == 200; },
                              std::chrono::milliseconds(unreachableLimitMs)))
            << "node " << i << " after " << since.elapsed() << " ms";
    }
    EXPECT_LT(since.elapsed(), unreachableLimitMs);
    // The client's lost connection finds the third node.
    EXPECT_TRUE(waitUntil([this] { return readyConnections() == 2; })) << tunnel.log().constData();
}

TEST_F(Cluster, ARollingRestartUnderSteadyLoadLosesNoRequest) {
    int sent = 0;
    QStringList failures;
    int restarting = 0;
    // For the node being restarted the phase goes serving, then stopping after SIGTERM, then
    // started; serving lasts more than 500 ms of steady requests.
    enum class Phase { serving, stopping, started } phase = Phase::serving;
    QElapsedTimer servedSince;
    servedSince.start();
    // A visitor sends a request every few milliseconds to the nodes in turn; a node that does
    // not take the connection is passed over for the next, as a browser does with several
    // addresses for one name.
    while (restarting < nodeCount) {
        int status = 0;
        int at = sent % nodeCount;
        // Tries at most nodeCount nodes from sent % nodeCount on, moving on only while the status
        // is 0, that is, no answer; any HTTP status, even an error, ends the search.
        for (int k = 0; k < nodeCount && status == 0; ++k, at = (at + 1) % nodeCount)
            status = get(at, "/steady/" + QByteArray::number(sent));
        ++sent;
        if (status != 200)
            failures.append(
                QStringLiteral("request %1 through %2: %3").arg(sent).arg(at).arg(status));
        // Taken again on every pass because restarting advances; startNode restarts this same
        // ServiceProcess.
        ServiceProcess& current = *node(restarting).process;
        switch (phase) {
        case Phase::serving:
            if (servedSince.elapsed() > 500) {
                ::kill(static_cast<pid_t>(current.pid()), SIGTERM);
                phase = Phase::stopping;
            }
            break;
        case Phase::stopping:
            // Polled once per request, so load keeps flowing while the node shuts down.
            if (current.waitForExit(0) == 0) {
                ASSERT_TRUE(startNode(restarting)) << current.output().constData();
                phase = Phase::started;
            }
            break;
        case Phase::started:
            // The next node is stopped only when this one serves the link again and the client is
            // back to two ready connections, so at most one node is down at a time.
            if (get(restarting, "/back") == 200 && readyConnections() == 2) {
                ++restarting;
                phase = Phase::serving;
                servedSince.restart();
            }
            break;
        }
    }
    // More than 15 requests shows that load ran across all three restarts; every one of them had
    // to get 200.
    EXPECT_GT(sent, nodeCount * 5);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Cluster, ThePostgresRestartKeepsLinksServingAndTheApiComesBackByItself) {
    // The database goes down while every node keeps running.
    ASSERT_TRUE(postgres.stop());
    for (int i = 0; i < nodeCount; ++i) {
        // Each node's link-minting API must turn to 503 on its own once it notices the outage.
        EXPECT_TRUE(waitUntil([&] {
            return apiCall(i, "POST", "/v1/links", bearer(), "{\"port\":3001}").status() == 503;
        })) << i;
    }
    const TlsAnswer refused = apiCall(2, "GET", "/v1/links", bearer());
    EXPECT_EQ(refused.status(), 503);
    // Lowercased so that the header's case does not matter.
    EXPECT_TRUE(refused.bytes.toLower().contains("\r\nretry-after: "));
    // Links already read from the shared state keep serving without the database.
    for (int i = 0; i < nodeCount; ++i)
        EXPECT_EQ(get(i, "/while-down"), 200) << i;
    ASSERT_TRUE(postgres.resume()) << postgres.log().toStdString();
    // No node is restarted: the API must come back by itself once PostgreSQL resumes.
    EXPECT_TRUE(waitUntil([this] {
        return apiCall(1, "POST", "/v1/links", bearer(), "{\"port\":3001}").status() == 200;
    }));
    // Nothing was half-written: the one link minted while the database was down is the one
    // minted after, and every node lists both links.
    for (int i = 0; i < nodeCount; ++i) {
        // Two links: SetUp's and the one minted once the database was back.
        EXPECT_TRUE(waitUntil([&] {
            return api(i, "GET", "/v1/links", bearer())
                       .value(QStringLiteral("links"))
                       .toArray()
                       .size() == 2;
        })) << i;
    }
}

TEST_F(Cluster, ANodeAddedWhileLoadRunsServesEveryLinkAndNewInstallsHearOfIt) {
    // Appended to nodes so that node(addedAt) and startNode handle it like the others; it reaches
    // the shared state through the same database URL.
    Node& added = nodes.emplace_back();
    added.name = QStringLiteral("n4");
    added.process = std::make_unique<ServiceProcess>();
    const int addedAt = nodeCount;
    QStringList failures;
    int sent = 0;
    // Round-robin over the first `over` nodes with no fallback, so a node that fails to answer is
    // recorded as a failure.
    const auto load = [&](int over) {
        const int at = sent % over;
        if (const int status = get(at, "/load/" + QByteArray::number(sent)); status != 200)
            failures.append(
                QStringLiteral("request %1 through %2: %3").arg(sent).arg(at).arg(status));
        ++sent;
    };
    // Nine requests over the original three before the fourth starts, then twenty over all four.
    for (int i = 0; i < nodeCount * 3; ++i)
        load(nodeCount);
    ASSERT_TRUE(startOnFreePorts(*added.process, [&] {
        added.tunnelPort = freePort();
        added.peerPort = freePort();
        added.metricsPort = freePort();
        return startNode(addedAt);
    })) << added.process->output().constData();
    for (int i = 0; i < (nodeCount + 1) * 5; ++i)
        load(nodeCount + 1);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(metric(addedAt, QStringLiteral("skerrow_forwarded_requests_total")), 1);
    // The new node must see each of the three that were there before it as up.
    EXPECT_EQ(metric(addedAt, QStringLiteral("skerrow_peers_up")), nodeCount);
    // The node is named to new installs by the nodes that were there before it.
    ASSERT_TRUE(waitUntil(
        [this] { return metric(0, QStringLiteral("skerrow_peers_known")) == nodeCount; }));
    const QJsonObject another =
        api(0, "POST", "/v1/install", "X-Skerrow-Device: " + QByteArray(64, 'e') + "\r\n");
    // The install's credentials carry the node list as a string in which the new node appears as
    // "n4=".
    EXPECT_TRUE(another.value(QStringLiteral("credentials"))
                    .toObject()
                    .value(QStringLiteral("nodes"))
                    .toString()
                    .contains(QStringLiteral("n4=")))
        << QJsonDocument(another).toJson().constData();
}

// A connection to a node's peer port from the test, with or without the cluster's certificate.
class PeerCaller {
public:
    // The TLS session checks the name localhost; the ended signal sets ended_, which lets waitOpen
    // stop early.
    PeerCaller(quint16 port, const TlsContext& tls) {
        channel_ =
            SocketChannel::connectTo(QHostAddress::LocalHost, port,
                                     clientTlsSession(tls, QStringLiteral("localhost")), nullptr);
        QObject::connect(channel_, &SocketChannel::ended, [this] { ended_ = true; });
    }
    ~PeerCaller() { delete channel_; }
    // True only if the channel opened before it ended; a refused handshake gives false.
    bool waitOpen() {
        return waitUntil(
                   [this] { return ended_ || channel_->state() == SocketChannel::State::open; }) &&
               !ended_;
    }
    // The status a forwarded request for `tunnelId` is answered with.
    QByteArray forward(const QString& tunnelId) {
        // A fresh HTTP/2 client session on the open channel; the request names the tunnel in the
        // peer wire's tunnel field.
        session_ = std::make_unique<H2Session>(channel_, H2Session::Role::client);
        H2Stream* stream = session_->request({{":method", "GET"},
                                              {":scheme", "https"},
                                              {":authority", "x.share.test"},
                                              {":path", "/"},
                                              {PeerWire::tunnelField, tunnelId.toUtf8()}},
                                             false);
        QByteArray status;
        // Takes :status from the stream's headers, or an empty value when the field is absent.
        QObject::connect(stream, &H2Stream::headersReceived, [&status](const QList<HttpHeader>& h) {
            status = findHeader(h, ":status").value_or("");
        });
        // The result of the wait is ignored, so an empty status comes back if no answer arrived.
        waitUntil([&status] { return !status.isEmpty(); });
        return status;
    }

private:
    // Owned by PeerCaller and deleted in its destructor.
    SocketChannel* channel_;
    std::unique_ptr<H2Session> session_;
    bool ended_ = false;
};

// Each kind of bad input goes to a different node, and the last node must still serve the link
// afterwards.
TEST_F(Cluster, BadInputBetweenNodesIsRefusedAndTheNodeKeepsServing) {
    const PeerTlsFiles cluster{certificates.certificate(QStringLiteral("peer")),
                               certificates.key(QStringLiteral("peer")),
                               dir.filePath(QStringLiteral("ca.pem"))};
    // No certificate of the cluster's: the node ends the handshake.
    PeerCaller stranger(node(0).peerPort, clientTlsContext(cluster.authority));
    EXPECT_TRUE(waitUntil([this] {
        return node(0).process->output().contains("refused a peer connection");
    })) << node(0).process->output().constData();

    // A forwarded request for a tunnel the node does not hold.
    PeerCaller peer(node(1).peerPort, std::get<TlsContext>(peerClientContext(cluster)));
    ASSERT_TRUE(peer.waitOpen());
    // 421 is the answer for a tunnel the node does not hold.
    EXPECT_EQ(peer.forward(QStringLiteral("no-such-tunnel")), "421");
    // The node's log line comes through its output, which may trail its answer.
    EXPECT_TRUE(waitUntil([this] {
        return node(1).process->output().contains("which this node does not hold");
    })) << node(1).process->output().constData();

    // A row no node wrote.
    ASSERT_TRUE(postgres.sql(
        QStringLiteral("INSERT INTO links VALUES ('odd.share.test', 0, 3000, '%1', 1, 7, 0)")
            .arg(install.value(QStringLiteral("installId")).toString())))
        << postgres.log().toStdString();
    EXPECT_TRUE(waitUntil([this] {
        return node(2).process->output().contains("skipping a row of links that does not parse");
    }));
    // The skipped row must not stop the node from serving the real link.
    EXPECT_EQ(get(2, "/still"), 200);
}

} // namespace
