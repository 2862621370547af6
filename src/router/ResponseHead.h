#pragma once

#include "router/BodyEnd.h"

#include <QByteArray>
#include <optional>

// The rewrite of the app's response head on its way to the client. The app is always told to
// close, so its own `Connection` lines say nothing to the client: they are dropped. An answer
// whose end the client can tell without the connection closing keeps the client's connection
// open when the request allowed it; any other gets "Connection: close". A protocol switch
// (status 101) passes unchanged.
namespace ResponseHead {

// Heads longer than this pass unchanged.
inline constexpr qsizetype maxRewrittenHead = 65535;

// What the request that is being answered asked for.
struct Request {
    bool head = false;
    bool keepAlive = false;
};

struct Rewritten {
    // The head as the client gets it, then whatever the app sent after its head.
    QByteArray bytes;
    // Bytes of the head in `bytes`; the rest is the start of the body.
    qsizetype headSize = 0;
    BodyEnd body = BodyEnd::untilClose();
    // The client's connection stays open for its next request once the body has ended.
    bool keepAlive = false;
};

// Given the bytes received from the app so far, returns what to send to the client, or nothing
// while a head that could still be rewritten is incomplete. `finished` says the app sends no more.
std::optional<Rewritten> rewrite(const QByteArray& buffer, bool finished, Request request);

} // namespace ResponseHead
