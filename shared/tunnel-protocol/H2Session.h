#pragma once

#include "net/HttpMessage.h"
#include "net/SocketChannel.h"
#include "tunnel-protocol/H2Stream.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <sys/types.h>

struct nghttp2_session;

// What one session lets its peer send. The defaults are the tunnel's, where the peer is our
// own program; a visitor's connection is bounded tighter.
struct H2Limits {
    // Stream window: how far one stream's sender may run ahead of its reader. Each hop of the
    // road answers a little late under load; at 1 MiB a single download waited on the window
    // more than on any hop, at 4 MiB it runs 20 % faster, and the connection window still
    // bounds a tunnel.
    qint32 streamWindow = 4 * 1024 * 1024;
    // Connection window, shared by all streams: many slow streams cannot stall a fast one.
    qint32 connectionWindow = 32 * 1024 * 1024;
    // Open streams the server allows at once; more requests wait at the client.
    quint32 maxConcurrentStreams = 1000;
    // The header fields of one request, names and values; a larger request is reset.
    quint32 maxHeaderListBytes = 256 * 1024;
    // Resets the server accepts: a burst, then a steady rate per second. Above it the session is
    // ended, so a peer cannot make us open and drop work at will (the Rapid Reset attack). The
    // tunnel's peer is the edge, which resets a stream whenever a visitor goes away mid-request:
    // every visitor of every link of the install counts there, and a bound meant for one
    // visitor would let a crowd of them (or one that cancels a lot) end the tunnel for all.
    quint64 resetBurst = 1000000;
    quint64 resetsPerSecond = 100000;
};

// HTTP/2 on an open channel through nghttp2: for either end of the tunnel (the edge is the
// client, it sends requests; the tunnel client the server), and for the edge's visitors who
// chose HTTP/2 (the edge is the server). Reading and writing the
// channel is the session's; the owner keeps the channel alive and sees the end in `lost`.
class H2Session : public QObject {
    Q_OBJECT
public:
    enum class Role { client, server };

    // Largest DATA frame either end accepts. Above the protocol's 16 KiB default, a large body
    // takes a quarter of the frames, and each frame is one report to the stream's owner.
    static constexpr quint32 maxFrameSize = 64 * 1024;
    // Bytes handed to the channel before the session waits for it to drain.
    static constexpr qint64 channelBacklog = qint64{512} * 1024;

    // `received`: bytes the owner read past its greeting, the start of HTTP/2 already.
    H2Session(SocketChannel* channel, Role role, QByteArray received = {},
              QObject* parent = nullptr, const H2Limits& limits = H2Limits{});
    ~H2Session() override;

    // Client: opens a stream with the request's header fields (pseudo-headers first). With
    // `hasBody` the body follows through `write`/`finish`. Nothing when the session cannot
    // take another stream.
    H2Stream* request(const QList<HttpHeader>& headers, bool hasBody);
    // Server: answers a stream; with `hasBody` the body follows through `write`/`finish`.
    void respond(H2Stream* stream, const QList<HttpHeader>& headers, bool hasBody);
    void ping();
    // Ends the session with GOAWAY, dropping any open stream: for a connection that has none.
    void goAway();
    // GOAWAY that lets the open streams finish: the peer opens no more, and the session ends
    // by itself once none is left.
    void drain();
    bool isAlive() const { return alive_; }
    qsizetype openStreams() const { return streams_.size(); }

Q_SIGNALS:
    // Server: a new stream's request head. `endStream` when no body follows.
    void requestReceived(H2Stream* stream, const QList<HttpHeader>& headers, bool endStream);
    // The connection ended or broke; every open stream has been closed first.
    void lost(const QString& why);
    // The peer sent GOAWAY: it takes no new stream on this connection.
    void goAwayReceived();

private:
    friend class H2Stream;
    struct Callbacks;

    void onReadable();
    // Hands received bytes to nghttp2; false when the session ended on them.
    bool receive(QByteArrayView bytes);
    void scheduleFlush();
    void flush();
    void fail(const QString& why);
    void streamWritten(H2Stream* stream);
    void resetStream(H2Stream* stream);
    void consumeStream(H2Stream* stream, qsizetype bytes);
    H2Stream* addStream(qint32 id);
    void receiveData(qint32 id, QByteArrayView bytes);
    static ssize_t readQueued(H2Stream* stream, uint8_t* buffer, size_t length, uint32_t* flags);
    void closeStream(qint32 id, bool clean);

    QPointer<SocketChannel> channel_;
    nghttp2_session* session_ = nullptr;
    QHash<qint32, H2Stream*> streams_;
    // Header fields of the HEADERS frames being received, by stream, and their size so far.
    QHash<qint32, QList<HttpHeader>> incoming_;
    QHash<qint32, qsizetype> incomingBytes_;
    H2Limits limits_;
    QSet<qint32> drainedStreams_;
    // Bytes that came before the session, handed over on its first turn.
    QByteArray received_;
    // Where channel reads land on their way to nghttp2, and where a flush gathers frames into
    // one write; both kept, so neither allocates per turn.
    QByteArray readBuffer_;
    QByteArray writeBuffer_;
    bool alive_ = true;
    bool inReceive_ = false;
    bool flushQueued_ = false;
};
