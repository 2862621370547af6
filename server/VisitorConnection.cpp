#include "server/VisitorConnection.h"

#include "tunnel-protocol/H2Headers.h"
#include "tunnel-protocol/TunnelWire.h"

#include <QHostAddress>
#include <algorithm>

namespace {

// Visitor bytes are read in pieces of this size, and no more while a stream is full.
constexpr qint64 readChunk = qint64{64} * 1024;
// A head is read through a piece of this size on the stack: an idle connection keeps no buffer
// sized for the largest head.
constexpr qint64 headChunk = qint64{16} * 1024;

bool connectionHas(const HttpRequestHead& head, const QByteArray& token) {
    const QByteArray value = head.header("connection").value_or(QByteArray());
    for (const QByteArray& t : value.split(',')) {
        if (t.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

VisitorConnection::VisitorConnection(SocketChannel* channel, QObject* parent)
    : QObject(parent), channel_(channel), address_(addressOf(*channel)) {
    channel_->setParent(this);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (buffer_.isEmpty())
            close();
        else
            answer(408, "The request head took too long.\n");
    });
    connect(channel_, &SocketChannel::established, this, &VisitorConnection::onEstablished);
    connect(channel_, &SocketChannel::readable, this, &VisitorConnection::onReadable);
    connect(channel_, &SocketChannel::drained, this, &VisitorConnection::acknowledge);
    connect(channel_, &SocketChannel::ended, this, [this] {
        if (record_.status != 0)
            report();
        if (stream_) {
            if (state_ == State::tunnelled)
                stream_->finish();
            else if (!responseDone_)
                stream_->reset();
        }
        deleteLater();
    });
    deadline_.start(headTimeoutMs);
}

QString VisitorConnection::addressOf(const SocketChannel& channel) {
    const QHostAddress peer = channel.peerAddress();
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : peer.toString();
}

void VisitorConnection::onEstablished() {
    if (channel_->negotiatedProtocol() != "h2")
        return;
    state_ = State::streams;
    deadline_.stop();
    streams_ = new VisitorStreams(channel_, this);
    connect(streams_, &VisitorStreams::requestReady, this, &VisitorConnection::streamReady);
}

void VisitorConnection::onReadable() {
    switch (state_) {
    case State::head:
        readHead();
        return;
    case State::forwarding:
    case State::tunnelled:
        readBody();
        return;
    case State::streams:
        // The HTTP/2 session reads the channel itself.
        return;
    case State::deciding:
    case State::closing:
        // Whatever comes next waits in the socket until the current request is settled.
        channel_->setReading(false);
        return;
    }
}

void VisitorConnection::readInto(qsizetype limit) {
    char chunk[headChunk];
    while (buffer_.size() < limit) {
        const qint64 got =
            channel_->read(chunk, std::min<qint64>(headChunk, limit - buffer_.size()));
        if (got == 0)
            return;
        buffer_.append(chunk, got);
    }
}

void VisitorConnection::readHead() {
    const bool wasIdle = buffer_.isEmpty();
    readInto(maxHeadBytes + 1);
    if (wasIdle && !buffer_.isEmpty())
        deadline_.start(headTimeoutMs);
    const qsizetype end = headEnd(buffer_);
    if (end == headIncomplete) {
        if (buffer_.size() > maxHeadBytes)
            answer(431, "The request head is too large.\n");
        return;
    }
    QByteArray why = "line without its CR";
    std::optional<HttpRequestHead> head =
        end == headMalformed ? std::nullopt : HttpRequestHead::parse(buffer_.first(end - 4), why);
    const std::optional<BodyFraming> framing = head ? requestBodyFraming(*head, why) : std::nullopt;
    if (head && framing && !head->target.startsWith('/') &&
        !(head->method == "OPTIONS" && head->target == "*")) {
        why = "the target is not a path";
        head.reset();
    }
    if (!head || !framing) {
        refuse(why);
        return;
    }
    buffer_.remove(0, end);
    deadline_.stop();
    framing_ = *framing;
    upgradeToken_ = head->header("upgrade").value_or(QByteArray()).trimmed().toLower();
    upgrade_ = !upgradeToken_.isEmpty() && connectionHas(*head, "upgrade");
    headRequest_ = head->method == "HEAD";
    record_ = ExchangeRecord{.method = head->method, .host = host};
    started_.start();
    reported_ = false;
    // The edge says "go on" itself once the request has somewhere to go; the hops behind it
    // get the body without being asked.
    expectsContinue_ =
        head->header("expect").value_or("").compare("100-continue", Qt::CaseInsensitive) == 0;
    head->removeHeaders("expect");
    keepAlive_ = head->version == "HTTP/1.1" && !connectionHas(*head, "close") && !upgrade_;
    responseStarted_ = responseChunked_ = responseDone_ = false;
    owed_ = 0;
    state_ = State::deciding;
    channel_->setReading(false);
    Q_EMIT requestReady(*head);
}

void VisitorConnection::readBody() {
    bool partialLine = false;
    // The stream is looked at afresh on every pass: passing bytes on may end it.
    for (H2Stream* stream = stream_; stream != nullptr; stream = stream_) {
        // A full stream, or a body that is all there, leaves the rest in the socket until the
        // stream's `drained` or the next request.
        if (stream->queuedBytes() >= H2Stream::highWater ||
            (state_ == State::forwarding && framing_.isDone()))
            break;
        // Bytes the last pass left are the start of a chunk's line that has not ended yet: more
        // must come before they can be read.
        if (buffer_.isEmpty() || partialLine) {
            const qsizetype kept = buffer_.size();
            buffer_.resize(kept + readChunk);
            buffer_.resize(kept + channel_->read(buffer_.data() + kept, readChunk));
            if (buffer_.size() == kept) {
                if (buffer_.isEmpty())
                    buffer_ = QByteArray();
                channel_->setReading(true);
                return;
            }
        }
        if (state_ == State::tunnelled) {
            record_.bytesIn += buffer_.size();
            stream->write(std::exchange(buffer_, {}));
            continue;
        }
        QByteArray body;
        if (!framing_.feed(buffer_, body)) {
            stream->reset();
            if (responseStarted_)
                close();
            else
                refuse("malformed chunked body");
            return;
        }
        record_.bytesIn += body.size();
        stream->write(body);
        if (framing_.isDone())
            stream->finish();
        partialLine = !framing_.isDone() && !buffer_.isEmpty();
    }
    channel_->setReading(false);
}

void VisitorConnection::answer(int status, const QByteArray& body,
                               const QList<HttpHeader>& headers) {
    if (state_ == State::closing)
        return;
    if (reported_) {
        record_ = ExchangeRecord{.method = {}, .host = host};
        started_.start();
        reported_ = false;
    }
    record_.status = status;
    record_.bytesOut = body.size();
    record_.throughTunnel = false;
    channel_->write(httpResponse(status, body, headers));
    report();
    close();
}

void VisitorConnection::report() {
    if (reported_)
        return;
    reported_ = true;
    record_.durationMs = started_.elapsed();
    Q_EMIT exchangeFinished(record_);
}

void VisitorConnection::refuse(const QByteArray& why) {
    answer(400, "This is not a request the edge can pass on: " + why + ".\n");
}

void VisitorConnection::forward(H2Stream* stream) {
    stream_ = stream;
    state_ = State::forwarding;
    if (expectsContinue_ && !framing_.isDone())
        channel_->write("HTTP/1.1 100 Continue\r\n\r\n");
    connect(stream, &H2Stream::headersReceived, this, &VisitorConnection::onResponseHead);
    connect(stream, &H2Stream::dataReceived, this, &VisitorConnection::onResponseData);
    connect(stream, &H2Stream::remoteEnded, this, &VisitorConnection::onResponseEnd);
    connect(stream, &H2Stream::closed, this, &VisitorConnection::onStreamClosed);
    connect(stream, &H2Stream::drained, this, &VisitorConnection::readBody);
    // An upgrade's stream stays open for the upgraded bytes.
    if (!upgrade_ && framing_.isDone())
        stream->finish();
    readBody();
}

void VisitorConnection::onResponseHead(const QList<HttpHeader>& fields) {
    const int status = findHeader(fields, ":status").value_or("502").toInt();
    QList<HttpHeader> lines;
    for (const HttpHeader& h : fields) {
        if (!h.name.startsWith(':'))
            lines.append(h);
    }
    responseStarted_ = true;
    QByteArray head;
    // Only the origin's own 101 switches protocols: any other answer to an upgrade, a 200
    // included, is an ordinary answer after which the connection closes.
    const bool switched =
        upgrade_ && status == 200 &&
        findHeader(fields, TunnelWire::originStatusField) == TunnelWire::switchedStatus;
    lines.removeIf([](const HttpHeader& h) { return h.name == TunnelWire::originStatusField; });
    record_.status = switched ? 101 : status;
    record_.throughTunnel = true;
    if (switched) {
        state_ = State::tunnelled;
        head =
            "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: " + upgradeToken_ +
            "\r\n" + H2Headers::toHttp1Lines(lines) + "\r\n";
        channel_->write(head);
        readBody();
        return;
    }
    const bool bodyless = headRequest_ || status < 200 || status == 204 || status == 304;
    if (!bodyless && !findHeader(lines, "content-length")) {
        // An answer of unknown length: chunked keeps the connection; HTTP/1.0 ends with it.
        responseChunked_ = keepAlive_;
        keepAlive_ = keepAlive_ && responseChunked_;
        if (responseChunked_)
            lines.append(HttpHeader{"transfer-encoding", "chunked"});
    }
    if (!keepAlive_)
        lines.append(HttpHeader{"connection", "close"});
    head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n" +
           H2Headers::toHttp1Lines(lines) + "\r\n";
    // The head waits for the rest of this turn: the body's first bytes usually came in the same
    // read from the tunnel, and then head and body leave in one TLS record and one write.
    unsent_ = head;
    QMetaObject::invokeMethod(this, &VisitorConnection::sendUnsent, Qt::QueuedConnection);
}

void VisitorConnection::sendUnsent() {
    if (!unsent_.isEmpty())
        channel_->write(std::exchange(unsent_, {}));
}

void VisitorConnection::onResponseData(QByteArrayView bytes) {
    owed_ += bytes.size();
    record_.bytesOut += bytes.size();
    if (responseChunked_)
        unsent_ += BodyFraming::chunk(bytes);
    else if (!unsent_.isEmpty())
        unsent_ += bytes;
    else
        channel_->write(bytes);
    sendUnsent();
    acknowledge();
}

void VisitorConnection::acknowledge() {
    if (stream_ && owed_ > 0 && channel_->backlog() < visitorBacklog) {
        stream_->consume(owed_);
        owed_ = 0;
    }
}

void VisitorConnection::onResponseEnd() {
    responseDone_ = true;
    report();
    if (state_ == State::tunnelled) {
        close();
        return;
    }
    if (responseChunked_)
        unsent_ += BodyFraming::lastChunk();
    sendUnsent();
    exchangeDone();
}

void VisitorConnection::onStreamClosed() {
    if (responseDone_ || state_ == State::closing)
        return;
    if (!responseStarted_) {
        answer(530, "The tunnel of this link is not connected.\n");
        return;
    }
    // An answer broken off halfway must not look whole to the visitor.
    report();
    state_ = State::closing;
    channel_->abort(QStringLiteral("the answer broke off"));
}

void VisitorConnection::exchangeDone() {
    // A refused upgrade kept its stream open for bytes that will never come, and a request whose
    // answer came before the whole body is abandoned: either way the tunnel's stream must not
    // stay open, holding a place among the tunnel's streams for good.
    if (stream_ && upgrade_)
        stream_->finish();
    else if (stream_ && !framing_.isDone())
        stream_->reset();
    // A body the origin did not wait for leaves the connection out of step: end it.
    if (!keepAlive_ || !framing_.isDone()) {
        close();
        return;
    }
    if (stream_)
        stream_->disconnect(this);
    stream_ = nullptr;
    state_ = State::head;
    // An idle connection keeps no buffer.
    if (buffer_.isEmpty())
        buffer_ = QByteArray();
    deadline_.start(buffer_.isEmpty() ? idleTimeoutMs : headTimeoutMs);
    channel_->setReading(true);
    QMetaObject::invokeMethod(this, &VisitorConnection::onReadable, Qt::QueuedConnection);
}

void VisitorConnection::evict() {
    state_ = State::closing;
    deadline_.stop();
    channel_->abort(QStringLiteral("evicted"));
}

void VisitorConnection::close() {
    state_ = State::closing;
    deadline_.stop();
    channel_->finish();
}
