/*
 * Runs a private PostgreSQL cluster for a test by driving the installed initdb, pg_ctl and psql as
 * child processes. start fixes the data folder inside the temporary directory and picks a port,
 * then hands over to resume, which launches the server with that port and data; stop, also called
 * by the destructor, shuts it down, and resume can bring it back afterwards. Each tool's output is
 * appended to log_, and running_ tells stop whether there is anything to stop. When the effective
 * user is root, the folder is given to the unprivileged account and the server tools run through
 * runuser.
 */
#include "PostgresServer.h"

#include "LocalParties.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The account the server runs as when the test is root.
constexpr char serverUser[] = "nobody";
// One limit for every tool run and every psql call, in milliseconds; initdb is usually the slowest
// of them.
constexpr int toolTimeoutMs = 60000;

bool isRoot() {
    return ::geteuid() == 0;
}

} // namespace

bool PostgresServer::installed() {
    return QFileInfo(QStringLiteral("%1/pg_ctl").arg(QLatin1String(binaries))).isExecutable();
}

PostgresServer::~PostgresServer() {
    stop();
}

// Succeeds only if the tool ended within the limit, was not killed by a signal and returned 0; the
// merged output is logged even when one of these fails, so a timeout still leaves what the tool
// had printed.
bool PostgresServer::run(const QString& tool, const QStringList& arguments) {
    QProcess process;
    const QString program = QStringLiteral("%1/%2").arg(QLatin1String(binaries), tool);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (isRoot())
        process.start(QStringLiteral("/usr/sbin/runuser"),
                      QStringList{QStringLiteral("-u"), QLatin1String(serverUser),
                                  QStringLiteral("--"), program} +
                          arguments);
    else
        process.start(program, arguments);
    const bool finished = process.waitForFinished(toolTimeoutMs);
    log_ += QString::fromUtf8(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PostgresServer::start() {
    if (!dir_.isValid())
        return false;
    data_ = dir_.filePath(QStringLiteral("data"));
    // The temporary folder is created for the current user, so as root it is opened up and handed
    // to the server account, which must be able to create the data folder under it; a missing
    // account fails start before initdb runs.
    if (isRoot()) {
        const passwd* account = ::getpwnam(serverUser);
        if (!account || ::chmod(QFile::encodeName(dir_.path()).constData(), 0755) != 0 ||
            ::chown(QFile::encodeName(dir_.path()).constData(), account->pw_uid, account->pw_gid) !=
                0)
            return false;
    }
    // The port is picked once here and never again: resume reuses port_, so a restarted server
    // keeps the same url().
    port_ = freePort();
    return run(QStringLiteral("initdb"),
               {QStringLiteral("-D"), data_, QStringLiteral("-U"), QStringLiteral("postgres"),
                QStringLiteral("--auth=trust"), QStringLiteral("--no-sync"),
                QStringLiteral("--no-instructions")}) &&
           resume();
}

bool PostgresServer::resume() {
    // The server listens only on loopback, puts its unix socket in the temporary folder rather
    // than a system path, and skips fsync because the data is thrown away with the folder.
    const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -c port=%1 "
                                           "-c unix_socket_directories=%2 -c fsync=off")
                                .arg(port_)
                                .arg(dir_.path());
    // With -w pg_ctl waits until the server accepts connections, so a true result means the url
    // can be used at once.
    running_ = run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), data_, QStringLiteral("-o"), options,
                    QStringLiteral("-l"), dir_.filePath(QStringLiteral("server.log")),
                    QStringLiteral("-w"), QStringLiteral("start")});
    return running_;
}

bool PostgresServer::stop() {
    if (!running_)
        return true;
    // running_ is cleared only when the stop succeeds; after a failed stop it stays true, so the
    // destructor's stop tries once more.
    running_ = !run(QStringLiteral("pg_ctl"),
                    {QStringLiteral("-D"), data_, QStringLiteral("-m"), QStringLiteral("fast"),
                     QStringLiteral("-w"), QStringLiteral("stop")});
    return !running_;
}

QString PostgresServer::url() const {
    return QStringLiteral("postgresql://postgres@127.0.0.1:%1/postgres").arg(port_);
}

// Runs as the current user even under root, connecting over TCP with trust auth; ON_ERROR_STOP
// makes a failing statement turn into a nonzero exit. Only stderr is kept in the log.
bool PostgresServer::sql(const QString& statement) {
    QProcess psql;
    psql.start(QStringLiteral("%1/psql").arg(QLatin1String(binaries)),
               {QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"),
                url(), QStringLiteral("-c"), statement});
    const bool finished = psql.waitForFinished(toolTimeoutMs);
    log_ += QString::fromUtf8(psql.readAllStandardError());
    return finished && psql.exitCode() == 0;
}
