#pragma once

#include <QString>
#include <QTemporaryDir>

// A PostgreSQL server of the test's own: a fresh cluster in a temporary folder, started with
// Debian's initdb and pg_ctl on a free loopback port, as an unprivileged user when the test runs
// as root (PostgreSQL refuses root). Nothing depends on a system-wide cluster.
class PostgresServer {
public:
    static constexpr char binaries[] = "/usr/lib/postgresql/15/bin";
    static bool installed();

    PostgresServer() = default;
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;
    ~PostgresServer();

    // Makes the cluster and starts it; false (with the tools' output in `log`) on failure.
    bool start();
    bool stop();
    // Starts the stopped server again on the same port and data.
    bool resume();
    // A libpq URL of the server's database.
    QString url() const;
    // Runs SQL through psql; false when psql fails.
    bool sql(const QString& statement);
    QString log() const { return log_; }
    quint16 port() const { return port_; }

private:
    bool run(const QString& tool, const QStringList& arguments);

    QTemporaryDir dir_;
    QString data_;
    quint16 port_ = 0;
    bool running_ = false;
    QString log_;
};
