/*
 * Carries one HTTP/2 stream from the edge to the origin as an HTTP/1.1 request on a fresh TCP
 * connection, then relays the origin's answer back on that stream. The constructor builds the
 * request head and holds it, with any early body bytes, in pending_ until the connection is up. It
 * also wires the stream's and socket's signals. Origin bytes flow through readOrigin, then passOn,
 * then readHead for the head and BodyFraming for the body. Flow control works both ways: the
 * origin is read only while the stream's queue is below highWater, and stream bytes are consumed
 * only while the origin's write backlog is below originBacklog. The object deletes itself once the
 * stream closes.
 */
#include "tunnel-client/OriginExchange.h"

#include "common/Log.h"
#include "tunnel-protocol/H2Headers.h"
#include "tunnel-protocol/TunnelWire.h"

namespace {

// Origin bytes are read in pieces of this size while the stream has room for them.
constexpr qint64 readChunk = qint64{64} * 1024;

// Returns the header's value, or an empty array when the header is absent.
QByteArray pseudo(const QList<HttpHeader>& headers, const QByteArray& name) {
    return findHeader(headers, name).value_or(QByteArray());
}

// Puts :status first, then the origin's fields converted for HTTP/2. content-length is kept only
// when keepLength is set; otherwise it is removed.
QList<HttpHeader> responseFields(int status, const QList<HttpHeader>& origin, bool keepLength) {
    QList<HttpHeader> out{{":status", QByteArray::number(status)}};
    for (const HttpHeader& h : H2Headers::fromHttp1(origin)) {
        if (keepLength || h.name != "content-length")
            out.append(h);
    }
    return out;
}

} // namespace

OriginExchange::OriginExchange(const TunnelConfig& config, H2Session& session, H2Stream* stream,
                               const QList<HttpHeader>& request, bool endStream, QObject* parent)
    : QObject(parent), config_(config), session_(session), stream_(stream),
      origin_(new QTcpSocket(this)) {
    const QByteArray method = pseudo(request, ":method");
    const QByteArray protocol = pseudo(request, ":protocol");
    // An extended CONNECT, such as :method CONNECT with :protocol websocket, goes out as GET with
    // "Upgrade: websocket". A HEAD is noted because its answer carries no body whatever its
    // headers say.
    upgrade_ = method == "CONNECT" && !protocol.isEmpty();
    headRequest_ = method == "HEAD";
    QByteArray head = (upgrade_ ? QByteArray("GET") : method) + ' ' + pseudo(request, ":path") +
                      " HTTP/1.1\r\nHost: " + pseudo(request, ":authority") + "\r\n" +
                      H2Headers::toHttp1Lines(request);
    if (upgrade_) {
        head += "Connection: Upgrade\r\nUpgrade: " + protocol + "\r\n";
        // An upgraded request passes stream bytes through unframed in both directions.
        requestBody_ = Body::raw;
    } else {
        // One origin connection per request: the origin need not keep it open for another.
        head += "Connection: close\r\n";
        // When the stream has not ended yet, a body follows. With a content-length the body is
        // sent as is; without one, it is chunk-framed for the origin.
        if (!endStream) {
            const bool sized = findHeader(request, "content-length").has_value();
            requestBody_ = sized ? Body::raw : Body::chunked;
            if (!sized)
                head += "Transfer-Encoding: chunked\r\n";
        }
    }
    // The blank line closes the head. Until the connection is up, the head waits in pending_.
    pending_ = head + "\r\n";

    connect(stream_, &H2Stream::dataReceived, this, [this](const QByteArray& bytes) {
        // Bytes are counted as owed and consumed from the stream only in acknowledge. The edge's
        // window therefore reopens only as the origin takes the bytes.
        owed_ += bytes.size();
        toOrigin(requestBody_ == Body::chunked ? BodyFraming::chunk(bytes) : bytes);
    });
    connect(stream_, &H2Stream::remoteEnded, this, [this] {
        // A chunked body needs its terminating chunk. An upgraded connection is half-closed. A
        // sized body ends by its length, so nothing is sent.
        if (requestBody_ == Body::chunked)
            toOrigin(BodyFraming::lastChunk());
        else if (tunnelled_)
            origin_->disconnectFromHost();
    });
    connect(stream_, &H2Stream::closed, this, [this](bool clean) { finish(clean); });
    // Once the stream's queue shrinks, reading from the origin resumes where the highWater check
    // stopped it.
    connect(stream_, &H2Stream::drained, this, &OriginExchange::readOrigin);

    // Limits Qt's own buffering of origin bytes, so a slow edge leaves the rest in the kernel and
    // TCP slows the origin down.
    origin_->setReadBufferSize(readChunk);
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this,
            [this] { originFailed(QStringLiteral("connecting timed out")); });
    timeout_.start(connectTimeoutMs);
    connect(origin_, &QTcpSocket::connected, this, &OriginExchange::originConnected);
    // Errors after the connection is up are handled by the disconnected path in originClosed, not
    // here.
    connect(origin_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (!connected_)
            originFailed(origin_->errorString());
    });
    connect(origin_, &QTcpSocket::readyRead, this, &OriginExchange::readOrigin);
    connect(origin_, &QTcpSocket::bytesWritten, this, &OriginExchange::acknowledge);
    connect(origin_, &QTcpSocket::disconnected, this, &OriginExchange::originClosed);
    origin_->connectToHost(config.originHost, config.originPort);
}

