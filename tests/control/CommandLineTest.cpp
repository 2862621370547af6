// The command line's own answers, which need no running app, and the share's refusal of a port
// nothing listens on.
#include "control/CommandLine.h"

#include "app/AppState.h"
#include "app/Detached.h"
#include "control/LinkOperations.h"
#include "control/PortListeners.h"
#include "support/PrivateSessionBus.h"
#include "support/Wait.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Exit starts at -1 so that an answer whose exit was never filled in cannot pass as any real exit
// code.
struct Answer {
    int exit = -1;
    QString out;
    QString err;
};

// Collects one run of the command line as its exit code and the exact text it wrote to each
// stream, so a test can check both streams and not just the exit.
Answer run(const QStringList& arguments) {
    // No bus at all: none of these may need the app.
    const QDBusConnection noBus(QStringLiteral("skerrow-no-bus"));
    QString out;
    QString err;
    // Both streams write into the local strings, which are copied into the answer only after the
    // flush below.
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    Answer answer;
    answer.exit = CommandLine::run(arguments, noBus, outStream, errStream);
    // QTextStream buffers its writes, so without these flushes the strings could still be empty or
    // partial when they are copied.
    outStream.flush();
    errStream.flush();
    answer.out = out;
    answer.err = err;
    return answer;
}

// The name becomes the gtest parameter name through the lambda at the end of the instantiation, so
// it may hold only letters, digits and underscores.
struct Case {
    const char* name;
    QStringList arguments;
    int exit;
    QString out;
    QString err;
};

class Answers : public ::testing::TestWithParam<Case> {};

// Each stream is compared whole, so a message on the wrong stream, an extra line or a missing
// newline fails the case.
TEST_P(Answers, AreOneLineOnTheirStream) {
    const Answer answer = run(GetParam().arguments);
    EXPECT_EQ(answer.exit, GetParam().exit);
    EXPECT_EQ(answer.out, GetParam().out);
    EXPECT_EQ(answer.err, GetParam().err);
}

// Every refusal here is written to standard error only, as one line naming the bad part of the
// arguments and ending with the pointer to --help.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Answers,
    ::testing::Values(
        Case{"Version",
             {QStringLiteral("--version")},
             CommandLine::ok,
             QStringLiteral("skerrow %1\n").arg(QStringLiteral(SKERROW_VERSION)),
             {}},
        Case{"UnknownOption",
             {QStringLiteral("--frobnicate")},
             CommandLine::usage,
             {},
             QStringLiteral("skerrow: unknown option: --frobnicate (see skerrow --help)\n")},
        Case{"UnknownCommand",
             {QStringLiteral("frobnicate")},
             CommandLine::usage,
             {},
             QStringLiteral("skerrow: unknown command: frobnicate (see skerrow --help)\n")},
        Case{"PortOutOfRange",
             {QStringLiteral("share"), QStringLiteral("99999")},
             CommandLine::usage,
             {},
             QStringLiteral("skerrow: share takes one port number from 1 to 65535, and --path "
                            "PREFIX=PORT (see skerrow --help)\n")},
        Case{"ShareWithAPathOfNoPort",
             {QStringLiteral("share"), QStringLiteral("5173"), QStringLiteral("--path"),
              QStringLiteral("/api")},
             CommandLine::usage,
             {},
             QStringLiteral("skerrow: a path is PREFIX=PORT with a prefix of whole segments, like "
                            "/api=8000, not /api (see skerrow --help)\n")},
        Case{"ShareWithAPathOfHalfASegment",
             {QStringLiteral("share"), QStringLiteral("5173"), QStringLiteral("--path"),
              QStringLiteral("/api/=8000")},
             CommandLine::usage,
             {},
             QStringLiteral("skerrow: a path is PREFIX=PORT with a prefix of whole segments, like "
                            "/api=8000, not /api/=8000 (see skerrow --help)\n")},
        Case{"ShareWithAnotherOption",
             {QStringLiteral("share"), QStringLiteral("5173"), QStringLiteral("--paths"),
              QStringLiteral("/api=8000")},
             CommandLine::usage,
             {},
             QStringLiteral("skerrow: unknown option: --paths (see skerrow --help)\n")},
        Case{"PathWithoutItsAction",
             {QStringLiteral("path"), QStringLiteral("5173"), QStringLiteral("/api=8000")},
             CommandLine::usage,
             {},
             QStringLiteral("skerrow: path takes add HOST|PORT PREFIX=PORT, or remove HOST|PORT "
                            "PREFIX (see skerrow --help)\n")},
        Case{"PathAddOfAQuery",
             {QStringLiteral("path"), QStringLiteral("add"), QStringLiteral("5173"),
              QStringLiteral("/api?x=8000")},
             CommandLine::usage,
             {},
             QStringLiteral("skerrow: a path is PREFIX=PORT with a prefix of whole segments, like "
                            "/api=8000, not /api?x=8000 (see skerrow --help)\n")},
        Case{"NameWithoutItsName",
             {QStringLiteral("name"), QStringLiteral("localhost:1234")},
             CommandLine::usage,
             {},
             QStringLiteral("skerrow: name takes one host and one name (see skerrow --help)\n")},
        Case{"ListWithAWrongOption",
             {QStringLiteral("list"), QStringLiteral("--yaml")},
             CommandLine::usage,
             {},
             QStringLiteral("skerrow: list takes only --json (see skerrow --help)\n")}),
    [](const auto& param) { return std::string(param.param.name); });

