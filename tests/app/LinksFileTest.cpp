/*
 * Tests links.json both through AppState, which loads and saves it, and through LinksFile's encode
 * and decode directly. The fixture writes the file into a temporary support directory and starts
 * an AppState that finds no apps and whose API base has no service behind it. It then reads the
 * file back. `record` builds one link object whose expiry counts seconds since 2001-01-01 UTC. The
 * load cases expect one bad record to discard the whole file, expired records to be dropped, and
 * nothing to be written back at load.
 */
#include "app/LinksFile.h"

#include "AppStateTestAccess.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The instant that stored expiresAt values count from.
const QDateTime referenceEpoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

// For example, secondsFromNow(600) is the epoch-relative seconds of ten minutes from now, as a
// double.
double secondsFromNow(qint64 seconds) {
    return LinksFile::secondsSinceReferenceEpoch(QDateTime::currentDateTimeUtc().addSecs(seconds));
}

// The port is inserted as raw text, so cases can pass a string or a fraction. The expiry is
// written with 17 significant digits, so the double reads back exactly.
QByteArray record(const char* host, const QByteArray& port, double expiresAt,
                  const QByteArray& extra = {}) {
    return "{\"host\":\"" + QByteArray(host) + "\",\"port\":" + port +
           ",\"expiresAt\":" + QByteArray::number(expiresAt, 'g', 17) + ",\"project\":\"shop\"" +
           extra + "}";
}