// Before the connection is up, bytes queue behind the request head in pending_.
void OriginExchange::toOrigin(const QByteArray& bytes) {
    if (connected_)
        origin_->write(bytes);
    else
        pending_ += bytes;
    acknowledge();
}

void OriginExchange::acknowledge() {
    // For example, with 300 KiB still unwritten to the origin, nothing is consumed. When
    // bytesWritten brings the backlog below 256 KiB, all owed bytes are consumed at once.
    if (connected_ && stream_ && owed_ > 0 && origin_->bytesToWrite() < originBacklog) {
        stream_->consume(owed_);
        owed_ = 0;
    }
}

void OriginExchange::originConnected() {
    timeout_.stop();
    connected_ = true;
    // Swapping pending_ out empties it, so the buffered head and body are written exactly once.
    origin_->write(std::exchange(pending_, {}));
    acknowledge();
}

void OriginExchange::originFailed(const QString& why) {
    // Applies only before the connection is up and while the stream exists. Later failures belong
    // to originClosed.
    if (done_ || connected_)
        return;
    timeout_.stop();
    logLine("ingress", QStringLiteral("cannot reach the origin http://%1:%2: %3")
                           .arg(config_.originHost)
                           .arg(config_.originPort)
                           .arg(why));
    answer(TunnelWire::originUnreachable, "The origin behind this tunnel cannot be reached.\n");
}

// Answers at most once. Aborting the origin and setting complete_ make later reads and the close
// handler leave the stream alone. The body is sent with an exact content-length, then the stream
// is finished.
void OriginExchange::answer(int status, const QByteArray& body) {
    if (!stream_ || answered_)
        return;
    answered_ = true;
    complete_ = true;
    origin_->abort();
    session_.respond(stream_,
                     {{":status", QByteArray::number(status)},
                      {"content-type", "text/plain; charset=utf-8"},
                      {"content-length", QByteArray::number(body.size())}},
                     true);
    stream_->write(body);
    stream_->finish();
}

void OriginExchange::readOrigin() {
    // The loop re-reads stream_ on each pass and stops when the stream is gone, the exchange is
    // done, the stream's queue has reached highWater, or nothing is buffered.
    for (const H2Stream* stream = stream_;
         stream != nullptr && !done_ && stream->queuedBytes() < H2Stream::highWater &&
         origin_->bytesAvailable() > 0;
         stream = stream_) {
        inbound_ += origin_->read(readChunk);
        if (!passOn())
            return;
    }
    // A close that arrived while bytes were still unread was skipped by originClosed, so it is
    // handled here once the buffer is empty.
    if (origin_->state() == QAbstractSocket::UnconnectedState)
        originClosed();
}

