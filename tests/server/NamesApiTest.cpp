// Public names held for an install across its links, over the loopback face's API: the rule for
// readable names, who may hold what, links on a held name, and what the edge answers between
// them.
#include "LocalParties.h"
#include "server/NameRules.h"
#include "support/Wait.h"

#include <QJsonArray>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// One running service and two installs registered on it, so each test can check what one install
// may do with names the other holds.
class NamesApi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Ended links are let go at once, so only a held name keeps a port answering.
        ASSERT_TRUE(
            service.start(statePath(), {QStringLiteral("--ended-grace"), QStringLiteral("0")}));
        first = installInto(service, dir.path(), freePort(), freePort());
        second = installInto(service, dir.path(), freePort(), freePort());
    }
    QString statePath() const { return dir.filePath(QStringLiteral("state.db")); }
    // Authorizes every call as the given install, so the service scopes names and links to that
    // install.
    HttpResult as(const InstallFiles& install, const QByteArray& method, const QString& path,
                  const QByteArray& body = {}) {
        return httpCall(method, service.api(path), body,
                        {{"Authorization", install.authorization()}});
    }
    // An empty body asks for a random name; {"name":...} asks for that readable name.
    HttpResult reserve(const InstallFiles& install, const QByteArray& body = {}) {
        return as(install, "POST", QStringLiteral("/v1/names"), body);
    }
    // Precondition: name must need no JSON escaping, since it goes between the quotes as it is.
    HttpResult mint(const InstallFiles& install, const QString& name) {
        return as(install, "POST", QStringLiteral("/v1/links"),
                  "{\"port\":3000,\"name\":\"" + name.toUtf8() + "\"}");
    }
    QStringList heldNames(const InstallFiles& install) {
        QStringList out;
        const QJsonArray names = as(install, "GET", QStringLiteral("/v1/names"))
                                     .json()
                                     .value(QLatin1String("names"))
                                     .toArray();
        for (const QJsonValue n : names)
            out.append(n.toObject().value(QStringLiteral("name")).toString());
        return out;
    }
    // Hosts come as "localhost:port"; "localhost:4100" gives 4100, and a host without a colon
    // gives 0.
    static quint16 portOf(const QString& host) {
        return host.section(QLatin1Char(':'), 1).toUShort();
    }
    // Connection: close makes the edge close after answering, which is what rawExchange waits for.
    static QByteArray visit(const QString& host) {
        return rawExchange(portOf(host), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    }

    QTemporaryDir dir;
    ServiceProcess service;
    InstallFiles first;
    InstallFiles second;
};

// Cases run in order against the first install, so the second shop-demo checks that asking again
// for a name it holds succeeds. Every rejected case must also carry an error message.
TEST_F(NamesApi, ReadableNamesFollowTheRuleAndGoToOneInstallOnly) {
    struct Case {
        const char* name;
        int status;
    };
    const Case cases[] = {
        {"shop-demo", 200},  {"shop-demo", 200}, // its holder asks again: the same name
        {"shop", 400},       {"shopdemo", 400},
        {"Shop-Demo", 400},  {"shop--demo", 400},
        {"-shop-demo", 400}, {"shop-demo-", 400},
        {"2shop-demo", 400}, {"shop_demo", 400},
        {"a-b", 400},        {"skerrow-shop", 400},
        {"shop-admin", 400}, {"abcdefghij-klmnopqrst-uvwxyz-abcd", 400}, // 33 characters
    };
    for (const Case& c : cases) {
        const HttpResult answer = reserve(first, "{\"name\":\"" + QByteArray(c.name) + "\"}");
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body.constData();
        if (c.status == 400) {
            EXPECT_FALSE(answer.json().value(QLatin1String("error")).toString().isEmpty())
                << c.name;
        }
    }
    EXPECT_EQ(heldNames(first), QStringList{QStringLiteral("shop-demo")});

    const HttpResult taken = reserve(second, R"({"name":"shop-demo"})");
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.json().value(QLatin1String("error")).toString(),
              QStringLiteral("the name shop-demo is taken; choose another"));

    // With shop-demo these bring the first install to three readable names; the fourth must get
    // 429 with the cap in its message.
    for (const char* name : {"shop-two", "shop-three"})
        EXPECT_EQ(reserve(first, "{\"name\":\"" + QByteArray(name) + "\"}").status, 200) << name;
    const HttpResult overCap = reserve(first, R"({"name":"shop-four"})");
    EXPECT_EQ(overCap.status, 429);
    EXPECT_TRUE(overCap.json()
                    .value(QLatin1String("error"))
                    .toString()
                    .contains(QString::number(NameRules::readableNamesPerInstall)));
    // Random names are counted apart, up to their own limit.
    for (int i = 0; i < NameRules::randomNamesPerInstall; ++i)
        ASSERT_EQ(reserve(first).status, 200) << i;
    EXPECT_EQ(reserve(first).status, 429);
    // A body that is not an object, or a name that is not a string, gets 400.
    for (const QByteArray& body : {QByteArray("[]"), QByteArray(R"({"name":7})")})
        EXPECT_EQ(reserve(first, body).status, 400) << body.constData();
}

