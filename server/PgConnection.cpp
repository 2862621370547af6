/*
 * Runs one libpq connection without blocking the Qt event loop. `connectNow` starts a nonblocking
 * connect, then `poll` runs each time the socket becomes ready in the direction libpq last asked
 * for, until libpq reports success or failure. A single-shot timer bounds the whole attempt. Any
 * failure closes the connection and emits `failed` with a reason. Once connected, `exec` runs
 * statements synchronously. A statement error that leaves the connection broken closes it, which
 * makes `isConnected` false and lets a later `connectNow` start over.
 */
#include "server/PgConnection.h"

#include <QUrl>
#include <libpq-fe.h>
#include <vector>

void PgResultFree::operator()(pg_result* result) const {
    PQclear(result);
}

PgConnection::PgConnection(QString url, QObject* parent) : QObject(parent), url_(std::move(url)) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("no answer within %1 ms").arg(connectTimeoutMs)); });
}

PgConnection::~PgConnection() {
    close();
}

QString PgConnection::describe() const {
    // Only a string that parses as a URL with a scheme is shown, with its password removed; any
    // other form is replaced by a fixed phrase.
    const QUrl url(url_);
    if (url.isValid() && !url.scheme().isEmpty())
        return url.toString(QUrl::RemovePassword);
    return QStringLiteral("the database of the connection string");
}

bool PgConnection::isConnected() const {
    // `connected_` alone can be stale; libpq's status also catches a connection that broke after
    // the handshake.
    return connected_ && PQstatus(conn_) == CONNECTION_OK;
}

void PgConnection::close() {
    // The notifier goes first, before `PQfinish` closes the socket it watches.
    notifier_.reset();
    deadline_.stop();
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
    connected_ = false;
}

void PgConnection::fail(const QString& why) {
    close();
    error_ = why;
    Q_EMIT failed(why);
}

void PgConnection::connectNow() {
    // `conn_` is set both during an attempt and while connected, so a second call does nothing;
    // only `close` clears it.
    if (conn_ != nullptr)
        return;
    const QByteArray url = url_.toUtf8();
    const QByteArray userTimeout = QByteArray::number(userTimeoutMs);
    // The URL first, its settings overridden by the ones that keep a lost server from holding
    // up the node.
    const std::vector<const char*> keys{
        "dbname",           "keepalives",       "keepalives_idle",  "keepalives_interval",
        "keepalives_count", "tcp_user_timeout", "application_name", nullptr};
    const std::vector<const char*> values{
        url.constData(),        "1",    "1", "1", "2", userTimeout.constData(),
        "skerrow-link-service", nullptr};
    // The final 1 makes libpq expand the "dbname" value as a whole connection string or URI.
    conn_ = PQconnectStartParams(keys.data(), values.data(), 1);
    if (conn_ == nullptr || PQstatus(conn_) == CONNECTION_BAD) {
        fail(conn_ ? QString::fromUtf8(PQerrorMessage(conn_)).trimmed()
                   : QStringLiteral("out of memory"));
        return;
    }
    // The server's notices ("already exists, skipping") are not the node's news.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    deadline_.start(connectTimeoutMs);
    watch(true);
}

void PgConnection::watch(bool forWriting) {
    // Replaced on every step, since libpq may switch between waiting to read and waiting to write.
    // The socket is asked for anew because libpq may change it during the connect.
    notifier_ = std::make_unique<QSocketNotifier>(
        PQsocket(conn_), forWriting ? QSocketNotifier::Write : QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &PgConnection::poll);
}

void PgConnection::poll() {
    switch (PQconnectPoll(conn_)) {
    case PGRES_POLLING_READING:
        watch(false);
        return;
    case PGRES_POLLING_WRITING:
        watch(true);
        return;
    case PGRES_POLLING_OK:
        notifier_.reset();
        deadline_.stop();
        connected_ = true;
        Q_EMIT connected();
        return;
    // `PGRES_POLLING_FAILED`, or any other value, ends the attempt with libpq's message.
    default:
        fail(QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
        return;
    }
}

PgResult PgConnection::exec(const char* sql, const QList<QByteArray>& parameters) {
    if (!isConnected()) {
        error_ = QStringLiteral("not connected");
        return nullptr;
    }
    std::vector<const char*> values;
    values.reserve(static_cast<size_t>(parameters.size()));
    for (const QByteArray& p : parameters)
        values.push_back(p.isNull() ? nullptr : p.constData());
    // Null types, lengths and formats send every parameter as text; the final 0 asks for text
    // results.
    PgResult result(PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0));
    // A null result, which libpq returns when it cannot build one, is treated as a fatal error.
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    error_ = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
    // A failed statement on a healthy connection leaves it open; only a broken connection is
    // closed.
    if (PQstatus(conn_) != CONNECTION_OK)
        close();
    return nullptr;
}
