/*
 * Lists the ports this user listens on by asking the kernel for its listening TCP sockets, then
 * mapping each socket's inode to the process that holds it. ownedListeners does the filtering, the
 * ordering and the one-per-port reduction. kernelListenPorts gives no value when the kernel
 * refuses, so the caller can fall back to another listing. The SocketOwners resolver is a single
 * static instance kept across scans.
 */
#include "discovery/KernelListing.h"

#include "platform/StateLog.h"

#include <QSet>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <unistd.h>

namespace PortScanner {
namespace {

// fd is kept only so that listeners can be sorted by pid and then by descriptor.
struct Held {
    Listener listener;
    int fd = -1;
};

// Only the single scan thread uses it, as it does the row cache.
SocketOwners& socketOwners() {
    static SocketOwners owners;
    return owners;
}

// exchange makes only the first refusal in the process log a warning.
void logRefusalOnce(int error) {
    static std::atomic<bool> logged{false};
    if (logged.exchange(true))
        return;
    qCWarning(stateLog,
              "Local apps: the kernel refused the socket listing (%s); listing with lsof "
              "and ps instead",
              std::strerror(error));
}

} // namespace

QList<Listener> ownedListeners(const QList<SocketDiag::ListeningSocket>& sockets, uid_t user,
                               SocketOwners& owners) {
    // Sockets of other users and sockets without an inode are not resolved.
    QList<quint64> inodes;
    for (const SocketDiag::ListeningSocket& socket : sockets) {
        if (socket.uid == user && socket.inode != 0)
            inodes.append(socket.inode);
    }
    const QHash<quint64, SocketOwners::Owner> found = owners.resolve(inodes);
    QList<Held> held;
    for (const SocketDiag::ListeningSocket& socket : sockets) {
        const auto owner = found.constFind(socket.inode);
        // A socket whose owner could not be found is dropped.
        if (socket.uid != user || owner == found.constEnd())
            continue;
        held.append({{owner->pid, socket.port, owner->command}, owner->fd});
    }
    // stable_sort keeps the kernel's order wherever pid and fd are equal.
    std::stable_sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
        return a.listener.pid != b.listener.pid ? a.listener.pid < b.listener.pid : a.fd < b.fd;
    });
    QList<Listener> listeners;
    QSet<qint64> ports;
    // The first listener per port wins. If pid 10 holds port 3000 on fd 5 and pid 12 holds it on
    // fd 3, pid 10 is kept.
    for (const Held& entry : held) {
        if (!ports.contains(entry.listener.port)) {
            ports.insert(entry.listener.port);
            listeners.append(entry.listener);
        }
    }
    return listeners;
}

std::optional<QList<Listener>> kernelListenPorts() {
    const SocketDiag::Listing listing = SocketDiag::listeningSockets();
    if (listing.error != 0) {
        logRefusalOnce(listing.error);
        return std::nullopt;
    }
    return ownedListeners(listing.sockets, ::getuid(), socketOwners());
}

} // namespace PortScanner
