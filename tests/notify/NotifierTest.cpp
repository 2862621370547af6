// The app's notifications over the real state, shown by a stand-in server on a private session
// bus, and what clicking their actions does.
#include "notify/Notifier.h"

#include "../app/AppStateTestAccess.h"
#include "NotificationServerFixture.h"

#include <algorithm>
#include <optional>

namespace {

const QString host = QStringLiteral("amber-fox.example");

TEST_F(Notifications, TheFirstVisitorsActionsOpenThatLinksRequestsAndCopyItsLink) {
    StandInServer server({QStringLiteral("body"), QStringLiteral("actions")});
    serve(server);
    AppState::Options options;
    // No local ports are found.
    options.scanner = [] { return QList<PortRow>{}; };
    // No link service there: nothing is installed and no request leaves the machine.
    options.apiBase = QStringLiteral("http://127.0.0.1:9");
    AppState state(std::move(options));
    // Sets one link that expires in an hour directly through test access.
    AppStateTestAccess(state).setLinks({ShareLink{
        host, 3000, QDateTime::currentDateTimeUtc().addSecs(3600), QStringLiteral("storefront")}});

    bool visited = false;
    QStringList opened;
    // The first callback reports visitors per host and the last records which link's requests were
    // opened.
    Notifier notifier(
        state, bus.connection(),
        {[&](const QString& /*host*/) {
             return visited ? Visitors{1, QDateTime::currentDateTimeUtc()} : Visitors{};
         },
         [] { return false; }, [] {}, [&](const QString& link) { opened.append(link); }});
    // Set before look, so that look already sees one visitor.
    visited = true;
    notifier.look();
    // Searches by summary, because the server may record other notes as well.
    const auto visit = [&]() -> std::optional<Shown> {
        for (const Shown& shown : server.shown) {
            if (shown.summary == QStringLiteral("Someone opened storefront"))
                return shown;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return visit().has_value(); }));
    const Shown note = visit().value_or(Shown{});
    EXPECT_EQ(note.actions,
              (QStringList{QStringLiteral("default"), QString(), QStringLiteral("requests"),
                           QStringLiteral("Show requests"), QStringLiteral("copy"),
                           QStringLiteral("Copy link")}));

    // The requests action must reach the opening callback with the link's host.
    invoke(note.id, QStringLiteral("requests"));
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{host});
    invoke(note.id, QStringLiteral("copy"));
    // The copy action must mark the host as copied in the state.
    EXPECT_TRUE(waitUntil([&] { return state.copiedHost() == host; }));
}

TEST_F(Notifications, ALinkEndedAtTheServiceIsToldByName) {
    StandInServer server({QStringLiteral("body")});
    serve(server);
    AppState::Options options;
    options.scanner = [] { return QList<PortRow>{}; };
    options.apiBase = QStringLiteral("http://127.0.0.1:9");
    AppState state(std::move(options));
    AppStateTestAccess access(state);
    access.setLinks({ShareLink{host, 3000, QDateTime::currentDateTimeUtc().addSecs(3600),
                               QStringLiteral("storefront")}});
    // Built without the callback that opens requests.
    const Notifier notifier(
        state, bus.connection(),
        {[](const QString& /*host*/) { return Visitors{}; }, [] { return false; }, [] {}});
    // In the order the state drops an ended link: announced, unlisted, then the status line.
    Q_EMIT state.endedAtService(host);
    access.setLinks({});
    access.setStatus(QStringLiteral("Link ended"));
    // Waits for any note with that summary, since others may come before it.
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(server.shown.cbegin(), server.shown.cend(), [](const Shown& shown) {
            return shown.summary == QStringLiteral("storefront link ended");
        });
    }));
}

} // namespace
