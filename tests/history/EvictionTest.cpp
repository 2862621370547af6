// The history at its cap: the oldest entries go, however many one new entry displaces, and a
// body file goes only with the last entry that holds it.
#include "history/HistoryReader.h"
#include "history/HistoryStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each large body is 100 KiB, so the store's cap of two large bodies plus 8 KiB holds two large
// entries with some small ones, but never three large entries.
constexpr qint64 large = qint64{100} * 1024;
const QByteArray head = "HTTP/1.1 200 OK\r\n\r\n";

// Builds a GET entry for target. A non-empty bodyFile makes its response body point at that file
// name, with large passed for both sizes. An empty name leaves the entry with no body file.
RecordedRequest entry(const QString& target, const QString& bodyFile) {
    RecordedRequest r;
    r.method = QStringLiteral("GET");
    r.target = target;
    r.requestHead = "GET " + target.toLatin1() + " HTTP/1.1\r\n\r\n";
    r.responseHead = head;
    if (!bodyFile.isEmpty())
        r.responseBody = StoredBody{{}, bodyFile, large, large};
    return r;
}

class Eviction : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(store.open());
    }

    // Writes a real file of large bytes into the store's body directory before adding the entry,
    // so the store finds the file the entry names. Entries given the same name overwrite one file,
    // which is how they come to share a body. The add runs between begin and commit and must
    // return a number above zero.
    void add(const RecordedRequest& r) {
        if (!r.responseBody.file.isEmpty()) {
            QFile file(QDir(store.bodyDirectory()).filePath(r.responseBody.file));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(large, 'b'));
        }
        store.begin();
        ASSERT_GT(store.add(r), 0);
        store.commit();
    }

    // Reads through a separate HistoryReader on the same directory, so the list shows what was
    // committed, in the order ids() returns.
    QStringList targets() {
        HistoryReader reader(dir.path());
        EXPECT_TRUE(reader.open());
        QStringList all;
        for (const qint64 id : reader.ids())
            all.append(reader.entry(id)->target);
        return all;
    }

    QStringList files() const { return QDir(store.bodyDirectory()).entryList(QDir::Files); }

    QTemporaryDir dir;
    // Room for two large entries and the small ones, not three large ones.
    HistoryStore store{dir.path(), 2 * large + qint64{8} * 1024};
};

// /x1 and /x2 name the same file x, and /y1 names y.
TEST_F(Eviction, ASharedBodyStaysWhileAnEntryHoldsIt) {
    add(entry(QStringLiteral("/x1"), QStringLiteral("x")));
    add(entry(QStringLiteral("/x2"), QStringLiteral("x")));
    add(entry(QStringLiteral("/y1"), QStringLiteral("y")));
    // Three entries each declaring a large body exceed the cap, so the oldest, /x1, goes. File x
    // stays because /x2 still names it.
    EXPECT_EQ(targets(), (QStringList{QStringLiteral("/x2"), QStringLiteral("/y1")}));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));

    add(entry(QStringLiteral("/y2"), QStringLiteral("y")));
    EXPECT_EQ(targets(), (QStringList{QStringLiteral("/y1"), QStringLiteral("/y2")}));
    // /x2 is now the oldest and goes. It was the last entry naming x, so x is deleted and only y
    // remains.
    EXPECT_EQ(files(), QStringList{QStringLiteral("y")});
}

// The small ones share one body file, which goes with the last of them.
TEST_F(Eviction, OneLargeEntryDisplacesAsManySmallOnesAsItNeeds) {
    // Forty small bodies of 2 KiB come to 80 KiB. With x's 100 KiB they total 180 KiB, under the
    // 208 KiB cap before per-entry overhead, so all 41 entries stay.
    constexpr int smallOnes = 40;
    constexpr qsizetype smallBody = 2048;
    for (int i = 0; i < smallOnes; ++i) {
        RecordedRequest r = entry(QStringLiteral("/small%1").arg(i), {});
        r.responseBody = StoredBody{{}, QStringLiteral("s"), smallBody, smallBody};
        add(r);
    }
    add(entry(QStringLiteral("/x"), QStringLiteral("x")));
    EXPECT_EQ(targets().size(), smallOnes + 1);

    // Adding y brings the bodies to 280 KiB against the 208 KiB cap. The oldest small entries go
    // until the rest fits, and x stays because it is newer than all of them.
    add(entry(QStringLiteral("/y"), QStringLiteral("y")));
    const QStringList kept = targets();
    ASSERT_GE(kept.size(), 3);
    // Fewer than 40 kept proves small entries were dropped. With, say, 6 kept, the loop below
    // expects /small36 to /small39, followed by /x and /y.
    EXPECT_LT(kept.size(), smallOnes);
    // The newest small ones stay, in order, before the two large ones.
    for (qsizetype i = 0; i + 2 < kept.size(); ++i)
        EXPECT_EQ(kept[i], QStringLiteral("/small%1").arg(smallOnes - kept.size() + 2 + i));
    EXPECT_EQ(kept.last(2), (QStringList{QStringLiteral("/x"), QStringLiteral("/y")}));
    EXPECT_LE(store.storedBytes(), 2 * large + qint64{8} * 1024);
    // The stored total sits at or under the cap and within one small body plus 256 bytes of it, so
    // eviction removed no more small entries than it needed.
    EXPECT_GT(store.storedBytes(), 2 * large + qint64{8} * 1024 - smallBody - 256);
    // File s stays while any small entry still names it.
    EXPECT_EQ(files(),
              (QStringList{QStringLiteral("s"), QStringLiteral("x"), QStringLiteral("y")}));

    // z is a third large body, and dropping the remaining small entries alone cannot make room for
    // it, so x goes too. That leaves /y and /z, and deletes both s and x.
    add(entry(QStringLiteral("/z"), QStringLiteral("z")));
    EXPECT_EQ(targets(), (QStringList{QStringLiteral("/y"), QStringLiteral("/z")}));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("y"), QStringLiteral("z")}));
}

} // namespace
