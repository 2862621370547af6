#pragma once

#include <iterator>

// The state's schema, the same for the single machine's SQLite file and the cluster's PostgreSQL
// database: its steps in order, a database at version N has had the first N. Old SQLite files
// (version 0) may already hold the first step's tables, hence IF NOT EXISTS there. Steps only
// add, so a database a newer service has moved further still reads here. Statements are split
// at ';' for drivers that run one at a time.
namespace StateSchema {
inline constexpr const char* migrations[] = {
    "CREATE TABLE IF NOT EXISTS installs ("
    " install_id TEXT PRIMARY KEY, token_hash TEXT NOT NULL,"
    " tunnel_id TEXT NOT NULL UNIQUE, secret_hash TEXT NOT NULL,"
    " device TEXT NOT NULL, revoked INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS links ("
    " host TEXT PRIMARY KEY, edge_port INTEGER NOT NULL,"
    " port BIGINT NOT NULL, install_id TEXT NOT NULL,"
    " expires_at_ms BIGINT NOT NULL, ended INTEGER NOT NULL,"
    " ended_at_ms BIGINT NOT NULL);",
    "CREATE TABLE names ("
    " name TEXT PRIMARY KEY, install_id TEXT NOT NULL, host TEXT NOT NULL UNIQUE,"
    " edge_port INTEGER NOT NULL, readable INTEGER NOT NULL, reserved_at_ms BIGINT NOT NULL);",
    // The nodes of a cluster, each seen when it last wrote its row, and abuse counts that hold
    // across nodes; a single machine leaves both empty.
    "CREATE TABLE nodes ("
    " name TEXT PRIMARY KEY, tunnel_endpoint TEXT NOT NULL, peer_endpoint TEXT NOT NULL,"
    " seen_at_ms BIGINT NOT NULL);"
    "CREATE TABLE abuse_counts ("
    " counter TEXT NOT NULL, window_start_ms BIGINT NOT NULL, count BIGINT NOT NULL,"
    " PRIMARY KEY (counter, window_start_ms));",
};
inline constexpr int version = static_cast<int>(std::size(migrations));
} // namespace StateSchema
