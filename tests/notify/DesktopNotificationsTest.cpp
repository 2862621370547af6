// The notification client against a stand-in server on a private session bus.
#include "notify/DesktopNotifications.h"

#include "NotificationServerFixture.h"
#include "support/Wait.h"

namespace {

// The third show repeats the first one's key, so it must replace the id the server gave that first
// notification.
TEST_F(Notifications, CarryTheAppsNameIconEntryAndActionsAndReplaceTheirKeysLastOne) {
    StandInServer server({QStringLiteral("body"), QStringLiteral("actions")});
    serve(server);
    DesktopNotifications notifications(bus.connection(), record);
    const QList<DesktopNotifications::Action> copy{
        {QStringLiteral("copy"), QStringLiteral("Copy link")}};
    notifications.show(QStringLiteral("a.example"), QStringLiteral("Someone opened storefront"),
                       QStringLiteral("http://a.example"), copy);
    notifications.show(QStringLiteral("b.example"), QStringLiteral("Someone opened notes"),
                       QStringLiteral("http://b.example"), {});
    notifications.show(QStringLiteral("a.example"),
                       QStringLiteral("storefront expires in 5 minutes"), QString(), {});
    ASSERT_TRUE(waitUntil([&] { return server.shown.size() == 3; }));

    const Shown& first = server.shown[0];
    EXPECT_EQ(first.app, QStringLiteral("Skerrow"));
    EXPECT_EQ(first.icon, QStringLiteral("dev.skerrow.Skerrow"));
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("dev.skerrow.Skerrow"));
    EXPECT_EQ(first.replaces, 0U);
    // The list alternates id and label; the default pair, with an empty label, comes before the
    // app's own actions.
    EXPECT_EQ(first.actions, (QStringList{QStringLiteral("default"), QString(),
                                          QStringLiteral("copy"), QStringLiteral("Copy link")}));
    EXPECT_EQ(server.shown[1].replaces, 0U);
    // With no app actions, not even the default pair is sent.
    EXPECT_TRUE(server.shown[1].actions.isEmpty());
    EXPECT_EQ(server.shown[2].replaces, 1U);

    // Clicks come back only as server ids, and the client must map each id back to the key it was
    // shown under.
    invoke(1, QStringLiteral("copy"));
    invoke(2, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return clicked.size() == 2; }));
    EXPECT_EQ(clicked[0], std::make_pair(QStringLiteral("a.example"), QStringLiteral("copy")));
    EXPECT_EQ(clicked[1], std::make_pair(QStringLiteral("b.example"), QStringLiteral("default")));
}

TEST_F(Notifications, OfferNoActionsWhereTheServerListsNone) {
    // The server lists no "actions" capability, so the copy action offered below must be dropped.
    StandInServer server({QStringLiteral("body")});
    serve(server);
    DesktopNotifications notifications(bus.connection(), record);
    notifications.show(QStringLiteral("a.example"), QStringLiteral("Someone opened storefront"),
                       QString(), {{QStringLiteral("copy"), QStringLiteral("Copy link")}});
    ASSERT_TRUE(waitUntil([&] { return server.shown.size() == 1; }));
    EXPECT_TRUE(server.shown[0].actions.isEmpty());
}

TEST_F(Notifications, ComeToNothingWithoutAServerAndReachOneThatCameLater) {
    DesktopNotifications notifications(bus.connection(), record);
    notifications.show(QStringLiteral("a.example"), QStringLiteral("lost"), QString(), {});
    // Without a server the first show fails; the test waits until nothing is left pending before a
    // server appears.
    ASSERT_TRUE(waitUntil([&] { return !notifications.hasPending(); }));
    StandInServer server({QStringLiteral("actions")});
    serve(server);
    notifications.show(QStringLiteral("a.example"), QStringLiteral("found"), QString(),
                       {{QStringLiteral("copy"), QStringLiteral("Copy link")}});
    ASSERT_TRUE(waitUntil([&] { return !server.shown.isEmpty(); }));
    // Only the later show arrives; the lost one is not sent again.
    EXPECT_EQ(server.shown.size(), 1);
    EXPECT_EQ(server.shown[0].summary, QStringLiteral("found"));
    // Four entries: the default pair and the copy pair.
    EXPECT_EQ(server.shown[0].actions.size(), 4);
}

} // namespace
