#pragma once

#include <QList>
#include <sys/types.h>

// The kernel's own answer to "which TCP sockets listen here": socket diagnostics over netlink,
// asked of the network namespace this process runs in. Costs one round trip however many
// descriptors the machine holds.
namespace SocketDiag {

struct ListeningSocket {
    quint16 port = 0;
    uid_t uid = 0;
    quint64 inode = 0;
    friend bool operator==(const ListeningSocket&, const ListeningSocket&) = default;
};

struct Listing {
    // IPv4 then IPv6, in the kernel's order.
    QList<ListeningSocket> sockets;
    // The errno of the refused query; 0 when the kernel answered.
    int error = 0;
};

Listing listeningSockets();

} // namespace SocketDiag
