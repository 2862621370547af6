// The service's state file: names kept beside installs and links, and files of earlier
// versions brought up to the current schema without losing what they hold.
#include "server/ServiceState.h"

#include "server/StateDatabase.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// A name record for `label` under example.org; the fourth field stays 0, and the last, read back
// as reservedAtMs, is 1000.
NameRecord name(const QString& label, const QString& installId, bool readable = false) {
    return {label, installId, label + QStringLiteral(".example.org"), 0, readable, 1000};
}

int userVersion(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &statement, nullptr);
    const int version =
        sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return version;
}

// Each test gets its own empty directory, and path() is where the state file goes.
class ServiceStateFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path() const { return dir.filePath(QStringLiteral("state.db")); }

    QTemporaryDir dir;
};

TEST_F(ServiceStateFile, NamesAreKeptAddedAndReleasedAcrossReopening) {
    {
        ServiceState state(path());
        // An empty result from load() is a clean load; a new file starts with no names.
        EXPECT_TRUE(state.load().isEmpty());
        for (const NameRecord& n :
             {name(QStringLiteral("aaaa"), QStringLiteral("inst_1")),
              name(QStringLiteral("shop-demo"), QStringLiteral("inst_1"), true),
              name(QStringLiteral("bbbb"), QStringLiteral("inst_2"))})
            state.names.insert(n.host, n);
        state.save();
        state.names.remove(QStringLiteral("bbbb.example.org"));
        // The second save must drop the removed row while keeping the others, so the reopened
        // state holds two names.
        state.save();
    }
    // A second ServiceState opens the same file only after the first has been destroyed, so it
    // sees just what was saved.
    ServiceState again(path());
    EXPECT_TRUE(again.load().isEmpty());
    ASSERT_EQ(again.names.size(), 2);
    const NameRecord readable = again.names.value(QStringLiteral("shop-demo.example.org"));
    EXPECT_EQ(readable.name, QStringLiteral("shop-demo"));
    EXPECT_EQ(readable.installId, QStringLiteral("inst_1"));
    EXPECT_TRUE(readable.readable);
    EXPECT_EQ(readable.reservedAtMs, 1000);
    EXPECT_FALSE(again.names.value(QStringLiteral("aaaa.example.org")).readable);
}

TEST_F(ServiceStateFile, ADatabaseFromBeforeNamesKeepsItsRowsAndGainsTheTable) {
    // Builds by hand a database with only installs and links tables, its user_version left at 0.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path()).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE installs (install_id TEXT PRIMARY KEY, token_hash TEXT "
                           "NOT NULL, tunnel_id TEXT NOT NULL UNIQUE, secret_hash TEXT NOT NULL, "
                           "device TEXT NOT NULL, revoked INTEGER NOT NULL);"
                           "CREATE TABLE links (host TEXT PRIMARY KEY, edge_port INTEGER NOT "
                           "NULL, port INTEGER NOT NULL, install_id TEXT NOT NULL, expires_at_ms "
                           "INTEGER NOT NULL, ended INTEGER NOT NULL, ended_at_ms INTEGER NOT "
                           "NULL);"
                           "INSERT INTO installs VALUES ('inst_old', 'th', 't-old', 'sh', 'd', 0);"
                           "INSERT INTO links VALUES ('localhost:21001', 21001, 3000, "
                           "'inst_old', 99, 0, 0);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ASSERT_EQ(userVersion(path()), 0);

    {
        ServiceState state(path());
        // Loading keeps both old rows and starts with no names; saving a name afterwards needs the
        // names table to exist.
        EXPECT_TRUE(state.load().isEmpty());
        EXPECT_EQ(state.installs.value(QStringLiteral("inst_old")).tunnelId,
                  QStringLiteral("t-old"));
        EXPECT_EQ(state.links.value(QStringLiteral("localhost:21001")).port, 3000);
        EXPECT_TRUE(state.names.isEmpty());
        const NameRecord n = name(QStringLiteral("cccc"), QStringLiteral("inst_old"));
        state.names.insert(n.host, n);
        state.save();
    }
    // After the save the file carries the current schema version, and a fresh load finds one row
    // of each kind.
    EXPECT_EQ(userVersion(path()), StateDatabase::schemaVersion());
    ServiceState again(path());
    EXPECT_TRUE(again.load().isEmpty());
    EXPECT_EQ(again.installs.size(), 1);
    EXPECT_EQ(again.links.size(), 1);
    EXPECT_EQ(again.names.size(), 1);
}

TEST_F(ServiceStateFile, AJsonStateOfEarlierVersionsMovesIntoTheDatabaseWithoutNames) {
    // JSON is written at the database's own path. Loading reports a non-empty message yet keeps
    // the install, and it leaves the file a database of the current schema.
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"installs\": [{\"installId\": \"inst_j\", \"tokenHash\": \"th\", \"tunnelId\": "
               "\"t-j\", \"secretHash\": \"sh\", \"device\": \"d\"}], \"links\": []}");
    file.close();
    ServiceState state(path());
    EXPECT_FALSE(state.load().isEmpty());
    EXPECT_EQ(state.installs.size(), 1);
    EXPECT_TRUE(state.names.isEmpty());
    EXPECT_EQ(userVersion(path()), StateDatabase::schemaVersion());
}

} // namespace
