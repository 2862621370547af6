#pragma once

#include "server/ServiceState.h"

#include <QHash>
#include <QString>
#include <optional>

struct sqlite3;

// The SQLite file behind ServiceState: write-ahead log with full sync, so that a crash or
// `kill -9` at any moment leaves the last committed state whole and never a half-written record.
// Each write commits only what changed since the previous one, in one transaction.
class StateDatabase {
public:
    StateDatabase() = default;
    StateDatabase(const StateDatabase&) = delete;
    StateDatabase& operator=(const StateDatabase&) = delete;
    ~StateDatabase();

    // Opens (or creates, mode 0600) the file; on failure the reason, and nothing is open.
    std::optional<QString> open(const QString& path);
    bool isOpen() const { return db_ != nullptr; }
    // Reads everything; the reason when the file is no database of ours.
    std::optional<QString> read(QHash<QString, InstallRecord>& installs,
                                QHash<QString, LinkRecord>& links,
                                QHash<QString, NameRecord>& names);
    // Brings the file to this state; the reason on failure (the previous state then stays).
    std::optional<QString> write(const QHash<QString, InstallRecord>& installs,
                                 const QHash<QString, LinkRecord>& links,
                                 const QHash<QString, NameRecord>& names);

    // The schema's version, kept in the file's user_version: each step below it has run once.
    static int schemaVersion();

private:
    std::optional<QString> exec(const char* sql);
    // Runs the schema's steps the file has not had yet, each in its own transaction.
    std::optional<QString> migrate();
    QString lastError() const;
    void close();

    sqlite3* db_ = nullptr;
    // What the file holds, to write only the difference.
    QHash<QString, InstallRecord> savedInstalls_;
    QHash<QString, LinkRecord> savedLinks_;
    QHash<QString, NameRecord> savedNames_;
};
