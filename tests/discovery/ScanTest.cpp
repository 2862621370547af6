/*
 * Tests PortScanner::scan end to end against fixture servers started in temporary project folders.
 * The checks cover how each row's label comes from the folder name and page title, or from a
 * framework found in the command line. rowFor scans once and picks the row for one port, returning
 * nullopt both when the scan fails and when the port has no row. Other tests cover servers started
 * in /, IPv6, one row per project, rows kept or dropped as a server falls silent or its port
 * changes hands, and HTTPS.
 */
#include "DevServer.h"
#include "ProjectFolders.h"
#include "discovery/PortScanner.h"
#include "support/HttpsApp.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

std::optional<PortRow> rowFor(quint16 port) {
    const auto rows = PortScanner::scan();
    if (!rows)
        return std::nullopt;
    for (const PortRow& row : *rows) {
        if (row.port == port)
            return row;
    }
    return std::nullopt;
}

class Scan : public ProjectFolders {};

TEST_F(Scan, NamesServerAfterItsDirectoryAndTitle) {
    const DevServer server(project(QStringLiteral("shop"), "<title>Shop front</title>"));
    ASSERT_NE(server.port(), 0);
    const auto row = rowFor(server.port());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->pid, server.pid());
    EXPECT_EQ(row->label, QStringLiteral("shop \u00B7 Shop front"));
    EXPECT_EQ(row->title, QStringLiteral("Shop front"));
    EXPECT_FALSE(row->framework);
}

TEST_F(Scan, FrameworkFromCommandLineAndPagesWith404Count) {
    // The word --vite-mode in the command line names the framework. With no index.html the fixture
    // answers 404 with the title Missing, which still counts as a page.
    const DevServer server(project(QStringLiteral("blog")), {QStringLiteral("--vite-mode")});
    ASSERT_NE(server.port(), 0);
    const auto row = rowFor(server.port());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->label, QStringLiteral("blog \u00B7 Vite"));
    EXPECT_EQ(row->framework, QStringLiteral("Vite"));
    EXPECT_EQ(row->title, QStringLiteral("Missing"));
}

TEST_F(Scan, ContainerWithoutWorkingDirectoryIsDockerAndBareServerIsDropped) {
    const QString bin = project(QStringLiteral("bin"));
    const QString proxy = bin + QStringLiteral("/Docker-proxy");
    // The symlink runs the same fixture program under the name Docker-proxy.
    ASSERT_TRUE(QFile::link(QStringLiteral(FIXTURE_SERVER), proxy));
    const DevServer container(QStringLiteral("/"), {}, QStringLiteral("127.0.0.1"), proxy);
    // Both servers start in /, so neither has a project folder; only the one named Docker-proxy
    // gets a row, with Docker as its project.
    const DevServer bare(QStringLiteral("/"));
    ASSERT_NE(container.port(), 0);
    ASSERT_NE(bare.port(), 0);
    const auto rows = PortScanner::scan();
    ASSERT_TRUE(rows);
    const auto find = [&](quint16 port) {
        return std::find_if(rows->cbegin(), rows->cend(),
                            [&](const PortRow& row) { return row.port == port; });
    };
    ASSERT_NE(find(container.port()), rows->cend());
    EXPECT_EQ(find(container.port())->project(), QStringLiteral("Docker"));
    EXPECT_EQ(find(bare.port()), rows->cend());
}

TEST_F(Scan, IPv6OnlyServerIsFound) {
    const DevServer server(project(QStringLiteral("six")), {}, QStringLiteral("::1"));
    ASSERT_NE(server.port(), 0);
    const auto row = rowFor(server.port());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->project(), QStringLiteral("six"));
}

TEST_F(Scan, OneRowPerProjectChosenByScore) {
    const QString shop = project(QStringLiteral("shop"));
    const DevServer bare(shop);
    // Two servers run from the same folder, one with vite in its command line; the scan keeps only
    // one of their rows, and it is the vite one.
    const DevServer vite(shop, {QStringLiteral("vite")});
    ASSERT_NE(bare.port(), 0);
    ASSERT_NE(vite.port(), 0);
    const auto rows = PortScanner::scan();
    ASSERT_TRUE(rows);
    const auto shopRows = std::count_if(rows->cbegin(), rows->cend(), [&](const PortRow& row) {
        return row.port == bare.port() || row.port == vite.port();
    });
    EXPECT_EQ(shopRows, 1);
    EXPECT_TRUE(std::any_of(rows->cbegin(), rows->cend(),
                            [&](const PortRow& row) { return row.port == vite.port(); }));
}

TEST_F(Scan, FailedPageFetchKeepsRowWhilePidIsUnchanged) {
    const DevServer server(project(QStringLiteral("keep"), "<title>Kept</title>"));
    ASSERT_NE(server.port(), 0);
    const auto first = rowFor(server.port());
    ASSERT_TRUE(first);
    // After SIGUSR1 the page fetch fails, yet with the same pid on the port the earlier row comes
    // back unchanged.
    server.goSilent();
    const auto second = rowFor(server.port());
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
}

TEST_F(Scan, NewProcessOnThePortStartsFromScratch) {
    quint16 port = 0;
    {
        const DevServer first(project(QStringLiteral("old"), "<title>Old</title>"));
        port = first.port();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(rowFor(port));
    }
    // The same port, now held by a process that never answers: no cached row may stand in.
    QProcess silent;
    silent.setWorkingDirectory(project(QStringLiteral("new")));
    silent.start(QStringLiteral(FIXTURE_SERVER),
                 {QString::number(port), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(silent.waitForReadyRead(5000));
    ::kill(static_cast<pid_t>(silent.processId()), SIGUSR1);
    EXPECT_FALSE(rowFor(port));
    silent.kill();
    silent.waitForFinished();
}

} // namespace

namespace {

TEST_F(Scan, HttpsDevServerIsFoundAndSaysSo) {
    HttpsApp::Options where;
    where.directory = project(QStringLiteral("vault"));
    where.discoverable = true;
    // The HTTPS app runs from the vault folder with discoverable set, next to a plain fixture
    // server, so one scan checks both values of the https flag.
    const HttpsApp secure(where);
    const DevServer plain(project(QStringLiteral("shop"), "<title>Shop front</title>"));
    ASSERT_NE(secure.port(), 0);
    ASSERT_NE(plain.port(), 0);
    const auto row = rowFor(secure.port());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->label, QStringLiteral("vault \u00B7 Secure shop"));
    EXPECT_TRUE(row->https);
    const auto plainRow = rowFor(plain.port());
    ASSERT_TRUE(plainRow);
    EXPECT_FALSE(plainRow->https);
}

} // namespace
