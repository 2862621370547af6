/*
 * Builds the bus's list of links as one variant map per link, and turns that list into JSON or
 * tab-separated text. linkEntries fills the maps from the links and a visitors lookup, and the two
 * formatters read the same keys back. Instants travel as milliseconds since 1970; only the JSON
 * turns them into ISO 8601 in UTC.
 */
#include "control/LinkEntries.h"

#include <QDBusMetaType>
#include <QJsonObject>

namespace {

const QString hostKey = QStringLiteral("host");
const QString urlKey = QStringLiteral("url");
const QString portKey = QStringLiteral("port");
const QString projectKey = QStringLiteral("project");
const QString expiresKey = QStringLiteral("expiresAt");
const QString visitorsKey = QStringLiteral("visitors");
const QString lastSeenKey = QStringLiteral("lastSeen");
const QString httpsKey = QStringLiteral("https");
const QString pathsKey = QStringLiteral("paths");
constexpr qint64 secondsPerMinute = 60;
constexpr qint64 minutesPerHour = 60;
constexpr qint64 msecsPerSecond = 1000;

QString isoOfMsecs(const QVariant& msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs.toLongLong(), Qt::UTC).toString(Qt::ISODateWithMs);
}

// Rounds down to whole minutes. For example, 59 s or any negative count gives "<1m left", 3599 s
// gives "59m left", and 3725 s is 62 minutes, which gives "1h 2m left".
QString timeLeft(qint64 seconds) {
    if (seconds < secondsPerMinute)
        return QStringLiteral("<1m left");
    const qint64 minutes = seconds / secondsPerMinute;
    if (minutes < minutesPerHour)
        return QStringLiteral("%1m left").arg(minutes);
    return QStringLiteral("%1h %2m left")
        .arg(minutes / minutesPerHour)
        .arg(minutes % minutesPerHour);
}

} // namespace

LinkEntries linkEntries(const QList<ShareLink>& links, const VisitorsOf& visitors) {
    LinkEntries entries;
    for (const ShareLink& link : links) {
        // The visitors lookup runs once per link. lastSeen is added only when it has a value, so
        // readers check for the key.
        const Visitors seen = visitors(link.host);
        QVariantMap entry{
            {hostKey, link.host},
            {urlKey, publicURL(link.host)},
            {portKey, link.port},
            {projectKey, link.project},
            {expiresKey, link.expiresAt.toMSecsSinceEpoch()},
            {visitorsKey, seen.active},
        };
        if (seen.lastSeen)
            entry.insert(lastSeenKey, seen.lastSeen->toMSecsSinceEpoch());
        entry.insert(httpsKey, link.https);
        QStringList paths;
        for (const PathRoute& path : link.paths)
            paths.append(QStringLiteral("%1=%2").arg(path.prefix).arg(path.port));
        entry.insert(pathsKey, paths);
        entries.append(entry);
    }
    return entries;
}

QJsonArray linkEntriesJson(const LinkEntries& entries) {
    QJsonArray array;
    for (const QVariantMap& entry : entries) {
        QJsonObject object;
        object.insert(hostKey, entry.value(hostKey).toString());
        object.insert(urlKey, entry.value(urlKey).toString());
        object.insert(portKey, entry.value(portKey).toLongLong());
        object.insert(projectKey, entry.value(projectKey).toString());
        object.insert(expiresKey, isoOfMsecs(entry.value(expiresKey)));
        object.insert(visitorsKey, entry.value(visitorsKey).toLongLong());
        if (entry.contains(lastSeenKey))
            object.insert(lastSeenKey, isoOfMsecs(entry.value(lastSeenKey)));
        object.insert(httpsKey, entry.value(httpsKey).toBool());
        QJsonArray paths;
        for (const QString& path : entry.value(pathsKey).toStringList()) {
            // The string is split at the last '=', so "/api=8000" gives the prefix "/api" and the
            // port 8000.
            const qsizetype equals = path.lastIndexOf(QLatin1Char('='));
            paths.append(QJsonObject{{QStringLiteral("prefix"), path.first(equals)},
                                     {portKey, path.sliced(equals + 1).toLongLong()}});
        }
        object.insert(pathsKey, paths);
        array.append(object);
    }
    return array;
}

QString linkEntriesText(const LinkEntries& entries, const QDateTime& now) {
    QString text;
    for (const QVariantMap& entry : entries) {
        // This gives the whole seconds until expiry, with integer division truncating. A link past
        // its expiry gives zero or a negative count, which timeLeft shows as "<1m left".
        const qint64 left =
            (entry.value(expiresKey).toLongLong() - now.toMSecsSinceEpoch()) / msecsPerSecond;
        QStringList fields{
            entry.value(urlKey).toString(),
            QString::number(entry.value(portKey).toLongLong()),
            entry.value(projectKey).toString(),
            timeLeft(left),
            QStringLiteral("%1 visitors").arg(entry.value(visitorsKey).toLongLong()),
        };
        // The link's other apps, when it has any, in the form `path add` takes.
        const QStringList paths = entry.value(pathsKey).toStringList();
        if (!paths.isEmpty())
            fields.append(paths.join(QLatin1Char(' ')));
        // Each link ends with a newline, so an empty list gives an empty string.
        text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

void registerLinkEntries() {
    qDBusRegisterMetaType<LinkEntries>();
}
