// Both ends of the tunnel's HTTP/2 over plain TCP on loopback, without the processes around
// them: what one side writes arrives on the other without any further event to carry it on.
#include "tunnel-protocol/H2Session.h"

#include "net/SocketChannel.h"
#include "support/PatternedBytes.h"
#include "support/PausedListener.h"
#include "support/Wait.h"

#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

// Builds one loopback TCP pair: the client side is dialled, and the server side is accepted from
// the raw descriptor. Each side is wrapped in an H2Session only once both channels report open.
class H2SessionPair : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
        // With accepting paused, the connection waits in the kernel's queue for acceptDescriptor
        // rather than being taken by QTcpServer.
        listener.pauseAccepting();
        SocketChannel* dialled =
            SocketChannel::connectTo(QHostAddress::LocalHost, listener.serverPort(), {}, &owner);
        const int descriptor = acceptDescriptor(listener);
        ASSERT_GE(descriptor, 0);
        SocketChannel* accepted = SocketChannel::accepted(descriptor, {}, &owner);
        ASSERT_TRUE(waitUntil([&] {
            return dialled->state() == SocketChannel::State::open &&
                   accepted->state() == SocketChannel::State::open;
        }));
        client = std::make_unique<H2Session>(dialled, H2Session::Role::client);
        server = std::make_unique<H2Session>(accepted, H2Session::Role::server);
    }

    QTcpServer listener;
    // Parent of both channels. Members are destroyed in reverse order (server, client, owner,
    // listener), so the sessions go before the channels they use.
    QObject owner;
    std::unique_ptr<H2Session> client;
    std::unique_ptr<H2Session> server;
};

TEST_F(H2SessionPair, AnswersWrittenAtOnceArriveWhole) {
    // Together far more than one flush sends, each below the point where the reader's
    // acknowledgement would wake the writer again.
    struct Case {
        const char* name;
        int streams;
        qsizetype bodyBytes;
    };
    // 1536 KiB is 1,572,864 bytes on one stream. Four streams of 384 KiB also total 1,572,864
    // bytes, so both cases move the same amount in different shapes.
    const Case cases[] = {{"one large answer", 1, qsizetype{1536} * 1024},
                          {"several answers at once", 4, qsizetype{384} * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray body = patternedBytes(c.bodyBytes);
        // Kept so it can be disconnected at the end of each case. The handler captures body by
        // reference, which ends with the iteration, and a second handler would answer every
        // request twice.
        const QMetaObject::Connection answering =
            QObject::connect(server.get(), &H2Session::requestReceived, [&](H2Stream* stream) {
                server->respond(stream, {{":status", "200"}}, true);
                stream->write(body);
                stream->finish();
            });
        // Sized once and never resized, so the references each stream's handler keeps into it stay
        // valid.
        std::vector<QByteArray> received(static_cast<size_t>(c.streams));
        int ended = 0;
        for (QByteArray& into : received) {
            H2Stream* stream = client->request(
                {{":method", "GET"}, {":scheme", "http"}, {":authority", "x"}, {":path", "/"}},
                false);
            ASSERT_TRUE(stream);
            QObject::connect(stream, &H2Stream::dataReceived, [&into, stream](QByteArrayView b) {
                into += b;
                stream->consume(b.size());
            });
            QObject::connect(stream, &H2Stream::remoteEnded, [&ended] { ++ended; });
        }
        // Each stream's remoteEnded bumps the same counter, so this waits until every answer has
        // ended.
        EXPECT_TRUE(waitUntil([&] { return ended == c.streams; }));
        for (const QByteArray& into : received) {
            EXPECT_EQ(into.size(), body.size());
            // Sizes can match while content does not. Because the pattern repeats only every 251
            // bytes, a lost, repeated or reordered chunk changes the bytes.
            EXPECT_TRUE(into == body);
        }
        QObject::disconnect(answering);
    }
}

} // namespace
