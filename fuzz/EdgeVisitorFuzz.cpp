// libFuzzer target for the edge's visitor connection: HTTP/1.1 (`VisitorConnection`) or HTTP/2
// (`VisitorStreams` with a `StreamRelay` per stream, set up on a plain socket as the edge does
// after ALPN chose h2). The input is a script of what the visitor does on its end of a socket
// pair: send arbitrary bytes, read, half-close or reset; or the tunnel drops, or the edge evicts
// the connection. A small edge answers requests whose path starts with /edge itself and carries
// the others over a real HTTP/2 tunnel session to a fake app, which answers by path (echo, fixed
// length, no body, large, reset, WebSocket). After the script the visitor reads, half-closes
// and reads to the end. Checked: an edge answer, a refusal included, is the last thing the
// visitor gets; a refusal is a 400, 408 or 431, and the whole output when no head was read; once
// the visitor is gone, so are the connection, every relay and every tunnel stream but those the
// app answered before their request ended.
#include "FuzzInput.h"
#include "LoopPeer.h"
#include "Peer.h"
#include "server/StreamRelay.h"
#include "server/VisitorConnection.h"
#include "server/VisitorStreams.h"
#include "tunnel-protocol/H2Headers.h"
#include "tunnel-protocol/TunnelWire.h"

#include <QPointer>
#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

constexpr int maxSteps = 48;
// Larger than the socket buffers and a stream's high-water mark together.
constexpr qsizetype largeBody = qsizetype{300} * 1024;
// Read rounds at the end without a byte before the visitor stops waiting for the edge's end.
constexpr int finalReadRounds = 4;

enum class Op : uint8_t { send, read, shutdown, reset, dropTunnel, evict, count };

bool isRefusal(int status) {
    return status == 400 || status == 408 || status == 431;
}

// Acknowledges a stream's received bytes once its own queue has room, as the relays do.
void echoInto(H2Stream* stream, bool echo) {
    auto owed = std::make_shared<qint64>(0);
    const auto release = [stream, owed] {
        if (stream->queuedBytes() < H2Stream::highWater)
            stream->consume(std::exchange(*owed, 0));
    };
    QObject::connect(stream, &H2Stream::dataReceived, stream,
                     [stream, owed, echo, release](QByteArrayView bytes) {
                         *owed += bytes.size();
                         if (echo)
                             stream->write(bytes.toByteArray());
                         release();
                     });
    QObject::connect(stream, &H2Stream::drained, stream, release);
}

// The app behind the tunnel client, answering each stream by its path, and both ends of the
// link's tunnel: the edge's client session and the tunnel client's server one.
class Tunnel {
public:
    explicit Tunnel(QObject* root) : pair_(looppeer::socketPair()) {
        originChannel = SocketChannel::accepted(pair_.peer.release(), {}, root);
        edge = new H2Session(SocketChannel::accepted(pair_.channelEnd, {}, root),
                             H2Session::Role::client, {}, root);
        origin_ = new H2Session(originChannel, H2Session::Role::server, {}, root);
        QObject::connect(
            origin_, &H2Session::requestReceived, origin_,
            [this](H2Stream* stream, const QList<HttpHeader>& fields) { answer(stream, fields); });
    }

    QPointer<SocketChannel> originChannel;
    QPointer<H2Session> edge;

private:
    void answer(H2Stream* stream, const QList<HttpHeader>& fields) {
        const QByteArray path = findHeader(fields, ":path").value_or("");
        const bool connect = findHeader(fields, ":method") == "CONNECT";
        if (path.startsWith("/reset")) {
            stream->reset();
            return;
        }
        if (path.startsWith("/204")) {
            answerAtOnce(stream, {{":status", "204"}}, {});
            return;
        }
        if (path.startsWith("/big")) {
            answerAtOnce(stream,
                         {{":status", "200"}, {"content-length", QByteArray::number(largeBody)}},
                         QByteArray(largeBody, 'b'));
            return;
        }
        // A refused upgrade is an ordinary answer.
        if (path.startsWith("/fixed") || (connect && path.startsWith("/refused"))) {
            answerAtOnce(stream, {{":status", "200"}, {"content-length", "5"}}, "hello");
            return;
        }
        // The rest echo the request's body and end with it; an upgrade is switched.
        QList<HttpHeader> head{{":status", "200"}};
        if (connect)
            head.append(HttpHeader{TunnelWire::originStatusField, TunnelWire::switchedStatus});
        echoInto(stream, true);
        QObject::connect(stream, &H2Stream::remoteEnded, stream, [stream] { stream->finish(); });
        origin_->respond(stream, head, true);
    }