// The private bus has an empty services folder, so it can neither find the app nor start it, and
// the command must report that as unreachable.
TEST(CommandLine, WithoutTheAppNorItsServiceFileTheErrorSaysHowToStartIt) {
    const QTemporaryDir noServices;
    PrivateSessionBus bus;
    // Starting the private bus has to succeed, or the failure below would be the bus's and not the
    // command line's.
    ASSERT_TRUE(bus.start(noServices.path(), QProcessEnvironment::systemEnvironment()));
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    EXPECT_EQ(CommandLine::run({QStringLiteral("list")}, bus.connection(), outStream, errStream),
              CommandLine::unreachable);
    outStream.flush();
    errStream.flush();
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(err, QStringLiteral("skerrow: the app is not running and the session bus cannot "
                                  "start it; start it with 'skerrow' and run the command again\n"));
}

// Only an empty argument list and the session manager's -session pair are left to the app;
// anything else, even an unknown option or -h, goes to the command line, which then answers it or
// refuses it.
TEST(CommandLine, EveryArgumentButTheSessionManagersIsACommand) {
    EXPECT_FALSE(CommandLine::isCommand({}));
    EXPECT_FALSE(CommandLine::isCommand({QStringLiteral("-session"), QStringLiteral("1a2b")}));
    for (const char* first : {"--version", "--frobnicate", "-x", "-h", "share", "list"})
        EXPECT_TRUE(CommandLine::isCommand({QString::fromLatin1(first)})) << first;
}

TEST(PortListeners, FindAListeningSocketOnAnyAddressAndNothingElse) {
    const QByteArray table =
        "  sl  local_address rem_address   st tx_queue rx_queue\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000\n"
        "   1: 0100007F:0BB8 0100007F:D431 01 00000000:00000000\n"
        "   0: 00000000000000000000000000000000:1538 00000000000000000000000000000000:0000 0A\n";
    EXPECT_TRUE(PortListeners::tableListensOn(table, 8080));
    EXPECT_TRUE(PortListeners::tableListensOn(table, 5432));
    // Port 3000 has only a connection, and the header is no socket.
    EXPECT_FALSE(PortListeners::tableListensOn(table, 3000));
    // A zero port must match no row.
    EXPECT_FALSE(PortListeners::tableListensOn(table, 0));

    // A real socket on loopback, on a port the system picks, checks the live lookup rather than a
    // fixed table.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const qint64 port = server.serverPort();
    EXPECT_TRUE(PortListeners::anyListens(port));
    // After close the same port must read as free, so the answer comes from the system's current
    // state each time it is asked.
    server.close();
    EXPECT_FALSE(PortListeners::anyListens(port));
}

TEST(CommandLine, AShareOfAPortNothingListensOnIsRefusedAtOnce) {
    // Listening and then closing at once yields a port that was free a moment ago and now has
    // nothing on it.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const qint64 port = probe.serverPort();
    probe.close();
    AppState::Options options;
    // The scanner finds no apps, so the share cannot wait for a scan to turn one up and must
    // refuse the port straight away.
    options.scanner = [] { return QList<PortRow>{}; };
    // No link service there: nothing is installed and no request leaves the machine.
    options.apiBase = QStringLiteral("http://127.0.0.1:9");
    AppState state(std::move(options));
    LinkOperations operations(state);
    std::optional<LinkOperations::Outcome> outcome;
    // The coroutine lambda takes its objects as parameters instead of capturing them, because a
    // coroutine's parameters are stored in its frame while the captures live in the temporary
    // lambda object, which is gone after this call.
    startDetached(
        [](LinkOperations& ops, qint64 shared, std::optional<LinkOperations::Outcome>& result)
            -> QCoro::Task<> { result = co_await ops.share(shared); }(operations, port, outcome),
        "test share");
    // The app's scans would have had seconds to find an app there.
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 2s));
    // A refused share carries an error instead of a link, and its failure kind tells the caller
    // which refusal it was.
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->failure, ControlFailure::portNotRunning);
}

} // namespace
