// The link service's REST API and test controls, driven over real HTTP against the process.
#include "LocalParties.h"
#include "support/Wait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Each test gets a fresh temporary directory, a service whose state file lives there, and one
// install made in it. Derived fixtures change the service's command line through extraOptions().
class LinkServiceApi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // SetUp asserts, so a failure here stops the test before its body runs.
        ASSERT_TRUE(service.start(statePath(), extraOptions()));
        // The install's files go into the same directory, where later tests read the tunnel
        // credentials file.
        install = installInto(service, dir.path(), freePort(), freePort());
        ASSERT_FALSE(install.installId.isEmpty());
    }
    virtual QStringList extraOptions() const { return {}; }
    QString statePath() const { return dir.filePath(QStringLiteral("state.json")); }
    // authed sends the install's Authorization header to an API path. control calls the
    // test-control endpoints without one.
    HttpResult authed(const QByteArray& method, const QString& path, const QByteArray& body = {}) {
        return httpCall(method, service.api(path), body,
                        {{"Authorization", install.authorization()}});
    }
    HttpResult control(const QByteArray& method, const QString& path, const QByteArray& body = {}) {
        return httpCall(method, service.control(path), body);
    }

    QTemporaryDir dir;
    ServiceProcess service;
    InstallFiles install;
};

TEST_F(LinkServiceApi, InstallNeedsTheDeviceHeaderAndIssuesTunnelCredentials) {
    // Without the device header, the install is refused with 400.
    EXPECT_EQ(httpCall("POST", service.api(QStringLiteral("/v1/install"))).status, 400);

    const HttpResult answer = httpCall("POST", service.api(QStringLiteral("/v1/install")), {},
                                       {{"X-Skerrow-Device", "abc"}});
    ASSERT_EQ(answer.status, 200);
    const QJsonObject o = answer.json();
    for (const char* key : {"installId", "installToken", "tunnelId", "domain"})
        EXPECT_TRUE(o.value(QLatin1String(key)).isString()) << key;
    const QJsonObject credentials = o.value(QStringLiteral("credentials")).toObject();
    EXPECT_EQ(credentials.value(QStringLiteral("tunnelId")), o.value(QStringLiteral("tunnelId")));
    EXPECT_EQ(credentials.value(QStringLiteral("endpoint")).toString(),
              QStringLiteral("127.0.0.1:%1").arg(service.tunnelPort));
    // Each install call gets a new id, distinct from the one SetUp made.
    EXPECT_NE(o.value(QStringLiteral("installId")), QJsonValue(install.installId));
}

TEST_F(LinkServiceApi, MintListAndEndALink) {
    // before is taken ahead of the mint, so expiresAt must exceed it by more than an hour. For
    // example, before = 1000 gives a bound of 3,601,000.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const HttpResult minted = authed("POST", QStringLiteral("/v1/links"), "{\"port\":3000}");
    ASSERT_EQ(minted.status, 200);
    const QJsonObject link = minted.json();
    const QString host = link.value(QStringLiteral("host")).toString();
    EXPECT_TRUE(host.startsWith(QStringLiteral("localhost:")));
    EXPECT_EQ(link.value(QStringLiteral("port")).toInt(), 3000);
    EXPECT_EQ(link.value(QStringLiteral("url")).toString(), QStringLiteral("http://") + host);
    // The default lifetime is hours, counted in milliseconds since 1970.
    EXPECT_GT(link.value(QStringLiteral("expiresAt")).toDouble(),
              double(before + qint64{3600} * 1000));

    const QJsonArray listed =
        authed("GET", QStringLiteral("/v1/links")).json().value(QStringLiteral("links")).toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].toObject(), link);

    // The host contains a colon, so it is percent-encoded into the path segment. For example,
    // localhost:40001 becomes localhost%3A40001.
    const QString path =
        QStringLiteral("/v1/links/") + QString::fromLatin1(QUrl::toPercentEncoding(host));
    EXPECT_EQ(authed("DELETE", path).status, 200);
    // A second delete of the same link gives 404, and so does deleting a link never minted.
    EXPECT_EQ(authed("DELETE", path).status, 404);
    EXPECT_EQ(authed("DELETE", QStringLiteral("/v1/links/localhost:1")).status, 404);
    EXPECT_TRUE(authed("GET", QStringLiteral("/v1/links"))
                    .json()
                    .value(QStringLiteral("links"))
                    .toArray()
                    .isEmpty());
}

