/*
 * Keeps the single machine's state in an SQLite file. `open` creates the file with owner-only
 * permissions, opens it in write-ahead-log mode with full syncing and runs the schema steps.
 * `read` loads all three tables into the hashes and keeps copies, and `write` sends only the
 * differences from those copies in one transaction. `close`, also run by `open` and the
 * destructor, drops the handle and the copies, so `read` is needed before `write` can delete
 * anything.
 */
#include "server/StateDatabase.h"

#include "server/StateSchema.h"

#include <QFile>
#include <sqlite3.h>

namespace {

// How long a statement waits for another connection's lock before failing with a busy error.
constexpr int busyTimeoutMs = 5000;

// Full-field comparisons that let `write` skip rows equal to what it last read or wrote.
bool sameInstall(const InstallRecord& a, const InstallRecord& b) {
    return a.installId == b.installId && a.tokenHash == b.tokenHash && a.tunnelId == b.tunnelId &&
           a.secretHash == b.secretHash && a.device == b.device && a.revoked == b.revoked;
}

bool sameLink(const LinkRecord& a, const LinkRecord& b) {
    return a.host == b.host && a.edgePort == b.edgePort && a.port == b.port &&
           a.installId == b.installId && a.expiresAtMs == b.expiresAtMs && a.ended == b.ended &&
           a.endedAtMs == b.endedAtMs;
}

// One prepared statement, finalized when it goes out of scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        // A failed prepare leaves `statement_` null, which `valid` reports; finalizing null does
        // nothing.
        sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(statement_); }

    bool valid() const { return statement_ != nullptr; }
    void bind(int index, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the text, since `utf8` is gone when this returns.
        sqlite3_bind_text(statement_, index, utf8.constData(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 value) { sqlite3_bind_int64(statement_, index, value); }
    // Runs a statement that returns no rows, ready to be bound and run again.
    bool run() {
        // Resetting and clearing the bindings lets the loops in `write` bind and run the same
        // statement once per row. Only SQLITE_DONE counts as success.
        const int code = sqlite3_step(statement_);
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
        return code == SQLITE_DONE;
    }
    bool next() { return sqlite3_step(statement_) == SQLITE_ROW; }
    QString text(int column) const {
        return QString::fromUtf8(
            reinterpret_cast<const char*>(sqlite3_column_text(statement_, column)));
    }
    qint64 integer(int column) const { return sqlite3_column_int64(statement_, column); }

private:
    sqlite3_stmt* statement_ = nullptr;
};

bool sameName(const NameRecord& a, const NameRecord& b) {
    return a.name == b.name && a.installId == b.installId && a.host == b.host &&
           a.edgePort == b.edgePort && a.readable == b.readable && a.reservedAtMs == b.reservedAtMs;
}

} // namespace

int StateDatabase::schemaVersion() {
    return StateSchema::version;
}

StateDatabase::~StateDatabase() {
    close();
}

void StateDatabase::close() {
    // The copies are cleared too, so a `write` after reopening upserts every row and deletes none.
    sqlite3_close(db_);
    db_ = nullptr;
    savedInstalls_.clear();
    savedLinks_.clear();
    savedNames_.clear();
}

QString StateDatabase::lastError() const {
    return QString::fromUtf8(sqlite3_errmsg(db_));
}

std::optional<QString> StateDatabase::exec(const char* sql) {
    // sqlite3_exec runs every statement in `sql`; its message is allocated by SQLite and freed
    // once copied.
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return std::nullopt;
    const QString reason = QString::fromUtf8(message ? message : "unknown error");
    sqlite3_free(message);
    return reason;
}

