/*
 * Keeps, for each lower-cased public host, what the router reports about its visitors: each
 * address's last request time for counting active visitors, a bounded list of per-address details,
 * and a ring of per-minute counts of turned-away requests. record and recordTurnedAway write;
 * snapshot, details and turnedAway read, and the first two also prune what has fallen outside its
 * window at the time passed in. retainOnly drops the hosts no longer routed.
 */
#include "router/VisitorTable.h"

#include <algorithm>

void VisitorTable::record(const QString& host, const Visit& visit, const QDateTime& now) {
    HostEntries& entries = hosts_[host.toLower()];
    entries.seen.insert(visit.address, now);
    if (!entries.latest || *entries.latest < now)
        entries.latest = now;
    VisitorDetail& detail = entries.recent[visit.address];
    // The detail was just made by operator[] with zero requests, so this is the address's first
    // visit.
    if (detail.requests == 0) {
        detail.address = visit.address;
        detail.firstSeen = now;
    }
    detail.lastSeen = now;
    detail.lastPath = visit.path;
    // An empty User-Agent keeps the one seen before.
    if (!visit.userAgent.isEmpty())
        detail.userAgent = visit.userAgent;
    ++detail.requests;
    if (entries.recent.size() > detailLimit)
        dropOldDetails(entries, now);
}

void VisitorTable::dropOldDetails(HostEntries& entries, const QDateTime& now) {
    const QDateTime cutoff = now.addSecs(-detailWindowSeconds);
    // Entries outside the window go first; only if the list is still over detailLimit are the
    // least recently seen removed, one full scan per removal.
    entries.recent.removeIf([&](const auto& item) { return item.value().lastSeen <= cutoff; });
    while (entries.recent.size() > detailLimit) {
        const auto oldest = std::min_element(
            entries.recent.cbegin(), entries.recent.cend(),
            [](const VisitorDetail& a, const VisitorDetail& b) { return a.lastSeen < b.lastSeen; });
        entries.recent.erase(oldest);
    }
}

QList<VisitorDetail> VisitorTable::details(const QString& host, const QDateTime& now) {
    const auto found = hosts_.find(host.toLower());
    if (found == hosts_.end())
        return {};
    // Reading prunes too, so the list shrinks as time passes even with no new visits.
    dropOldDetails(*found, now);
    QList<VisitorDetail> result = found->recent.values();
    std::sort(result.begin(), result.end(), [](const VisitorDetail& a, const VisitorDetail& b) {
        return a.lastSeen > b.lastSeen;
    });
    return result;
}

Visitors VisitorTable::snapshot(const QString& host, const QDateTime& now) {
    // operator[] adds an empty entry for an unknown host. latest is folded in from every time
    // before that time is pruned, so it outlives the entries of seen.
    HostEntries& entries = hosts_[host.toLower()];
    const QDateTime cutoff = now.addSecs(-activityWindowSeconds);
    for (auto it = entries.seen.begin(); it != entries.seen.end();) {
        if (!entries.latest || *entries.latest < it.value())
            entries.latest = it.value();
        if (it.value() > cutoff)
            ++it;
        else
            it = entries.seen.erase(it);
    }
    return Visitors{entries.seen.size(), entries.latest};
}

void VisitorTable::recordTurnedAway(const QString& host, TurnedAway::Kind kind,
                                    const QDateTime& now) {
    const qint64 minute = now.toSecsSinceEpoch() / minuteSeconds;
    // Minute m shares its slot with minute m - minutesKept; the reset below drops that older
    // count.
    MinuteCount& slot =
        hosts_[host.toLower()].turnedAway[static_cast<std::size_t>(minute % minutesKept)];
    if (slot.minute != minute)
        slot = MinuteCount{minute, {}};
    ++(kind == TurnedAway::Kind::loginPage ? slot.counts.loginPages : slot.counts.refused);
}

TurnedAway VisitorTable::turnedAway(const QString& host, const QDateTime& now) const {
    const auto found = hosts_.constFind(host.toLower());
    if (found == hosts_.constEnd())
        return {};
    const qint64 minute = now.toSecsSinceEpoch() / minuteSeconds;
    TurnedAway total;
    for (const MinuteCount& slot : found->turnedAway) {
        // Slots from before the window, or ahead of now, count nothing.
        if (slot.minute > minute - minutesKept && slot.minute <= minute) {
            total.loginPages += slot.counts.loginPages;
            total.refused += slot.counts.refused;
        }
    }
    return total;
}

void VisitorTable::retainOnly(const QSet<QString>& hosts) {
    for (auto it = hosts_.begin(); it != hosts_.end();) {
        // Keys are lower-cased, so only lower-cased names in hosts keep their entries.
        if (hosts.contains(it.key()))
            ++it;
        else
            it = hosts_.erase(it);
    }
}