TEST_F(LinkServiceApi, MintRejectsBodiesWithoutAUsablePort) {
    // Empty, non-object, string, out-of-range (0 and 70000), fractional and truncated bodies must
    // each give 400.
    for (const QByteArray& body :
         {QByteArray(""), QByteArray("{}"), QByteArray("[3000]"), QByteArray("{\"port\":\"3000\"}"),
          QByteArray("{\"port\":0}"), QByteArray("{\"port\":70000}"), QByteArray("{\"port\":30.5}"),
          QByteArray("{\"port\":")})
        EXPECT_EQ(authed("POST", QStringLiteral("/v1/links"), body).status, 400)
            << body.constData();
}

TEST_F(LinkServiceApi, UnknownOrRevokedInstallsGet401) {
    const QString links = service.api(QStringLiteral("/v1/links"));
    // The right install id with a wrong token part must fail just like an unknown install.
    const QByteArray wrongToken = "Bearer " + install.installId.toUtf8() + ".nope";
    for (const QByteArray& auth : {QByteArray(), QByteArray("Bearer"), QByteArray("Basic abc"),
                                   wrongToken, QByteArray("Bearer inst_unknown.token")})
        EXPECT_EQ(httpCall("GET", links, {}, {{"Authorization", auth}}).status, 401)
            << auth.constData();

    ASSERT_EQ(authed("GET", QStringLiteral("/v1/links")).status, 200);
    // Revoking through the control endpoint turns every later call by the install into 401,
    // including deleting itself.
    EXPECT_EQ(control("POST", QStringLiteral("/installs/%1/revoke").arg(install.installId)).status,
              200);
    EXPECT_EQ(authed("GET", QStringLiteral("/v1/links")).status, 401);
    EXPECT_EQ(authed("POST", QStringLiteral("/v1/links"), "{\"port\":1}").status, 401);
    EXPECT_EQ(authed("DELETE", QStringLiteral("/v1/install")).status, 401);
}

TEST_F(LinkServiceApi, DeletedInstallIsForgottenAndItsLinksEnd) {
    ASSERT_EQ(authed("POST", QStringLiteral("/v1/links"), "{\"port\":3000}").status, 200);
    // A deleted install can't authenticate even to delete again, so the second call gets 401
    // rather than 404.
    EXPECT_EQ(authed("DELETE", QStringLiteral("/v1/install")).status, 200);
    EXPECT_EQ(authed("DELETE", QStringLiteral("/v1/install")).status, 401);
    // The link stays in the control state, marked ended rather than removed.
    const QJsonArray links =
        control("GET", QStringLiteral("/state")).json().value(QStringLiteral("links")).toArray();
    ASSERT_EQ(links.size(), 1);
    EXPECT_TRUE(links[0].toObject().value(QStringLiteral("ended")).toBool());
}

TEST_F(LinkServiceApi, ArmedFaultsAnswerTheNextRequestsThenStepAside) {
    // The fault answers the next two GETs on /v1/links, and the third call reaches the real
    // handler.
    ASSERT_EQ(control("POST", QStringLiteral("/faults"),
                      R"({"path":"/v1/links","method":"GET","status":500,"body":"oops","count":2})")
                  .status,
              200);
    for (int i = 0; i < 2; ++i) {
        const HttpResult failed = authed("GET", QStringLiteral("/v1/links"));
        EXPECT_EQ(failed.status, 500);
        EXPECT_EQ(failed.body, "oops");
    }
    EXPECT_EQ(authed("GET", QStringLiteral("/v1/links")).status, 200);

    // A trailing * makes the path a prefix, and with no method given the fault also matches a
    // DELETE under /v1/links/.
    ASSERT_EQ(
        control("POST", QStringLiteral("/faults"), R"({"path":"/v1/links*","status":401})").status,
        200);
    EXPECT_EQ(authed("DELETE", QStringLiteral("/v1/links/localhost:9")).status, 401);

    // A path without a leading slash, and a fault that gives only a path, are both refused with
    // 400.
    EXPECT_EQ(
        control("POST", QStringLiteral("/faults"), R"({"path":"no-slash","status":500})").status,
        400);
    EXPECT_EQ(control("POST", QStringLiteral("/faults"), R"({"path":"/v1/links"})").status, 400);
}

