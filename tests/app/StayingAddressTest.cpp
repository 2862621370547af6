// A project keeps its public address across stops, quits and restarts of the app and of the
// service, moves to a new one on renewal, and takes a readable name the user chose when it is
// free; through the local link service, the tunnel client and the real router.
#include "LiveApp.h"

#include <QJsonArray>

using namespace std::chrono_literals;

namespace {

class StayingAddress : public LiveApp {
protected:
    // The service keeps its state across restarts, which the address checks rely on.
    bool persistentService() const override { return true; }
    void SetUp() override {
        // Set before the base setup, so the app routes through this router.
        appRouter = &ingressRouter;
        LiveApp::SetUp();
        ASSERT_TRUE(origin.listen());
        scanned = {row(origin.port(), "shop")};
    }

    std::unique_ptr<AppState> readyApp() {
        auto app = startApp(250ms);
        // Waits for both the first scan and the tunnel, up to 30 s.
        EXPECT_TRUE(waitUntil([&] { return !app->rows().isEmpty() && app->tunnelReady(); }, 30s));
        return app;
    }
    // Shares the origin and gives the host of its link once the share has ended.
    static QString share(AppState& app) {
        // Caller handover keeps the clipboard out of it; an empty string means no link was made.
        app.share(app.rows().front(), AppState::Handover::caller);
        EXPECT_TRUE(waitUntil([&] { return !app.isBusy(); }, 70s));
        return app.links().isEmpty() ? QString() : app.links().back().host;
    }
    static void stop(AppState& app) {
        app.kill(app.links().front());
        // Waits until the app is idle and holds no link.
        EXPECT_TRUE(waitUntil([&] { return !app.isBusy() && app.links().isEmpty(); }, 10s));
    }
    static std::optional<ProjectName> shopName(const AppState& app) {
        for (const ProjectName& entry : app.projectNames()) {
            if (entry.project == QStringLiteral("shop"))
                return entry;
        }
        return std::nullopt;
    }
    // The names the service holds for the app's install.
    QStringList heldNames() const {
        const auto listed = settle(provisioner.names());
        QStringList names;
        // A failed listing gives an empty list.
        for (const RemoteName& name : listed.ok() ? listed.value->names : QList<RemoteName>{})
            names.append(name.name);
        return names;
    }
    static QByteArray statusOf(const QString& host) {
        // The status header from the address's public response.
        return httpCall("GET", publicURL(host) + QStringLiteral("/"))
            .headers.value("x-skerrow-status");
    }

