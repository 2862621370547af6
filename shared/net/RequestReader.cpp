/*
 * Reads one request from a QTcpSocket in bounded steps. onReadable appends no more than the
 * current limit, finds the end of the head with headEnd and parses it, then, when a body is
 * wanted, waits for exactly Content-Length bytes. onReadable and the disconnect handler stop at
 * done_, and finish drops the socket connections before reporting. The reader is a child of the
 * socket, so it goes when the socket does.
 */
#include "net/RequestReader.h"

#include "net/BodyFraming.h"

RequestReader::RequestReader(QTcpSocket* socket, bool readBody)
    : QObject(socket), socket_(socket), readBody_(readBody) {
    idle_.setSingleShot(true);
    idle_.setInterval(idleTimeoutMs);
    connect(&idle_, &QTimer::timeout, this, [this] {
        done_ = true;
        socket_->disconnect(this);
        // A peer that sent nothing gets a silent close (0); one that stopped partway gets 408.
        Q_EMIT failed(buffer_.isEmpty() ? 0 : 408);
    });
    connect(socket_, &QTcpSocket::readyRead, this, &RequestReader::onReadable);
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        if (!done_) {
            done_ = true;
            Q_EMIT failed(0);
        }
    });
    idle_.start();
    // Queued, so bytes already waiting are read after the caller has connected to complete and
    // failed; readyRead would not fire again for them.
    QMetaObject::invokeMethod(this, &RequestReader::onReadable, Qt::QueuedConnection);
}

void RequestReader::onReadable() {
    if (done_)
        return;
    idle_.start();
    // Before the head the cap is one byte over maxHeadBytes, so an oversized head shows as
    // exceeding it; after the head the read stops at the body's end and leaves later bytes in the
    // socket.
    const qsizetype limit = head_ ? bodyStart_ + bodyLength_ : maxHeadBytes + 1;
    buffer_ += socket_->read(limit - buffer_.size());
    if (!head_) {
        const qsizetype end = headEnd(buffer_);
        if (end == headMalformed) {
            done_ = true;
            Q_EMIT failed(400);
            return;
        }
        if (end == headIncomplete) {
            if (buffer_.size() > maxHeadBytes) {
                done_ = true;
                Q_EMIT failed(431);
            }
            return;
        }
        // end - 4 drops the blank line's CR LF CR LF, so for a head ending at 27 the parser gets
        // the first 23 bytes.
        head_ = HttpRequestHead::parse(QByteArrayView(buffer_).first(end - 4));
        if (!head_) {
            done_ = true;
            Q_EMIT failed(400);
            return;
        }
        bodyStart_ = end;
        if (!readBody_) {
            // Without body reading, whatever else has arrived goes out with the head as `rest`.
            buffer_ += socket_->readAll();
            finish();
            return;
        }
        // The API takes bodies of a known length only.
        QByteArray why;
        const std::optional<BodyFraming> framing = requestBodyFraming(*head_, why);
        if (!framing || framing->kind() == BodyFraming::Kind::chunked) {
            done_ = true;
            Q_EMIT failed(400);
            return;
        }
        bodyLength_ = framing->remaining();
        if (bodyLength_ > maxBodyBytes) {
            done_ = true;
            Q_EMIT failed(413);
            return;
        }
        buffer_ += socket_->read(bodyStart_ + bodyLength_ - buffer_.size());
    }
    // With a zero body length this finishes as soon as the head is in.
    if (buffer_.size() >= bodyStart_ + bodyLength_)
        finish();
}

void RequestReader::finish() {
    done_ = true;
    idle_.stop();
    socket_->disconnect(this);
    Q_EMIT complete(*head_, buffer_.mid(bodyStart_));
}
