#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <optional>

// A request or response head as it went over the wire, split into its start line and header
// fields. Names keep their letter case; lookups ignore it.
struct HttpHead {
    QByteArray startLine;
    QList<QPair<QByteArray, QByteArray>> fields;

    // The last field of that name.
    std::optional<QByteArray> value(QByteArrayView name) const;
    // Request line parts, or response status.
    QByteArray method() const;
    QByteArray target() const;
    QByteArray version() const;
    int status() const;

    QByteArray bytes() const;
};

namespace HttpHeads {

// `head` is everything before the blank line.
HttpHead parse(QByteArrayView head);
// The head's first line, without its line end; a view into `head`.
QByteArrayView startLine(QByteArrayView head);
// The space-separated part `index` of a start line, empty where it has none.
QByteArrayView startLinePart(QByteArrayView line, int index);
// A response's status code, 0 for a request or a malformed line.
int status(QByteArrayView startLine);

} // namespace HttpHeads
