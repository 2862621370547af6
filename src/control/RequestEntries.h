#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariantMap>

// The request history as the bus lists it: one dictionary per entry (D-Bus type aa{sv}) with
// id, time (ms since 1970), link, method, target, status (0 without an answer), durationMs (-1
// when it never ended), requestBytes, responseBytes, visitor and replayOf (0 for a visitor's
// request), oldest first.
using RequestEntries = QList<QVariantMap>;

// The newest `limit` entries of the history in `db`, of one link when `link` is not empty.
RequestEntries requestEntries(const QSqlDatabase& db, const QString& link, int limit);
// The entry `id`, empty when the history has none.
QVariantMap requestEntry(const QSqlDatabase& db, qint64 id);
// The same entries as JSON, with the time in ISO 8601.
QJsonArray requestEntriesJson(const RequestEntries& entries);
// One line per entry: id, time, status, method, the link and the path, tab-separated.
QString requestEntriesText(const RequestEntries& entries);
