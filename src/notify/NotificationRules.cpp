/*
 * Turns two successive snapshots of link state into desktop notes. The constructor marks what
 * already exists as seen. Each notes call first diffs the new facts against the remembered sets
 * and last_ in changes, then records the new facts as seen and queues each finding per key with
 * hold. It then releases queued keys whose quiet period has passed, merging their kinds through
 * note and single. changes must run before that bookkeeping, since it reads the sets the
 * bookkeeping fills.
 */
#include "notify/NotificationRules.h"

#include "app/HealthTexts.h"
#include "app/ShareLink.h"
#include "service/ProvisionError.h"

#include <algorithm>

namespace NotificationRules {
namespace {

const LinkFacts* find(const QList<LinkFacts>& links, const QString& host) {
    for (const LinkFacts& link : links) {
        if (link.host == host)
            return &link;
    }
    return nullptr;
}

bool repairing(const std::optional<QString>& status) {
    return status &&
           (*status == HealthTexts::reconnecting || *status == HealthTexts::unreachableRetrying);
}

// Counts above one are named, so 3 gives "3 people opened P"; one or zero both read "Someone
// opened P".
QString opened(const QString& project, qint64 people) {
    if (people > 1)
        return QStringLiteral("%1 people opened %2").arg(people).arg(project);
    return QStringLiteral("Someone opened %1").arg(project);
}

} // namespace

// Starting links count as already shared and, when they have visitors, as already visited, so only
// later changes are told; they are not marked for expiry, so one already within the warning window
// is warned on the first look.
Rules::Rules(const Facts& initial) : last_(initial), recovering_(repairing(initial.statusMessage)) {
    for (const LinkFacts& link : initial.links) {
        projects_.insert(link.host, link.project);
        announced_.insert(link.host);
        if (link.people > 0)
            warned_.insert(QStringLiteral("visited ") + link.host);
    }
}

void Rules::endedAtService(const QString& host) {
    ended_.insert(host);
}

QList<std::pair<QString, Rules::Kind>> Rules::changes(const Facts& facts, const QDateTime& now) {
    QList<std::pair<QString, Kind>> found;
    for (const LinkFacts& link : facts.links) {
        if (!announced_.contains(link.host) && facts.copiedHost == link.host)
            found.append({link.host, Kind::shared});
        if (link.people > 0 && !warned_.contains(QStringLiteral("visited ") + link.host))
            found.append({link.host, Kind::visited});
        const qint64 left = now.secsTo(link.expiresAt);
        if (left > 0 && left <= expiryWarningSeconds &&
            !warned_.contains(QStringLiteral("expiry ") + link.host))
            found.append({link.host, Kind::expiring});
    }
    // The state drops an ended link before it names the end on the status line, so the end
    // is told apart from a stop by the user only by being announced.
    for (auto host = ended_.begin(); host != ended_.end();) {
        // A host the service ended stays in ended_ while it is still listed; the first look that
        // no longer lists it reports it, and the host is then forgotten.
        if (find(facts.links, *host)) {
            ++host;
            continue;
        }
        found.append({*host, Kind::ended});
        host = ended_.erase(host);
    }
    const QString rejected = ProvisionError::unauthorized().description();
    // Edge-triggered: only the look on which the status turns into the rejection text reports it,
    // found by comparing with last_.
    if (facts.statusMessage == rejected && last_.statusMessage != rejected)
        found.append({QString(), Kind::rejected});
    // The status line clears as soon as the tunnel client is ready again; the links are back
    // only once one of them has answered through its public address.
    const bool anyLive = std::any_of(facts.links.cbegin(), facts.links.cend(),
                                     [](const LinkFacts& link) { return link.live; });
    // recovering_ spans looks: it is set on every look that shows a repair text, and gives one
    // reachable note on the first later look with no repair text and a live link.
    if (repairing(facts.statusMessage)) {
        recovering_ = true;
    } else if (recovering_ && anyLive) {
        found.append({QString(), Kind::reachable});
        recovering_ = false;
    }
    // With no links or no configuration nothing can come back, so a pending recovery is dropped
    // without a note.
    if (facts.links.isEmpty() || !facts.configured)
        recovering_ = false;
    return found;
}

// Keeps one entry per key; a kind already waiting moves to the end, so [visited, expiring] plus
// visited becomes [expiring, visited], and the latest kind becomes the merged note's summary.
void Rules::hold(const QString& key, Kind kind) {
    auto held = std::find_if(held_.begin(), held_.end(),
                             [&](const Held& entry) { return entry.key == key; });
    if (held == held_.end()) {
        held_.append({key, {kind}});
        return;
    }
    held->kinds.removeAll(kind);
    held->kinds.append(kind);
}

Note Rules::single(const QString& key, Kind kind, const Facts& facts) const {
    const QString project = projects_.value(key);
    switch (kind) {
    case Kind::shared:
        return {key,
                QStringLiteral("%1 is shared").arg(project),
                QStringLiteral("%1 is on the clipboard").arg(publicURL(key)),
                {}};
    case Kind::visited: {
        // The link may be gone by the time a held note is shown; its visit is then told as one
        // person.
        const LinkFacts* link = find(facts.links, key);
        return {key,
                opened(project, link ? link->people : 1),
                publicURL(key),
                {Action::requests, Action::copy}};
    }
    case Kind::expiring:
        return {key,
                QStringLiteral("%1 expires in 5 minutes").arg(project),
                QStringLiteral("Renew it for a new link; the old one ends."),
                {Action::renew}};
    case Kind::ended:
        return {key,
                QStringLiteral("%1 link ended").arg(project),
                QStringLiteral("The link service ended %1.").arg(publicURL(key)),
                {}};
    case Kind::rejected:
        return {key,
                QStringLiteral("Install rejected"),
                ProvisionError::unauthorized().description(),
                {}};
    case Kind::reachable:
        return {key,
                QStringLiteral("Links reachable again"),
                QStringLiteral("The repair brought the links back."),
                {}};
    }
    return {};
}

// What waited for a key, as one note: the latest news as its summary, what came before it
// above its body. News about a link that has gone since is no longer true, but a visit or the
// end still is.
std::optional<Note> Rules::note(const Held& held, const Facts& facts) const {
    const bool listed = held.key.isEmpty() || find(facts.links, held.key);
    QList<Note> parts;
    for (const Kind kind : held.kinds) {
        if (listed || kind == Kind::visited || kind == Kind::ended)
            parts.append(single(held.key, kind, facts));
    }
    if (parts.isEmpty())
        return std::nullopt;
    // Example: kinds [shared, visited] give the visited summary, a body of "P is shared." above
    // the URL, and the requests and copy actions, each once.
    Note merged = parts.takeLast();
    QStringList body;
    for (const Note& part : std::as_const(parts)) {
        body.append(part.summary + QLatin1Char('.'));
        for (const Action action : part.actions) {
            if (!merged.actions.contains(action))
                merged.actions.append(action);
        }
    }
    body.append(merged.body);
    merged.body = body.join(QLatin1Char('\n'));
    return merged;
}

QList<Note> Rules::notes(const Facts& facts, const QDateTime& now, bool panelOpen) {
    const QList<std::pair<QString, Kind>> found = changes(facts, now);
    for (const LinkFacts& link : facts.links) {
        projects_.insert(link.host, link.project);
        if (facts.copiedHost == link.host)
            announced_.insert(link.host);
        if (link.people > 0)
            warned_.insert(QStringLiteral("visited ") + link.host);
        // No lower bound, so a link that has already expired is marked too and is never warned
        // later.
        if (now.secsTo(link.expiresAt) <= expiryWarningSeconds)
            warned_.insert(QStringLiteral("expiry ") + link.host);
    }
    last_ = facts;
    if (panelOpen)
        held_.clear();
    else {
        for (const auto& [key, kind] : found)
            hold(key, kind);
    }
    QList<Note> shown;
    for (auto held = held_.begin(); held != held_.end();) {
        const auto previous = lastNote_.constFind(held->key);
        // A key noted less than quietSeconds ago stays queued; noted at second t, its next note
        // waits for the first look at t+60 or later.
        if (previous != lastNote_.cend() && previous->secsTo(now) < quietSeconds) {
            ++held;
            continue;
        }
        // The entry is removed whether or not a note results, so kinds about a vanished link are
        // discarded rather than retried.
        if (const std::optional<Note> merged = note(*held, facts)) {
            lastNote_.insert(held->key, now);
            shown.append(*merged);
        }
        held = held_.erase(held);
    }
    // projects_ is rebuilt from the current links and the still-queued keys, so hosts no note can
    // name any more are forgotten, while a queued host that has gone keeps its project.
    QHash<QString, QString> named;
    for (const LinkFacts& link : facts.links)
        named.insert(link.host, link.project);
    for (const Held& held : std::as_const(held_))
        named.insert(held.key, projects_.value(held.key));
    projects_ = named;
    return shown;
}

} // namespace NotificationRules
