#pragma once

#include "server/PgConnection.h"
#include "server/ServiceState.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

// A node of the cluster as its row in the shared state says.
struct NodeRow {
    QString name;
    // "host:port" tunnel clients dial, and the one the other nodes dial.
    QString tunnelEndpoint;
    QString peerEndpoint;
};

// The cluster's state in PostgreSQL, behind ServiceState: the same tables and schema steps as the
// single machine's SQLite file (StateSchema.h), with the version in a table of its own. Each write
// commits only what this node changed since it last read or wrote, in one transaction, so the
// other nodes' rows stay as they wrote them. A row that does not parse is logged and skipped.
class SharedStateDatabase {
public:
    explicit SharedStateDatabase(PgConnection& pg) : pg_(pg) {}

    // Runs the schema steps the database has not had, under a lock the nodes share, so that
    // nodes starting together run each step once.
    std::optional<QString> migrate();
    std::optional<QString> read(QHash<QString, InstallRecord>& installs,
                                QHash<QString, LinkRecord>& links,
                                QHash<QString, NameRecord>& names);
    std::optional<QString> write(const QHash<QString, InstallRecord>& installs,
                                 const QHash<QString, LinkRecord>& links,
                                 const QHash<QString, NameRecord>& names);

    // One install (by its id or its tunnel's) or one link (by host, with its install), read
    // now into the state: for a node that has not read what another node just wrote.
    enum class Key { installId, tunnelId, host };
    std::optional<QString> fetch(Key key, const QString& value,
                                 QHash<QString, InstallRecord>& installs,
                                 QHash<QString, LinkRecord>& links);

    // Writes this node's row with the database's clock, so nodes' clocks need not agree.
    std::optional<QString> beat(const NodeRow& node);
    // The nodes whose row was written within `withinMs`, by name.
    std::optional<QList<NodeRow>> liveNodes(int withinMs);
    // Adds one to `counter` in the current window of `windowMs` and gives the new count.
    std::optional<qint64> count(const QString& counter, qint64 windowMs);

private:
    // Runs `sql`; the reason on failure.
    std::optional<QString> run(const char* sql, const QList<QByteArray>& parameters = {});

    PgConnection& pg_;
    QHash<QString, InstallRecord> savedInstalls_;
    QHash<QString, LinkRecord> savedLinks_;
    QHash<QString, NameRecord> savedNames_;
};
