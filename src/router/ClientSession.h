#pragma once

#include "eventloop/Descriptor.h"
#include "net/SocketTls.h"
#include "router/AppAddress.h"
#include "router/BodyEnd.h"
#include "router/PendingHeads.h"
#include "router/Poller.h"
#include "router/RequestCapture.h"
#include "router/ResponseHead.h"
#include "router/RouteRule.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

class RouterCore;

// One accepted connection from its first byte to its end: reads a request head and routes it,
// then either sends the router's own answer or connects to the app on localhost, sends it the
// rewritten head and moves bytes both ways. The app gets one request per connection. When both
// the request and the answer have an end the client can tell, the client's connection goes back
// to reading the next head once the answer is out; otherwise the answer says "Connection: close"
// and the connection ends with it, as does an upgraded one when either side ends.
//
// Each direction holds at most one chunk of at most `bytesPerRead` bytes in flight: nothing more
// is read from a side until what was read from it has been written, so memory per request
// stays bounded whatever the size of the bodies.
class ClientSession : public PollClient, public PendingHead {
public:
    static constexpr qsizetype bytesPerRead = 65536;

    ClientSession(Descriptor client, RouterCore& core, Poller& poller);
    // Registers the connection and reads whatever it has sent already. Call once adopted.
    void start();
    void onEvents(int fd, quint32 events) override;
    qsizetype headBytes() const override { return buffer_.size(); }
    void headTimedOut() override { cancel(); }

private:
    enum class Phase { readingHead, replying, lingering, sendingHead, relaying, done };

    // One socket, with what is known of its readiness. Edge-triggered events only say that
    // something changed, so a side is read or written until the kernel says it would block.
    struct End {
        Descriptor socket;
        bool readable = true;
        bool writable = true;
        bool peerClosed = false;
        // The peer had closed and a short read took the rest: the next read could only say so.
        bool drained = false;
        // The app serves HTTPS: every byte goes through this session, which may hold read bytes
        // the socket no longer shows, and may need to write to read or to read to write.
        TlsSession tls;
        bool handshaken = false;
    };

    // Bytes moving from one end to the other. A chunk is read into the router's shared read
    // buffer and sent from there at once; only what the destination does not take right away is
    // kept here until it has gone out.
    struct Flow {
        End* source = nullptr;
        End* destination = nullptr;
        QByteArray chunk;
        qsizetype sent = 0;
        bool inFlight = false;
        // Where this direction's message ends; nothing past it is read while it is relayed.
        BodyEnd body = BodyEnd::untilClose();
        // The app's response head is collected here until it can be rewritten.
        bool rewritesHead = false;
        QByteArray head;
        bool endAfterSend = false;
    };

    enum class Read { data, wouldBlock, ended };
    enum class Send { done, wouldBlock, failed };

    void advance();
    void readHead();
    // Takes the decision on the head read so far, searching for its end from `searchFrom`. True
    // while the head is still being read; otherwise the session may be gone already.
    bool decideHead(qsizetype searchFrom);
    // The answer is out and the request was whole: the connection waits for its next request.
    void nextRequest();
    // Relays the part of `bytes` that belongs to `flow`'s message and keeps what follows it.
    qsizetype takeBody(Flow& flow, const char* bytes, qsizetype size);
    // What happens once `flow` has sent all it read; false when the session moved on.
    bool afterSend(Flow& flow);
    void closeApp();
    // Both directions ready for a request: the next head, then the app's answer to it.
    void resetFlows();
    void startProxy(AppTarget app, QByteArray firstChunk);
    void connectApp();
    // Moves the TLS handshake with the app on; true once it is done.
    bool shakeHands();
    void sendHead();
    void relay(Flow& flow);
    void answer(int status, const QString& body);
    void answerWith(QByteArray bytes);
    void sendAnswer();
    // Reads and drops what the client still sends after the router's own answer, until it closes.
    void discardRest();
    void cancel();

    struct ReadResult {
        Read kind;
        qsizetype size = 0;
    };
    // Reads at most `bytesPerRead` bytes into `into`.
    ReadResult readSome(End& end, char* into);
    ReadResult readTls(End& end, char* into);
    Send sendFrom(End& end, const char* bytes, qsizetype size, qsizetype& sent);
    Send sendTls(End& end, const char* bytes, qsizetype size, qsizetype& sent);
    // Marks `end` as full and asks to hear when it drains.
    Send waitUntilWritable(End& end);
    Send sendFrom(End& end, const QByteArray& bytes, qsizetype& sent) {
        return sendFrom(end, bytes.constData(), bytes.size(), sent);
    }

    RouterCore& core_;
    Poller& poller_;
    Phase phase_ = Phase::readingHead;
    End client_;
    End app_;
    QByteArray buffer_;
    // The head is complete but the request needs more of its body before it is decided.
    bool rescanHead_ = false;
    qsizetype sent_ = 0;
    // What the request being relayed asked of its answer.
    ResponseHead::Request request_;
    // The answer's end is known and the request allowed another request after it.
    bool answerKeepsAlive_ = false;
    // Bytes the client sent after the request being relayed: the start of its next one.
    QByteArray following_;
    quint16 appPort_ = 0;
    bool appHttps_ = false;
    std::vector<AppAddress>::size_type nextAddress_ = 0;
    Flow upstream_;
    Flow downstream_;
    std::unique_ptr<RequestCapture> capture_;
};
