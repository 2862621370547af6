#pragma once

#include "net/SocketTls.h"

#include <QString>
#include <variant>

// The nodes' own TLS: each node holds a certificate of the cluster's authority and presents it on
// both sides of every connection between nodes, and accepts a peer only when that authority
// signed the peer's certificate. The system's authorities play no part.
struct PeerTlsFiles {
    QString certificate;
    QString key;
    QString authority;
};

std::variant<TlsContext, QString> peerServerContext(const PeerTlsFiles& files);
std::variant<TlsContext, QString> peerClientContext(const PeerTlsFiles& files);
