#pragma once

#include <QByteArray>
#include <QtGlobal>

// Whether any program on this machine listens for TCP connections on a port, read from the
// kernel's socket tables: a share of a port nothing listens on can be refused at once instead
// of after the next scans.
namespace PortListeners {

// True when a table in the layout of /proc/net/tcp or /proc/net/tcp6 holds a listening socket
// on `port`, on any address.
bool tableListensOn(const QByteArray& table, qint64 port);

// True when a listening socket on `port` is in the kernel's tables, or when they cannot be read.
bool anyListens(qint64 port);

} // namespace PortListeners
