/*
 * Drives an HTTP/2 client over TLS for the server tests. The constructor starts a TLS connection
 * to localhost that offers only h2 by ALPN. connect() waits for the handshake to settle, then
 * builds a client H2Session on the channel. open() starts a request stream whose signals fill a
 * shared Answer, so connect() must succeed before open() is called.
 */
#include "Http2Visitor.h"

#include "support/Wait.h"

#include <openssl/ssl.h>

namespace {

// ALPN wire form: one length byte followed by the protocol name, making h2 the only protocol
// offered.
constexpr unsigned char onlyHttp2[] = "\x02h2";

} // namespace

Http2Visitor::Http2Visitor(quint16 port, const QString& serverName, const QString& caFile) {
    TlsContext context = clientTlsContext(caFile);
    // The size leaves out the string literal's terminating NUL, so OpenSSL sees only the
    // length-prefixed list.
    SSL_CTX_set_alpn_protos(context.get(), onlyHttp2, sizeof onlyHttp2 - 1);
    channel_ = SocketChannel::connectTo(QHostAddress::LocalHost, port,
                                        clientTlsSession(context, serverName), nullptr);
}

bool Http2Visitor::connect() {
    // waitUntil gives up at its own timeout, and a channel still connecting or handshaking then
    // counts as failure. A channel that settled in any state but open, or chose a protocol other
    // than h2, fails too.
    if (!waitUntil([&] {
            return channel_->state() != SocketChannel::State::connecting &&
                   channel_->state() != SocketChannel::State::handshaking;
        }) ||
        channel_->state() != SocketChannel::State::open || channel_->negotiatedProtocol() != "h2")
        return false;
    session_ = new H2Session(channel_, H2Session::Role::client, {}, channel_);
    return true;
}

std::shared_ptr<Http2Visitor::Answer>
Http2Visitor::open(H2Stream*& stream, const QList<HttpHeader>& request, bool hasBody) {
    auto answer = std::make_shared<Answer>();
    stream = session_->request(request, hasBody);
    // A refused request still yields an empty Answer, with stream set to null, so callers should
    // check stream before waiting on it.
    if (stream == nullptr)
        return answer;
    // Each connection uses the stream as context, so the lambdas go away with the stream. The
    // shared_ptr keeps the Answer alive for the caller after that.
    QObject::connect(stream, &H2Stream::headersReceived, stream,
                     [answer](const QList<HttpHeader>& head) { answer->head = head; });
    QObject::connect(stream, &H2Stream::dataReceived, stream, [answer, stream](QByteArrayView b) {
        answer->body += b;
        // Each chunk is reported consumed as soon as it is stored, since the test reads only from
        // Answer::body.
        stream->consume(b.size());
    });
    QObject::connect(stream, &H2Stream::remoteEnded, stream, [answer] { answer->ended = true; });
    QObject::connect(stream, &H2Stream::closed, stream, [answer](bool clean) {
        answer->closed = true;
        answer->clean = clean;
    });
    return answer;
}
