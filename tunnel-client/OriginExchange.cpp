#include "tunnel-client/OriginExchange.h"

#include "net/Log.h"
#include "net/SocketChannel.h"
#include "tunnel-protocol/H2Headers.h"
#include "tunnel-protocol/TunnelWire.h"

#include <QHostInfo>

namespace {

// Origin bytes are read in pieces of this size while the stream has room for them.
constexpr qint64 readChunk = qint64{64} * 1024;

QByteArray pseudo(const QList<HttpHeader>& headers, const QByteArray& name) {
    return findHeader(headers, name).value_or(QByteArray());
}

// The answer's fields for the edge. `originStatus` is the origin's own status, which an answer
// to an upgrade carries so that the edge can tell a switch from a refusal; the origin cannot
// set that field itself.
QList<HttpHeader> responseFields(int status, const QList<HttpHeader>& origin, bool keepLength,
                                 std::optional<int> originStatus) {
    QList<HttpHeader> out{{":status", QByteArray::number(status)}};
    for (const HttpHeader& h : H2Headers::fromHttp1(origin)) {
        if ((keepLength || h.name != "content-length") && h.name != TunnelWire::originStatusField)
            out.append(h);
    }
    if (originStatus)
        out.append({TunnelWire::originStatusField, QByteArray::number(*originStatus)});
    return out;
}

} // namespace

OriginExchange::OriginExchange(const TunnelConfig& config, OriginPool& pool, H2Session& session,
                               H2Stream* stream, const QList<HttpHeader>& request, bool endStream,
                               QObject* parent)
    : QObject(parent), config_(config), pool_(pool), session_(session), stream_(stream) {
    const QByteArray method = pseudo(request, ":method");
    const QByteArray protocol = pseudo(request, ":protocol");
    upgrade_ = method == "CONNECT" && !protocol.isEmpty();
    headRequest_ = method == "HEAD";
    QByteArray head = (upgrade_ ? QByteArray("GET") : method) + ' ' + pseudo(request, ":path") +
                      " HTTP/1.1\r\nHost: " + pseudo(request, ":authority") + "\r\n" +
                      H2Headers::toHttp1Lines(request);
    if (upgrade_) {
        head += "Connection: Upgrade\r\nUpgrade: " + protocol + "\r\n";
        requestBody_ = Body::raw;
    } else if (!endStream) {
        const bool sized = findHeader(request, "content-length").has_value();
        requestBody_ = sized ? Body::raw : Body::chunked;
        if (!sized)
            head += "Transfer-Encoding: chunked\r\n";
    }
    pending_ = head + "\r\n";
    requestSent_ = endStream && !upgrade_;

    connect(stream_, &H2Stream::dataReceived, this, [this](QByteArrayView bytes) {
        owed_ += bytes.size();
        // A refused upgrade is over with its answer: no byte may reach the origin raw.
        if (upgrade_ && answered_ && !tunnelled_) {
            acknowledge();
            return;
        }
        if (requestBody_ == Body::chunked)
            toOrigin(BodyFraming::chunk(bytes));
        else
            toOrigin(bytes);
    });
    connect(stream_, &H2Stream::remoteEnded, this, [this] {
        if (requestBody_ == Body::chunked)
            toOrigin(BodyFraming::lastChunk());
        else if (tunnelled_ && origin_ != nullptr)
            origin_->finish();
        requestSent_ = !upgrade_;
    });
    connect(stream_, &H2Stream::closed, this, [this](bool clean) { finish(clean); });
    connect(stream_, &H2Stream::drained, this, &OriginExchange::resumeOrigin);

    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this,
            [this] { originFailed(QStringLiteral("connecting timed out")); });
    // An upgrade keeps its connection for good, so it dials one of its own rather than take one
    // that a later request could use.
    if (!upgrade_) {
        if (SocketChannel* idle = pool_.take(config_.originHost, config_.originPort, this)) {
            reused_ = true;
            holding_ = true;
            held_ = pending_;
            use(idle);
            originConnected();
            return;
        }
    }
    dial();
}

