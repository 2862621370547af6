#pragma once

#include "net/SocketTls.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>

// A connection on a socket of its own: TLS through OpenSSL straight on the descriptor, or plain
// TCP. Received bytes go from the kernel (through the TLS layer) into the reader's buffer; what
// is written goes out at once, and only what the socket cannot take yet is queued. The edge's
// visitor connections and the tunnel carry every byte of every link, and a general socket class
// would move each of them through two more buffers and a memory BIO.
class SocketChannel : public QObject {
    Q_OBJECT
public:
    enum class State { connecting, handshaking, open, ended };

    // Dials `address`:`port`, from `source` when one is given. With `tls` (a client session) the
    // handshake follows the connection; `established` reports the channel ready.
    static SocketChannel* connectTo(const QHostAddress& address, quint16 port, TlsSession tls,
                                    QObject* parent, const QHostAddress& source = {});
    // Takes a connection a listener accepted; with `tls` (a server session) the handshake runs
    // first.
    static SocketChannel* accepted(int descriptor, TlsSession tls, QObject* parent);
    ~SocketChannel() override;

    State state() const { return state_; }
    bool isFinishing() const { return finishing_; }
    // Up to `capacity` received bytes; 0 when nothing more is there now. The owner reads until
    // 0 after each `readable`, or pauses reading: the report repeats while bytes wait.
    qint64 read(char* into, qint64 capacity);
    // Stops or resumes `readable`. After resuming, the owner reads without waiting for a
    // report: the TLS layer may hold bytes the socket no longer shows.
    void setReading(bool on);
    // Sends `bytes`, queueing what the socket does not take now. Ignored unless open.
    void write(QByteArrayView bytes);
    // Bytes written but not yet handed to the kernel.
    qint64 backlog() const { return pending_.size() - pendingOffset_; }
    // Ends our side once the queue is out, then waits for the peer's end, dropping what it
    // still sends, for at most `finishTimeoutMs`. Closing at once with unread bytes would reset
    // the connection, and the peer could lose our last answer with it.
    void finish();
    static constexpr int finishTimeoutMs = 10000;
    // Ends the connection now and reports `ended` with `why`.
    void abort(const QString& why);
    QHostAddress peerAddress() const;
    // The protocol the TLS handshake settled on (ALPN), empty for none or plain TCP.
    QByteArray negotiatedProtocol() const;
    // Whether the connection is open and nothing has arrived on it, the peer's end included. The
    // kernel is asked: the loop may not have reported it yet.
    bool isQuiet() const;

Q_SIGNALS:
    void established();
    void readable();
    // The queue went out completely.
    void drained();
    // The connection is over; reported once, later than the call that found it over.
    void ended(const QString& why);

private:
    SocketChannel(int descriptor, TlsSession tls, State state, QObject* parent);
    void onReadReady();
    void onWriteReady();
    void finishConnecting();
    void handshake();
    // Hands the queue to the kernel as far as it takes it; false when the channel ended.
    bool sendPending();
    // Writes what it can of `bytes`: the count taken, or -1 when the channel ended.
    qint64 send(QByteArrayView bytes);
    void shutDownWrites();
    // Why the last TLS call failed, for the log.
    QString tlsFailure(int code) const;
    void end(const QString& why);

    int descriptor_;
    TlsSession tls_;
    State state_;
    QSocketNotifier reader_;
    QSocketNotifier writer_;
    QByteArray pending_;
    qsizetype pendingOffset_ = 0;
    bool finishing_ = false;
    bool writesShut_ = false;
    // A TLS read that needs the socket writable first (a key update to answer).
    bool readWaitsForWrite_ = false;
    bool reading_ = true;
};
