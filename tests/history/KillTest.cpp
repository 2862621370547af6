// The history survives the process being killed outright: what was stored stays readable,
// and the next start finds every entry with its body file and no file without an entry.
#include "history/HistoryReader.h"
#include "history/HistoryStore.h"
#include "history/RequestHistory.h"
#include "router/RouterTestKit.h"
#include "support/Wait.h"

#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using routertest::requestHead;

namespace {

// Thirty responses of 200 KiB each.
constexpr int requests = 30;
constexpr qsizetype bodySize = qsizetype{200} * 1024;

TEST(HistoryAfterKill, StoredEntriesAndTheirFilesSurviveAKill) {
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("skerrow"));
    routertest::TestApp app;
    int served = 0;
    // Each body is one letter repeated, cycling from a to z, and the app closes the connection
    // once it has answered.
    app.onRequest = [&](QTcpSocket* socket, const QByteArray&) {
        const QByteArray body(bodySize, char('a' + served++ % 26));
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\n\r\n" + body);
        socket->disconnectFromHost();
    };
    const quint16 port = routertest::freePort();
    QProcess host;
    // The capture host runs as a separate process, so it can be killed without ending the test. It
    // is given the port to listen on, the app's port and the history directory.
    host.start(QStringLiteral(SKERROW_CAPTURE_HOST_PATH),
               {QString::number(port), QString::number(app.port()), history});
    // Nothing is sent until the host prints "listening" on stdout.
    ASSERT_TRUE(waitUntil([&] { return host.readAllStandardOutput().contains("listening"); }));

    HistoryReader reader(history);
    ASSERT_TRUE(reader.open());
    for (int i = 0; i < requests; ++i)
        routertest::exchange(port, requestHead({"x-skerrow-host: shop.example.test"}));
    // The kill comes only after the reader counts all thirty entries, so everything expected to
    // survive had been stored.
    ASSERT_TRUE(waitUntil([&] { return reader.count() == requests; }));
    ::kill(static_cast<pid_t>(host.processId()), SIGKILL);
    ASSERT_TRUE(host.waitForFinished());

    // Every entry's body must read back at the full 200 KiB, and the body folder must hold exactly
    // the files the entries name, no more and no fewer.
    const auto check = [&](HistoryReader& r) {
        QSet<QString> named;
        for (qint64 id : r.ids()) {
            const RecordedRequest entry = *r.entry(id);
            EXPECT_EQ(r.bodyBytes(entry.responseBody).size(), bodySize);
            named.insert(entry.responseBody.file);
        }
        const QStringList files =
            QDir(history + QLatin1Char('/') + QString::fromLatin1(HistoryStore::bodyFolder))
                .entryList(QDir::Files);
        EXPECT_EQ(QSet<QString>(files.begin(), files.end()), named);
    };
    // The reader opened before the kill still sees all thirty entries.
    EXPECT_EQ(reader.count(), requests);
    {
        // The next start tidies what the kill left half done.
        RequestHistory restarted(history);
        // Building a RequestHistory on the directory is the restart. Its writer must open despite
        // the killed process's leftovers.
        ASSERT_TRUE(restarted.writer().isOpen());
        HistoryReader after(history);
        ASSERT_TRUE(after.open());
        EXPECT_EQ(after.count(), requests);
        check(after);
    }
}

} // namespace
