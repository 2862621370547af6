#pragma once

#include <QtGlobal>

// The tunnel between the edge and the tunnel client: one connection, dialled by the client (TLS
// on the public face, plain TCP on loopback), that carries every visitor request of the install.
//
// 1. Greeting, one line of ASCII each, before anything else. On the public face it only ever
//    travels inside TLS, so the secret is never on the network in clear:
//      client: "HELLO <tunnelId> <secret>\n"
//      edge:   "OK\n", or "DENIED <reason>\n" and the edge closes. A node of several adds
//              its own name and every node's tunnel endpoint: "OK <node> <name>=<host:port>,…\n"
//              (NodeList.h), so that the client holds connections to two of them and learns of
//              nodes added or removed without new credentials.
// 2. HTTP/2 on the same connection from the byte after "OK\n". The client is the HTTP/2 server
//    (it answers requests), the edge the HTTP/2 client; each visitor request is one stream.
//    - A request carries :authority = the link's public name, plus the edge's own
//      x-skerrow-host and cf-connecting-ip; the client delivers :authority as the Host.
//    - An upgrade (WebSocket) is an extended CONNECT (RFC 8441): :method CONNECT, :protocol the
//      visitor's Upgrade token. Unlike RFC 8441 the visitor's Sec-WebSocket-* headers travel
//      along, because the client replays the upgrade to its origin in HTTP/1.1 and the origin's
//      Sec-WebSocket-Accept must reach the visitor: the client answers :status 200 with the
//      origin's 101 headers, then both directions are the raw upgraded bytes as DATA.
//    - When the client cannot reach its origin it answers :status 522.
//    - The edge pings; either side drops a peer it has not heard from for `silenceLimitMs`.
//    - When the nodes change, a node of several tells its tunnels on a stream of its own: a POST
//      with :authority `nodesAuthority` (never a link's name) and the list in `nodesField`,
//      which the client answers 204 without involving its origin.
//    - A node that stops sends GOAWAY and finishes the open streams: the client dials again
//      at once and lets the old connection end when its last stream does.
namespace TunnelWire {
inline constexpr char hello[] = "HELLO";
inline constexpr char ok[] = "OK";
inline constexpr char denied[] = "DENIED";
// Longest greeting line either side accepts; a longer one ends the connection.
inline constexpr qsizetype maxLineBytes = 1024;
inline constexpr int pingIntervalMs = 5000;
inline constexpr int silenceLimitMs = 15000;
// The origin's own status in the answer to an upgrade, and its value for a switch.
inline constexpr char originStatusField[] = "x-skerrow-origin-status";
inline constexpr char switchedStatus[] = "101";
inline constexpr char nodesAuthority[] = "nodes.skerrow.invalid";
inline constexpr char nodesField[] = "x-skerrow-nodes";
// Status the client answers with when its origin cannot be reached.
inline constexpr int originUnreachable = 522;
} // namespace TunnelWire
