// The projects' names: their file, and their merge with the service's list.
#include "app/ProjectNames.h"

#include "app/NameReconciliation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The host defaults to the name itself, so held("aaaa") lives on aaaa.example.org.
RemoteName held(const char* name, const char* host = nullptr) {
    return {QString::fromUtf8(name),
            QString::fromUtf8(host ? host : name) + QStringLiteral(".example.org"), false};
}

ProjectName entry(const char* project, const RemoteName& name) {
    return {QString::fromUtf8(project), name};
}

// A link on the name's host for the given project; the port and the fixed far-future expiry do not
// matter to the merge.
ShareLink linkOn(const RemoteName& name, const char* project) {
    return {name.host, 3000, QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC),
            QString::fromUtf8(project)};
}

TEST(ProjectNamesFile, KeepsOneNamePerProjectAndSkipsElementsItCannotRead) {
    QTemporaryDir dir;
    ProjectNames names(dir.path());
    EXPECT_TRUE(names.all().isEmpty());
    // Setting "shop" a second time replaces its name, so only bbbb remains for it.
    names.set(entry("shop", held("aaaa")));
    names.set(entry("blog", {QStringLiteral("shop-demo"), QStringLiteral("h"), true}));
    names.set(entry("shop", held("bbbb")));
    // all() lists entries by project, so blog comes before shop whatever the order they were set
    // in.
    EXPECT_EQ(
        names.all(),
        (QList<ProjectName>{entry("blog", {QStringLiteral("shop-demo"), QStringLiteral("h"), true}),
                            entry("shop", held("bbbb"))}));
    const QString path = QDir(dir.path()).filePath(QStringLiteral("names.json"));
    // names.json grants no access to group or others.
    EXPECT_EQ(QFile(path).permissions() & 0077, 0);
    names.remove(QStringLiteral("blog"));
    EXPECT_EQ(names.of(QStringLiteral("shop")), entry("shop", held("bbbb")));
    EXPECT_FALSE(names.of(QStringLiteral("blog")));

    // An element without its members is skipped; extra members are no obstacle.
    EXPECT_EQ(ProjectNames::decode(R"([{"project":"a"},7,{"project":"b","name":"n","host":"h",)"
                                   R"("extra":1}])"),
              (QList<ProjectName>{
                  {QStringLiteral("b"), {QStringLiteral("n"), QStringLiteral("h"), false}}}));
    // An empty, non-array or truncated file reads as no names.
    for (const QByteArray& broken : {QByteArray(), QByteArray("{}"), QByteArray("[")})
        EXPECT_TRUE(ProjectNames::decode(broken).isEmpty()) << broken.constData();
}

TEST(NameReconciliation, MergesTheProjectsNamesWithTheServicesList) {
    const RemoteName a = held("aaaa");
    const RemoteName b = held("bbbb");
    const RemoteName c = held("cccc");
    struct Case {
        const char* name;
        QList<ProjectName> local;
        QList<RemoteName> remote;
        QList<ShareLink> links;
        QList<ProjectName> kept;
        QStringList orphans;
    };
    // `kept` is what each project holds after the merge. `orphans` are service names that neither
    // a project nor a link uses.
    const std::vector<Case> cases{
        {"both agree", {entry("shop", a)}, {a}, {}, {entry("shop", a)}, {}},
        {"a name the service lost is dropped",
         {entry("shop", a), entry("blog", b)},
         {a},
         {},
         {entry("shop", a)},
         {}},
        {"a name no project keeps is given up",
         {entry("shop", a)},
         {c, a},
         {},
         {entry("shop", a)},
         {QStringLiteral("cccc")}},
        {"a name a link uses goes to its project",
         {},
         {a},
         {linkOn(a, "shop")},
         {entry("shop", a)},
         {}},
        {"a used name stays held when its project has another",
         {entry("shop", a)},
         {a, b},
         {linkOn(b, "shop")},
         {entry("shop", a)},
         {}},
        {"the service's host wins",
         {entry("shop", held("aaaa", "old"))},
         {a},
         {},
         {entry("shop", a)},
         {}},
    };
    for (const Case& each : cases) {
        const NameReconciliation merged =
            NameReconciliation::merge(each.local, each.remote, each.links);
        EXPECT_EQ(merged.kept, each.kept) << each.name;
        EXPECT_EQ(merged.orphans, each.orphans) << each.name;
    }
}

} // namespace
