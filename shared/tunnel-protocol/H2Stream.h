#pragma once

#include "net/HttpMessage.h"

#include <QObject>

class H2Session;

// One HTTP/2 stream of an H2Session. What is written goes out as DATA as the peer's flow-control
// window allows; what arrives is reported, and the peer may send more only as the owner
// `consume`s it, so a slow reader on either side holds back the writer instead of filling memory.
// The session deletes the stream soon after `closed`.
class H2Stream : public QObject {
    Q_OBJECT
public:
    // Above this many queued bytes a writer should pause until `drained`.
    static constexpr qsizetype highWater = qsizetype{256} * 1024;

    qint32 id() const { return id_; }
    // Queues body bytes; ignored once the stream is finished or closed.
    void write(const QByteArray& bytes);
    // Ends our side (END_STREAM) after the queued bytes.
    void finish();
    // Abandons the stream (RST_STREAM).
    void reset();
    // The owner has passed on `bytes` received bytes: the peer may send that many more.
    void consume(qsizetype bytes);
    qsizetype queuedBytes() const { return out_.size() - outOffset_; }
    bool isClosed() const { return closed_; }

Q_SIGNALS:
    // The final response head (client side); interim 1xx heads are not reported.
    void headersReceived(const QList<HttpHeader>& headers);
    // The bytes are the session's: valid until the handler returns.
    void dataReceived(QByteArrayView bytes);
    // The peer finished its side (END_STREAM).
    void remoteEnded();
    // The stream is gone: `clean` when both sides finished it, false after a reset or a lost
    // connection.
    void closed(bool clean);
    // The queued bytes fell below `highWater`.
    void drained();

private:
    friend class H2Session;
    H2Stream(H2Session* session, qint32 id) : session_(session), id_(id) {}

    H2Session* session_;
    qint32 id_;
    QByteArray out_;
    qsizetype outOffset_ = 0;
    bool finished_ = false;
    bool deferred_ = false;
    bool closed_ = false;
    bool wasAboveHighWater_ = false;
    // Received bytes the owner has not consumed yet.
    qsizetype unconsumed_ = 0;
};
