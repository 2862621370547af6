#pragma once

#include "router/RouteRule.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>
#include <variant>

// The changes to a link's other apps (its path prefixes), decided apart from the state so they
// read as a table: what the list becomes, or why not, in the status line's words.
namespace LinkPaths {

struct Refusal {
    enum class Kind { noLink, badPrefix, noApp, tooMany, noSuchPath };
    Kind kind;
    QString text;
};

using Outcome = std::variant<QList<PathRoute>, Refusal>;

Refusal noLink(const QString& host);
Refusal noApp(qint64 port);

// Adds `path`, or moves its prefix to its port when the list has the prefix already. The
// prefix is checked here; the port is the caller's to have found an app on.
Outcome with(const QList<PathRoute>& paths, const PathRoute& path);
Outcome without(const QList<PathRoute>& paths, const QString& prefix);

// "/api=8000" from the command line: the prefix and the port, or nothing.
std::optional<std::pair<QString, qint64>> parse(const QString& text);

} // namespace LinkPaths
