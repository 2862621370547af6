// libFuzzer target for the tunnel's HTTP/2 session, in the server role (as the tunnel client
// runs it) and the client role (as the edge runs it). The input is a script: a peer on the far
// end of a socket pair sends arbitrary bytes, reads or stops reading, half-closes or resets,
// while the owner opens or answers streams, writes, finishes, resets, acknowledges and pings.
// The event loop runs until quiet after every step. Every report is checked against what came
// before it; at the end the peer closes and the session must be lost with no stream left alive.
#include "FuzzInput.h"
#include "LoopPeer.h"
#include "Peer.h"
#include "tunnel-protocol/H2Session.h"

#include <QPointer>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int maxSteps = 64;
// Enough to pass a stream's high-water mark in a few writes.
constexpr qsizetype writeUnit = 4096;

const QList<HttpHeader> getRequest{
    {":method", "GET"}, {":scheme", "https"}, {":authority", "app.test"}, {":path", "/"}};
const QList<HttpHeader> postRequest{
    {":method", "POST"}, {":scheme", "https"}, {":authority", "app.test"}, {":path", "/up"}};
const QList<HttpHeader> okAnswer{{":status", "200"}, {"content-type", "text/plain"}};

enum class Op : uint8_t {
    send,
    peerRead,
    peerShutdown,
    peerReset,
    open,
    write,
    finish,
    reset,
    consume,
    ping,
    goAway,
    count,
};

// How the owner treats what arrives, from the input's first byte.
struct Policy {
    bool server = false;
    // Server: the harness sends the client's preface before the script.
    bool preface = false;
    // The script's first piece is handed over as bytes read past a greeting.
    bool greetingRest = false;
    // Server: every request is answered at once, its body echoed and ended with it.
    bool autoAnswer = false;
    // Received bytes are acknowledged as they come, unless the stream is full.
    bool autoConsume = false;
};

// What the owner knows of one stream, kept until its `closed`.
struct Tracked {
    QPointer<H2Stream> stream;
    qint64 owed = 0;
    bool answered = false;
    bool remoteEnded = false;
};

class Owner {
public:
    Owner(const Policy& policy, H2Session* session) : policy_(policy), session_(session) {
        QObject::connect(session, &H2Session::lost, session, [this] {
            require(!lost_);
            lost_ = true;
            // Every stream was closed before the report.
            require(tracked_.empty());
            require(!session_->isAlive() && session_->openStreams() == 0);
        });
        QObject::connect(session, &H2Session::requestReceived, session, [this](H2Stream* stream) {
            require(policy_.server && !lost_);
            // A request without a body is ended by a `remoteEnded` to follow.
            Tracked& t = track(stream);
            if (policy_.autoAnswer)
                answer(t, true);
        });
    }

    bool isLost() const { return lost_; }
    qsizetype streamsAlive() const { return alive_; }

