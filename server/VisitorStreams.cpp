/*
 * Serves a visitor's HTTP/2 connection on a server-role session with the visitor limits: each
 * request is handed on through requestReady, and a single-shot timer sends GOAWAY once no stream
 * has been open for the idle timeout.
 */
#include "server/VisitorStreams.h"

VisitorStreams::VisitorStreams(SocketChannel* channel, QObject* parent)
    : QObject(parent), session_(new H2Session(channel, H2Session::Role::server, {}, this, limits)) {
    idle_.setSingleShot(true);
    connect(&idle_, &QTimer::timeout, session_, &H2Session::goAway);
    connect(session_, &H2Session::requestReceived, this,
            [this](H2Stream* stream, const QList<HttpHeader>& fields, bool endStream) {
                idle_.stop();
                // The idle clock restarts only when the stream that closes was the last one open.
                connect(stream, &H2Stream::closed, this, [this] {
                    if (isIdle())
                        idle_.start(idleTimeoutMs);
                });
                Q_EMIT requestReady(stream, fields, endStream);
            });
    idle_.start(idleTimeoutMs);
}

void VisitorStreams::answer(H2Stream* stream, int status, const QByteArray& body,
                            const QList<HttpHeader>& headers) {
    QList<HttpHeader> fields{{":status", QByteArray::number(status)},
                             {"content-type", "text/plain; charset=utf-8"},
                             {"content-length", QByteArray::number(body.size())}};
    fields += headers;
    // Request body that still arrives is consumed unread, so the visitor's flow-control window
    // keeps opening while the edge's answer goes out.
    connect(stream, &H2Stream::dataReceived, stream,
            [stream](QByteArrayView bytes) { stream->consume(bytes.size()); });
    session_->respond(stream, fields, true);
    stream->write(body);
    stream->finish();
}
