#pragma once

#include "tunnel-protocol/H2Session.h"

#include <QString>
#include <memory>

// A visitor that speaks HTTP/2 to the edge: TLS to 127.0.0.1:`port` asking for `serverName`
// and offering only "h2", trusting the authority in `caFile`.
class Http2Visitor {
public:
    Http2Visitor(quint16 port, const QString& serverName, const QString& caFile);
    // Waits for the handshake; false when it failed or another protocol was chosen.
    bool connect();
    H2Session& session() { return *session_; }

    // One stream's answer as it arrives.
    struct Answer {
        QList<HttpHeader> head;
        QByteArray body;
        bool ended = false;
        bool closed = false;
        bool clean = false;
        int status() const { return findHeader(head, ":status").value_or("0").toInt(); }
    };
    // Opens a stream and records its answer in the returned object, which the stream feeds.
    std::shared_ptr<Answer> open(H2Stream*& stream, const QList<HttpHeader>& request, bool hasBody);

private:
    SocketChannel* channel_;
    H2Session* session_ = nullptr;
};
