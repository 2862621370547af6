#pragma once

#include "router/VisitorDetail.h"
#include "router/Visitors.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <array>

// Per-host visitor entries: client address -> time of its latest request. Hosts are keyed
// lower-cased. Not thread-safe: the router's thread owns it.
class VisitorTable {
public:
    static constexpr qint64 activityWindowSeconds = 300;
    // How long the details of a visitor are kept after its latest request.
    static constexpr qint64 detailWindowSeconds = 3600;
    // A host keeps the details of at most this many addresses, the latest ones.
    static constexpr qsizetype detailLimit = 200;

    void record(const QString& host, const Visit& visit, const QDateTime& now);

    // Summarises the host and drops its entries that fell out of the activity window.
    Visitors snapshot(const QString& host, const QDateTime& now);

    // The host's visitors of the last hour, the latest first.
    QList<VisitorDetail> details(const QString& host, const QDateTime& now);

    // Counts a request of the host that the router answered itself.
    void recordTurnedAway(const QString& host, TurnedAway::Kind kind, const QDateTime& now);
    // The host's requests answered by the router itself over the detail window.
    TurnedAway turnedAway(const QString& host, const QDateTime& now) const;

    // Forgets every host that is not in `hosts`.
    void retainOnly(const QSet<QString>& hosts);

private:
    // Turned-away requests are counted per minute in a ring spanning the detail window, so a
    // flood of them costs no memory.
    static constexpr qint64 minuteSeconds = 60;
    static constexpr qsizetype minutesKept = detailWindowSeconds / minuteSeconds;
    struct MinuteCount {
        qint64 minute = -1;
        TurnedAway counts;
    };
    struct HostEntries {
        QHash<QString, QDateTime> seen;
        // Survives the expiry of the entries, so a host whose visitors all left still reports
        // when it was last visited for as long as it keeps its route.
        std::optional<QDateTime> latest;
        QHash<QString, VisitorDetail> recent;
        std::array<MinuteCount, minutesKept> turnedAway{};
    };
    static void dropOldDetails(HostEntries& entries, const QDateTime& now);
    QHash<QString, HostEntries> hosts_;
};
