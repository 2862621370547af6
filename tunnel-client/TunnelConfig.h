#pragma once

#include "tunnel-protocol/NodeList.h"

#include <QList>
#include <QString>
#include <variant>

// Everything the client needs from config.yml and the credentials file.
struct TunnelConfig {
    QString tunnelId;
    QString secret;
    // The nodes to dial: the credentials' "endpoint" (its node not named), then those of
    // "nodes" ("name=host:port" each), when the service has several.
    QList<NodeEndpoint> edges;
    // The edge's tunnel port speaks TLS (the public service); in clear only on loopback.
    bool edgeTls = false;
    QString metricsHost;
    quint16 metricsPort = 0;
    QString originHost;
    quint16 originPort = 0;
};

// Reads the configuration (JSON, the subset of YAML the app writes) and the credentials file
// it names; relative paths are resolved against the working directory. An error is a
// readable sentence.
std::variant<TunnelConfig, QString> loadTunnelConfig(const QString& configPath);