class LinksFileLoad : public ::testing::Test {
protected:
    // An app with the given links.json (none when absent), no install and no apps found.
    std::unique_ptr<AppState> start(const std::optional<QByteArray>& content) {
        QDir().mkpath(dir_.path());
        if (content) {
            QFile file(dir_.filePath(QStringLiteral("links.json")));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*content);
        }
        AppState::Options options;
        options.scanner = [] { return QList<PortRow>{}; };
        options.supportDir = dir_.path();
        // Nothing answers on port 9 of loopback, so every install or service call fails instead of
        // reaching a real service.
        options.apiBase = QStringLiteral("http://127.0.0.1:9");
        return std::make_unique<AppState>(std::move(options));
    }
    QByteArray fileContent() const {
        QFile file(dir_.filePath(QStringLiteral("links.json")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QTemporaryDir dir_;
};

TEST_F(LinksFileLoad, LoadsOnlyCompleteCurrentRecords) {
    struct Case {
        const char* name;
        std::optional<QByteArray> content;
        QStringList loadedHosts;
    };
    // One unreadable record drops the whole file. For instance, "a port given as a string" loses
    // the valid "a" as well. An expiry of ±1e300 fits no date, so it counts as unreadable. An
    // expired record is only skipped, and unknown members are ignored.
    const Case cases[] = {
        {"an expired and a current record",
         "[" + record("old", "3000", secondsFromNow(-60)) + "," +
             record("new", "3001", secondsFromNow(600)) + "]",
         {QStringLiteral("new")}},
        {"a port given as a string",
         "[" + record("a", "3000", secondsFromNow(600)) + "," +
             record("b", "\"3001\"", secondsFromNow(600)) + "]",
         {}},
        {"a missing member",
         "[{\"host\":\"a\",\"port\":3000,\"expiresAt\":" +
             QByteArray::number(secondsFromNow(600), 'g', 17) + "}]",
         {}},
        {"a fractional port", "[" + record("a", "3000.5", secondsFromNow(600)) + "]", {}},
        {"an object instead of an array", "{\"host\":\"a\"}", {}},
        {"an expiry far beyond any instant",
         "[" + record("a", "3000", secondsFromNow(600)) + "," + record("b", "3001", 1e300) + "]",
         {}},
        {"an expiry far before any instant",
         "[" + record("a", "3000", secondsFromNow(600)) + "," + record("b", "3001", -1e300) + "]",
         {}},
        {"extra members",
         "[" + record("x", "3000", secondsFromNow(600), ",\"url\":\"u\"") + "]",
         {QStringLiteral("x")}},
        {"an empty array", "[]", {}},
        {"an empty file", "", {}},
        {"no file", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        QDir(dir_.path()).removeRecursively();
        const auto state = start(c.content);
        QStringList hosts;
        for (const ShareLink& link : state->links())
            hosts.append(link.host);
        EXPECT_EQ(hosts, c.loadedHosts) << c.name;
        // Each loaded link also gets an armed expiry timer, in the same order as the links.
        EXPECT_EQ(AppStateTestAccess(*state).armedExpiryHosts(), c.loadedHosts) << c.name;
        // A rejected or missing file shows no status message.
        EXPECT_FALSE(state->statusMessage()) << c.name;
        // Nothing is written back at load.
        EXPECT_EQ(fileContent(), c.content.value_or(QByteArray())) << c.name;
    }
}

TEST(LinksFileFormat, ReadsExpiryAgainstThe2001Epoch) {
    // An expiry of 0 is the epoch itself, and 60.5 is 60 500 ms later. Encoding reproduces the
    // same bytes, so whole seconds are written without a fraction.
    const QByteArray content = "[" + record("a", "1", 0) + "," + record("b", "2", 60.5) + "]";
    const auto links = LinksFile::decode(content);
    ASSERT_TRUE(links);
    ASSERT_EQ(links->size(), 2);
    EXPECT_EQ((*links)[0].expiresAt, referenceEpoch);
    EXPECT_EQ((*links)[1].expiresAt, referenceEpoch.addMSecs(60500));
    EXPECT_EQ(LinksFile::encode(*links), content);
}

TEST(LinksFileFormat, WritesMembersInOrderCompactly) {
    // The quote in the host is escaped but the slash is not; the ö is written as its two UTF-8
    // bytes.
    const ShareLink link{QStringLiteral("a\"b/c"), 5173, referenceEpoch.addSecs(10),
                         QStringLiteral("sh\u00F6p")};
    EXPECT_EQ(LinksFile::encode({link}),
              QByteArray("[{\"host\":\"a\\\"b/c\",\"port\":5173,\"expiresAt\":10,"
                         "\"project\":\"sh\xC3\xB6p\"}]"));
    // An empty list encodes as "[]", not as an empty file.
    EXPECT_EQ(LinksFile::encode({}), QByteArray("[]"));
    EXPECT_EQ(LinksFile::decode(*LinksFile::encode({link})), QList<ShareLink>{link});
}

TEST_F(LinksFileLoad, SaveReplacesExtraMembersAndRestoresMode) {
    const auto state =
        start("[" + record("x", "3000", secondsFromNow(600), ",\"url\":\"u\"") + "]");
    const QString path = AppStateTestAccess(*state).linksURL();
    // The file is widened to 0644 first, so the check below shows that a save sets it back to
    // owner-only.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ReadOther);
    AppStateTestAccess(*state).saveLinks();
    // Saving writes only the known members, so the loaded "url" disappears.
    EXPECT_FALSE(fileContent().contains("url"));
    ASSERT_EQ(LinksFile::decode(fileContent()), state->links());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    AppStateTestAccess(*state).setLinks({});
    AppStateTestAccess(*state).saveLinks();
    EXPECT_EQ(fileContent(), QByteArray("[]"));
}

TEST_F(LinksFileLoad, SavingBeforeAnyInstallMakesAPrivateSupportDirectory) {
    // This directory does not exist yet; the save must create it with owner-only access (0700).
    const QString fresh = dir_.filePath(QStringLiteral("data/skerrow"));
    AppState::Options options;
    options.scanner = [] { return QList<PortRow>{}; };
    options.supportDir = fresh;
    options.apiBase = QStringLiteral("http://127.0.0.1:9");
    AppState state(std::move(options));
    AppStateTestAccess(state).saveLinks();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(LinksFileLoad, LinkExpiringSoonShowsLinkExpiredAndIsStopped) {
    // An expiry one second ahead comes due shortly after load, and the 5 s wait covers it.
    const auto state = start("[" + record("soon", "3000", secondsFromNow(1)) + "]");
    ASSERT_EQ(state->links().size(), 1);
    // Without an install the end at the service fails: the host is queued and the link dropped.
    ASSERT_TRUE(waitUntil([&] { return state->links().isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(state->provisioner().pendingKills(), QStringList{QStringLiteral("soon")});
    EXPECT_EQ(fileContent(), QByteArray("[]"));
}

} // namespace

namespace {

TEST(LinksFileFormat, HttpsAndPathsAreWrittenOnlyWhenThereAndReadBack) {
    // The plain link has https false and no paths, so neither member is written for it. For the
    // path routes, "https" appears only on the one that has it.
    const ShareLink plain{QStringLiteral("a"), 5173, referenceEpoch, QStringLiteral("shop")};
    const ShareLink carried{
        QStringLiteral("b"),
        5173,
        referenceEpoch.addSecs(5),
        QStringLiteral("shop"),
        true,
        {{QStringLiteral("/api"), 8000, false}, {QStringLiteral("/auth"), 8443, true}}};
    const QByteArray content = *LinksFile::encode({plain, carried});
    EXPECT_EQ(content, QByteArray("[{\"host\":\"a\",\"port\":5173,\"expiresAt\":0,"
                                  "\"project\":\"shop\"},"
                                  "{\"host\":\"b\",\"port\":5173,\"expiresAt\":5,"
                                  "\"project\":\"shop\",\"https\":true,\"paths\":["
                                  "{\"prefix\":\"/api\",\"port\":8000},"
                                  "{\"prefix\":\"/auth\",\"port\":8443,\"https\":true}]}]"));
    EXPECT_EQ(LinksFile::decode(content), (QList<ShareLink>{plain, carried}));
    // Wrong types for https or paths, or a path missing a member, make the whole decode fail.
    for (const QByteArray& wrong : {QByteArray(",\"https\":1"), QByteArray(",\"paths\":{}"),
                                    QByteArray(",\"paths\":[{\"prefix\":\"/a\"}]"),
                                    QByteArray(",\"paths\":[{\"prefix\":1,\"port\":2}]")}) {
        EXPECT_FALSE(LinksFile::decode("[" + record("x", "3000", 0, wrong) + "]"))
            << wrong.constData();
    }
}

} // namespace
