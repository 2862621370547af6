#pragma once

// Between the nodes of a cluster: one connection from each node to each other, mutual TLS
// (PeerTls.h), HTTP/2 from its first byte, the dialling node the HTTP/2 client.
//   - A GET of `tunnelsPath` is answered 200 with a body that never ends: a line "+<tunnelId>"
//     for each tunnel the node holds, then "+<id>" or "-<id>" as tunnels come and go.
//   - Any other stream is a visitor's request for the tunnel named in `tunnelField`, exactly as
//     the tunnel would carry it; the node passes it over its own connection of that tunnel and
//     the answer back as it comes. A node that does not hold the tunnel answers 421.
//   - The dialling node pings every `pingIntervalMs`; either side drops a peer it has not heard
//     from for `silenceLimitMs`, so a node cut off counts as gone within seconds.
namespace PeerWire {
inline constexpr char tunnelsPath[] = "/cluster/tunnels";
inline constexpr char tunnelField[] = "x-skerrow-tunnel";
inline constexpr char added = '+';
inline constexpr char removed = '-';
inline constexpr int pingIntervalMs = 400;
inline constexpr int silenceLimitMs = 1500;
} // namespace PeerWire