TEST_F(LinkServiceApi, AnArmedHangNeverAnswersButLeavesOtherRequestsAlone) {
    ASSERT_EQ(
        control("POST", QStringLiteral("/faults"), R"({"path":"/v1/links","hang":true})").status,
        200);
    // Status 0 means no answer arrived within the 800 passed to httpCall. The hang covers only
    // that request, so the next authed call still gets 200.
    const HttpResult hung = httpCall("GET", service.api(QStringLiteral("/v1/links")), {},
                                     {{"Authorization", install.authorization()}}, 800);
    EXPECT_EQ(hung.status, 0);
    EXPECT_EQ(authed("GET", QStringLiteral("/v1/links")).status, 200);

    // delay is in seconds: 0.3 holds the answer back at least 300 ms, yet the request still
    // succeeds.
    ASSERT_EQ(
        control("POST", QStringLiteral("/faults"), R"({"path":"/v1/links","delay":0.3})").status,
        200);
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(authed("GET", QStringLiteral("/v1/links")).status, 200);
    EXPECT_GE(QDateTime::currentMSecsSinceEpoch() - start, 300);
}

TEST_F(LinkServiceApi, TheControlsReadBackWhatTheServiceReceived) {
    // Clearing the record first makes the POST below the only API request seen.
    ASSERT_EQ(control("DELETE", QStringLiteral("/requests")).status, 200);
    authed("POST", QStringLiteral("/v1/links"), "{\"port\":4000}");
    const QJsonArray requests = control("GET", QStringLiteral("/requests?scope=api"))
                                    .json()
                                    .value(QStringLiteral("requests"))
                                    .toArray();
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject r = requests[0].toObject();
    EXPECT_EQ(r.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    EXPECT_EQ(r.value(QStringLiteral("path")).toString(), QStringLiteral("/v1/links"));
    EXPECT_EQ(r.value(QStringLiteral("body")).toString(), QStringLiteral("{\"port\":4000}"));
    bool sawAuth = false;
    // Headers come back as [name, value] pairs, and the name is compared lower-cased so its case
    // does not matter.
    for (const QJsonValue h : r.value(QStringLiteral("headers")).toArray()) {
        if (h.toArray()[0].toString().toLower() == QStringLiteral("authorization"))
            sawAuth = h.toArray()[1].toString() == QString::fromUtf8(install.authorization());
    }
    EXPECT_TRUE(sawAuth);
}

TEST_F(LinkServiceApi, InstallsAndLinksSurviveARestart) {
    const HttpResult minted = authed("POST", QStringLiteral("/v1/links"), "{\"port\":3000}");
    ASSERT_EQ(minted.status, 200);
    // The mask of the group and other read bits must come out empty, so the state file is readable
    // by its owner alone.
    EXPECT_EQ(QFile(statePath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    // The second process reads the same state file, so the link must come back identical, expiry
    // included.
    service.stop();
    ServiceProcess again;
    ASSERT_TRUE(again.start(statePath()));
    const QJsonArray links = httpCall("GET", again.api(QStringLiteral("/v1/links")), {},
                                      {{"Authorization", install.authorization()}})
                                 .json()
                                 .value(QStringLiteral("links"))
                                 .toArray();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].toObject(), minted.json());
}

TEST_F(LinkServiceApi, AMalformedStateFileIsSetAsideNotLost) {
    service.stop();
    QFile file(statePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // installId is a number, not a string, so the file parses as JSON but its content is rejected.
    // The service must still start, know no install, and keep the file as state.json.bad.
    file.write("{\"installs\": [{\"installId\": 7}], \"links\": []}");
    file.close();
    ServiceProcess again;
    ASSERT_TRUE(again.start(statePath()));
    EXPECT_EQ(httpCall("GET", again.api(QStringLiteral("/v1/links")), {},
                       {{"Authorization", install.authorization()}})
                  .status,
              401);
    EXPECT_TRUE(QFile::exists(statePath() + QStringLiteral(".bad")));
}

TEST_F(LinkServiceApi, AFileThatIsNoDatabaseIsSetAsideNotLost) {
    service.stop();
    QFile file(statePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 8 KiB of 'x' is neither the database nor JSON. It must be moved aside byte for byte, with a
    // new database built in its place.
    file.write(QByteArray(8192, 'x'));
    file.close();
    ServiceProcess again;
    ASSERT_TRUE(again.start(statePath())) << again.output().constData();
    EXPECT_EQ(httpCall("GET", again.api(QStringLiteral("/v1/links")), {},
                       {{"Authorization", install.authorization()}})
                  .status,
              401);
    QFile aside(statePath() + QStringLiteral(".bad"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray(8192, 'x'));
    // The new database works: a new install is kept across another restart.
    InstallFiles fresh = installInto(again, dir.path(), freePort(), freePort());
    again.stop();
    ServiceProcess third;
    ASSERT_TRUE(third.start(statePath()));
    EXPECT_EQ(httpCall("GET", third.api(QStringLiteral("/v1/links")), {},
                       {{"Authorization", fresh.authorization()}})
                  .status,
              200);
}

// Open failures are not checked, so a file that can't be opened reads as empty.
QByteArray readAll(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Every file the service keeps its state in: the database with its journal, and any copy.
QByteArray stateBytes(const QString& statePath) {
    const QFileInfo state(statePath);
    QByteArray bytes;
    // Every file whose name starts with the state file's name is read, so companion files next to
    // it are searched as well.
    const QStringList names =
        state.dir().entryList({state.fileName() + QLatin1Char('*')}, QDir::Files);
    for (const QString& name : names)
        bytes += readAll(state.dir().filePath(name));
    return bytes;
}

TEST_F(LinkServiceApi, TheStateKeepsNoTokenOrTunnelSecretInClear) {
    // The credentials file written by the install holds the tunnel secret in clear, which gives
    // the bytes to look for in the state.
    const QJsonObject credentials =
        QJsonDocument::fromJson(readAll(dir.filePath(install.tunnelId + QStringLiteral(".json"))))
            .object();
    const QByteArray secret = credentials.value(QStringLiteral("secret")).toString().toUtf8();
    ASSERT_FALSE(secret.isEmpty());
    const QByteArray state = stateBytes(statePath());
    // The install id must be present, so the absence checks below cannot pass just because the
    // state read as empty.
    ASSERT_TRUE(state.contains(install.installId.toUtf8()));
    EXPECT_FALSE(state.contains(install.token.toUtf8()));
    EXPECT_FALSE(state.contains(secret));
}

TEST_F(LinkServiceApi, AStateFileWithClearTokensIsStillReadAndRewrittenHashed) {
    service.stop();
    QFile file(statePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // An older JSON form with the token and secret in clear. The service must still accept the
    // token, then keep neither value in clear.
    file.write("{\"installs\": [{\"installId\": \"inst_old\", \"token\": \"oldtoken\", "
               "\"tunnelId\": \"t-old\", \"secret\": \"oldsecret\", \"device\": \"d\"}], "
               "\"links\": []}");
    file.close();
    ServiceProcess again;
    ASSERT_TRUE(again.start(statePath()));
    EXPECT_EQ(httpCall("GET", again.api(QStringLiteral("/v1/links")), {},
                       {{"Authorization", "Bearer inst_old.oldtoken"}})
                  .status,
              200);
    // A wrong token for the same id still fails, so the old token itself is checked, not just the
    // id.
    EXPECT_EQ(httpCall("GET", again.api(QStringLiteral("/v1/links")), {},
                       {{"Authorization", "Bearer inst_old.wrongtoken"}})
                  .status,
              401);
    const QByteArray state = stateBytes(statePath());
    EXPECT_TRUE(state.contains("inst_old"));
    EXPECT_FALSE(state.contains("oldtoken"));
    EXPECT_FALSE(state.contains("oldsecret"));
}

// A restarted service opens each link's port again. The ports come from a range below the
// kernel's ephemeral one, so another test's outgoing connection cannot hold one in between.
class KillNineDuringMints : public LinkServiceApi {
protected:
    // 50 links are minted at once, and the edge port range holds exactly that many.
    static constexpr int mints = 50;
    QStringList extraOptions() const override {
        constexpr int lowest = 21000;
        constexpr int highest = 32000 - mints;
        // bounded excludes its upper end, so the last port, first + 49, stays below 32000. For
        // example, first = 21000 gives the range 21000-21049.
        const int first = QRandomGenerator::global()->bounded(lowest, highest);
        return {QStringLiteral("--edge-ports"),
                QStringLiteral("%1-%2").arg(first).arg(first + mints - 1)};
    }
};

TEST_F(KillNineDuringMints, LosesNoMintedLink) {
    constexpr int killAfter = 20;
    QNetworkAccessManager manager;
    QList<QNetworkReply*> replies;
    for (int i = 0; i < mints; ++i) {
        QNetworkRequest request{QUrl(service.api(QStringLiteral("/v1/links")))};
        request.setRawHeader("Authorization", install.authorization());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // All posts go out without waiting, each for its own local port 3000+i, so many are in
        // flight when the kill comes.
        replies.append(manager.post(request, "{\"port\":" + QByteArray::number(3000 + i) + "}"));
    }
    const auto answered = [&] {
        return std::count_if(replies.cbegin(), replies.cend(),
                             [](QNetworkReply* r) { return r->isFinished(); });
    };
    // SIGKILL gives the process no chance to shut down, so every link it answered 200 must already
    // be in its state.
    ASSERT_TRUE(waitUntil([&] { return answered() >= killAfter; }));
    ASSERT_EQ(::kill(static_cast<pid_t>(service.pid()), SIGKILL), 0);
    // Requests cut off by the kill also finish, as errors, so this wait can end.
    ASSERT_TRUE(waitUntil([&] { return answered() == mints; }));
    QSet<QString> minted;
    for (QNetworkReply* reply : replies) {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
            minted.insert(QJsonDocument::fromJson(reply->readAll())
                              .object()
                              .value(QStringLiteral("host"))
                              .toString());
        }
    }
    // At least the 20 seen before the kill must have succeeded.
    ASSERT_GE(minted.size(), killAfter);

    ServiceProcess again;
    ASSERT_TRUE(again.start(statePath())) << again.output().constData();
    QSet<QString> kept;
    const QJsonArray links = httpCall("GET", again.api(QStringLiteral("/v1/links")), {},
                                      {{"Authorization", install.authorization()}})
                                 .json()
                                 .value(QStringLiteral("links"))
                                 .toArray();
    for (const QJsonValue link : links)
        kept.insert(link.toObject().value(QStringLiteral("host")).toString());
    // The restarted service may keep more links than were reported, such as one whose answer was
    // lost in the kill, but never fewer. Every host answered 200 must be in kept.
    EXPECT_TRUE(kept.contains(minted)) << minted.size() << " minted, " << kept.size() << " kept\n"
                                       << again.output().constData();
}

class ShortLivedLinks : public LinkServiceApi {
    QStringList extraOptions() const override {
        // Links live half a second here, so their expiry can be watched within the test.
        return {QStringLiteral("--link-lifetime"), QStringLiteral("0.5")};
    }
};

TEST_F(ShortLivedLinks, LinksEndByThemselvesAtTheirExpiry) {
    const QJsonObject link = authed("POST", QStringLiteral("/v1/links"), "{\"port\":3000}").json();
    const double expiresAt = link.value(QStringLiteral("expiresAt")).toDouble();
    // A 400 ms margin either side of now + 500 absorbs the time the mint took.
    EXPECT_NEAR(expiresAt, double(QDateTime::currentMSecsSinceEpoch() + 500), 400);
    EXPECT_TRUE(waitUntil(
        [&] {
            return authed("GET", QStringLiteral("/v1/links"))
                .json()
                .value(QStringLiteral("links"))
                .toArray()
                .isEmpty();
        },
        std::chrono::seconds(3)));
    // The edge port is the part of host after the colon, for example 40001 from localhost:40001.
    const quint16 edgePort =
        link.value(QStringLiteral("host")).toString().section(QLatin1Char(':'), 1).toUShort();
    // After expiry the edge port still answers, marking the link with an x-skerrow-status header
    // of ended.
    const QByteArray answer = rawExchange(edgePort, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(answer.contains("\r\nx-skerrow-status: ended\r\n")) << answer.constData();
}

TEST_F(LinkServiceApi, StopsCleanlyWithATunnelClientConnected) {
    TunnelProcess tunnel;
    ASSERT_TRUE(tunnel.start(dir.path()));
    // The service logs "connected from" once the tunnel client is attached. Stopping only then
    // tests shutdown with a live connection, which must still exit with code 0.
    ASSERT_TRUE(waitUntil([&] { return service.output().contains("connected from"); }))
        << service.output().constData();
    EXPECT_EQ(service.stop(), 0) << service.output().constData();
}

TEST(LinkServiceCommandLine, HelpAndBadOptions) {
    QProcess help;
    help.start(QStringLiteral(SKERROW_LINK_SERVICE_PATH), {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(5000));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.readAllStandardOutput().contains("--link-lifetime"));
    // An out-of-range port, a negative lifetime, a reversed port range, an unknown option and a
    // stray argument must each exit with code 2, while --help exits with 0.
    for (const QStringList& args :
         {QStringList{QStringLiteral("--api-port"), QStringLiteral("70000")},
          QStringList{QStringLiteral("--link-lifetime"), QStringLiteral("-1")},
          QStringList{QStringLiteral("--edge-ports"), QStringLiteral("9-3")},
          QStringList{QStringLiteral("--bogus")}, QStringList{QStringLiteral("extra")}}) {
        QProcess bad;
        bad.start(QStringLiteral(SKERROW_LINK_SERVICE_PATH), args);
        ASSERT_TRUE(bad.waitForFinished(5000));
        EXPECT_EQ(bad.exitCode(), 2) << args.join(QLatin1Char(' ')).toStdString();
    }
}

} // namespace
