// The real executable against the local link service on the build profile's fixed ports: how
// it quits on signals and on the system's quit, its login item, its single instance, its log.
#include "LocalParties.h"
#include "app/LinksFile.h"
#include "platform/Autostart.h"
#include "platform/SingleInstance.h"
#include "service/Provisioner.h"
#include "service/Settle.h"
#include "support/PrivateSystemBus.h"
#include "support/Wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The link service address compiled into the local profile.
constexpr quint16 profileApiPort = 20250;
// Each quit is given quitLimit plus slack, 5000 ms in all, before it counts as failed.
constexpr std::chrono::milliseconds quitLimit = 3000ms;
constexpr std::chrono::milliseconds slack = 2000ms;

// A missing or unreadable file reads as empty, so comparisons against it fail instead of throwing.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class AppProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // The service keeps its state in the temporary home and has to take the profile's fixed
        // port, since the app is built to reach it there.
        ASSERT_TRUE(service.start(home.filePath(QStringLiteral("service.json")),
                                  {QStringLiteral("--ephemeral")}, profileApiPort))
            << "port " << profileApiPort << " is taken";
        for (const char* dir : {"data", "config", "runtime"})
            ASSERT_TRUE(QDir(home.path()).mkpath(QString::fromLatin1(dir)));
        // Owner-only access, as the XDG base directory spec requires of a runtime directory.
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
        // Installs against the service, so the app finds a setup when it starts.
        provisioner = Provisioner(supportDir(), service.api(QString()));
        ASSERT_TRUE(settle(provisioner.install()).ok());
        mintLinks();
    }
    // Mints two links and saves them as the app's links; `hosts` holds them, sorted.
    void mintLinks() {
        hosts.clear();
        QList<ShareLink> links;
        // Two links, on ports 3000 and 3001.
        for (const qint64 port : {3000, 3001}) {
            const auto minted = settle(provisioner.mint(port));
            ASSERT_TRUE(minted.ok());
            hosts.append(minted.value->host);
            links.append(
                {minted.value->host, port,
                 QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(minted.value->expiresAt)),
                 QStringLiteral("web")});
        }
        // Sorted so it compares directly with endedHosts, which sorts too.
        hosts.sort();
        // QSaveFile replaces links.json only on commit, so the file is never seen half-written.
        QSaveFile file(linksPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*LinksFile::encode(links));
        ASSERT_TRUE(file.commit());
    }
    void TearDown() override {
        // Kills any app a failed test left running, so its socket and links do not reach the next
        // test.
        for (auto& app : apps)
            if (app->state() != QProcess::NotRunning) {
                app->kill();
                app->waitForFinished();
            }
    }

    QString supportDir() const { return home.filePath(QStringLiteral("data/skerrow")); }
    QString linksPath() const { return supportDir() + QStringLiteral("/links.json"); }
    QString socketPath() const {
        return home.filePath(QStringLiteral("runtime/")) +
               QLatin1String(SingleInstance::socketName);
    }
    QString autostartDir() const { return home.filePath(QStringLiteral("config/autostart")); }

    // The user's session, without a system bus unless a test gives one.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        // Points at a path with no bus behind it, so any system bus connection fails.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
        // Nor a session bus: a later start reaches the first through the lock's socket.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
        // Offscreen, so the app needs no display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // Starts the app and waits until it has started up (it then answers later starts).
    QProcess& start(const QProcessEnvironment& env) {
        // A quit cut short at its bound leaves the socket behind; the new app replaces it, and
        // the wait below must not take the old one for it.
        if (std::none_of(apps.cbegin(), apps.cend(),
                         [](const auto& app) { return app->state() != QProcess::NotRunning; }))
            QFile::remove(socketPath());
        // Kept behind unique_ptr so the references start returns stay valid as the vector grows.
        apps.push_back(std::make_unique<QProcess>());
        QProcess& app = *apps.back();
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(SKERROW_APP_PATH), {});
        // The socket shows that start-up is done; an early exit ends the wait as well.
        EXPECT_TRUE(waitUntil(
            [&] { return QFile::exists(socketPath()) || app.state() == QProcess::NotRunning; }));
        // On failure, prints the merged output.
        EXPECT_EQ(app.state(), QProcess::Running) << app.readAll().constData();
        return app;
    }

    // Sends the signal and waits for the exit; true when the app exited with 0 within the quit
    // limit and the slack.
    static bool quitsCleanly(QProcess& app, int signal) {
        QElapsedTimer elapsed;
        elapsed.start();
        ::kill(static_cast<pid_t>(app.processId()), signal);
        // waitForFinished takes milliseconds.
        const bool exited = app.waitForFinished(static_cast<int>((quitLimit + slack).count()));
        EXPECT_LE(elapsed.elapsed(), (quitLimit + slack).count());
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << app.readAll().constData();
        EXPECT_EQ(app.exitCode(), 0) << app.readAll().constData();
        return exited && app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
    }

    // The hosts whose end the service received, one entry per request.
    QStringList endedHosts() const {
        // The list covers the service's whole life, so callers subtract the ends recorded before
        // their round.
        QStringList ended = endedLinkHosts(service);
        ended.sort();
        return ended;
    }
    void armFault(const QJsonObject& fault) const {
        // Arms the fault through the service's control endpoint.
        const HttpResult result = httpCall("POST", service.control(QStringLiteral("/faults")),
                                           QJsonDocument(fault).toJson(QJsonDocument::Compact));
        ASSERT_EQ(result.status, 200) << result.body.constData();
    }

    QTemporaryDir home;
    ServiceProcess service;
    Provisioner provisioner;
    QStringList hosts;
    std::vector<std::unique_ptr<QProcess>> apps;
};

