#pragma once

#include <QByteArray>
#include <QTcpServer>

// An origin for the road's tests that keeps its connections open between requests, answering by
// path:
//   /big?<n>      n bytes of `pattern`, Content-Length framed, written as fast as they are taken
//   /upload       the SHA-256 (hex) of the request body (Content-Length or chunked)
//   /chunked      a chunked answer of three chunks, "one-two-three"
//   /until-close  an answer without length that ends when the origin closes
//   /said-close   a sized answer saying "Connection: close", the connection left open
//   /http10       a sized HTTP/1.0 answer without keep-alive, the connection left open
//   /stray        204 No Content followed by bytes nobody asked for, the connection left open
//   anything else "hello <path>"
class TestOrigin : public QObject {
public:
    // `answersPerConnection` > 0: a later request on a connection is read whole and met by the
    // connection's close, as when an origin closes an idle connection as a request arrives.
    explicit TestOrigin(int answersPerConnection = 0);
    bool listen();
    quint16 port() const { return server_.serverPort(); }
    // Connections accepted so far.
    int accepted() const { return accepted_; }
    // For each request answered, in order, the connection it came on (numbered as accepted).
    QList<int> answeredOn;
    // Bytes `from` to `from + count` of a /big answer: a pattern whose period (a prime) does not
    // line up with any buffer size, so a lost, doubled or moved piece shows.
    static QByteArray patternBytes(qint64 from, qint64 count);

private:
    void serve(QTcpSocket* socket, int number);

    QTcpServer server_;
    int answersPerConnection_;
    int accepted_ = 0;
};
