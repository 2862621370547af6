/*
 * Reads the request history table with one parameterised SELECT and shapes each row into the
 * dictionary that RequestEntries describes. It then renders such lists as JSON or as tab-separated
 * text. requestEntries and requestEntry differ only in the WHERE clause and its bound values.
 * select takes the newest rows by id, up to the limit, and reverses them so callers get them
 * oldest first.
 */
#include "control/RequestEntries.h"

#include <QJsonObject>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

namespace {

// done_us is stored in microseconds, so 2500 becomes a durationMs of 2.5. A negative value becomes
// -1.
constexpr double usPerMs = 1000.0;

QString isoOfMsecs(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(Qt::ISODateWithMs);
}

// The entries `where` picks, newest first, at most `limit` of them.
RequestEntries select(const QSqlDatabase& db, const QString& where, const QVariantList& binds,
                      int limit) {
    QSqlQuery q(db);
    q.prepare(u"SELECT id, accepted_ms, link, method, target, status, done_us,"
              u" request_body_size, response_body_size, visitor, replay_of FROM requests WHERE "_s +
              where + u" ORDER BY id DESC LIMIT ?"_s);
    // The binds fill the WHERE placeholders in order and the limit fills the final LIMIT ?. For
    // link "a" and limit 50 the values are ["a", 50].
    for (const QVariant& value : binds + QVariantList{limit})
        q.addBindValue(value);
    RequestEntries entries;
    // A query that fails gives an empty list, the same as a history with no matching rows.
    if (!q.exec())
        return entries;
    while (q.next()) {
        const qint64 doneUs = q.value(6).toLongLong();
        // The rows arrive newest first and prepend reverses them: ids 9, 8, 7 end up as 7, 8, 9.
        entries.prepend({
            {u"id"_s, q.value(0).toLongLong()},
            {u"time"_s, q.value(1).toLongLong()},
            {u"link"_s, q.value(2).toString()},
            {u"method"_s, q.value(3).toString()},
            {u"target"_s, q.value(4).toString()},
            {u"status"_s, q.value(5).toInt()},
            {u"durationMs"_s, doneUs < 0 ? -1.0 : double(doneUs) / usPerMs},
            {u"requestBytes"_s, q.value(7).toLongLong()},
            {u"responseBytes"_s, q.value(8).toLongLong()},
            {u"visitor"_s, q.value(9).toString()},
            {u"replayOf"_s, q.value(10).toLongLong()},
        });
    }
    return entries;
}

} // namespace

RequestEntries requestEntries(const QSqlDatabase& db, const QString& link, int limit) {
    // "1" is a WHERE clause that matches every row, so an empty link lists all links.
    return link.isEmpty() ? select(db, u"1"_s, {}, limit)
                          : select(db, u"link = ?"_s, {link}, limit);
}

QVariantMap requestEntry(const QSqlDatabase& db, qint64 id) {
    // value(0) on an empty list gives an empty map when no row has that id.
    return select(db, u"id = ?"_s, {id}, 1).value(0);
}

QJsonArray requestEntriesJson(const RequestEntries& entries) {
    QJsonArray list;
    for (const QVariantMap& entry : entries) {
        QJsonObject object = QJsonObject::fromVariantMap(entry);
        // Only the time is rewritten, from a millisecond number to an ISO 8601 string in UTC.
        // Every other field keeps its value.
        object[u"time"_s] = isoOfMsecs(entry.value(u"time"_s).toLongLong());
        list.append(object);
    }
    return list;
}

QString requestEntriesText(const RequestEntries& entries) {
    QString text;
    for (const QVariantMap& e : entries) {
        const int status = e.value(u"status"_s).toInt();
        // The time is formatted in local time, and a status of 0 (no answer) shows as a dash. %5%6
        // puts the link and the target together with no separator between them.
        text += QStringLiteral("%1\t%2\t%3\t%4\t%5%6\n")
                    .arg(e.value(u"id"_s).toLongLong())
                    .arg(QDateTime::fromMSecsSinceEpoch(e.value(u"time"_s).toLongLong())
                             .toString(u"yyyy-MM-dd HH:mm:ss"_s))
                    .arg(status ? QString::number(status) : u"—"_s)
                    .arg(e.value(u"method"_s).toString(), e.value(u"link"_s).toString(),
                         e.value(u"target"_s).toString());
    }
    return text;
}