void OriginExchange::use(SocketChannel* channel) {
    origin_ = channel;
    connect(origin_, &SocketChannel::established, this, &OriginExchange::originConnected);
    connect(origin_, &SocketChannel::readable, this, &OriginExchange::readOrigin);
    connect(origin_, &SocketChannel::drained, this, &OriginExchange::acknowledge);
    connect(origin_, &SocketChannel::ended, this, &OriginExchange::onOriginEnded);
}

void OriginExchange::dial() {
    timeout_.start(connectTimeoutMs);
    // Answered from Qt's cache after the first time, and at once for an address.
    QHostInfo::lookupHost(config_.originHost, this, [this](const QHostInfo& host) {
        addresses_ = host.addresses();
        dialNext(host.error() == QHostInfo::NoError ? QStringLiteral("the name has no address")
                                                    : host.errorString());
    });
}

void OriginExchange::dialNext(const QString& why) {
    closeOrigin();
    if (done_ || connected_ || !timeout_.isActive())
        return;
    if (addresses_.isEmpty()) {
        originFailed(why);
        return;
    }
    use(SocketChannel::connectTo(addresses_.takeFirst(), config_.originPort, {}, this));
}

void OriginExchange::onOriginEnded(const QString& why) {
    if (connected_)
        originClosed();
    else
        dialNext(why);
}

void OriginExchange::toOrigin(QByteArrayView bytes) {
    if (holding_) {
        held_ += bytes;
        if (held_.size() > maxHeldBytes) {
            holding_ = false;
            held_.clear();
        }
    }
    if (origin_ != nullptr && connected_)
        origin_->write(bytes);
    else if (!connected_ && !complete_)
        pending_ += bytes;
    acknowledge();
}

void OriginExchange::acknowledge() {
    if (!stream_ || owed_ == 0)
        return;
    // Once the origin is done with the exchange, what the edge still sends is dropped.
    if (!complete_ && (!connected_ || (origin_ != nullptr && origin_->backlog() >= originBacklog)))
        return;
    stream_->consume(std::exchange(owed_, 0));
}

void OriginExchange::originConnected() {
    timeout_.stop();
    connected_ = true;
    origin_->write(std::exchange(pending_, {}));
    acknowledge();
}

void OriginExchange::originFailed(const QString& why) {
    if (done_ || connected_)
        return;
    timeout_.stop();
    logLine("ingress", QStringLiteral("cannot reach the origin http://%1:%2: %3")
                           .arg(config_.originHost)
                           .arg(config_.originPort)
                           .arg(why));
    answer(TunnelWire::originUnreachable, "The origin behind this tunnel cannot be reached.\n");
}

void OriginExchange::answer(int status, const QByteArray& body) {
    if (!stream_ || answered_)
        return;
    answered_ = true;
    complete_ = true;
    closeOrigin();
    session_.respond(stream_,
                     {{":status", QByteArray::number(status)},
                      {"content-type", "text/plain; charset=utf-8"},
                      {"content-length", QByteArray::number(body.size())}},
                     true);
    stream_->write(body);
    stream_->finish();
}

void OriginExchange::readOrigin() {
    const H2Stream* stream = stream_;
    if (origin_ == nullptr || done_ || stream == nullptr)
        return;
    // The edge has not taken what came before: the origin waits, and its socket fills.
    if (stream->queuedBytes() >= H2Stream::highWater) {
        origin_->setReading(false);
        return;
    }
    // One piece per turn, though more may wait: the turn's end sends it down the tunnel, and
    // the edge works on it while the next is read. Reading until the socket was empty sent
    // larger bursts, and a large download was about a fifth slower for it. The socket's
    // readiness is reported again while bytes wait.
    char piece[readChunk];
    const qint64 got = origin_->read(piece, readChunk);
    if (got == 0)
        return;
    inbound_.append(piece, got);
    heard_ = true;
    passOn();
}