TEST_F(NamesApi, AHeldNameCarriesOneLinkAtATimeAndAnswersEndedBetweenThem) {
    // A random name, held but not yet carrying any link.
    const QJsonObject held = reserve(first).json();
    const QString name = held.value(QLatin1String("name")).toString();
    const QString host = held.value(QLatin1String("host")).toString();
    ASSERT_TRUE(host.startsWith(QStringLiteral("localhost:"))) << host.toStdString();
    // Between links the name's port answers as an ended link does.
    EXPECT_TRUE(visit(host).contains("\r\nx-skerrow-status: ended\r\n"));

    const HttpResult minted = mint(first, name);
    ASSERT_EQ(minted.status, 200);
    EXPECT_EQ(minted.json().value(QLatin1String("host")).toString(), host);
    // 409 because the name already carries a live link; 404 for the other install and for a name
    // nobody holds.
    EXPECT_EQ(mint(first, name).status, 409);
    EXPECT_EQ(mint(second, name).status, 404);
    EXPECT_EQ(mint(first, QStringLiteral("nosuchname")).status, 404);

    // The host is percent-encoded so that its colon stays inside one path segment.
    const QString linkPath =
        QStringLiteral("/v1/links/") + QString::fromLatin1(QUrl::toPercentEncoding(host));
    ASSERT_EQ(as(first, "DELETE", linkPath).status, 200);
    // The ended link is let go; the name keeps its port and its answer.
    EXPECT_TRUE(waitUntil(
        [&] {
            return as(first, "GET", QStringLiteral("/v1/links"))
                .json()
                .value(QLatin1String("links"))
                .toArray()
                .isEmpty();
        },
        std::chrono::seconds(3)));
    EXPECT_TRUE(visit(host).contains("\r\nx-skerrow-status: ended\r\n"));
    const HttpResult again = mint(first, name);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json().value(QLatin1String("host")).toString(), host);
}

TEST_F(NamesApi, GivingANameUpEndsItsLinkAndFreesItForOthers) {
    ASSERT_EQ(reserve(first, R"({"name":"shop-demo"})").status, 200);
    const QString host =
        mint(first, QStringLiteral("shop-demo")).json().value(QLatin1String("host")).toString();
    ASSERT_FALSE(host.isEmpty());

    // The other install gets 404 rather than any sign that the name exists; a second DELETE by the
    // holder finds nothing.
    EXPECT_EQ(as(second, "DELETE", QStringLiteral("/v1/names/shop-demo")).status, 404);
    EXPECT_EQ(as(first, "DELETE", QStringLiteral("/v1/names/shop-demo")).status, 200);
    EXPECT_EQ(as(first, "DELETE", QStringLiteral("/v1/names/shop-demo")).status, 404);
    EXPECT_TRUE(heldNames(first).isEmpty());
    EXPECT_TRUE(as(first, "GET", QStringLiteral("/v1/links"))
                    .json()
                    .value(QLatin1String("links"))
                    .toArray()
                    .isEmpty());
    EXPECT_EQ(reserve(second, R"({"name":"shop-demo"})").status, 200);

    // A deleted install holds nothing any more.
    ASSERT_EQ(reserve(first, R"({"name":"shop-other"})").status, 200);
    ASSERT_EQ(as(first, "DELETE", QStringLiteral("/v1/install")).status, 200);
    EXPECT_EQ(reserve(second, R"({"name":"shop-other"})").status, 200);
}

// A random and a readable name plus one link are made, then the service stops cleanly and a new
// process starts on the same state file.
TEST_F(NamesApi, NamesAndTheirPortsSurviveARestart) {
    const QJsonObject held = reserve(first).json();
    ASSERT_EQ(reserve(first, R"({"name":"shop-demo"})").status, 200);
    const QString host = held.value(QLatin1String("host")).toString();
    ASSERT_EQ(mint(first, held.value(QLatin1String("name")).toString()).status, 200);
    ASSERT_EQ(service.stop(), 0);

    ServiceProcess again;
    // The new process picks fresh api and control ports, so calls go through again's URLs, while
    // the name's edge port must stay the same.
    ASSERT_TRUE(again.start(statePath(), {QStringLiteral("--ended-grace"), QStringLiteral("0")}));
    const auto call = [&](const QByteArray& method, const QString& path) {
        return httpCall(method, again.api(path), {}, {{"Authorization", first.authorization()}});
    };
    const QJsonArray names =
        call("GET", QStringLiteral("/v1/names")).json().value(QLatin1String("names")).toArray();
    ASSERT_EQ(names.size(), 2);
    // held is the exact object the first reserve returned, so every field must come back unchanged
    // after the restart.
    EXPECT_TRUE(names.contains(held));
    const QJsonArray links =
        call("GET", QStringLiteral("/v1/links")).json().value(QLatin1String("links")).toArray();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].toObject().value(QLatin1String("host")).toString(), host);
    ASSERT_EQ(call("DELETE", QStringLiteral("/v1/links/") +
                                 QString::fromLatin1(QUrl::toPercentEncoding(host)))
                  .status,
              200);
    // Polled because the port may take a moment after the DELETE to answer as ended.
    EXPECT_TRUE(waitUntil([&] { return visit(host).contains("\r\nx-skerrow-status: ended\r\n"); },
                          std::chrono::seconds(3)));
}

} // namespace
