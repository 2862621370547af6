/*
 * Tests that the kernel socket listing route of PortScanner finds the same listeners and rows as
 * the tool-based route, using real fixture servers started in temporary project folders. The
 * helpers narrow a listing to the pids on one port, find a port's row in a scan, and run the scan
 * probe as a child process. The probe's "listener" and "row" stdout lines are parsed back into a
 * ProbeRun. One SocketOwners is passed across calls of ownedListeners, so tests can count its proc
 * walks and feed it stale kernel answers. One test needs root to create a user and a network
 * namespace.
 */
#include "discovery/KernelListing.h"

#include "DevServer.h"
#include "ProjectFolders.h"
#include "discovery/PortScanner.h"
#include "discovery/ProcessFacts.h"
#include "discovery/SocketDiag.h"
#include "discovery/SocketOwners.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <unistd.h>

namespace {

constexpr int probeTimeoutMs = 30000;
const char* const otherUser = "skerrow-discovery";

// Duplicates and listing order are kept, so comparing with a one-element list checks both that the
// server is listed and that no other pid is listed on that port.
QList<qint64> holders(const QList<PortScanner::Listener>& listing, quint16 port) {
    QList<qint64> pids;
    for (const PortScanner::Listener& listener : listing) {
        if (listener.port == port)
            pids.append(listener.pid);
    }
    return pids;
}

bool listsPid(const QList<PortScanner::Listener>& listing, qint64 pid) {
    return std::any_of(listing.cbegin(), listing.cend(),
                       [&](const PortScanner::Listener& listener) { return listener.pid == pid; });
}

std::optional<PortRow> rowIn(const std::optional<PortScanner::ScanResult>& scanned, quint16 port) {
    if (!scanned)
        return std::nullopt;
    for (const PortRow& row : scanned->rows) {
        if (row.port == port)
            return row;
    }
    return std::nullopt;
}

// Each call takes a fresh kernel answer, unlike the tests that reuse one, so listeners started
// since the last call are included.
QList<PortScanner::Listener> ownedNow(SocketOwners& owners) {
    const SocketDiag::Listing answer = SocketDiag::listeningSockets();
    EXPECT_EQ(answer.error, 0);
    return PortScanner::ownedListeners(answer.sockets, ::getuid(), owners);
}

// What the scan probe printed.
struct ProbeRun {
    int exitCode = -1;
    QList<PortScanner::Listener> listing;
    QStringList rows;
    QString errors;
};

// On timeout the probe is killed and a default ProbeRun comes back, with exitCode -1 and nothing
// parsed, which fails the callers' exit-code assertions. QT_FORCE_STDERR_LOGGING sends Qt log
// messages to stderr, where the refusal test counts them.
ProbeRun runProbe(const QStringList& arguments, const std::function<void()>& inChild = {}) {
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    probe.setProcessEnvironment(environment);
    if (inChild)
        probe.setChildProcessModifier(inChild);
    probe.start(QStringLiteral(SCAN_PROBE), arguments);
    ProbeRun run;
    if (!probe.waitForFinished(probeTimeoutMs)) {
        probe.kill();
        probe.waitForFinished();
        return run;
    }
    run.exitCode = probe.exitCode();
    run.errors = QString::fromUtf8(probe.readAllStandardError());
    const QString output = QString::fromUtf8(probe.readAllStandardOutput());
    // A row line is kept whole because its label can contain spaces, for example "row 7001 4242
    // shop · Page"; a listener line must have exactly three words.
    for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList words = line.split(u' ');
        if (words.front() == QStringLiteral("listener") && words.size() == 3)
            run.listing.append({words[1].toLongLong(), words[2].toLongLong(), {}});
        else if (words.front() == QStringLiteral("row"))
            run.rows.append(line);
    }
    return run;
}

// Builds the exact line the probe prints for this server, in the same port, pid, label order, so
// tests can match it with contains.
QString rowLine(const DevServer& server, const QString& label) {
    return QStringLiteral("row %1 %2 %3").arg(server.port()).arg(server.pid()).arg(label);
}

class KernelListing : public ProjectFolders {};

