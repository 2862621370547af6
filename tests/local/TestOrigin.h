#pragma once

#include <QByteArray>
#include <QTcpServer>

// An origin for the road's tests, answering by path:
//   /big?<n>      n bytes of `pattern`, Content-Length framed, written as fast as they are taken
//   /upload       the SHA-256 (hex) of the request body (Content-Length or chunked)
//   /chunked      a chunked answer of three chunks, "one-two-three"
//   /until-close  an answer without length that ends when the origin closes
//   anything else "hello <path>"
class TestOrigin : public QObject {
public:
    TestOrigin();
    bool listen();
    quint16 port() const { return server_.serverPort(); }
    // Bytes `from` to `from + count` of a /big answer: a pattern whose period (a prime) does not
    // line up with any buffer size, so a lost, doubled or moved piece shows.
    static QByteArray patternBytes(qint64 from, qint64 count);

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
};
