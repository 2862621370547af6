#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

struct pg_conn;
struct pg_result;

struct PgResultFree {
    void operator()(pg_result* result) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultFree>;

// One connection to PostgreSQL through libpq. Connecting never blocks the loop: libpq works
// through the handshake as its socket becomes ready. A query does block, briefly (the state is
// small, the server near), and a server that vanished mid-query is given up after
// `userTimeoutMs`, after which the connection counts as lost.
class PgConnection : public QObject {
    Q_OBJECT
public:
    static constexpr int connectTimeoutMs = 3000;
    static constexpr int userTimeoutMs = 2000;

    // `url`: a libpq connection string or URI ("postgresql://user@host/db?sslmode=verify-full").
    explicit PgConnection(QString url, QObject* parent = nullptr);
    ~PgConnection() override;

    // Starts an attempt unless one runs or the connection is up; reports `connected` or
    // `failed`.
    void connectNow();
    bool isConnected() const;
    bool isConnecting() const { return conn_ != nullptr && !connected_; }
    // Runs `sql` with text parameters ($1, $2, …); null on failure, with the reason in
    // `lastError`. A failure that broke the connection closes it.
    PgResult exec(const char* sql, const QList<QByteArray>& parameters = {});
    QString lastError() const { return error_; }
    // The server and database without the password, for the log.
    QString describe() const;

Q_SIGNALS:
    void connected();
    void failed(const QString& why);

private:
    void poll();
    void watch(bool forWriting);
    void fail(const QString& why);
    void close();

    QString url_;
    pg_conn* conn_ = nullptr;
    bool connected_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer deadline_;
    QString error_;
};
