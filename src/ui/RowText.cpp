/*
 * Formats the short texts of a link's rows from its labels, times and visitor counts. appSubtitle
 * relies on split() to take the part of the label after the first separator.
 */
#include "ui/RowText.h"

#include <QStringList>

namespace {

const QString separator = QStringLiteral(" \u00B7 ");
constexpr qint64 secondsPerMinute = 60;
constexpr qint64 minutesPerHour = 60;
// Past this many minutes a last visit is just "earlier".
constexpr qint64 recentVisitMinutes = 59;

} // namespace

// QString::split returns at least one piece, so takeFirst has a head even when the label is empty.
std::pair<QString, QString> split(const QString& label) {
    QStringList pieces = label.split(separator);
    const QString head = pieces.takeFirst();
    return {head, pieces.join(separator)};
}

QString remaining(const QDateTime& date, const QDateTime& now) {
    // A date already past gives a negative count and reads "<1m". For example, 3900 seconds gives
    // 65 minutes, which is 1 hour and 5 minutes: "1h 5m".
    const qint64 seconds = now.secsTo(date);
    if (seconds < secondsPerMinute)
        return QStringLiteral("<1m");
    const qint64 minutes = seconds / secondsPerMinute;
    if (minutes < minutesPerHour)
        return QStringLiteral("%1m").arg(minutes);
    const qint64 hours = minutes / minutesPerHour;
    const qint64 rest = minutes % minutesPerHour;
    if (rest == 0)
        return QStringLiteral("%1h").arg(hours);
    return QStringLiteral("%1h %2m").arg(hours).arg(rest);
}

QString visitorsLabel(const Visitors& visitors, const QDateTime& now) {
    if (visitors.active >= 2)
        return QStringLiteral("%1 active visitors").arg(visitors.active);
    if (visitors.active == 1)
        return QStringLiteral("1 active visitor");
    if (!visitors.lastSeen)
        return QStringLiteral("No visitors yet");
    // 150 seconds since the last visit gives 2 minutes, shown as "Visited 2 min ago". From 60
    // minutes on, the text is "Visited earlier".
    const qint64 seconds = visitors.lastSeen->secsTo(now);
    if (seconds < secondsPerMinute)
        return QStringLiteral("Visited just now");
    const qint64 minutes = seconds / secondsPerMinute;
    if (minutes == 1)
        return QStringLiteral("Visited 1 min ago");
    if (minutes > recentVisitMinutes)
        return QStringLiteral("Visited earlier");
    return QStringLiteral("Visited %1 min ago").arg(minutes);
}

QString appSubtitle(const QString& label, qint64 port, bool https) {
    const auto [head, tail] = split(label);
    // With port 5173, "Blog · Vite" gives "Vite · 5173". A label with no separator, or one whose
    // tail repeats its head, falls back to "Local app".
    const QString first = (!tail.isEmpty() && tail != head) ? tail : QStringLiteral("Local app");
    const QString text = first + separator + QString::number(port);
    return https ? text + separator + QStringLiteral("HTTPS") : text;
}
