/*
 * Builds the bytes of a stored request for sending again, either as they were kept or rebuilt from
 * an edit. `ReplaySender` sends them to the app's port on localhost. It records the exchange
 * through a `RequestCapture` tied to the original's id: first the sent bytes as the head read,
 * then every answer byte toward the visitor, and finally the end inside `end()`. Plain TCP is
 * tried first. Only a close with no answer leads to one second attempt over TLS.
 */
#include "history/Replay.h"

#include "history/HistoryReader.h"
#include "router/CaptureQueue.h"
#include "router/RequestCapture.h"

namespace Replay {

std::optional<QByteArray> originalBytes(const RecordedRequest& request,
                                        const HistoryReader& reader) {
    // A truncated or incomplete entry cannot be reproduced byte for byte.
    if (request.requestBody.truncated() || request.incomplete)
        return std::nullopt;
    const QByteArray body = reader.bodyBytes(request.requestBody);
    // A short read of the body file also gives nothing, rather than a partial request.
    if (body.size() != request.requestBody.size)
        return std::nullopt;
    return request.requestHead + body;
}

Edit editable(const RecordedRequest& request, const QByteArray& body) {
    // The body is passed in separately from the stored head. The fields keep their order and
    // letter case.
    const HttpHead head = HttpHeads::parse(request.requestHead);
    return {head.method(), head.target(), head.version(), head.fields, body};
}

QByteArray editedBytes(const Edit& edit) {
    HttpHead head;
    head.startLine = edit.method + ' ' + edit.target + ' ' + edit.version;
    for (const auto& field : edit.fields) {
        // Any framing field is dropped in any case, and one new Content-Length goes last, so a
        // chunked request becomes a sized one.
        if (field.first.compare("content-length", Qt::CaseInsensitive) == 0 ||
            field.first.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            continue;
        head.fields.append(field);
    }
    // A GET with an empty body gets no Content-Length; a POST with an empty body gets
    // "Content-Length: 0".
    const bool bodyless = edit.body.isEmpty() && (edit.method == "GET" || edit.method == "HEAD");
    if (!bodyless)
        head.fields.append({"Content-Length", QByteArray::number(edit.body.size())});
    return head.bytes() + edit.body;
}

bool hasTimestampedSignature(const HttpHead& head) {
    static const char* const names[] = {
        "stripe-signature",      "x-slack-request-timestamp",
        "x-signature-timestamp", "webhook-timestamp",
        "svix-timestamp",        "x-twilio-signature-timestamp",
        "x-hook-timestamp",      "x-request-timestamp",
    };
    for (const char* name : names) {
        // `value` ignores case, so these lower-case names match the head's fields in any case.
        if (head.value(name))
            return true;
    }
    return false;
}

} // namespace Replay

ReplaySender::ReplaySender(const RecordedRequest& original, QByteArray bytes,
                           std::shared_ptr<CaptureQueue> queue, QObject* parent)
    : QObject(parent), bytes_(std::move(bytes)), port_(original.appPort),
      capture_(std::make_unique<RequestCapture>(std::move(queue), original.id)) {
    // The bytes to send are recorded as the head read, with the port and the replay visitor name,
    // before any connection is made.
    capture_->headRead(original.link, QString::fromLatin1(Replay::replayVisitor), port_, false,
                       bytes_);
    connect(&socket_, &QSslSocket::connected, this, [this] {
        // `connected` fires again for the TLS attempt; `appConnected` is reported only the first
        // time.
        if (!connected_)
            capture_->appConnected();
        connected_ = true;
        // Over TLS the bytes wait for `encrypted`, so they are written only after the handshake.
        if (!overTls_)
            socket_.write(bytes_);
    });
    connect(&socket_, &QSslSocket::encrypted, this, [this] { socket_.write(bytes_); });
    connect(&socket_, &QSslSocket::readyRead, this, [this] {
        const QByteArray got = socket_.readAll();
        // Only a non-empty read counts as an answer, and this decides whether a close leads to the
        // TLS attempt.
        answered_ = answered_ || !got.isEmpty();
        capture_->relayed(RequestCapture::Direction::toVisitor, got.constData(), got.size());
    });
    connect(&socket_, &QSslSocket::disconnected, this, [this] {
        // Falls back only once, guarded by `overTls_`, and only when nothing came back and nothing
        // is left to read.
        if (!answered_ && !overTls_ && socket_.bytesAvailable() == 0) {
            // Queued: the socket is still inside its own report of the end.
            QMetaObject::invokeMethod(this, &ReplaySender::connectOverTls, Qt::QueuedConnection);
            return;
        }
        end(true);
    });
    connect(&socket_, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // A remote close is left to the `disconnected` handler, which decides on the TLS attempt.
        // Other errors end the replay, counting it as reached only if a connection was made.
        if (e != QAbstractSocket::RemoteHostClosedError)
            end(connected_);
    });
}

ReplaySender::~ReplaySender() = default;

void ReplaySender::start() {
    socket_.connectToHost(QStringLiteral("localhost"), static_cast<quint16>(port_));
}

void ReplaySender::connectOverTls() {
    overTls_ = true;
    socket_.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket_.connectToHostEncrypted(QStringLiteral("localhost"), static_cast<quint16>(port_));
}

void ReplaySender::end(bool reached) {
    // Both `errorOccurred` and `disconnected` can reach here; the capture is ended and `finished`
    // emitted once.
    if (done_)
        return;
    done_ = true;
    // Bytes still buffered are recorded before the capture ends.
    const QByteArray rest = socket_.readAll();
    if (!rest.isEmpty())
        capture_->relayed(RequestCapture::Direction::toVisitor, rest.constData(), rest.size());
    // An app that could not be reached is recorded as a 502 answer.
    if (!reached)
        capture_->answered(502);
    capture_->ended(true, false);
    Q_EMIT finished(reached);
    // The sender must not be used after `finished`.
    deleteLater();
}
