#pragma once

#include "support/Wait.h"

#include <QTcpServer>
#include <sys/socket.h>

// Takes the next connection from a listener whose accepting is paused, as the edge's own
// listeners hand descriptors over. Returns -1 when none arrived within the wait's time limit.
inline int acceptDescriptor(const QTcpServer& paused) {
    int descriptor = -1;
    waitUntil([&] {
        descriptor = ::accept(static_cast<int>(paused.socketDescriptor()), nullptr, nullptr);
        return descriptor >= 0;
    });
    return descriptor;
}