    LinkRouter ingressRouter{static_cast<quint16>(TunnelConfig::routerPort), systemClock()};
    RecordingOrigin origin{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"};
};

TEST_F(StayingAddress, SharingAProjectAgainGivesItsAddressUntilARenewalGivesANewOne) {
    auto app = readyApp();
    const QString first = share(*app);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_TRUE(shopName(*app));
    EXPECT_EQ(shopName(*app)->name.host, first);
    // The mask 0077 finds no group or other permission bits on the names file.
    EXPECT_EQ(QFile(provisioner.fileURL(QStringLiteral("names.json"))).permissions() & 0077, 0);

    // Stopped by the user, the address answers "ended" until the project is shared again.
    stop(*app);
    // The stopped address answers "ended", and sharing again returns it.
    EXPECT_EQ(statusOf(first), "ended");
    EXPECT_EQ(share(*app), first);
    EXPECT_EQ(httpCall("GET", publicURL(first) + QStringLiteral("/")).body, "ok");

    // A quit ends the link; neither the app's restart nor the service's loses the address.
    app->shutdownSync(3.0);
    app.reset();
    service.stop();
    // The app's quit and the service's restart both leave the address, ended, for "shop".
    ASSERT_TRUE(service.restart());
    app = readyApp();
    EXPECT_EQ(statusOf(first), "ended");
    EXPECT_EQ(share(*app), first);

    // A renewal: a new address, the old one ended and given up; the project keeps the new one.
    app->refresh(app->links().front(), AppState::Handover::caller);
    ASSERT_TRUE(waitUntil([&] { return !app->isBusy(); }, 70s));
    ASSERT_EQ(app->links().size(), 1);
    const QString renewed = app->links().front().host;
    EXPECT_NE(renewed, first);
    EXPECT_EQ(shopName(*app)->name.host, renewed);
    // The old name is given up: the service holds one name, the project's new one.
    EXPECT_TRUE(waitUntil([&] { return heldNames().size() == 1; }, 5s))
        << heldNames().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(heldNames(), QStringList{shopName(*app)->name.name});
    stop(*app);
    EXPECT_EQ(share(*app), renewed);
}

TEST_F(StayingAddress, AReadableNameIsGivenWhenFreeAndRefusedInTheServicesWordsWhenTaken) {
    // Another install holds "shop-taken".
    const HttpResult other = httpCall("POST", service.apiBase() + QStringLiteral("/v1/install"), {},
                                      {{"X-Skerrow-Device", "other"}});
    const QJsonObject otherInstall = other.json();
    // Authorization for the other install is "Bearer " + installId + "." + installToken.
    const QByteArray otherAuth =
        "Bearer " + otherInstall.value(QStringLiteral("installId")).toString().toUtf8() + '.' +
        otherInstall.value(QStringLiteral("installToken")).toString().toUtf8();
    ASSERT_EQ(httpCall("POST", service.apiBase() + QStringLiteral("/v1/names"),
                       R"({"name":"shop-taken"})", {{"Authorization", otherAuth}})
                  .status,
              200);

    auto app = readyApp();
    const QString first = share(*app);
    ASSERT_FALSE(first.isEmpty());
    const QString randomName = shopName(*app)->name.name;

    // Each refusal shows the service's wording and leaves the link on `first`.
    const struct {
        const char* name;
        QString status;
    } refusals[] = {
        {"shop-taken", QStringLiteral("the name shop-taken is taken; choose another")},
        {"shop", QStringLiteral("a readable name is 6 to 32 lower-case letters, digits and "
                                "hyphens: two words or more joined by single hyphens, starting "
                                "with a letter (like shop-demo)")},
    };
    for (const auto& refusal : refusals) {
        app->nameLink(app->links().front(), QString::fromLatin1(refusal.name));
        ASSERT_TRUE(waitUntil([&] { return !app->isBusy(); }, 10s));
        EXPECT_EQ(app->statusMessage(), refusal.status) << refusal.name;
        EXPECT_EQ(hostsOf(app->links()), QStringList{first});
    }

    app->nameLink(app->links().front(), QStringLiteral("shop-demo"), AppState::Handover::caller);
    ASSERT_TRUE(waitUntil([&] { return !app->isBusy(); }, 70s));
    EXPECT_FALSE(app->statusMessage());
    ASSERT_EQ(app->links().size(), 1);
    const QString named = app->links().front().host;
    EXPECT_NE(named, first);
    EXPECT_EQ(shopName(*app)->name.name, QStringLiteral("shop-demo"));
    EXPECT_TRUE(shopName(*app)->name.readable);
    // Taking the name moved the link: the old host was ended.
    EXPECT_TRUE(linkEnds().contains(killPath(first)));
    // The old random name is released at the service.
    EXPECT_TRUE(waitUntil([&] { return !heldNames().contains(randomName); }, 5s));

    stop(*app);
    // The readable name's host comes back after a stop.
    EXPECT_EQ(share(*app), named);
}

TEST_F(StayingAddress, AnInstallThatHoldsAllTheNamesItMayStillShares) {
    auto app = readyApp();
    // Held after the start's reconciliation, which would give up names no project keeps.
    ASSERT_TRUE(waitUntil([&] { return calls("GET", QStringLiteral("/v1/names")).size() == 1; }));
    std::optional<RemoteName> last;
    // Reserves names until the service refuses, so the install holds all it may.
    do {
        const auto reserved = settle(provisioner.reserveName(std::nullopt));
        last = reserved.ok() ? std::optional(*reserved.value) : std::nullopt;
    } while (last);
    const QString host = share(*app);
    EXPECT_FALSE(host.isEmpty());
    EXPECT_FALSE(app->statusMessage());
    // The share still works, on a host tied to no project name.
    EXPECT_FALSE(shopName(*app));
    EXPECT_EQ(httpCall("GET", publicURL(host) + QStringLiteral("/")).body, "ok");
}

// Links that live two seconds: the project's address outlives them.
class ShortLinks : public StayingAddress {
protected:
    // Replaces the whole setup: the service starts with a two-second link lifetime and the install
    // is registered here.
    void SetUp() override {
        appRouter = &ingressRouter;
        ASSERT_TRUE(service.start({QStringLiteral("--link-lifetime"), QStringLiteral("2")}));
        provisioner = Provisioner(dir.filePath(QStringLiteral("support")), service.apiBase());
        ASSERT_TRUE(settle(provisioner.install()).ok());
        ASSERT_TRUE(origin.listen());
        scanned = {row(origin.port(), "shop")};
    }
};

TEST_F(ShortLinks, AnExpiredLinksProjectIsSharedAgainOnItsAddress) {
    auto app = readyApp();
    const QString first = share(*app);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return app->links().isEmpty() && !app->isBusy(); }, 10s));
    EXPECT_EQ(app->statusMessage(), QStringLiteral("Link expired"));
    EXPECT_EQ(statusOf(first), "ended");
    // After expiry the address answers "ended" and comes back on the next share.
    EXPECT_EQ(share(*app), first);
}

class NameReconcile : public LiveApp {};

TEST_F(NameReconcile, NamesTheServiceLostAreDroppedAndOnesNoProjectKeepsAreGivenUp) {
    const auto kept = settle(provisioner.reserveName(std::nullopt));
    const auto orphan = settle(provisioner.reserveName(std::nullopt));
    ASSERT_TRUE(kept.ok() && orphan.ok());
    const RemoteName lost{QStringLiteral("lostlostlostlost"), QStringLiteral("localhost:1"), false};
    // "shop" keeps a name the service holds, "blog" one it never issued; the orphan name is
    // reserved but saved nowhere.
    Provisioner::writeSecure(ProjectNames::encode({{QStringLiteral("shop"), *kept.value},
                                                   {QStringLiteral("blog"), lost}}),
                             provisioner.fileURL(QStringLiteral("names.json")));

    const auto app = startApp(250ms);
    const QString release = QStringLiteral("/v1/names/") + orphan.value->name;
    ASSERT_TRUE(waitUntil([&] { return calls("DELETE", release).size() == 1; }, 15s));
    // The lost name is dropped and the kept one stays.
    EXPECT_EQ(app->projectNames(), (QList<ProjectName>{{QStringLiteral("shop"), *kept.value}}));
    // The only name deletion recorded is the orphan's; the lost name gets none.
    EXPECT_EQ(calls("DELETE", QStringLiteral("/v1/names/")), QStringList{release});
}

} // namespace
