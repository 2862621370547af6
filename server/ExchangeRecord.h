#pragma once

#include <QByteArray>
#include <QString>

// One request and its answer as the edge saw them, for its figures and its access log.
struct ExchangeRecord {
    QByteArray method; // empty for a head the edge could not read
    QString host;
    int status = 0;
    // Body bytes from the visitor and to the visitor.
    qint64 bytesIn = 0;
    qint64 bytesOut = 0;
    qint64 durationMs = 0;
    // Answered through a tunnel rather than by the edge itself.
    bool throughTunnel = false;
};
