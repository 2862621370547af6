// Whether an origin's answer leaves its connection open for another request.
#include "net/HttpMessage.h"

#include <gtest/gtest.h>

namespace {

TEST(ResponseKeepAlive, TheVersionAndTheConnectionOptionsDecide) {
    // In HTTP/1.1, the close token anywhere in any Connection header, in any case, ends the
    // connection, while "closed" is not that token. In HTTP/1.0, the connection is kept only when
    // keep-alive is named.
    const struct {
        QByteArray head;
        bool kept;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 0", true},
        {"HTTP/1.1 200 OK\r\nConnection: close", false},
        {"HTTP/1.1 200 OK\r\nConnection: keep-alive, Close", false},
        {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nconnection: close", false},
        {"HTTP/1.1 200 OK\r\nConnection: closed", true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0", false},
        {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive", true},
    };
    for (const auto& c : cases) {
        // Each head is parsed without its final blank line.
        const std::optional<HttpResponseHead> head = HttpResponseHead::parse(c.head);
        ASSERT_TRUE(head) << c.head.constData();
        EXPECT_EQ(head->keepsConnection(), c.kept) << c.head.constData();
    }
}

} // namespace
