/*
 * Maps the service's three state hashes onto PostgreSQL tables and adds cluster-only queries for
 * node heartbeats and windowed counters. `read` takes one snapshot of all tables, parses each row
 * and replaces the hashes. `write` compares the hashes with the copies kept from the last read,
 * fetch or write, and sends only the deletes and upserts that differ, in one transaction. `fetch`
 * pulls a single row into both the hashes and those copies. `migrate` must succeed before the
 * other methods find their tables. Every method returns a reason on failure and nothing on
 * success.
 */
#include "server/SharedStateDatabase.h"

#include "net/Log.h"
#include "server/StateSchema.h"

#include <libpq-fe.h>
#include <limits>

namespace {

// The key of the advisory lock under which a node runs the schema's steps.
constexpr char migrationLock[] = "7844036";
// The database's clock in milliseconds since 1970.
constexpr char nowMs[] = "(extract(epoch from clock_timestamp()) * 1000)::bigint";

QByteArray text(qint64 value) {
    return QByteArray::number(value);
}

QString field(const PgResult& result, int row, int column) {
    return QString::fromUtf8(PQgetvalue(result.get(), row, column));
}

// A whole number in a column, or nothing (NULL, not a number, out of range).
std::optional<qint64> number(const PgResult& result, int row, int column, qint64 low, qint64 high) {
    // libpq hands every value over as text, with an empty string for NULL, so NULL is checked
    // first. Example: "70000" in an edge-port column with high 65535 gives nothing.
    if (PQgetisnull(result.get(), row, column))
        return std::nullopt;
    bool ok = false;
    const qint64 value = QByteArray(PQgetvalue(result.get(), row, column)).toLongLong(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

void skipped(const char* table, const QString& key) {
    logLine("state", QStringLiteral("skipping a row of %1 that does not parse: %2")
                         .arg(QLatin1String(table), key));
}

// The upper bound for columns that have no limit of their own beyond being non-negative.
constexpr qint64 anyTime = std::numeric_limits<qint64>::max();

constexpr char installColumns[] =
    "SELECT install_id, token_hash, tunnel_id, secret_hash, device, revoked FROM installs";
constexpr char linkColumns[] = "SELECT host, edge_port, port, install_id, expires_at_ms, ended, "
                               "ended_at_ms FROM links";

// A row of `installColumns`, or nothing (logged) when it does not parse.
std::optional<InstallRecord> installAt(const PgResult& rows, int r) {
    // Only `revoked` (0 or 1) and a non-empty install id are checked; the other text columns are
    // taken as they are.
    const auto revoked = number(rows, r, 5, 0, 1);
    if (!revoked || field(rows, r, 0).isEmpty()) {
        skipped("installs", field(rows, r, 0));
        return std::nullopt;
    }
    return InstallRecord{field(rows, r, 0), field(rows, r, 1), field(rows, r, 2),
                         field(rows, r, 3), field(rows, r, 4), *revoked != 0};
}

// A row of `linkColumns`, or nothing (logged) when it does not parse.
std::optional<LinkRecord> linkAt(const PgResult& rows, int r) {
    // Each bounded number must parse; edge ports stay within 0 to 65535, so the cast to quint16
    // keeps the value.
    const auto edgePort = number(rows, r, 1, 0, 65535);
    const auto port = number(rows, r, 2, 0, anyTime);
    const auto expires = number(rows, r, 4, 0, anyTime);
    const auto ended = number(rows, r, 5, 0, 1);
    const auto endedAt = number(rows, r, 6, 0, anyTime);
    if (!edgePort || !port || !expires || !ended || !endedAt) {
        skipped("links", field(rows, r, 0));
        return std::nullopt;
    }
    LinkRecord l;
    l.host = field(rows, r, 0);
    l.edgePort = static_cast<quint16>(*edgePort);
    l.port = *port;
    l.installId = field(rows, r, 3);
    l.expiresAtMs = *expires;
    l.ended = *ended != 0;
    l.endedAtMs = *endedAt;
    return l;
}

} // namespace

std::optional<QString> SharedStateDatabase::run(const char* sql,
                                                const QList<QByteArray>& parameters) {
    if (pg_.exec(sql, parameters))
        return std::nullopt;
    return pg_.lastError();
}

std::optional<QString> SharedStateDatabase::migrate() {
    if (auto problem = run("BEGIN"))
        return problem;
    // Every failure after BEGIN rolls back, which also releases the transaction-scoped advisory
    // lock.
    const auto fail = [this](const QString& why) {
        run("ROLLBACK");
        return std::optional<QString>(why);
    };
    // Nodes starting together wait here one at a time; the lock lasts until COMMIT or ROLLBACK.
    if (auto problem = run("SELECT pg_advisory_xact_lock($1)", {migrationLock}))
        return fail(*problem);
    if (auto problem = run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"))
        return fail(*problem);
    const PgResult current = pg_.exec("SELECT max(version) FROM schema_version");
    if (!current)
        return fail(pg_.lastError());
    // A database a newer service moved further has had every step of ours.
    const auto from =
        static_cast<int>(number(current, 0, 0, 0, std::numeric_limits<int>::max()).value_or(0));
    for (int step = from; step < StateSchema::version; ++step) {
        // Each step's text is run piece by piece between semicolons, skipping empty pieces such as
        // the one after the last ';'.
        for (const QByteArray& statement : QByteArray(StateSchema::migrations[step]).split(';')) {
            if (statement.trimmed().isEmpty())
                continue;
            if (auto problem = run(statement.constData()))
                return fail(*problem);
        }
        if (auto problem = run("INSERT INTO schema_version VALUES ($1)", {text(step + 1)}))
            return fail(*problem);
    }
    return run("COMMIT");
}

std::optional<QString> SharedStateDatabase::read(QHash<QString, InstallRecord>& installs,
                                                 QHash<QString, LinkRecord>& links,
                                                 QHash<QString, NameRecord>& names) {
    // One snapshot for the three tables: a link never appears without its install.
    if (auto problem = run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"))
        return problem;
    const PgResult installRows = pg_.exec(installColumns);
    const PgResult linkRows = pg_.exec(linkColumns);
    const PgResult nameRows =
        pg_.exec("SELECT name, install_id, host, edge_port, readable, reserved_at_ms FROM names");
    if (!installRows || !linkRows || !nameRows) {
        // The query's error is kept before ROLLBACK can replace the connection's last error.
        const QString why = pg_.lastError();
        run("ROLLBACK");
        return why;
    }
    run("COMMIT");
    QHash<QString, InstallRecord> readInstalls;
    // Rows are parsed after the snapshot ends; only rows that parse reach the hashes.
    for (int r = 0; r < PQntuples(installRows.get()); ++r) {
        if (const std::optional<InstallRecord> i = installAt(installRows, r))
            readInstalls.insert(i->installId, *i);
    }
    QHash<QString, LinkRecord> readLinks;
    for (int r = 0; r < PQntuples(linkRows.get()); ++r) {
        std::optional<LinkRecord> l = linkAt(linkRows, r);
        // A link whose install did not parse or is absent is skipped like a bad row.
        if (l && !readInstalls.contains(l->installId)) {
            skipped("links", l->host);
            l.reset();
        }
        if (l)
            readLinks.insert(l->host, *l);
    }
    QHash<QString, NameRecord> readNames;
    for (int r = 0; r < PQntuples(nameRows.get()); ++r) {
        const auto edgePort = number(nameRows, r, 3, 0, 65535);
        const auto readable = number(nameRows, r, 4, 0, 1);
        const auto reservedAt = number(nameRows, r, 5, 0, anyTime);
        if (!edgePort || !readable || !reservedAt) {
            skipped("names", field(nameRows, r, 0));
            continue;
        }
        NameRecord n;
        n.name = field(nameRows, r, 0);
        n.installId = field(nameRows, r, 1);
        n.host = field(nameRows, r, 2);
        n.edgePort = static_cast<quint16>(*edgePort);
        n.readable = *readable != 0;
        n.reservedAtMs = *reservedAt;
        // Names are keyed by host, as ServiceState's `names` is, without a check on their install.
        readNames.insert(n.host, n);
    }
    // Both the hashes and the saved copies take the new state, so the next write only sends what
    // changes from here.
    installs = savedInstalls_ = readInstalls;
    links = savedLinks_ = readLinks;
    names = savedNames_ = readNames;
    return std::nullopt;
}

std::optional<QString> SharedStateDatabase::fetch(Key key, const QString& value,
                                                  QHash<QString, InstallRecord>& installs,
                                                  QHash<QString, LinkRecord>& links) {
    QString installId = value;
    // For a host the link comes first; its install is then looked up by the link's install id.
    if (key == Key::host) {
        const PgResult rows =
            pg_.exec((QByteArray(linkColumns) + " WHERE host = $1").constData(), {value.toUtf8()});
        if (!rows)
            return pg_.lastError();
        const std::optional<LinkRecord> link =
            PQntuples(rows.get()) == 1 ? linkAt(rows, 0) : std::nullopt;
        if (!link)
            return std::nullopt;
        links.insert(link->host, *link);
        // Recording the link as saved too keeps the next write from sending it back.
        savedLinks_.insert(link->host, *link);
        // An install this node already holds is left as it is.
        if (installs.contains(link->installId))
            return std::nullopt;
        installId = link->installId;
    }
    const QByteArray where =
        key == Key::tunnelId ? " WHERE tunnel_id = $1" : " WHERE install_id = $1";
    const PgResult rows =
        pg_.exec((QByteArray(installColumns) + where).constData(), {installId.toUtf8()});
    if (!rows)
        return pg_.lastError();
    if (const std::optional<InstallRecord> install =
            PQntuples(rows.get()) == 1 ? installAt(rows, 0) : std::nullopt) {
        installs.insert(install->installId, *install);
        savedInstalls_.insert(install->installId, *install);
    }
    return std::nullopt;
}

std::optional<QString> SharedStateDatabase::write(const QHash<QString, InstallRecord>& installs,
                                                  const QHash<QString, LinkRecord>& links,
                                                  const QHash<QString, NameRecord>& names) {
    if (auto problem = run("BEGIN"))
        return problem;
    std::optional<QString> problem;
    // Deletes come from keys in the saved copy that the hashes no longer hold; each loop stops at
    // the first failed statement.
    for (auto it = savedInstalls_.cbegin(); !problem && it != savedInstalls_.cend(); ++it) {
        if (!installs.contains(it.key()))
            problem = run("DELETE FROM installs WHERE install_id = $1", {it.key().toUtf8()});
    }
    for (auto it = installs.cbegin(); !problem && it != installs.cend(); ++it) {
        const auto saved = savedInstalls_.constFind(it.key());
        // An install equal in every field to its saved copy is skipped; a new or changed one is
        // upserted.
        if (saved != savedInstalls_.cend() && saved->tokenHash == it->tokenHash &&
            saved->revoked == it->revoked && saved->device == it->device &&
            saved->secretHash == it->secretHash && saved->tunnelId == it->tunnelId)
            continue;
        problem = run("INSERT INTO installs VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT "
                      "(install_id) DO UPDATE SET token_hash = $2, tunnel_id = $3, "
                      "secret_hash = $4, device = $5, revoked = $6",
                      {it->installId.toUtf8(), it->tokenHash.toUtf8(), it->tunnelId.toUtf8(),
                       it->secretHash.toUtf8(), it->device.toUtf8(), text(it->revoked ? 1 : 0)});
    }
    for (auto it = savedLinks_.cbegin(); !problem && it != savedLinks_.cend(); ++it) {
        if (!links.contains(it.key()))
            problem = run("DELETE FROM links WHERE host = $1", {it.key().toUtf8()});
    }
    for (auto it = links.cbegin(); !problem && it != links.cend(); ++it) {
        const auto saved = savedLinks_.constFind(it.key());
        if (saved != savedLinks_.cend() && saved->ended == it->ended &&
            saved->expiresAtMs == it->expiresAtMs && saved->endedAtMs == it->endedAtMs &&
            saved->port == it->port && saved->installId == it->installId &&
            saved->edgePort == it->edgePort)
            continue;
        problem =
            run("INSERT INTO links VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (host) "
                "DO UPDATE SET edge_port = $2, port = $3, install_id = $4, "
                "expires_at_ms = $5, ended = $6, ended_at_ms = $7",
                {it->host.toUtf8(), text(it->edgePort), text(it->port), it->installId.toUtf8(),
                 text(it->expiresAtMs), text(it->ended ? 1 : 0), text(it->endedAtMs)});
    }
    // Names are deleted by host, the hash's key, and upserted on conflict with their name.
    for (auto it = savedNames_.cbegin(); !problem && it != savedNames_.cend(); ++it) {
        if (!names.contains(it.key()))
            problem = run("DELETE FROM names WHERE host = $1", {it.key().toUtf8()});
    }
    for (auto it = names.cbegin(); !problem && it != names.cend(); ++it) {
        const auto saved = savedNames_.constFind(it.key());
        if (saved != savedNames_.cend() && saved->name == it->name &&
            saved->installId == it->installId && saved->edgePort == it->edgePort &&
            saved->readable == it->readable && saved->reservedAtMs == it->reservedAtMs)
            continue;
        problem = run("INSERT INTO names VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (name) DO "
                      "UPDATE SET install_id = $2, host = $3, edge_port = $4, readable = $5, "
                      "reserved_at_ms = $6",
                      {it->name.toUtf8(), it->installId.toUtf8(), it->host.toUtf8(),
                       text(it->edgePort), text(it->readable ? 1 : 0), text(it->reservedAtMs)});
    }
    if (!problem)
        problem = run("COMMIT");
    // On any failure, COMMIT included, the transaction is rolled back and the saved copies stay as
    // they were, so the next write sends the same changes again.
    if (problem) {
        run("ROLLBACK");
        return problem;
    }
    savedInstalls_ = installs;
    savedLinks_ = links;
    savedNames_ = names;
    return std::nullopt;
}

std::optional<QString> SharedStateDatabase::beat(const NodeRow& node) {
    // Both the insert and the update stamp `seen_at_ms` with the database clock; the node supplies
    // only its name and two endpoints.
    const QByteArray sql = QByteArray("INSERT INTO nodes VALUES ($1, $2, $3, ") + nowMs +
                           ") ON CONFLICT (name) DO UPDATE SET tunnel_endpoint = $2, "
                           "peer_endpoint = $3, seen_at_ms = " +
                           nowMs;
    return run(sql.constData(),
               {node.name.toUtf8(), node.tunnelEndpoint.toUtf8(), node.peerEndpoint.toUtf8()});
}

std::optional<QList<NodeRow>> SharedStateDatabase::liveNodes(int withinMs) {
    // Example: withinMs 3000 with the database clock at 10000 keeps rows seen after 7000.
    const QByteArray sql =
        QByteArray("SELECT name, tunnel_endpoint, peer_endpoint FROM nodes WHERE seen_at_ms > ") +
        nowMs + " - $1 ORDER BY name";
    const PgResult rows = pg_.exec(sql.constData(), {text(withinMs)});
    // A failed query gives nothing, without a reason.
    if (!rows)
        return std::nullopt;
    QList<NodeRow> nodes;
    for (int r = 0; r < PQntuples(rows.get()); ++r)
        nodes.append({field(rows, r, 0), field(rows, r, 1), field(rows, r, 2)});
    return nodes;
}

std::optional<qint64> SharedStateDatabase::count(const QString& counter, qint64 windowMs) {
    // Integer division rounds the clock down to its window. Example: clock 125000 with windowMs
    // 60000 gives 120000.
    const QByteArray window = QByteArray("(") + nowMs + " / $2) * $2";
    // The upsert adds one in a single statement and returns the new count: 1 for the first hit in
    // a window.
    const QByteArray sql = "INSERT INTO abuse_counts VALUES ($1, " + window +
                           ", 1) ON CONFLICT (counter, window_start_ms) DO UPDATE SET count = "
                           "abuse_counts.count + 1 RETURNING count";
    const PgResult rows = pg_.exec(sql.constData(), {counter.toUtf8(), text(windowMs)});
    // Anything but one returned row gives nothing.
    if (!rows || PQntuples(rows.get()) != 1)
        return std::nullopt;
    return number(rows, 0, 0, 0, anyTime);
}