    // Answers in full without waiting for the request's body, which is acknowledged and dropped.
    void answerAtOnce(H2Stream* stream, const QList<HttpHeader>& head, const QByteArray& body) {
        echoInto(stream, false);
        origin_->respond(stream, head, !body.isEmpty());
        stream->write(body);
        stream->finish();
    }

    looppeer::SocketPair pair_;
    QPointer<H2Session> origin_;
};

QList<HttpHeader> tunnelRequest(const QByteArray& method, const QByteArray& path,
                                const QByteArray& protocol, const QList<HttpHeader>& headers) {
    QList<HttpHeader> fields{
        {":method", method}, {":scheme", "https"}, {":authority", "app.test"}, {":path", path}};
    if (!protocol.isEmpty())
        fields.append({":protocol", protocol});
    fields += H2Headers::fromHttp1(headers);
    return fields;
}

// The edge's side of an HTTP/1.1 visitor, and what it saw.
class Http1Edge {
public:
    Http1Edge(QObject* root, Tunnel& tunnel, int channelEnd)
        : tunnel_(tunnel), channel_(SocketChannel::accepted(channelEnd, {}, root)),
          visitor_(new VisitorConnection(channel_, root)) {
        QObject::connect(visitor_, &VisitorConnection::requestReady, visitor_,
                         [this](const HttpRequestHead& head) { serve(head); });
        QObject::connect(visitor_, &VisitorConnection::exchangeFinished, visitor_,
                         [this](const ExchangeRecord& record) {
                             if (record.throughTunnel)
                                 return;
                             // The edge here answers 404 and 530; the rest are refusals.
                             require(isRefusal(record.status) || record.status == 404 ||
                                     record.status == 530);
                             // An answer on an ended connection reaches no one.
                             if (channel_->state() == SocketChannel::State::open)
                                 lastAnswer_ = record;
                         });
    }

    bool isGone() const { return visitor_.isNull(); }

    // As the edge makes room for another visitor: what was on its way may be lost.
    void evict() {
        if (visitor_)
            visitor_->evict();
        evicted_ = true;
    }

    // What the visitor received, read to its end.
    void check(const QByteArray& output) const {
        if (evicted_)
            return;
        if (lastAnswer_.status == 0) {
            require(heads_ > 0 || output.isEmpty());
            return;
        }
        const qsizetype headEnd = output.size() - lastAnswer_.bytesOut;
        require(headEnd >= 4 && output.first(headEnd).endsWith("\r\n\r\n"));
        const qsizetype start = output.first(headEnd).lastIndexOf("HTTP/1.1 ");
        require(start >= 0);
        const QByteArray head = output.sliced(start, headEnd - start);
        require(head.startsWith("HTTP/1.1 " + QByteArray::number(lastAnswer_.status) + ' '));
        require(head.contains("\r\nContent-Length: " + QByteArray::number(lastAnswer_.bytesOut) +
                              "\r\n"));
        // Without a head read, the only answer is a refusal.
        if (heads_ == 0)
            require(isRefusal(lastAnswer_.status) && start == 0);
    }

private:
    void serve(const HttpRequestHead& head) {
        // Nothing is read after an answer from the edge: it closes the connection.
        require(lastAnswer_.status == 0);
        require(head.target.startsWith('/') || (head.method == "OPTIONS" && head.target == "*"));
        ++heads_;
        if (head.target.startsWith("/edge")) {
            visitor_->answer(404, "unknown link\n");
            return;
        }
        const bool upgrade = visitor_->requestIsUpgrade();
        const QByteArray protocol =
            upgrade ? head.header("upgrade").value_or("").trimmed().toLower() : QByteArray();
        H2Stream* stream =
            tunnel_.edge ? tunnel_.edge->request(tunnelRequest(upgrade ? "CONNECT" : head.method,
                                                               head.target, protocol, head.headers),
                                                 upgrade || visitor_->requestHasBody())
                         : nullptr;
        if (stream == nullptr) {
            visitor_->answer(530, "The tunnel of this link is not connected.\n");
            return;
        }
        visitor_->forward(stream);
    }

    Tunnel& tunnel_;
    SocketChannel* channel_;
    QPointer<VisitorConnection> visitor_;
    ExchangeRecord lastAnswer_;
    int heads_ = 0;
    bool evicted_ = false;
};

// The edge's side of an HTTP/2 visitor.
class Http2Edge {
public:
    Http2Edge(QObject* root, Tunnel& tunnel, int channelEnd)
        : root_(root), tunnel_(tunnel),
          streams_(new VisitorStreams(SocketChannel::accepted(channelEnd, {}, root), root)) {
        QObject::connect(streams_, &VisitorStreams::requestReady, streams_,
                         [this](H2Stream* stream, const QList<HttpHeader>& fields, bool endStream) {
                             serve(stream, fields, endStream);
                         });
    }

