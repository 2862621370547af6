/*
 * Turns each request into a JSON object of scope, method, query-free path, full target, header
 * pairs, body and peer, and keeps these in arrival order so they can be read back by scope.
 */
#include "server/localface/RequestJournal.h"

void RequestJournal::record(const QString& scope, const HttpRequestHead& head,
                            const QByteArray& body, const QString& peer) {
    QJsonArray headers;
    for (const HttpHeader& h : head.headers)
        headers.append(QJsonArray{QString::fromLatin1(h.name), QString::fromUtf8(h.value)});
    const qsizetype query = head.target.indexOf('?');
    entries_.append({{QStringLiteral("scope"), scope},
                     {QStringLiteral("method"), QString::fromLatin1(head.method)},
                     {QStringLiteral("path"),
                      QString::fromUtf8(query < 0 ? head.target : head.target.left(query))},
                     {QStringLiteral("target"), QString::fromUtf8(head.target)},
                     {QStringLiteral("headers"), headers},
                     {QStringLiteral("body"), QString::fromUtf8(body)},
                     {QStringLiteral("peer"), peer}});
    // Once past capacity the oldest entry goes, so the 2001st record drops the first and at most
    // 2000 remain.
    if (entries_.size() > capacity)
        entries_.removeFirst();
}

QJsonArray RequestJournal::entries(const QString& scope) const {
    QJsonArray out;
    for (const QJsonObject& e : entries_) {
        // An empty scope returns every entry.
        if (scope.isEmpty() || e.value(QStringLiteral("scope")).toString() == scope)
            out.append(e);
    }
    return out;
}
