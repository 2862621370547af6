#pragma once

#include "discovery/PortScanner.h"
#include "discovery/SocketDiag.h"
#include "discovery/SocketOwners.h"

#include <QList>
#include <optional>

namespace PortScanner {

// This user's listeners from the kernel's socket table, in the tool listing's order (by pid, then
// descriptor) and at most one per port. Absent when the kernel refuses the query, which is logged
// the first time.
std::optional<QList<Listener>> kernelListenPorts();

// The listeners of one kernel answer: the user's sockets that have an owner, ordered as above.
QList<Listener> ownedListeners(const QList<SocketDiag::ListeningSocket>& sockets, uid_t user,
                               SocketOwners& owners);

} // namespace PortScanner
