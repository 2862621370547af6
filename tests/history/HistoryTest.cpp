// The history on disk: its cap, its files, restarts and clearing.
#include "HistoryFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

using routertest::requestHead;

namespace {

// Builds a response whose Content-Length matches the body exactly.
QByteArray responseWithBody(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
}

// Body files live in the folder named by HistoryStore::bodyFolder inside the history directory.
QString bodyDir(const QString& historyDir) {
    return QDir(historyDir).filePath(QString::fromLatin1(HistoryStore::bodyFolder));
}

QSet<QString> bodyFiles(const QString& historyDir) {
    const QStringList files = QDir(bodyDir(historyDir)).entryList(QDir::Files);
    return QSet<QString>(files.begin(), files.end());
}

constexpr qsizetype largeBody = qsizetype{100} * 1024;

TEST_F(HistoryFixture, HistoryAtItsCapDropsTheOldestWithTheirFiles) {
    // The fixture's capture is detached and its writer dropped, so startCapture can reopen the
    // history with a smaller cap.
    router->setCapture(nullptr);
    writer.reset();
    // Room for three entries with a large body, not four.
    startCapture(3 * largeBody + 2048);
    constexpr int requests = 6;
    for (int i = 0; i < requests; ++i) {
        // Each body is a different letter, a for /0 through f for /5, so a body read back shows
        // which request it came from.
        app.response = responseWithBody(QByteArray(largeBody, char('a' + i)));
        send(requestHead({"x-skerrow-host: shop.example.test"},
                         "GET /" + QByteArray::number(i) + " HTTP/1.1"));
        ASSERT_TRUE(waitStored(i + 1));
    }
    const QList<qint64> ids = reader->ids();
    ASSERT_EQ(ids.size(), 3);
    QSet<QString> named;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const RecordedRequest r = *reader->entry(ids[i]);
        // With six requests and room for three, the survivors are /3, /4 and /5, holding bodies d,
        // e and f.
        EXPECT_EQ(r.target, QStringLiteral("/%1").arg(requests - 3 + i));
        EXPECT_EQ(reader->bodyBytes(r.responseBody),
                  QByteArray(largeBody, char('a' + requests - 3 + i)));
        named.insert(r.responseBody.file);
    }
    // The body folder holds exactly the files the survivors name, so every evicted body file was
    // deleted.
    EXPECT_EQ(bodyFiles(historyDir), named);
}

TEST_F(HistoryFixture, HistoryOutlivesARestart) {
    app.response = responseWithBody(QByteArray(largeBody, 'r'));
    send(requestHead({"x-skerrow-host: shop.example.test"}, "GET /before HTTP/1.1"));
    ASSERT_TRUE(waitStored(1));
    // Detaching capture and dropping the reader and writer closes the history before startCapture
    // opens it again on the same directory.
    router->setCapture(nullptr);
    reader.reset();
    writer.reset();

    startCapture();
    // Returns the app to its default response, so the second entry has no large body.
    app.response = routertest::TestApp().response;
    send(requestHead({"x-skerrow-host: shop.example.test"}, "GET /after HTTP/1.1"));
    ASSERT_TRUE(waitStored(1));
    const QList<qint64> ids = reader->ids();
    ASSERT_EQ(ids.size(), 2);
    const RecordedRequest before = *reader->entry(ids[0]);
    EXPECT_EQ(before.target, QStringLiteral("/before"));
    EXPECT_EQ(reader->bodyBytes(before.responseBody), QByteArray(largeBody, 'r'));
    EXPECT_EQ(reader->entry(ids[1])->target, QStringLiteral("/after"));
}

TEST_F(HistoryFixture, ClearRemovesEntriesAndFiles) {
    app.response = responseWithBody(QByteArray(largeBody, 'c'));
    send(requestHead({"x-skerrow-host: shop.example.test"}));
    ASSERT_TRUE(waitStored(1));
    ASSERT_EQ(bodyFiles(historyDir).size(), 1);
    // Waiting on clear() makes the deletion finish before the count and the folder are checked.
    writer->clear().wait();
    EXPECT_EQ(reader->count(), 0);
    EXPECT_TRUE(bodyFiles(historyDir).isEmpty());
}

TEST_F(HistoryFixture, HistoryIsTheUsersAlone) {
    send(requestHead({"x-skerrow-host: shop.example.test"}));
    ASSERT_TRUE(waitStored(1));
    const auto ownerOnlyDir =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Masks out the ReadUser, WriteUser and ExeUser bits, which Qt reports for the current user
    // and which overlap the owner bits. Only the owner, group and other bits are compared.
    const auto mode = [](const QString& path) {
        return QFileInfo(path).permissions() &
               ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    };
    // Directories must be read, write and execute for the owner only, and files read and write for
    // the owner only, with nothing for group or others.
    EXPECT_EQ(mode(historyDir), ownerOnlyDir);
    EXPECT_EQ(mode(bodyDir(historyDir)), ownerOnlyDir);
    for (const QString& name : QDir(historyDir).entryList(QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(mode(QDir(historyDir).filePath(name)), ownerOnlyFile);
    }
}

} // namespace
