/*
 * Bridges the app state to desktop notifications. On each look, triggered by a state change or the
 * timer, it builds Facts from the state and the visitor hook, asks the rules which notes are due
 * and shows them. Clicks come back through act. Links already present at construction count as
 * seen, since rules_ is built from the first facts.
 */
#include "notify/Notifier.h"

#include "app/AppState.h"

namespace {

const QString requestsAction = QStringLiteral("requests");
const QString copyAction = QStringLiteral("copy");
const QString renewAction = QStringLiteral("renew");

// Pairs each rule action with the identifier act matches on and with its button label.
DesktopNotifications::Action actionOf(NotificationRules::Action action) {
    switch (action) {
    case NotificationRules::Action::requests:
        return {requestsAction, QStringLiteral("Show requests")};
    case NotificationRules::Action::copy:
        return {copyAction, QStringLiteral("Copy link")};
    case NotificationRules::Action::renew:
        return {renewAction, QStringLiteral("Renew")};
    }
    return {};
}

} // namespace

// rules_(facts()) relies on state_ and hooks_ being declared, and so initialized, before rules_.
Notifier::Notifier(AppState& state, QDBusConnection bus, Hooks hooks, Clock clock)
    : state_(state), hooks_(std::move(hooks)), clock_(std::move(clock)),
      notifications_(std::move(bus),
                     [this](const QString& key, const QString& action) { act(key, action); }),
      rules_(facts()) {
    connect(&state_, &AppState::changed, this, &Notifier::look);
    connect(&state_, &AppState::endedAtService, this,
            [this](const QString& host) { rules_.endedAtService(host); });
    connect(&timer_, &QTimer::timeout, this, &Notifier::look);
    timer_.start(lookInterval);
}

Notifier::~Notifier() = default;

NotificationRules::Facts Notifier::facts() const {
    NotificationRules::Facts facts;
    for (const ShareLink& link : state_.links()) {
        const Visitors seen = hooks_.visitors(link.host);
        // The active count covers the last minutes, which is what a held-back note spans.
        const qint64 people = seen.active > 0 ? seen.active : (seen.lastSeen ? 1 : 0);
        facts.links.append({link.host, link.project, link.expiresAt,
                            state_.liveHosts().contains(link.host), people});
    }
    facts.copiedHost = state_.copiedHost();
    facts.statusMessage = state_.statusMessage();
    facts.configured = state_.configured();
    return facts;
}

void Notifier::look() {
    for (const NotificationRules::Note& note :
         rules_.notes(facts(), clock_(), hooks_.panelOpen())) {
        QList<DesktopNotifications::Action> actions;
        for (const NotificationRules::Action action : note.actions) {
            if (action != NotificationRules::Action::requests || hooks_.openRequests)
                actions.append(actionOf(action));
        }
        notifications_.show(note.key, note.summary, note.body, actions);
    }
}

void Notifier::act(const QString& host, const QString& action) {
    // A click on the notification body opens the panel rather than acting on the link.
    if (action == QLatin1String(DesktopNotifications::defaultAction)) {
        hooks_.openPanel();
        return;
    }
    // The history keeps a link's requests after the link has ended.
    if (action == requestsAction && hooks_.openRequests) {
        hooks_.openRequests(host);
        return;
    }
    // Copy and renew act only on a link still in the state; for a host that has gone, or an
    // unknown action, the click does nothing.
    for (const ShareLink& link : state_.links()) {
        if (link.host != host)
            continue;
        if (action == copyAction)
            state_.copy(link);
        else if (action == renewAction)
            state_.refresh(link);
        return;
    }
}
