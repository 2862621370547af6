/*
 * Checks LinkPaths' list operations without any app or network. `with` adds a route or moves a
 * known prefix to a new port, `without` drops one, and `parse` reads the command-line
 * "prefix=port" form. Each of `with` and `without` returns an Outcome holding either the new list
 * or a Refusal. The two helpers below pull one side out of it, so a single expectation can check
 * either side.
 */
#include "app/LinkPaths.h"

#include <gtest/gtest.h>

namespace {

using Kind = LinkPaths::Refusal::Kind;

// Yields an empty list when the outcome is a refusal, so a refused call never equals an expected
// non-empty list.
QList<PathRoute> pathsOf(const LinkPaths::Outcome& outcome) {
    const auto* paths = std::get_if<QList<PathRoute>>(&outcome);
    return paths ? *paths : QList<PathRoute>{};
}

// Yields no kind when the outcome is a list, so an accepted call never equals an expected refusal
// kind.
std::optional<Kind> refusalOf(const LinkPaths::Outcome& outcome) {
    const auto* refusal = std::get_if<LinkPaths::Refusal>(&outcome);
    return refusal ? std::optional(refusal->kind) : std::nullopt;
}

TEST(LinkPaths, AddingMovesAKnownPrefixAndStopsAtTheLimit) {
    const QList<PathRoute> api{{QStringLiteral("/api"), 8000, false}};
    EXPECT_EQ(pathsOf(LinkPaths::with(api, {QStringLiteral("/auth"), 8443, true})),
              (QList<PathRoute>{api[0], {QStringLiteral("/auth"), 8443, true}}));
    // A prefix already on the list keeps its place and takes the new port, rather than being
    // appended a second time.
    EXPECT_EQ(pathsOf(LinkPaths::with(api, {QStringLiteral("/api"), 8001, false})),
              (QList<PathRoute>{{QStringLiteral("/api"), 8001, false}}));
    EXPECT_EQ(refusalOf(LinkPaths::with(api, {QStringLiteral("/api/"), 8001, false})),
              Kind::badPrefix);
    EXPECT_EQ(refusalOf(LinkPaths::with(api, {QStringLiteral("/x"), 20241, false})), Kind::noApp);

    // Sixteen routes fill the list. A seventeenth new prefix is refused as tooMany.
    QList<PathRoute> full;
    for (int i = 0; i < 16; ++i)
        full.append({QStringLiteral("/p%1").arg(i), 8000 + i, false});
    EXPECT_EQ(refusalOf(LinkPaths::with(full, {QStringLiteral("/one-more"), 9000, false})),
              Kind::tooMany);
    // A known prefix still moves on a full list.
    EXPECT_EQ(pathsOf(LinkPaths::with(full, {QStringLiteral("/p3"), 9000, false}))[3].port, 9000);

    // Removing the only route leaves an empty list, which is an accepted outcome and not a
    // refusal.
    EXPECT_EQ(pathsOf(LinkPaths::without(api, QStringLiteral("/api"))), QList<PathRoute>{});
    EXPECT_EQ(refusalOf(LinkPaths::without(api, QStringLiteral("/auth"))), Kind::noSuchPath);
}

TEST(LinkPaths, CommandLineForm) {
    using Parsed = std::optional<std::pair<QString, qint64>>;
    const struct {
        const char* text;
        Parsed parsed;
    } cases[] = {
        {"/api=8000", std::pair{QStringLiteral("/api"), qint64{8000}}},
        {"/a=b=3000", std::pair{QStringLiteral("/a=b"), qint64{3000}}},
        {"/api", std::nullopt},
        {"=8000", std::nullopt},
        {"/api=", std::nullopt},
        {"/api=0", std::nullopt},
        {"/api=65536", std::nullopt},
        {"/api=80x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinkPaths::parse(QString::fromLatin1(c.text)), c.parsed) << c.text;
}

} // namespace