TEST_F(KernelListing, EachKindOfListenerGivesTheRowTheToolsGive) {
    struct Case {
        const char* name;
        const char* address;
        QStringList words;
    };
    const std::array<Case, 5> cases{{
        {"loopback4", "127.0.0.1", {}},
        {"wildcard4", "0.0.0.0", {}},
        {"wildcard6", "::", {}},
        {"loopback6", "::1", {}},
        // Parent and child hold one socket: the lower pid owns it, as the tools list it.
        {"prefork", "127.0.0.1", {QStringLiteral("--share-with-child")}},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        // Each case gets a folder named after the case, so the expected label is the case name, a
        // middle dot and the title Page.
        const DevServer server(project(name, "<title>Page</title>"), c.words,
                               QString::fromLatin1(c.address));
        ASSERT_NE(server.port(), 0);
        const auto kernel = PortScanner::kernelListenPorts();
        const auto tools = PortScanner::listenPorts();
        ASSERT_TRUE(kernel);
        ASSERT_TRUE(tools);
        // Both sources must give exactly one pid on the port, even in the prefork case where two
        // processes hold the socket.
        EXPECT_EQ(holders(*kernel, server.port()), QList<qint64>{server.pid()});
        EXPECT_EQ(holders(*tools, server.port()), QList<qint64>{server.pid()});

        const auto fromKernel = rowIn(PortScanner::scanWithListing(), server.port());
        const auto fromTools = rowIn(PortScanner::scanWithTools(), server.port());
        ASSERT_TRUE(fromKernel);
        ASSERT_TRUE(fromTools);
        EXPECT_EQ(fromKernel->label, name + QStringLiteral(" \u00B7 Page"));
        EXPECT_EQ(fromKernel->pid, server.pid());
        EXPECT_EQ(*fromKernel, *fromTools);
    }
}

TEST_F(KernelListing, PortThatStopsGoesAndTheProcessTakingItOverIsNamed) {
    auto first = std::make_unique<DevServer>(project(QStringLiteral("first")));
    const quint16 port = first->port();
    ASSERT_NE(port, 0);
    const auto before = rowIn(PortScanner::scanWithListing(), port);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->project(), QStringLiteral("first"));

    // Destroying the DevServer kills and reaps the process, so the very next scan must no longer
    // show the port.
    first.reset();
    EXPECT_FALSE(rowIn(PortScanner::scanWithListing(), port));

    // The freed port is requested explicitly; with a fixed port DevServer makes one try, so a port
    // taken in the meantime fails the ASSERT_EQ instead of landing elsewhere.
    DevServer::Options samePort;
    samePort.port = port;
    const DevServer second(project(QStringLiteral("second")), samePort);
    ASSERT_EQ(second.port(), port);
    const auto after = rowIn(PortScanner::scanWithListing(), port);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->project(), QStringLiteral("second"));
    EXPECT_EQ(after->pid, second.pid());
}

TEST_F(KernelListing, ProcessGoneBetweenTheKernelsAnswerAndProcIsLeftOut) {
    DevServer server(project(QStringLiteral("gone")));
    ASSERT_NE(server.port(), 0);
    const qint64 pid = server.pid();
    // The kernel answer is taken while the server runs and reused after it stops, giving a listed
    // socket whose process has since gone.
    const SocketDiag::Listing answer = SocketDiag::listeningSockets();
    ASSERT_EQ(answer.error, 0);
    SocketOwners seenAlive;
    ASSERT_EQ(
        holders(PortScanner::ownedListeners(answer.sockets, ::getuid(), seenAlive), server.port()),
        QList<qint64>{pid});

    server.stop();
    SocketOwners neverSeen;
    // A fresh SocketOwners and one that already saw the pid alive must both drop the stale socket.
    for (SocketOwners* owners : {&neverSeen, &seenAlive}) {
        const auto listing = PortScanner::ownedListeners(answer.sockets, ::getuid(), *owners);
        EXPECT_TRUE(holders(listing, server.port()).isEmpty());
    }
    EXPECT_TRUE(ProcessFacts::commandLine(pid).isEmpty());
    EXPECT_TRUE(ProcessFacts::commandName(pid).isEmpty());
    EXPECT_FALSE(ProcessFacts::cwdBasename(pid));
}

