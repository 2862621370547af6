#pragma once

#include "eventloop/Descriptor.h"

#include <QByteArrayView>

// Plumbing for targets that drive Qt objects over a socket pair: one end is the code under
// test's (wrapped in a SocketChannel), the other the input's.
namespace looppeer {

// The process's QCoreApplication, made on the first call.
void ensureApplication();

struct SocketPair {
    // The input's end, non-blocking.
    Descriptor peer;
    // The end for SocketChannel::accepted, which takes it over.
    int channelEnd = -1;
};
// A connected pair of Unix stream sockets with the smallest buffers, so that a side that stops
// reading blocks the other's writes after a few kilobytes.
SocketPair socketPair();

// Runs the event loop, deferred deletes included, until a pass finds nothing to do.
void pumpUntilQuiet();

// Sends `bytes`, running the loop whenever the socket is full so the other side can read; what
// the other side no longer takes is dropped.
void sendAll(const Descriptor& socket, QByteArrayView bytes);

} // namespace looppeer
