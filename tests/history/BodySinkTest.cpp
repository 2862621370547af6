// One body collected as the relay hands it over: where it ends up and what its file holds.
#include "history/BodySink.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr qsizetype piece = 65536;

// A body whose bytes differ from piece to piece, so a piece written twice or left out shows.
QByteArray bodyOf(qint64 size, char seed) {
    QByteArray body(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        body[i] = static_cast<char>(seed + i / 4093 + i);
    return body;
}

QString hashName(const QByteArray& bytes) {
    ContentHash hash;
    hash.addData(bytes);
    return QString::fromLatin1(hash.result().toHex());
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString feed(BodySink& sink, const QByteArray& body) {
    for (qsizetype at = 0; at < body.size(); at += piece)
        sink.append(body.mid(at, piece));
    return sink.finish();
}

TEST(BodySink, EachSizeIsKeptWholeInMemoryOrInAFileNamedByItsHash) {
    struct Case {
        const char* what;
        qint64 size;
    };
    const Case cases[] = {
        {"inline", BodySink::inlineLimit},
        {"named before its file is written", BodySink::inlineLimit + 1},
        {"in memory up to its limit", BodySink::memoryLimit},
        {"written while it arrives", BodySink::memoryLimit + piece / 2},
        {"kept to its limit", BodySink::keptLimit + 3 * piece},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QByteArray body = bodyOf(c.size, 'a');
        const QByteArray kept = body.first(std::min(c.size, BodySink::keptLimit));
        BodySink sink(dir.path());
        const QString name = feed(sink, body);
        EXPECT_EQ(sink.total(), c.size);
        EXPECT_EQ(sink.kept(), kept.size());
        if (c.size <= BodySink::inlineLimit) {
            EXPECT_TRUE(name.isEmpty());
            EXPECT_EQ(sink.inlineBytes(), body);
            EXPECT_TRUE(QDir(dir.path()).isEmpty());
            continue;
        }
        EXPECT_EQ(name, hashName(kept));
        EXPECT_TRUE(contents(QDir(dir.path()).filePath(name)) == kept);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{name});

        // The same body again is stored once, whether it stayed in memory or went to a file.
        BodySink again(dir.path());
        EXPECT_EQ(feed(again, body), name);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
    }
}

// The name only points at a stored body that may be the same: a file under it with other bytes
// (a crafted collision) never stands in for this body.
TEST(BodySink, OtherBytesUnderTheSameNameAreNeverTakenForTheBody) {
    for (const qint64 size : {BodySink::inlineLimit + 1, BodySink::memoryLimit + piece}) {
        SCOPED_TRACE(size);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QByteArray body = bodyOf(size, 'a');
        const QByteArray impostor = bodyOf(size, 'b');
        const QString taken = QDir(dir.path()).filePath(hashName(body));
        QFile file(taken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(impostor), size);
        file.close();

        BodySink sink(dir.path());
        const QString name = feed(sink, body);
        ASSERT_FALSE(name.isEmpty());
        EXPECT_NE(name, hashName(body));
        EXPECT_TRUE(contents(QDir(dir.path()).filePath(name)) == body);
        EXPECT_TRUE(contents(taken) == impostor);
    }
}

TEST(BodySink, ABodyThatCannotBeWrittenKeepsNothingAndLeavesNoFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = QDir(dir.path()).filePath(QStringLiteral("gone"));
    for (const qint64 size : {BodySink::inlineLimit + 1, BodySink::memoryLimit + piece}) {
        BodySink sink(missing);
        EXPECT_TRUE(feed(sink, bodyOf(size, 'z')).isEmpty());
        EXPECT_EQ(sink.kept(), 0);
        EXPECT_EQ(sink.total(), size);
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

} // namespace