    bool isGone() const { return !streams_->session().isAlive() && relays_ == 0; }

private:
    void serve(H2Stream* stream, const QList<HttpHeader>& fields, bool endStream) {
        const QByteArray method = findHeader(fields, ":method").value_or("");
        const QByteArray path = findHeader(fields, ":path").value_or("");
        const QByteArray protocol = findHeader(fields, ":protocol").value_or("").toLower();
        const bool upgrade = method == "CONNECT" && !protocol.isEmpty();
        if (!upgrade && !path.startsWith('/') && !(method == "OPTIONS" && path == "*")) {
            streams_->answer(stream, 400, "the target is not a path\n");
            return;
        }
        if (path.startsWith("/edge")) {
            streams_->answer(stream, 404, "unknown link\n");
            return;
        }
        QList<HttpHeader> regular;
        for (const HttpHeader& h : fields) {
            if (!h.name.startsWith(':'))
                regular.append(h);
        }
        H2Stream* tunnelStream =
            tunnel_.edge ? tunnel_.edge->request(tunnelRequest(method, path, protocol, regular),
                                                 upgrade || !endStream)
                         : nullptr;
        if (tunnelStream == nullptr) {
            streams_->answer(stream, 530, "The tunnel of this link is not connected.\n");
            return;
        }
        auto* relay = new StreamRelay(
            streams_->session(), stream, tunnelStream, upgrade,
            ExchangeRecord{method, QStringLiteral("app.test"), 0, 0, 0, 0, false}, root_);
        ++relays_;
        QObject::connect(relay, &QObject::destroyed, streams_, [this] { --relays_; });
    }

    QObject* root_;
    Tunnel& tunnel_;
    VisitorStreams* streams_;
    int relays_ = 0;
};

// Reads until the edge ends the connection or has nothing more to send.
peer::Read readAll(const Descriptor& socket, QByteArray& output) {
    for (int idle = 0; idle < finalReadRounds;) {
        looppeer::pumpUntilQuiet();
        const qsizetype before = output.size();
        if (peer::read(socket, qsizetype{1} << 30, &output) == peer::Read::ended)
            return peer::Read::ended;
        idle = output.size() == before ? idle + 1 : 0;
    }
    return peer::Read::open;
}

void run(FuzzInput& input) {
    const uint8_t flags = input.byte();
    const bool http2 = (flags & 1) != 0;
    looppeer::SocketPair visitor = looppeer::socketPair();
    if (http2 && (flags & 2) != 0)
        peer::send(visitor.peer, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    // The edges go last: the objects under test report to them until they are deleted.
    std::unique_ptr<Http1Edge> http1;
    std::unique_ptr<Http2Edge> h2;
    const auto root = std::make_unique<QObject>();
    Tunnel tunnel(root.get());
    if (http2)
        h2 = std::make_unique<Http2Edge>(root.get(), tunnel, visitor.channelEnd);
    else
        http1 = std::make_unique<Http1Edge>(root.get(), tunnel, visitor.channelEnd);
    looppeer::pumpUntilQuiet();

    QByteArray output;
    bool tunnelDropped = false;
    for (int step = 0; step < maxSteps && !input.atEnd() && visitor.peer.isOpen(); ++step) {
        switch (static_cast<Op>(input.byte() % static_cast<uint8_t>(Op::count))) {
        case Op::send:
            looppeer::sendAll(visitor.peer, input.piece());
            break;
        case Op::read:
            peer::read(visitor.peer, qsizetype{1} << 30, &output);
            break;
        case Op::shutdown:
            peer::shutdownSending(visitor.peer);
            break;
        case Op::reset:
            peer::reset(visitor.peer);
            break;
        case Op::dropTunnel:
            if (tunnel.originChannel)
                tunnel.originChannel->abort(QStringLiteral("dropped"));
            tunnelDropped = true;
            break;
        case Op::evict:
            if (http1)
                http1->evict();
            break;
        case Op::count:
            break;
        }
        looppeer::pumpUntilQuiet();
    }

    // The visitor reads what the edge has to say, then sends no more and reads to the end.
    if (visitor.peer.isOpen()) {
        if (readAll(visitor.peer, output) == peer::Read::open) {
            peer::shutdownSending(visitor.peer);
            readAll(visitor.peer, output);
        }
        if (http1)
            http1->check(output);
        visitor.peer.reset();
    }
    looppeer::pumpUntilQuiet();
    require(http1 ? http1->isGone() : h2->isGone());
    // No tunnel stream outlives the visitor it was opened for.
    if (!tunnelDropped)
        require(tunnel.edge && tunnel.edge->isAlive() && tunnel.edge->openStreams() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    looppeer::ensureApplication();
    FuzzInput input(data, size);
    run(input);
    return 0;
}