TEST_F(AppProcess, EachQuitSignalEndsEveryLinkAndExitsCleanly) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // The SIGTERM round uses the links from SetUp; later rounds mint new ones, because each
        // quit ended the earlier ones.
        if (signal != SIGTERM)
            mintLinks();
        const QStringList before = endedHosts();
        QProcess& app = start(environment());
        ASSERT_TRUE(quitsCleanly(app, signal)) << signal;
        QStringList ended = endedHosts();
        for (const QString& host : before)
            ended.removeOne(host);
        EXPECT_EQ(ended, hosts) << signal;
        // A clean quit rewrites the links file as an empty JSON array.
        EXPECT_EQ(read(linksPath()), QByteArray("[]")) << signal;
        EXPECT_FALSE(QFile::exists(supportDir() + QStringLiteral("/pending-kills.json")));
    }
}

TEST_F(AppProcess, ASecondSignalDuringTheShutdownStartsNoSecondOne) {
    // Delays both link deletions by 1.5 s, keeping the first shutdown busy when the second signal
    // arrives.
    armFault({{QStringLiteral("method"), QStringLiteral("DELETE")},
              {QStringLiteral("path"), QStringLiteral("/v1/links/*")},
              {QStringLiteral("delay"), 1.5},
              {QStringLiteral("count"), 2}});
    QProcess& app = start(environment());
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    // Both ends must have reached the service before SIGINT is sent.
    ASSERT_TRUE(waitUntil([&] { return endedHosts().size() == 2; }));
    ASSERT_TRUE(quitsCleanly(app, SIGINT));
    // Exactly one end per host: a second shutdown would have added duplicates.
    EXPECT_EQ(endedHosts(), hosts);
}

TEST_F(AppProcess, TheSystemsQuitKeepsTheLinksForTheNextStart) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.start());
    const QProcessEnvironment env = bus.environment(environment());
    const QByteArray saved = read(linksPath());
    // The two ways the system announces that it is going down: PrepareForShutdown(true) and a
    // session state of "closing".
    const std::function<bool()> announcements[] = {
        [&] { return bus.emitPrepareForShutdown(true); },
        [&] { return bus.setSessionState(QStringLiteral("closing")); },
    };
    for (const auto& announce : announcements) {
        QProcess& app = start(env);
        ASSERT_TRUE(announce());
        ASSERT_TRUE(quitsCleanly(app, SIGTERM));
        // The links file is unchanged and no end reached the service.
        EXPECT_EQ(read(linksPath()), saved);
        EXPECT_TRUE(endedHosts().isEmpty());
        EXPECT_FALSE(QFile::exists(supportDir() + QStringLiteral("/pending-kills.json")));
        // Resets the bus state so the next round's app starts without a shutdown pending.
        ASSERT_TRUE(bus.emitPrepareForShutdown(false));
        ASSERT_TRUE(bus.setSessionState(QStringLiteral("active")));
    }
    // The links came back: the user's quit of the next run ends them.
    QProcess& next = start(env);
    ASSERT_TRUE(quitsCleanly(next, SIGTERM));
    // Links saved by the system-quit runs are ended by a user's quit.
    EXPECT_EQ(endedHosts(), hosts);
}

TEST_F(AppProcess, ASecondStartLeavesAndTheFirstRunsOn) {
    QProcess& first = start(environment());
    const QByteArray saved = read(linksPath());
    QProcess second;
    second.setProcessEnvironment(environment());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(SKERROW_APP_PATH), {});
    ASSERT_TRUE(
        second.waitForFinished(static_cast<int>((SingleInstance::requestTimeout + slack).count())));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().constData();
    EXPECT_EQ(first.state(), QProcess::Running);
    // The second start must leave the saved links untouched.
    EXPECT_EQ(read(linksPath()), saved);
    EXPECT_TRUE(quitsCleanly(first, SIGTERM));
}

TEST_F(AppProcess, TheLoginItemIsWrittenOrSkippedWithoutAWord) {
    const QString entry = autostartDir() + QLatin1Char('/') + QLatin1String(Autostart::fileName);
    QProcess& app = start(environment());
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(entry); }));
    // The entry names the built executable.
    EXPECT_EQ(read(entry), Autostart::entryText(QStringLiteral(SKERROW_APP_PATH)));
    ASSERT_TRUE(quitsCleanly(app, SIGTERM));

    // A file where the autostart folder belongs: the app starts and quits as usual, silently.
    ASSERT_TRUE(QDir(autostartDir()).removeRecursively());
    // A plain file at the autostart folder's path makes creating that folder fail.
    QFile blocker(autostartDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QProcess& blocked = start(environment());
    ASSERT_TRUE(quitsCleanly(blocked, SIGTERM));
    // Skipping the entry must produce no output that mentions autostart.
    EXPECT_FALSE(blocked.readAll().contains("autostart"));
}

TEST_F(AppProcess, StateLinesReachStandardErrorWithTheirLevelWithoutAJournal) {
    // Only the first GET of the link list fails with 500, so the first reconcile fails.
    armFault({{QStringLiteral("method"), QStringLiteral("GET")},
              {QStringLiteral("path"), QStringLiteral("/v1/links")},
              {QStringLiteral("status"), 500},
              {QStringLiteral("count"), 1}});
    QProcess& app = start(environment());
    QByteArray output;
    EXPECT_TRUE(waitUntil([&] {
        // readAll consumes what it returns, so the output is gathered across polls.
        output += app.readAll();
        return output.contains("error dev.skerrow.state: reconcile failed");
    })) << output.constData();
    EXPECT_TRUE(quitsCleanly(app, SIGTERM));
}

} // namespace