bool OriginExchange::passOn() {
    // Until the head has been answered, readHead runs. When it is still waiting, the exchange
    // keeps reading. When it has answered an error, complete_ is set and reading stops. Once
    // answered, leftover bytes in inbound_ fall through to the body.
    if (!answered_ && (!readHead() || !answered_))
        return !complete_;
    if (tunnelled_) {
        stream_->write(std::exchange(inbound_, {}));
        return true;
    }
    QByteArray body;
    // A body that breaks its framing resets the stream instead of passing on a malformed answer.
    if (!framing_->feed(inbound_, body)) {
        complete_ = true;
        stream_->reset();
        return false;
    }
    stream_->write(body);
    if (!framing_->isDone())
        return true;
    complete_ = true;
    stream_->finish();
    // With one connection per request, the origin is closed as soon as the body is complete.
    origin_->abort();
    return false;
}

bool OriginExchange::readHead() {
    while (!answered_) {
        // end points just past the blank line, so end - 4 leaves the head without its closing
        // CRLFCRLF.
        const qsizetype end = headEnd(inbound_);
        if (end < 0) {
            // With no blank line yet, the exchange waits for more, unless the buffered head
            // already exceeds maxHeadBytes.
            if (inbound_.size() <= maxHeadBytes)
                return true;
            answer(502, "The origin sent a response head that is too large.\n");
            return false;
        }
        const std::optional<HttpResponseHead> head =
            HttpResponseHead::parse(inbound_.left(end - 4));
        inbound_.remove(0, end);
        const std::optional<BodyFraming> framing =
            head ? responseBodyFraming(head->status, head->headers, headRequest_) : std::nullopt;
        if (!framing) {
            answer(502, "The origin sent a response that is not HTTP.\n");
            return false;
        }
        // A 101 to an upgrade request becomes 200 on the stream. content-length is dropped, and
        // the stream stays open for raw bytes.
        if (head->status == 101 && upgrade_) {
            answered_ = true;
            tunnelled_ = true;
            session_.respond(stream_, responseFields(200, head->headers, false), true);
            return true;
        }
        // Interim answers (100 Continue) are the origin's business with this hop only.
        if (head->status < 200)
            continue;
        answered_ = true;
        framing_ = framing;
        // content-length is kept for length-framed bodies and for answers without a body, such as
        // the answer to a HEAD.
        const bool hasBody = framing->kind() != BodyFraming::Kind::none;
        session_.respond(stream_,
                         responseFields(head->status, head->headers,
                                        framing->kind() == BodyFraming::Kind::length || !hasBody),
                         hasBody);
    }
    return true;
}

void OriginExchange::originClosed() {
    // Nothing is done once the stream is gone or the answer is complete, when the connection never
    // came up (originFailed covers that), or while unread bytes remain, which readOrigin handles
    // later.
    if (done_ || complete_ || !connected_ || origin_->bytesAvailable() > 0 || !stream_)
        return;
    if (!answered_) {
        answer(502, "The origin closed the connection without an answer.\n");
        return;
    }
    if (tunnelled_) {
        stream_->finish();
        return;
    }
    // A body that runs until the close finishes cleanly. A body cut short of its length or chunks
    // resets the stream.
    framing_->endOfInput();
    if (framing_->isDone())
        stream_->finish();
    else
        stream_->reset();
}

// Called when the stream closes. Only an unclean close aborts the origin; then the object deletes
// itself.
void OriginExchange::finish(bool clean) {
    done_ = true;
    if (!clean)
        origin_->abort();
    deleteLater();
}
