/*
 * Tells whether a StatusNotifier host on the session bus is run by waybar. It lists every
 * registered bus name and keeps those with the host prefix. For each, it asks the bus for the
 * owner's process id and reads that process's name from /proc.
 */
#include "ui/TrayHost.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>

namespace {

// Each host owns a bus name of this form while it runs.
const QString hostPrefix = QStringLiteral("org.kde.StatusNotifierHost-");
const QByteArray waybar = QByteArrayLiteral("waybar");

QByteArray processName(uint pid) {
    // An unreadable comm file, for instance for a process that has ended, gives an empty name,
    // which never matches.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return comm.readAll().trimmed();
}

} // namespace

namespace TrayHost {

bool drawsPixmapsAsGiven() {
    const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    const QStringList names = bus->registeredServiceNames().value();
    for (const QString& name : names) {
        if (name.startsWith(hostPrefix) && processName(bus->servicePid(name).value()) == waybar)
            return true;
    }
    return false;
}

} // namespace TrayHost
