#pragma once

#include <QtGlobal>

// What the tray app, the link service and the tunnel client agree on, in one place that all
// three compile against: the fixed loopback ports, the API's paths and the header fields the
// edge sets. config.yml, the tunnel client's configuration, is written by `TunnelConfig`.
namespace Contract {

// The tunnel client's local metrics server, which answers the readiness query.
inline constexpr quint16 metricsPort = 20241;
// The app's link router: the tunnel client hands every request to it.
inline constexpr quint16 routerPort = 20242;
// The loopback link service that the app built for the local face talks to; its test controls
// and tunnel endpoint sit on the next two ports.
inline constexpr quint16 localApiPort = 20250;

// The API's paths.
inline constexpr char installPath[] = "/v1/install";
inline constexpr char linksPath[] = "/v1/links";
// Followed by a link's host as one path segment.
inline constexpr char linkPathPrefix[] = "/v1/links/";
// The public names an install holds across its links; one is given up under the prefix followed
// by the name.
inline constexpr char namesPath[] = "/v1/names";
inline constexpr char namePathPrefix[] = "/v1/names/";

// Set by the edge on every request it sends into a tunnel, whatever the visitor sent under
// these names: the link the request belongs to, and the visitor's address.
inline constexpr char routeHostField[] = "x-skerrow-host";
inline constexpr char visitorAddressField[] = "cf-connecting-ip";

} // namespace Contract