std::optional<QString> StateDatabase::migrate() {
    // user_version counts the steps applied; a new file has 0.
    Statement version(db_, "PRAGMA user_version;");
    if (!version.valid() || !version.next())
        return lastError();
    for (auto step = static_cast<int>(version.integer(0)); step < schemaVersion(); ++step) {
        // Each step commits in one transaction with its new user_version, so a step is never
        // recorded without its tables. Example: user_version 1 with schemaVersion() 3 runs
        // migrations[1] and [2], setting 2 then 3; a failure rolls back only the step it hit.
        const QByteArray sql = QByteArray("BEGIN IMMEDIATE;") + StateSchema::migrations[step] +
                               "PRAGMA user_version=" + QByteArray::number(step + 1) + ";COMMIT;";
        if (auto problem = exec(sql.constData())) {
            exec("ROLLBACK;");
            return problem;
        }
    }
    return std::nullopt;
}

std::optional<QString> StateDatabase::open(const QString& path) {
    // Closing first drops any handle and saved copies from an earlier open.
    close();
    // Created private before SQLite writes anything; its journal files take the same mode.
    {
        QFile file(path);
        // The file is created here because the open below lacks SQLITE_OPEN_CREATE and would fail
        // on a missing file; an existing file also gets owner-only read and write.
        if (!file.exists() && !file.open(QIODevice::WriteOnly))
            return file.errorString();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK) {
        const QString reason = lastError();
        close();
        return reason;
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    // With WAL, synchronous=FULL syncs the log at every commit.
    for (const char* sql : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=FULL;"}) {
        // Every failure closes, leaving `db_` null, and returns the reason.
        if (auto problem = exec(sql)) {
            close();
            return problem;
        }
    }
    if (auto problem = migrate()) {
        close();
        return problem;
    }
    return std::nullopt;
}

std::optional<QString> StateDatabase::read(QHash<QString, InstallRecord>& installs,
                                           QHash<QString, LinkRecord>& links,
                                           QHash<QString, NameRecord>& names) {
    Statement installRows(db_, "SELECT install_id, token_hash, tunnel_id, secret_hash, device, "
                               "revoked FROM installs");
    Statement linkRows(db_, "SELECT host, edge_port, port, install_id, expires_at_ms, ended, "
                            "ended_at_ms FROM links");
    Statement nameRows(db_, "SELECT name, install_id, host, edge_port, readable, reserved_at_ms "
                            "FROM names");
    // All three statements are prepared before the hashes are cleared, so a failed prepare leaves
    // them untouched.
    if (!installRows.valid() || !linkRows.valid() || !nameRows.valid())
        return lastError();
    installs.clear();
    links.clear();
    names.clear();
    // Rows are taken as stored; installs are keyed by id, links and names by host.
    while (installRows.next()) {
        const InstallRecord i{installRows.text(0), installRows.text(1),
                              installRows.text(2), installRows.text(3),
                              installRows.text(4), installRows.integer(5) != 0};
        installs.insert(i.installId, i);
    }
    while (linkRows.next()) {
        LinkRecord l;
        l.host = linkRows.text(0);
        l.edgePort = static_cast<quint16>(linkRows.integer(1));
        l.port = linkRows.integer(2);
        l.installId = linkRows.text(3);
        l.expiresAtMs = linkRows.integer(4);
        l.ended = linkRows.integer(5) != 0;
        l.endedAtMs = linkRows.integer(6);
        links.insert(l.host, l);
    }
    while (nameRows.next()) {
        NameRecord n;
        n.name = nameRows.text(0);
        n.installId = nameRows.text(1);
        n.host = nameRows.text(2);
        n.edgePort = static_cast<quint16>(nameRows.integer(3));
        n.readable = nameRows.integer(4) != 0;
        n.reservedAtMs = nameRows.integer(5);
        names.insert(n.host, n);
    }
    // The copies are what the next `write` compares against.
    savedInstalls_ = installs;
    savedLinks_ = links;
    savedNames_ = names;
    return std::nullopt;
}

std::optional<QString> StateDatabase::write(const QHash<QString, InstallRecord>& installs,
                                            const QHash<QString, LinkRecord>& links,
                                            const QHash<QString, NameRecord>& names) {
    // BEGIN IMMEDIATE takes the write lock at once, waiting up to busyTimeoutMs, so the whole
    // batch runs under one write lock.
    if (auto problem = exec("BEGIN IMMEDIATE;"))
        return problem;
    bool ok = true;
    {
        Statement putInstall(db_, "INSERT OR REPLACE INTO installs VALUES (?, ?, ?, ?, ?, ?)");
        Statement dropInstall(db_, "DELETE FROM installs WHERE install_id = ?");
        Statement putLink(db_, "INSERT OR REPLACE INTO links VALUES (?, ?, ?, ?, ?, ?, ?)");
        Statement dropLink(db_, "DELETE FROM links WHERE host = ?");
        Statement putName(db_, "INSERT OR REPLACE INTO names VALUES (?, ?, ?, ?, ?, ?)");
        Statement dropName(db_, "DELETE FROM names WHERE host = ?");
        ok = putInstall.valid() && dropInstall.valid() && putLink.valid() && dropLink.valid() &&
             putName.valid() && dropName.valid();
        // Keys in the saved copy that are gone from the hashes are deleted; each loop stops at the
        // first failure.
        for (auto it = savedInstalls_.cbegin(); ok && it != savedInstalls_.cend(); ++it) {
            if (!installs.contains(it.key())) {
                dropInstall.bind(1, it.key());
                ok = dropInstall.run();
            }
        }
        // New rows and rows differing in any field are written; INSERT OR REPLACE overwrites a row
        // with the same key.
        for (auto it = installs.cbegin(); ok && it != installs.cend(); ++it) {
            const auto saved = savedInstalls_.constFind(it.key());
            if (saved != savedInstalls_.cend() && sameInstall(*saved, *it))
                continue;
            putInstall.bind(1, it->installId);
            putInstall.bind(2, it->tokenHash);
            putInstall.bind(3, it->tunnelId);
            putInstall.bind(4, it->secretHash);
            putInstall.bind(5, it->device);
            // Booleans are stored as 0 or 1.
            putInstall.bind(6, qint64{it->revoked});
            ok = putInstall.run();
        }
        for (auto it = savedLinks_.cbegin(); ok && it != savedLinks_.cend(); ++it) {
            if (!links.contains(it.key())) {
                dropLink.bind(1, it.key());
                ok = dropLink.run();
            }
        }
        for (auto it = links.cbegin(); ok && it != links.cend(); ++it) {
            const auto saved = savedLinks_.constFind(it.key());
            if (saved != savedLinks_.cend() && sameLink(*saved, *it))
                continue;
            putLink.bind(1, it->host);
            putLink.bind(2, qint64{it->edgePort});
            putLink.bind(3, it->port);
            putLink.bind(4, it->installId);
            putLink.bind(5, it->expiresAtMs);
            putLink.bind(6, qint64{it->ended});
            putLink.bind(7, it->endedAtMs);
            ok = putLink.run();
        }
        for (auto it = savedNames_.cbegin(); ok && it != savedNames_.cend(); ++it) {
            if (!names.contains(it.key())) {
                dropName.bind(1, it.key());
                ok = dropName.run();
            }
        }
        for (auto it = names.cbegin(); ok && it != names.cend(); ++it) {
            const auto saved = savedNames_.constFind(it.key());
            if (saved != savedNames_.cend() && sameName(*saved, *it))
                continue;
            putName.bind(1, it->name);
            putName.bind(2, it->installId);
            putName.bind(3, it->host);
            putName.bind(4, qint64{it->edgePort});
            putName.bind(5, qint64{it->readable});
            putName.bind(6, it->reservedAtMs);
            ok = putName.run();
        }
    }
    if (!ok) {
        // The failing statement's error is taken before ROLLBACK; the copies stay, so the next
        // write retries these changes.
        const QString reason = lastError();
        exec("ROLLBACK;");
        return reason;
    }
    // A failed COMMIT is rolled back too, leaving the previous state in the file.
    if (auto problem = exec("COMMIT;")) {
        exec("ROLLBACK;");
        return problem;
    }
    savedInstalls_ = installs;
    savedLinks_ = links;
    savedNames_ = names;
    return std::nullopt;
}
