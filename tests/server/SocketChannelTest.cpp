// The socket channel over TLS on loopback: the certificate's name is checked, writes far larger
// than the socket takes arrive whole in both directions, and finishing delivers the last bytes
// before the end.
#include "net/SocketChannel.h"

#include "TestCertificates.h"
#include "net/SocketTls.h"
#include "support/PatternedBytes.h"
#include "support/PausedListener.h"
#include "support/Wait.h"

#include <QFile>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Everything the channel has now, onto `into`.
void drain(SocketChannel& channel, QByteArray& into) {
    char chunk[64 * 1024];
    for (qint64 got = 0; (got = channel.read(chunk, sizeof chunk)) > 0;)
        into.append(chunk, got);
}

class SocketChannelTls : public ::testing::Test {
protected:
    void SetUp() override {
        TestCertificates certificates(dir.path());
        ASSERT_TRUE(certificates.makeAuthority());
        ASSERT_TRUE(certificates.issue(QStringLiteral("edge"), {QStringLiteral("edge.test")},
                                       QStringLiteral("Edge")));
        QSslConfiguration configuration;
        configuration.setLocalCertificateChain(
            QSslCertificate::fromPath(certificates.certificate(QStringLiteral("edge"))));
        QFile key(certificates.key(QStringLiteral("edge")));
        ASSERT_TRUE(key.open(QIODevice::ReadOnly));
        configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        auto context = serverTlsContext(configuration);
        ASSERT_TRUE(std::holds_alternative<TlsContext>(context));
        serverTls = std::get<TlsContext>(context);
        clientTls = clientTlsContext(dir.filePath(QStringLiteral("ca.pem")));
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
        // The test takes each connection itself, as the edge's listeners do.
        listener.pauseAccepting();
    }

    // A client asking for `name`, and the server's side of its connection.
    std::pair<SocketChannel*, SocketChannel*> connectAs(const QString& name) {
        SocketChannel* dialled =
            SocketChannel::connectTo(QHostAddress::LocalHost, listener.serverPort(),
                                     clientTlsSession(clientTls, name), &owner);
        const int descriptor = acceptDescriptor(listener);
        if (descriptor < 0)
            return {dialled, nullptr};
        return {dialled, SocketChannel::accepted(descriptor, serverTlsSession(serverTls), &owner)};
    }

    QTemporaryDir dir;
    QTcpServer listener;
    QObject owner;
    TlsContext serverTls;
    TlsContext clientTls;
};

TEST_F(SocketChannelTls, ACertificateMadeOutToAnotherNameIsRefused) {
    const auto [dialled, accepted] = connectAs(QStringLiteral("other.test"));
    ASSERT_TRUE(accepted);
    bool established = false;
    QString why;
    QObject::connect(dialled, &SocketChannel::established, [&] { established = true; });
    QObject::connect(dialled, &SocketChannel::ended, [&](const QString& w) { why = w; });
    ASSERT_TRUE(waitUntil([&] { return !why.isEmpty(); }));
    EXPECT_TRUE(why.contains(QStringLiteral("hostname mismatch"))) << why.toStdString();
    EXPECT_FALSE(established);
}

TEST_F(SocketChannelTls, LargeWritesBothWaysArriveWholeAndFinishingDeliversTheLastBytes) {
    const auto [dialled, accepted] = connectAs(QStringLiteral("edge.test"));
    ASSERT_TRUE(accepted);
    // Far more than the socket buffers hold: both sides queue, and write as the peer reads.
    const QByteArray up = patternedBytes(qsizetype{8} * 1024 * 1024, 1);
    const QByteArray down = patternedBytes(qsizetype{8} * 1024 * 1024, 2);
    QByteArray receivedUp;
    QByteArray receivedDown;
    QString clientEnd;
    QObject::connect(dialled, &SocketChannel::established, [&, d = dialled] { d->write(up); });
    QObject::connect(accepted, &SocketChannel::established, [&, a = accepted] { a->write(down); });
    // The server ends once it has the whole upload: its last bytes must still arrive.
    QObject::connect(accepted, &SocketChannel::readable, [&, a = accepted] {
        drain(*a, receivedUp);
        if (receivedUp.size() == up.size())
            a->finish();
    });
    QObject::connect(dialled, &SocketChannel::readable,
                     [&, d = dialled] { drain(*d, receivedDown); });
    QObject::connect(dialled, &SocketChannel::ended, [&](const QString& why) { clientEnd = why; });
    ASSERT_TRUE(waitUntil([&] { return !clientEnd.isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(clientEnd, QStringLiteral("the connection closed"));
    EXPECT_TRUE(receivedUp == up) << receivedUp.size() << " of " << up.size() << " bytes up";
    EXPECT_TRUE(receivedDown == down)
        << receivedDown.size() << " of " << down.size() << " bytes down";
}

} // namespace
