#pragma once

#include <QByteArray>
#include <QMap>
#include <QSslCertificate>
#include <QSslSocket>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

// A visitor on one kept-alive connection: sends requests and reads each answer, framed by
// Content-Length or chunked, as they complete. Plain TCP, or TLS to a server name.
class KeptAliveVisitor {
public:
    struct Answer {
        int status = 0;
        QMap<QByteArray, QByteArray> headers; // lower-cased names
        QByteArray body;
    };

    // TLS when `serverName` is given, trusting only `authority`.
    explicit KeptAliveVisitor(quint16 port, const QString& serverName = {},
                              const QList<QSslCertificate>& authority = {});
    void send(const QByteArray& request);
    // The next complete answer, if one has arrived.
    std::optional<Answer> take();
    // Sends and waits for the answer; nothing when none came in time.
    std::optional<Answer> exchange(const QByteArray& request, int timeoutMs = 10000);
    // Everything received and not yet taken, unparsed (after an upgrade).
    QByteArray takeRaw() { return std::exchange(buffer_, {}); }
    bool isOpen() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    QSslSocket& socket() { return socket_; }

private:
    QSslSocket socket_;
    QByteArray buffer_;
    // Per request sent and not yet answered: whether it was HEAD (an answer without body).
    std::deque<bool> heads_;
};

// Waits until each of `visitors` has its next answer; nothing when one did not come in time.
std::optional<std::vector<KeptAliveVisitor::Answer>>
answersOfAll(const std::vector<std::unique_ptr<KeptAliveVisitor>>& visitors);
