/*
 * Speaks HTTP/1.1 over one persistent socket, plain or TLS, and splits the byte stream back into
 * answers. Every readyRead appends to buffer_, and send() queues in heads_ whether each request
 * was HEAD. take() parses the oldest complete answer off the front of buffer_ and leaves
 * everything untouched while that answer is incomplete. exchange() and answersOfAll() poll take()
 * under waitUntil until an answer is whole or time runs out.
 */
#include "KeptAliveVisitor.h"

#include "support/Wait.h"

#include <QSslConfiguration>

KeptAliveVisitor::KeptAliveVisitor(quint16 port, const QString& serverName,
                                   const QList<QSslCertificate>& authority) {
    // Bytes are collected here rather than in take(), so data arriving between polls is kept.
    QObject::connect(&socket_, &QSslSocket::readyRead, [this] { buffer_ += socket_.readAll(); });
    // An empty server name selects plain TCP, and the TLS settings below are then never applied.
    if (serverName.isEmpty()) {
        socket_.connectToHost(QStringLiteral("127.0.0.1"), port);
        return;
    }
    QSslConfiguration configuration = socket_.sslConfiguration();
    configuration.setCaCertificates(authority);
    socket_.setSslConfiguration(configuration);
    socket_.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, serverName);
}

void KeptAliveVisitor::send(const QByteArray& request) {
    // Flags are queued in send order, and take() pops one for each answer it completes.
    heads_.push_back(request.startsWith("HEAD "));
    socket_.write(request);
}

std::optional<KeptAliveVisitor::Answer> KeptAliveVisitor::take() {
    // Nothing is parsed until the whole header block, ending in an empty line, is buffered.
    const qsizetype headEnd = buffer_.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    Answer answer;
    // Splitting on '\n' leaves a '\r' on each line. The trimming of names and values ignores it,
    // and so does the fixed offset of the status code.
    const QList<QByteArray> lines = buffer_.left(headEnd).split('\n');
    // In a status line like "HTTP/1.1 200 OK", the three characters from offset 9 are the code,
    // 200.
    answer.status = lines.first().mid(9, 3).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // A repeated header name keeps only its last value, since QMap::insert replaces.
        const qsizetype colon = lines[i].indexOf(':');
        answer.headers.insert(lines[i].left(colon).trimmed().toLower(),
                              lines[i].mid(colon + 1).trimmed());
    }
    // Skips the four bytes of the blank line, so at marks the first body byte.
    qsizetype at = headEnd + 4;
    // An answer to HEAD has no body, whatever its length says.
    const bool head = !heads_.empty() && heads_.front();
    if (!head && answer.headers.value("transfer-encoding") == "chunked") {
        for (;;) {
            const qsizetype eol = buffer_.indexOf("\r\n", at);
            if (eol < 0)
                return std::nullopt;
            bool ok = false;
            // Each chunk starts with its size in hex on its own line. For example, "1a\r\n"
            // announces 26 bytes, and the chunk is taken only once those bytes and their closing
            // CRLF are all buffered.
            const qsizetype size = buffer_.mid(at, eol - at).toLongLong(&ok, 16);
            if (!ok || buffer_.size() < eol + 2 + size + 2)
                return std::nullopt;
            answer.body += buffer_.mid(eol + 2, size);
            at = eol + 2 + size + 2;
            if (size == 0)
                break;
        }
    } else if (!head) {
        // With neither chunking nor Content-Length, the body is taken as empty.
        const qsizetype length = answer.headers.value("content-length", "0").toLongLong();
        if (buffer_.size() < at + length)
            return std::nullopt;
        answer.body = buffer_.mid(at, length);
        at += length;
    }
    // Bytes are dropped and the HEAD flag popped only once the answer is complete. Any early
    // return therefore leaves buffer_ and heads_ as they were for the next poll.
    buffer_.remove(0, at);
    if (!heads_.empty())
        heads_.pop_front();
    return answer;
}

std::optional<KeptAliveVisitor::Answer> KeptAliveVisitor::exchange(const QByteArray& request,
                                                                   int timeoutMs) {
    send(request);
    std::optional<Answer> answer;
    // The assignment inside the predicate keeps the last result, which is nullopt on timeout.
    waitUntil([&] { return (answer = take()).has_value(); }, std::chrono::milliseconds(timeoutMs));
    return answer;
}

std::optional<std::vector<KeptAliveVisitor::Answer>>
answersOfAll(const std::vector<std::unique_ptr<KeptAliveVisitor>>& visitors) {
    // Answers already taken are kept across polls, so a visitor that answered early is not asked
    // for a second answer.
    std::vector<std::optional<KeptAliveVisitor::Answer>> answers(visitors.size());
    const bool all = waitUntil([&] {
        bool complete = true;
        for (size_t i = 0; i < visitors.size(); ++i) {
            if (!answers[i])
                answers[i] = visitors[i]->take();
            complete = complete && answers[i].has_value();
        }
        return complete;
    });
    // On timeout, answers already taken from some visitors are dropped with this vector.
    if (!all)
        return std::nullopt;
    std::vector<KeptAliveVisitor::Answer> taken;
    taken.reserve(answers.size());
    for (std::optional<KeptAliveVisitor::Answer>& answer : answers)
        taken.push_back(std::move(*answer));
    return taken;
}
