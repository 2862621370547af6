#pragma once

#include "router/BodyEnd.h"
#include "router/RouteRule.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// Reading and routing one request head: the decision the router takes for the bytes a client
// has sent so far. Pure, so the head reader and the fuzz target share it. The head is read by
// the same rules as at the edge (`net/HttpMessage.h`): what the edge would refuse with a 400,
// the router refuses too.
namespace RequestHead {

inline constexpr qsizetype maxHeadBuffer = 1048576;
// The 400 answer's body for a head beyond what the router buffers.
inline constexpr const char* tooLargeBody = "header too large";

// The answer to a request that did not come through the tunnel: its Host is not the public host
// it asks to be routed to. 421 says the request reached a server that does not serve the name it
// was sent to, which is exactly the case; the browser of a rebinding page gets nothing useful.
inline constexpr int misdirectedStatus = 421;
inline constexpr const char* misdirectedBody = "misdirected request";

// The routing table's lookup: the app that serves `target` (the request target as sent) on a
// lower-cased public host, if the host has a route.
using RouteLookup =
    std::function<std::optional<AppTarget>(const QString& host, QByteArrayView target)>;

struct Decision {
    enum class Kind { readMore, reply, proxy };
    Kind kind = Kind::readMore;
    // reply
    int status = 0;
    QString body;
    // A whole answer of the router's own, sent instead of status and body when not empty.
    QByteArray replyBytes;
    // proxy
    QString host; // lower-cased route host
    qint64 port = 0;
    // The app serves HTTPS: the router speaks TLS to it.
    bool https = false;
    QByteArray firstChunk;
    // Where the request's body ends; an upgrade's bytes run to the connection's end.
    BodyEnd requestBody = BodyEnd::untilClose();
    // The client may send another request on this connection once this one is answered.
    bool keepAlive = false;
    bool headRequest = false;
    std::optional<QString> visitor; // client address to count, absent for probes
    // The visitor's request target and User-Agent, for the list of who is looking.
    QString path;
    QString userAgent;
    bool probe = false;
};

// `searchFrom` lets a caller that appends to the buffer skip the part already searched for the
// terminator; 0 searches the whole buffer.
Decision decide(const QByteArray& buffer, const RouteLookup& lookup, qsizetype searchFrom = 0);

} // namespace RequestHead