    void step(Op op, FuzzInput& input) {
        const uint8_t which = input.byte();
        if (op == Op::open) {
            if (policy_.server) {
                if (Tracked* t = pick(which))
                    answer(*t, (which & 0x80) != 0);
            } else if (H2Stream* stream = session_->request(
                           (which & 1) != 0 ? postRequest : getRequest, (which & 1) != 0)) {
                require(!lost_);
                track(stream);
            }
            return;
        }
        if (op == Op::ping) {
            session_->ping();
            return;
        }
        if (op == Op::goAway) {
            session_->goAway();
            return;
        }
        Tracked* t = pick(which);
        if (t == nullptr)
            return;
        H2Stream* stream = t->stream;
        switch (op) {
        case Op::write:
            stream->write(QByteArray(writeUnit * (input.byte() % 80 + 1), 'w'));
            break;
        case Op::finish:
            stream->finish();
            break;
        case Op::reset:
            stream->reset();
            break;
        case Op::consume:
            stream->consume(std::exchange(t->owed, 0));
            break;
        default:
            break;
        }
    }

private:
    Tracked& track(H2Stream* stream) {
        ++alive_;
        QObject::connect(stream, &QObject::destroyed, session_, [this] { --alive_; });
        auto& t = tracked_.emplace_back(std::make_unique<Tracked>());
        t->stream = stream;
        Tracked* const p = t.get();
        QObject::connect(stream, &H2Stream::dataReceived, stream, [this, p](QByteArrayView bytes) {
            require(!p->stream->isClosed() && !p->remoteEnded);
            p->owed += bytes.size();
            // Server answers echo what comes; a full stream takes its acknowledgement later.
            if (policy_.server && policy_.autoAnswer)
                p->stream->write(bytes.toByteArray());
            release(*p);
        });
        QObject::connect(stream, &H2Stream::drained, stream, [this, p] { release(*p); });
        QObject::connect(stream, &H2Stream::headersReceived, stream,
                         [this, p](const QList<HttpHeader>& headers) {
                             require(!policy_.server && !p->stream->isClosed());
                             require(!headers.isEmpty() && headers.first().name == ":status");
                         });
        QObject::connect(stream, &H2Stream::remoteEnded, stream, [this, p] {
            require(!p->stream->isClosed() && !p->remoteEnded);
            p->remoteEnded = true;
            if (policy_.server && policy_.autoAnswer)
                p->stream->finish();
        });
        QObject::connect(stream, &H2Stream::closed, stream, [this, p] {
            require(p->stream->isClosed());
            std::erase_if(tracked_,
                          [p](const std::unique_ptr<Tracked>& e) { return e.get() == p; });
        });
        return *p;
    }

    void answer(Tracked& t, bool hasBody) {
        if (t.answered)
            return;
        t.answered = true;
        session_->respond(t.stream, okAnswer, hasBody);
    }

    void release(Tracked& t) {
        if (policy_.autoConsume && t.stream->queuedBytes() < H2Stream::highWater)
            t.stream->consume(std::exchange(t.owed, 0));
    }

    Tracked* pick(uint8_t which) {
        if (tracked_.empty())
            return nullptr;
        return tracked_[which % tracked_.size()].get();
    }

    Policy policy_;
    H2Session* session_;
    std::vector<std::unique_ptr<Tracked>> tracked_;
    qsizetype alive_ = 0;
    bool lost_ = false;
};

void run(FuzzInput& input) {
    const uint8_t flags = input.byte();
    const Policy policy{.server = (flags & 1) != 0,
                        .preface = (flags & 2) != 0,
                        .greetingRest = (flags & 4) != 0,
                        .autoAnswer = (flags & 8) != 0,
                        .autoConsume = (flags & 16) != 0};
    looppeer::SocketPair pair = looppeer::socketPair();
    QByteArray received;
    if (policy.preface && policy.server)
        received = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    if (policy.greetingRest)
        received += input.piece().toByteArray();
    else
        peer::send(pair.peer, std::exchange(received, {}));
    const auto root = std::make_unique<QObject>();
    SocketChannel* channel = SocketChannel::accepted(pair.channelEnd, {}, root.get());
    auto* session =
        new H2Session(channel, policy.server ? H2Session::Role::server : H2Session::Role::client,
                      received, root.get());
    Owner owner(policy, session);
    looppeer::pumpUntilQuiet();

    for (int step = 0; step < maxSteps && !input.atEnd(); ++step) {
        const auto op = static_cast<Op>(input.byte() % static_cast<uint8_t>(Op::count));
        switch (op) {
        case Op::send:
            looppeer::sendAll(pair.peer, input.piece());
            break;
        case Op::peerRead:
            peer::read(pair.peer, qsizetype{1} << 30);
            break;
        case Op::peerShutdown:
            peer::shutdownSending(pair.peer);
            break;
        case Op::peerReset:
            peer::reset(pair.peer);
            break;
        default:
            owner.step(op, input);
            break;
        }
        looppeer::pumpUntilQuiet();
        require(owner.isLost() == !session->isAlive());
    }

    // The peer goes away: the session must notice, end every stream and delete them all.
    pair.peer.reset();
    looppeer::pumpUntilQuiet();
    require(owner.isLost());
    require(owner.streamsAlive() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    looppeer::ensureApplication();
    FuzzInput input(data, size);
    run(input);
    return 0;
}
