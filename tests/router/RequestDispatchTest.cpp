// Request heads sent over real TCP through the router: how they are routed, what the app
// receives, and the router's own error answers.
#include "RouterFixture.h"
#include "router/Reply.h"
#include "support/Wait.h"

#include <QTcpSocket>

using routertest::requestHead;

namespace {

const QByteArray unknownHost = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                               "Content-Length: 12\r\nConnection: close\r\n\r\nunknown host";

struct RoutingCase {
    const char* name;
    QList<QByteArray> lines;
    bool routed;
};

class Routing : public RouterFixture, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(Routing, ChoosesTheAppByTheRoutingHeaderOnly) {
    const routertest::Exchange answer = send(requestHead(GetParam().lines));
    ASSERT_TRUE(answer.closed);
    if (GetParam().routed) {
        EXPECT_EQ(answer.received, app.relayedResponse);
        ASSERT_EQ(app.connections(), 1);
        EXPECT_FALSE(app.received().front().toLower().contains("x-skerrow-host"));
    } else {
        EXPECT_EQ(answer.received, unknownHost);
        EXPECT_EQ(app.connections(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Heads, Routing,
    ::testing::Values(
        RoutingCase{"lower_case", {"x-skerrow-host: shop.example.test"}, true},
        RoutingCase{"capitals", {"X-SKERROW-HOST: SHOP.Example.TEST"}, true},
        RoutingCase{"value_trimmed", {"x-skerrow-host:\t shop.example.test \t"}, true},
        RoutingCase{"no_space_after_colon", {"x-skerrow-host:shop.example.test"}, true},
        RoutingCase{"last_line_wins",
                    {"x-skerrow-host: other.test", "x-skerrow-host: shop.example.test"},
                    true},
        RoutingCase{"last_line_wins_even_when_unknown",
                    {"x-skerrow-host: shop.example.test", "x-skerrow-host: other.test"},
                    false},
        RoutingCase{"missing", {"Host: shop.example.test", "Accept: */*"}, false},
        RoutingCase{"empty_value", {"Host: shop.example.test", "x-skerrow-host:"}, false},
        RoutingCase{"blank_value", {"Host: shop.example.test", "x-skerrow-host: \t "}, false},
        RoutingCase{"unknown_host", {"x-skerrow-host: nope.example.test"}, false},
        RoutingCase{"host_line_alone", {"Host: shop.example.test"}, false},
        RoutingCase{"subdomain_is_another_host", {"x-skerrow-host: a.shop.example.test"}, false}),
    [](const auto& param) { return std::string(param.param.name); });

struct TunnelOnlyCase {
    const char* name;
    QList<QByteArray> lines;
    bool routed;
};

// Requests are routed only when their Host names the host they ask for: what the tunnel
// delivers. A page that rebinds its own name to loopback reaches the router with its own Host.
class TunnelOnly : public RouterFixture, public ::testing::WithParamInterface<TunnelOnlyCase> {
protected:
    // Adds a second route whose name carries a port, pointing at the same app. Host ports can then
    // be checked both against a route without a port and against one with a port.
    void SetUp() override {
        RouterFixture::SetUp();
        router->setRoutes({RouteRule{host, app.port()},
                           RouteRule{QStringLiteral("localhost:41000"), app.port()}});
    }
};

// The Host line is compared against the named route, not only the routing header. For rows without
// a Host line of their own, requestHead copies the routing value into Host, so that check never
// decides a Routing row. Each row here brings its own Host line instead.
TEST_P(TunnelOnly, RefusesRequestsWhoseHostIsNotTheRoutedHost) {
    const routertest::Exchange answer = send(requestHead(GetParam().lines));
    ASSERT_TRUE(answer.closed);
    if (GetParam().routed) {
        EXPECT_EQ(answer.received, app.relayedResponse);
        EXPECT_EQ(app.connections(), 1);
    } else {
        // A refused row gets exactly the 421 text from Reply::bytes. No app connection means the
        // check happens before the app is dialled.
        EXPECT_EQ(answer.received, Reply::bytes(421, QStringLiteral("misdirected request")));
        EXPECT_EQ(app.connections(), 0);
    }
}

// Routed only when Host equals the routing value, ignoring letter case. A port on Host must equal
// the route's port, except that :443 is accepted for a route without a port. An empty Host,
// another suffix, or any other port is refused.
INSTANTIATE_TEST_SUITE_P(
    Heads, TunnelOnly,
    ::testing::Values(
        TunnelOnlyCase{"rebinding_page",
                       {"Host: evil.example:20242", "x-skerrow-host: shop.example.test"},
                       false},
        TunnelOnlyCase{"loopback_address",
                       {"Host: 127.0.0.1:20242", "x-skerrow-host: localhost:41000"},
                       false},
        TunnelOnlyCase{
            "name_with_another_suffix",
            {"Host: shop.example.test.evil.example", "x-skerrow-host: shop.example.test"},
            false},
        TunnelOnlyCase{"empty_host", {"Host:", "x-skerrow-host: shop.example.test"}, false},
        TunnelOnlyCase{"another_port",
                       {"Host: shop.example.test:20242", "x-skerrow-host: shop.example.test"},
                       false},
        TunnelOnlyCase{"another_port_of_a_host_with_port",
                       {"Host: localhost:41001", "x-skerrow-host: localhost:41000"},
                       false},
        TunnelOnlyCase{
            "same_name", {"Host: shop.example.test", "x-skerrow-host: shop.example.test"}, true},
        TunnelOnlyCase{"letter_case_differs",
                       {"Host: SHOP.example.test", "x-skerrow-host: Shop.Example.TEST"},
                       true},
        TunnelOnlyCase{"default_https_port",
                       {"Host: shop.example.test:443", "x-skerrow-host: shop.example.test"},
                       true},
        TunnelOnlyCase{
            "host_with_port", {"Host: LOCALHOST:41000", "x-skerrow-host: localhost:41000"}, true}),
    [](const auto& param) { return std::string(param.param.name); });

// Heads that the edge refuses are refused here too, by the same reader, and nothing reaches the
// app: two hops that read a head two ways are how requests are smuggled.
TEST_F(RouterFixture, HeadsTheSharedReaderRefusesAreA400) {
    // The routing line is shared by every case, so each case fails for its own fault rather than
    // for lacking a route.
    const QByteArray route = "x-skerrow-host: shop.example.test";
    // The no Host and bare LF heads are written by hand, because requestHead would add a Host line
    // and always ends lines with CRLF. The router's answer text is "bad request: " followed by the
    // why column.
    const struct {
        const char* name;
        QByteArray head;
        const char* why;
    } cases[] = {
        {"no Host", "GET / HTTP/1.1\r\n" + route + "\r\n\r\n", "no Host"},
        {"two Hosts", requestHead({route, "Host: shop.example.test", "Host: other.test"}),
         "more than one Host"},
        {"length and coding",
         requestHead({route, "Content-Length: 5", "Transfer-Encoding: chunked"},
                     "POST / HTTP/1.1") +
             "0\r\n\r\n",
         "ambiguous or malformed body framing"},
        {"two lengths", requestHead({route, "Content-Length: 1", "Content-Length: 1"}),
         "ambiguous or malformed body framing"},
        {"a coding before chunked", requestHead({route, "Transfer-Encoding: gzip, chunked"}),
         "ambiguous or malformed body framing"},
        {"space before a colon", requestHead({route, "Transfer-Encoding : chunked"}),
         "malformed header line"},
        {"folded line", requestHead({route, "X-A: b", " continued"}), "malformed header line"},
        {"bare LF", "GET / HTTP/1.1\nHost: shop.example.test\n" + route + "\n\n",
         "line without its CR"},
        {"two spaces in the request line", requestHead({route}, "GET  / HTTP/1.1"),
         "malformed request line"},
    };
    // Each case uses its own connection. The case name labels any mismatch.
    for (const auto& c : cases) {
        EXPECT_EQ(send(c.head).received,
                  Reply::bytes(400, QStringLiteral("bad request: %1").arg(QLatin1String(c.why))))
            << c.name;
    }
    // This is checked once after all nine cases: none of the refused heads opened a connection to
    // the app.
    EXPECT_EQ(app.connections(), 0);
}

// Holds the lines the visitor sends and the exact header lines the app must receive after the
// request line.
struct RewriteCase {
    const char* name;
    QList<QByteArray> lines;
    QList<QByteArray> forwarded;
};

class Rewrite : public RouterFixture, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(Rewrite, AppReceivesTheRewrittenHead) {
    // Some rows ask to keep the visitor's connection, so the wait is for the app's copy of the
    // head rather than for the connection's end.
    QTcpSocket visitor;
    visitor.connectToHost(QHostAddress::LocalHost, routerPort);
    visitor.write(requestHead(GetParam().lines, "GET /cart HTTP/1.1"));
    // A complete head on the app's side ends with the blank line. This waits for that rather than
    // for a close, since the upgrade and keep-alive rows may hold the connection open.
    ASSERT_TRUE(waitUntil(
        [&] { return app.connections() == 1 && app.received().front().endsWith("\r\n\r\n"); }));
    // Every forwarded list already carries a Host and a Connection line, so requestHead adds
    // neither and the expected head is exactly those lines.
    EXPECT_EQ(app.received().front(), requestHead(GetParam().forwarded, "GET /cart HTTP/1.1"));
}

// The routing and probe lines are dropped in any letter case. The visitor's Host and Connection
// lines are removed, then "Host: localhost" and a Connection line are appended. That line keeps
// Upgrade for upgrades and is close otherwise. "Hostile" survives, so names are matched whole.
INSTANTIATE_TEST_SUITE_P(
    Heads, Rewrite,
    ::testing::Values(RewriteCase{"example",
                                  {"Host: shop.example.test", "x-skerrow-host: Shop.Example.Test",
                                   "cf-connecting-ip: 203.0.113.7", "Connection: keep-alive",
                                   "Accept: text/html"},
                                  {"cf-connecting-ip: 203.0.113.7", "Accept: text/html",
                                   "Host: localhost", "Connection: close"}},
                      RewriteCase{"upgrade",
                                  {"x-skerrow-host: shop.example.test", "Upgrade: websocket",
                                   "Connection: Upgrade", "Sec-WebSocket-Version: 13"},
                                  {"Upgrade: websocket", "Sec-WebSocket-Version: 13",
                                   "Host: localhost", "Connection: Upgrade"}},
                      RewriteCase{"probe_line_removed",
                                  {"X-Skerrow-Probe: 1", "x-skerrow-host: shop.example.test",
                                   "x-skerrow-probe: yes", "Accept: */*"},
                                  {"Accept: */*", "Host: localhost", "Connection: close"}},
                      RewriteCase{"lines_kept_in_order_and_case",
                                  {"X-B: 2", "x-skerrow-host: shop.example.test", "X-A: 1",
                                   "HOST: shop.example.test", "CONNECTION: x", "Hostile: yes"},
                                  {"X-B: 2", "X-A: 1", "Hostile: yes", "Host: localhost",
                                   "Connection: close"}}),
    [](const auto& param) { return std::string(param.param.name); });

// Content-Length 9 covers "body", CRLF CRLF and "!", which is 4 + 4 + 1 bytes. The body holds its
// own blank-line sequence, so only the first blank line may end the head. Everything after it must
// reach the app unchanged.
TEST_F(RouterFixture, BodyBytesReadWithTheHeadFollowIt) {
    const QByteArray head = requestHead({"x-skerrow-host: shop.example.test", "Content-Length: 9"},
                                        "POST /orders HTTP/1.1");
    ASSERT_TRUE(send(head + "body\r\n\r\n!").closed);
    ASSERT_EQ(app.connections(), 1);
    EXPECT_EQ(app.received().front(),
              requestHead({"Content-Length: 9", "Host: localhost", "Connection: close"},
                          "POST /orders HTTP/1.1") +
                  "body\r\n\r\n!");
}

// With the head arriving in single bytes, the router has to recognise the blank line across many
// reads and dispatch only then.
TEST_F(RouterFixture, HeadArrivingOneBytePerReadIsDispatchedAtItsBlankLine) {
    const routertest::Exchange answer =
        send(requestHead({"x-skerrow-host: shop.example.test", "Accept: */*"}), true);
    EXPECT_EQ(answer.received, app.relayedResponse);
    ASSERT_EQ(app.connections(), 1);
    EXPECT_EQ(app.received().front(),
              requestHead({"Accept: */*", "Host: localhost", "Connection: close"}));
}

TEST_F(RouterFixture, HeadBufferLimitIsOneMebibyte) {
    const QByteArray start =
        "GET / HTTP/1.1\r\nHost: shop.example.test\r\nx-skerrow-host: shop.example.test\r\nX-Pad: ";
    // The pad is sized so the buffered head is exactly 1048576 bytes, with the X-Pad line still
    // open and no blank line.
    const QByteArray atLimit = start + QByteArray(1048576 - start.size(), 'a');

    // Exactly at the limit the router keeps reading, and the blank line still routes the head.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, routerPort);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(atLimit);
    // The router gets 200 ms after the last byte leaves. Silence in that time shows a head of
    // exactly the limit is not refused.
    ASSERT_TRUE(waitUntil([&] { return client.bytesToWrite() == 0; }));
    EXPECT_FALSE(
        waitUntil([&] { return client.bytesAvailable() > 0; }, std::chrono::milliseconds(200)));
    // This CRLF ends the X-Pad line, and the next CRLF ends the head.
    client.write("\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return client.bytesAvailable() > 0; }));
    ASSERT_EQ(app.connections(), 1);
    // X-Pad follows the request line directly, so the Host and routing lines were moved or removed
    // even in a head this large.
    EXPECT_TRUE(app.received().front().startsWith("GET / HTTP/1.1\r\nX-Pad: aaa"));

    // One byte more without a blank line is refused.
    EXPECT_EQ(send(atLimit + "a").received, Reply::bytes(400, QStringLiteral("header too large")));
    EXPECT_EQ(app.connections(), 1);
}

TEST_F(RouterFixture, HeadThatIsNotUtf8IsRefused) {
    // The three heads hold a lone byte that is not valid UTF-8 alone, an overlong encoding, and an
    // encoded surrogate. Each is refused with the plain "bad headers" text, whose length is 11.
    for (const QByteArray& bad : {QByteArray("X-Name: caf\xe9"), QByteArray("X-A: \xc0\xaf"),
                                  QByteArray("X-B: \xed\xa0\x80")}) {
        EXPECT_EQ(send(requestHead({"x-skerrow-host: shop.example.test", bad})).received,
                  "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n"
                  "Connection: close\r\n\r\nbad headers")
            << bad.toHex().constData();
    }
    EXPECT_EQ(app.connections(), 0);
    // Valid multi-byte text passes.
    ASSERT_TRUE(
        send(requestHead({"x-skerrow-host: shop.example.test", "X-Name: caf\xc3\xa9"})).closed);
    ASSERT_EQ(app.connections(), 1);
    EXPECT_TRUE(app.received().front().contains("X-Name: caf\xc3\xa9\r\n"));
}

TEST_F(RouterFixture, ClientLeavingBeforeItsHeadIsCompleteDisturbsNothing) {
    // The empty case connects and leaves without sending. The other stops in the middle of a
    // header name.
    for (const QByteArray& partial : {QByteArray(), QByteArray("GET / HTTP/1.1\r\nx-sker")}) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, routerPort);
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write(partial);
        ASSERT_TRUE(waitUntil([&] { return client.bytesToWrite() == 0; }));
        client.disconnectFromHost();
    }
    // The router stays healthy and keeps routing.
    EXPECT_EQ(send(requestHead({"x-skerrow-host: shop.example.test"})).received,
              app.relayedResponse);
    // The count of one belongs to the final request. Neither partial head produced an app
    // connection.
    EXPECT_EQ(app.connections(), 1);
}

} // namespace
