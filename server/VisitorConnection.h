#pragma once

#include "net/BodyFraming.h"
#include "net/HttpMessage.h"
#include "net/SocketChannel.h"
#include "server/ExchangeRecord.h"
#include "server/VisitorStreams.h"
#include "tunnel-protocol/H2Stream.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

// One visitor's connection to the edge, HTTP/1.1 with keep-alive. It reads each request head
// within the size and time limits, hands it to the edge, and then either sends the edge's own
// answer (and closes) or carries the request over a tunnel stream and the answer back: the body
// both ways as fast as the slower side takes it, an upgrade as raw bytes until either side ends.
// A visitor that chose HTTP/2 in its TLS handshake is served by `VisitorStreams` instead.
class VisitorConnection : public QObject {
    Q_OBJECT
public:
    // The router's limits: a larger head is refused, a head that takes longer is a slow-loris.
    static constexpr qsizetype maxHeadBytes = qsizetype{64} * 1024;
    static constexpr int headTimeoutMs = 10000;
    // How long a kept-alive connection may wait for its next request.
    static constexpr int idleTimeoutMs = 60000;
    // Answer bytes waiting for the visitor before the tunnel stream stops being acknowledged.
    static constexpr qint64 visitorBacklog = qint64{256} * 1024;

    // Takes ownership of `channel`, accepted (with its TLS handshake still to come, on the
    // public face); the head's time limit covers the handshake too.
    VisitorConnection(SocketChannel* channel, QObject* parent);

    // The visitor's address as the edge reports it (IPv4 without its IPv6 mapping).
    const QString& visitorAddress() const { return address_; }
    static QString addressOf(const SocketChannel& channel);
    // Waiting for or reading a request head, or an HTTP/2 connection without an open stream:
    // the first to go when connections run short.
    bool isReadingHead() const {
        return state_ == State::head || (state_ == State::streams && streams_->isIdle());
    }
    // The HTTP/2 side of the connection, once the visitor chose it; null for HTTP/1.1.
    VisitorStreams* streams() const { return streams_; }
    // Closes at once to make room for another visitor; the connection is gone right after.
    void evict();
    // The link this connection belongs to once the edge knows it.
    QString host;

    // Whether the current request has a body to follow.
    bool requestHasBody() const { return framing_.kind() != BodyFraming::Kind::none; }
    bool requestIsUpgrade() const { return upgrade_; }

    // Answers the current request from the edge itself, then closes.
    void answer(int status, const QByteArray& body, const QList<HttpHeader>& headers = {});
    // Carries the current request over `stream` (opened with its head) and its answer back.
    void forward(H2Stream* stream);

Q_SIGNALS:
    // A request head was read; the edge answers or forwards it, now or later.
    void requestReady(const HttpRequestHead& head);
    // A request was answered (or its answer broke off): once per request.
    void exchangeFinished(const ExchangeRecord& record);
    // An HTTP/2 request on `stream`; the edge answers or forwards it, now or later.
    void streamReady(H2Stream* stream, const QList<HttpHeader>& fields, bool endStream);

private:
    enum class State { head, deciding, forwarding, tunnelled, streams, closing };

    void onEstablished();
    void onReadable();
    // Reads what has arrived onto `buffer_`, up to `limit` bytes in all.
    void readInto(qsizetype limit);
    void readHead();
    void readBody();
    // Answers 400 with `why` and closes: nothing of the request is passed on.
    void refuse(const QByteArray& why);
    void onResponseHead(const QList<HttpHeader>& fields);
    void onResponseData(QByteArrayView bytes);
    void onResponseEnd();
    void sendUnsent();
    void onStreamClosed();
    void acknowledge();
    void exchangeDone();
    void close();
    void report();

    SocketChannel* channel_;
    // Worked out once: every request of the connection names it.
    QString address_;
    State state_ = State::head;
    QByteArray buffer_;
    QTimer deadline_;
    QPointer<H2Stream> stream_;
    VisitorStreams* streams_ = nullptr;
    // Answer bytes held back to the end of the turn, to leave with what follows them.
    QByteArray unsent_;
    BodyFraming framing_ = BodyFraming::none();
    QByteArray upgradeToken_;
    bool upgrade_ = false;
    bool headRequest_ = false;
    bool expectsContinue_ = false;
    bool keepAlive_ = false;
    bool responseStarted_ = false;
    bool responseChunked_ = false;
    bool responseDone_ = false;
    qint64 owed_ = 0;
    // The current request's record, reported once.
    ExchangeRecord record_;
    QElapsedTimer started_;
    bool reported_ = true;
};