void OriginExchange::resumeOrigin() {
    if (origin_ == nullptr)
        return;
    origin_->setReading(true);
    readOrigin();
}

void OriginExchange::passOn() {
    if (!answered_ && (!readHead() || !answered_))
        return;
    if (tunnelled_) {
        stream_->write(std::exchange(inbound_, {}));
        return;
    }
    QByteArray body;
    if (!framing_->feed(inbound_, body)) {
        complete_ = true;
        stream_->reset();
        return;
    }
    stream_->write(body);
    if (!framing_->isDone())
        return;
    complete_ = true;
    stream_->finish();
    release();
}

bool OriginExchange::readHead() {
    while (!answered_) {
        const qsizetype end = headEnd(inbound_);
        if (end == headIncomplete) {
            if (inbound_.size() <= maxHeadBytes)
                return true;
            answer(502, "The origin sent a response head that is too large.\n");
            return false;
        }
        const std::optional<HttpResponseHead> head =
            end == headMalformed ? std::nullopt : HttpResponseHead::parse(inbound_.first(end - 4));
        inbound_.remove(0, end);
        const std::optional<BodyFraming> framing =
            head ? responseBodyFraming(head->status, head->headers, headRequest_) : std::nullopt;
        if (!framing) {
            answer(502, "The origin sent a response that is not HTTP.\n");
            return false;
        }
        if (head->status == 101 && upgrade_) {
            answered_ = true;
            tunnelled_ = true;
            session_.respond(stream_, responseFields(200, head->headers, false, head->status),
                             true);
            return true;
        }
        // Interim answers (100 Continue) are the origin's business with this hop only.
        if (head->status < 200)
            continue;
        answered_ = true;
        framing_ = framing;
        keepAlive_ = !upgrade_ && head->keepsConnection() &&
                     framing->kind() != BodyFraming::Kind::untilClose;
        const bool hasBody = framing->kind() != BodyFraming::Kind::none;
        session_.respond(stream_,
                         responseFields(head->status, head->headers,
                                        framing->kind() == BodyFraming::Kind::length || !hasBody,
                                        upgrade_ ? std::optional(head->status) : std::nullopt),
                         hasBody);
    }
    return true;
}

void OriginExchange::originClosed() {
    if (origin_ == nullptr || done_ || complete_ || !connected_ || !stream_)
        return;
    if (!answered_) {
        // The origin closed an idle connection as the request went out: the request never
        // reached it, so it may go again.
        if (reused_ && holding_ && !heard_) {
            retry();
            return;
        }
        answer(502, "The origin closed the connection without an answer.\n");
        return;
    }
    if (tunnelled_) {
        stream_->finish();
        return;
    }
    framing_->endOfInput();
    if (framing_->isDone())
        stream_->finish();
    else
        stream_->reset();
}

void OriginExchange::retry() {
    closeOrigin();
    reused_ = false;
    holding_ = false;
    connected_ = false;
    pending_ = std::exchange(held_, {});
    dial();
}

void OriginExchange::release() {
    // Whatever the origin sent past its answer was not asked for: the connection is not in step.
    // Bytes the kernel holds past the answer are found when the pool lends the connection.
    const bool reusable = keepAlive_ && requestSent_ && inbound_.isEmpty() &&
                          origin_->backlog() == 0 &&
                          origin_->state() == SocketChannel::State::open && !origin_->isFinishing();
    if (!reusable) {
        closeOrigin();
        return;
    }
    acknowledge();
    SocketChannel* channel = std::exchange(origin_, nullptr);
    channel->disconnect(this);
    pool_.giveBack(config_.originHost, config_.originPort, channel);
}

void OriginExchange::closeOrigin() {
    if (origin_ == nullptr)
        return;
    SocketChannel* channel = std::exchange(origin_, nullptr);
    channel->disconnect(this);
    channel->abort(QStringLiteral("the exchange is over"));
    channel->deleteLater();
}

void OriginExchange::finish(bool clean) {
    done_ = true;
    if (!clean)
        closeOrigin();
    deleteLater();
}