TEST_F(KernelListing, UnchangedListingWalksProcOnceAndANewServerOnceMore) {
    const DevServer steady(project(QStringLiteral("steady")));
    ASSERT_NE(steady.port(), 0);
    const SocketDiag::Listing answer = SocketDiag::listeningSockets();
    ASSERT_EQ(answer.error, 0);
    SocketOwners owners;
    // Three calls with the same answer and one SocketOwners must add up to a single walk.
    for (int scan = 0; scan < 3; ++scan) {
        const auto listing = PortScanner::ownedListeners(answer.sockets, ::getuid(), owners);
        EXPECT_EQ(holders(listing, steady.port()), QList<qint64>{steady.pid()});
    }
    EXPECT_EQ(owners.walks(), 1);

    const DevServer added(project(QStringLiteral("added")));
    ASSERT_NE(added.port(), 0);
    // ownedNow fetches a new answer that includes the added server, which costs exactly one more
    // walk.
    EXPECT_EQ(holders(ownedNow(owners), added.port()), QList<qint64>{added.pid()});
    EXPECT_EQ(owners.walks(), 2);
}

TEST_F(KernelListing, NeverListsAnotherUsersOrAnotherNamespacesListener) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a user and a network namespace";
    if (!::getpwnam(otherUser))
        QProcess::execute(QStringLiteral("useradd"),
                          {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                           QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                           QString::fromLatin1(otherUser)});
    const passwd* user = ::getpwnam(otherUser);
    ASSERT_TRUE(user);
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    // Runs in the forked child before exec. Groups are dropped first, then the gid, then the uid,
    // because after setuid gives up root the other calls would fail. On any failure the child
    // exits with 127 rather than run as root.
    const auto becomeUser = [uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(127);
    };
    // The other user must be able to enter the temporary root to reach its project folder and
    // start there.
    QFile::setPermissions(root_.path(),
                          QFile::permissions(root_.path()) | QFile::ReadOther | QFile::ExeOther);

    DevServer::Options asUser;
    asUser.inChild = becomeUser;
    // The servers are set up as follows: users runs as the other user; roots runs as root with
    // vite in its command line; namespaced runs as root on a wildcard address in a fresh network
    // namespace.
    const DevServer users(project(QStringLiteral("mine"), "<title>Mine</title>"), asUser);
    const DevServer roots(project(QStringLiteral("roots")), {QStringLiteral("vite")});
    DevServer::Options isolated;
    isolated.address = QStringLiteral("0.0.0.0");
    isolated.inChild = [] {
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(127);
    };
    const DevServer namespaced(project(QStringLiteral("namespaced")), isolated);
    ASSERT_NE(users.port(), 0);
    ASSERT_NE(roots.port(), 0);
    ASSERT_NE(namespaced.port(), 0);

    // The probe scans as the other user, so it must list that user's server with its label and
    // leave out root's.
    const ProbeRun run = runProbe({}, becomeUser);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(holders(run.listing, users.port()), QList<qint64>{users.pid()});
    EXPECT_FALSE(listsPid(run.listing, roots.pid()));
    EXPECT_TRUE(run.rows.contains(rowLine(users, QStringLiteral("mine \u00B7 Mine"))));

    // Scanning here as root lists root's server but neither the other user's nor the one in the
    // other namespace.
    const auto ours = PortScanner::kernelListenPorts();
    ASSERT_TRUE(ours);
    EXPECT_TRUE(listsPid(*ours, roots.pid()));
    EXPECT_FALSE(listsPid(*ours, users.pid()));
    EXPECT_FALSE(listsPid(*ours, namespaced.pid()));
}

TEST_F(KernelListing, RefusedSocketListingFallsBackToTheToolsAndSaysSoOnce) {
    const DevServer server(project(QStringLiteral("fallback"), "<title>Back</title>"));
    ASSERT_NE(server.port(), 0);
    const QString refusal = QStringLiteral("refused the socket listing");
    struct Case {
        const char* name;
        QStringList arguments;
        qsizetype refusals;
    };
    // Across three scans, the refused case must log the refusal exactly once and still produce the
    // row through the tools; the answered case must never log it.
    const std::array<Case, 2> cases{{
        {"refused", {QStringLiteral("--refuse-netlink"), QStringLiteral("3")}, 1},
        {"answered", {QStringLiteral("3")}, 0},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeRun run = runProbe(c.arguments);
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_TRUE(run.rows.contains(rowLine(server, QStringLiteral("fallback \u00B7 Back"))))
            << run.rows.join(u'\n').toStdString();
        EXPECT_EQ(run.errors.count(refusal), c.refusals) << run.errors.toStdString();
    }
}

} // namespace
