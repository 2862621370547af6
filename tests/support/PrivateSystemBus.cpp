/*
 * Runs a private D-Bus system bus for a test. start() writes a bus configuration into dir_, starts
 * dbus-daemon on a socket there and reads the address it prints, then starts the logind_ process
 * with that address as its system bus and waits for its "ready" line. Afterwards, connection()
 * reaches the bus under a name made from the address, and control() and its wrappers drive logind_
 * through method calls on /control. start() must succeed first, because until then the address is
 * empty.
 */
#include "support/PrivateSystemBus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QFile>

namespace {

// Shared by both startup steps in start(), and used again as the reply limit of each control call.
constexpr int startTimeoutMs = 10000;
// Applies to each wait, and stop() may wait twice: once after terminating and once after killing.
constexpr int stopTimeoutMs = 5000;

// Listens on a Unix socket at socketPath and authenticates by EXTERNAL. Its default policy lets
// any user connect, own any name, and send to and receive from anyone.
QByteArray busConfig(const QString& socketPath) {
    return QByteArrayLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <listen>unix:path=") +
           socketPath.toUtf8() +
           QByteArrayLiteral("</listen>\n  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
                             "    <allow send_destination=\"*\"/>\n"
                             "    <allow receive_sender=\"*\"/>\n"
                             "  </policy>\n</busconfig>\n");
}

// Reads one line of the child's standard output, waiting at most until the deadline.
QByteArray readLine(QProcess& process, const QDeadlineTimer& deadline) {
    while (!process.canReadLine()) {
        // Waits for the time left, but never less than 1 ms, since waitForReadyRead reads 0 as no
        // wait and a negative value as no limit. A child that exits or stays silent ends the loop
        // with an empty result.
        if (deadline.hasExpired() || !process.waitForReadyRead(static_cast<int>(
                                         std::max<qint64>(1, deadline.remainingTime()))))
            return {};
    }
    return process.readLine().trimmed();
}

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // kill() follows only when the process has not finished within stopTimeoutMs of terminate().
    if (!process.waitForFinished(stopTimeoutMs)) {
        process.kill();
        process.waitForFinished(stopTimeoutMs);
    }
}

} // namespace

PrivateSystemBus::PrivateSystemBus() = default;

// Drops the named connection first, then stops logind_ before the daemon it is connected to.
PrivateSystemBus::~PrivateSystemBus() {
    if (!connectionName_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
    stop(logind_);
    stop(daemon_);
}

bool PrivateSystemBus::start() {
    if (!dir_.isValid())
        return false;
    const QString configPath = dir_.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(busConfig(dir_.filePath(QStringLiteral("system_bus_socket")))) < 0)
        return false;
    // Closing flushes the written configuration before dbus-daemon reads the file.
    config.close();

    // One budget covers both the daemon's address and logind_'s ready line.
    const QDeadlineTimer deadline(startTimeoutMs);
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                   QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    // With --print-address=1, the daemon's first line on standard output is its address. A daemon
    // that fails to start gives an empty line, so start() fails.
    address_ = QString::fromUtf8(readLine(daemon_, deadline));
    if (address_.isEmpty())
        return false;

    logind_.setProcessEnvironment(environment());
    // Its standard error goes to the test's own, which keeps standard output free for the ready
    // line.
    logind_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    logind_.start(QStringLiteral(SKERROW_STAND_IN_LOGIND_PATH), {});
    if (readLine(logind_, deadline) != "ready")
        return false;

    // Qt returns the existing connection for a name already in use, so putting the address in the
    // name keeps connections to different private buses apart.
    connectionName_ = QStringLiteral("private-system-bus-") + address_;
    return connection().isConnected();
}

QDBusConnection PrivateSystemBus::connection() const {
    return QDBusConnection::connectToBus(address_, connectionName_);
}

QProcessEnvironment PrivateSystemBus::environment(QProcessEnvironment base) const {
    base.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
    return base;
}

bool PrivateSystemBus::control(const QString& method, const QVariant& argument) const {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/control"),
        QStringLiteral("dev.skerrow.test.LogindControl"), method);
    call << argument;
    // True only for a reply: an error reply, or no answer within the limit, gives false.
    return connection().call(call, QDBus::Block, startTimeoutMs).type() ==
           QDBusMessage::ReplyMessage;
}

bool PrivateSystemBus::emitPrepareForSleep(bool start) const {
    return control(QStringLiteral("EmitPrepareForSleep"), start);
}

bool PrivateSystemBus::emitPrepareForShutdown(bool start) const {
    return control(QStringLiteral("EmitPrepareForShutdown"), start);
}

bool PrivateSystemBus::setSessionState(const QString& state) const {
    return control(QStringLiteral("SetSessionState"), state);
}

bool PrivateSystemBus::setPidLookup(bool works) const {
    return control(QStringLiteral("SetPidLookup"), works);
}

// Returns once this connection has seen the name go: a watch on the name made before the owner
// change arrives would take it for news about an owner it never knew, and Qt warns.
void PrivateSystemBus::stopLogind() {
    const QDBusServiceWatcher watcher(QStringLiteral("org.freedesktop.login1"), connection(),
                                      QDBusServiceWatcher::WatchForUnregistration);
    bool gone = false;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, [&gone] { gone = true; });
    // If the name never goes, the loop simply ends after stopTimeoutMs without reporting it.
    stop(logind_);
    const QDeadlineTimer deadline(stopTimeoutMs);
    while (!gone && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}
