/*
 * Starts the tray app, unless the arguments form a command; in that case the command runs over the
 * session bus and the process exits with its status. Before anything else is built, a copy that is
 * already running is asked to come forward, first over the bus and then through the
 * single-instance lock. After that the shared router, the request history that captures its
 * traffic, and the AppState holding the links are built. The panel, the tray menu, the control bus
 * and the notifier reach the state and the router through callbacks that capture main's locals by
 * reference, so every one of those objects has to live until QApplication::exec returns.
 */
#include "app/AppState.h"
#include "app/Detached.h"
#include "app/Lifecycle.h"
#include "app/QuitDeadline.h"
#include "control/CommandLine.h"
#include "control/ControlBus.h"
#include "control/LinkOperations.h"
#include "history/PrivateFiles.h"
#include "history/RequestHistory.h"
#include "history/window/RequestsWindow.h"
#include "notify/Notifier.h"
#include "platform/Autostart.h"
#include "platform/DescriptorLimit.h"
#include "platform/JournalLog.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"
#include "platform/SystemQuitObserver.h"
#include "router/LinkRouter.h"
#include "ui/MenuView.h"
#include "ui/PanelModel.h"
#include "ui/TrayMenu.h"
#include "ui/TrayPanel.h"
#include "ui/TrayTooltip.h"
#include "ui/VisitorsWindow.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QTextStream>
#include <QTimer>
#include <unordered_map>

namespace {

// argv[0] is skipped, and each argument is decoded from the local 8-bit encoding.
QStringList commandArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// Command mode builds only a QCoreApplication, so a command needs no display.
int runCommand(int argc, char** argv, const QStringList& arguments) {
    const QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return CommandLine::run(arguments, QDBusConnection::sessionBus(), out, err);
}

// A path the panel adds: a refusal shows on the status line, so nothing waits for the outcome.
QCoro::Task<> addPathFromPanel(AppState& state, QString host, QString prefix, qint64 port) {
    // The task is kept and awaited so it runs to its end. A refusal is dropped here, because it
    // already shows on the status line.
    QCoro::Task<std::optional<LinkPaths::Refusal>> adding =
        state.addPath(std::move(host), std::move(prefix), port);
    co_await adding;
}

} // namespace

int main(int argc, char** argv) {
    // The command check comes before journal logging and before QApplication is built.
    if (const QStringList arguments = commandArguments(argc, argv);
        CommandLine::isCommand(arguments))
        return runCommand(argc, argv, arguments);
    routeLogToJournal();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Skerrow"));
    QApplication::setOrganizationDomain(QStringLiteral("skerrow.dev"));
    // A tray utility keeps running with no window open.
    QApplication::setQuitOnLastWindowClosed(false);
    raiseDescriptorLimit();
    // A later start brings the running app forward: over the session bus, or without one
    // through the lock's socket.
    if (ControlBus::activateRunning(QDBusConnection::sessionBus()))
        return 0;
    // If the lock is held by another copy, that copy is asked over the lock's socket to open its
    // panel, and this process exits with status 0.
    SingleInstance instance;
    if (!instance.claim()) {
        instance.askToOpenPanel();
        return 0;
    }
    LinkRouter router(LinkRouter::listeningPort, systemClock());
    LinkRouter::installShared(&router);
    RequestHistory history(PrivateFiles::historyDirectory());
    // The router's traffic goes into the history's queue, which the Requests windows later read.
    router.setCapture(history.queue());
    AppState state;
    Autostart::registerLoginItem(QCoreApplication::applicationFilePath());
    const SystemQuitObserver systemQuit;
    // Both quit handlers first arm endProcessAfter with Lifecycle::quitBound, and only then begin
    // the state's suspend or shutdown.
    Lifecycle lifecycle([&systemQuit] { return systemQuit.quitReason(); },
                        {[&state] {
                             endProcessAfter(Lifecycle::quitBound);
                             state.suspendForSystemQuit();
                         },
                         [&state](double timeout) {
                             endProcessAfter(Lifecycle::quitBound);
                             state.shutdownSync(timeout);
                         }});

    PanelActions actions;
    actions.share = [&state](const PortRow& row) { state.share(row); };
    actions.kill = [&state](const ShareLink& link) { state.kill(link); };
    actions.refresh = [&state](const ShareLink& link) { state.refresh(link); };
    actions.copy = [&state](const ShareLink& link) { state.copy(link); };
    actions.name = [&state](const ShareLink& link, const QString& name) {
        state.nameLink(link, name);
    };
    actions.readableName = [&state](const ShareLink& link) {
        // The first entry for the link's project with a readable name wins. If there is none, the
        // result is an empty string.
        for (const ProjectName& entry : state.projectNames()) {
            if (entry.project == link.project && entry.name.readable)
                return entry.name.name;
        }
        return QString();
    };
    actions.protect = [&state](const ShareLink& link, const QString& passphrase) {
        state.protect(link, passphrase);
    };
    actions.unprotect = [&state](const ShareLink& link) { state.unprotect(link); };
    actions.passphrase = [&state](const ShareLink& link) { return state.passphrase(link); };
    actions.addPath = [&state](const ShareLink& link, const QString& prefix, qint64 port) {
        // The add runs detached and nothing waits for it, so the panel's callback returns at once.
        startDetached(addPathFromPanel(state, link.host, prefix, port), "add path");
    };
    actions.removePath = [&state](const ShareLink& link, const QString& prefix) {
        state.removePath(link.host, prefix);
    };
    actions.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    actions.restart = [&state] { state.handleWake(); };
    actions.quit = [&lifecycle] { lifecycle.terminate(); };
    // One "Requests" window: opened again, for one link or for all, it takes the new link filter.
    std::unique_ptr<RequestsWindow> requests;
    // The window is created on the first open and reused after that, and openFor switches its
    // filter; an empty host shows every link.
    const auto openRequests = [&requests, &history](const QString& host) {
        if (!requests)
            requests = std::make_unique<RequestsWindow>(history);
        requests->openFor(host);
    };
    const auto openAllRequests = [openRequests] { openRequests(QString()); };
    const auto openLinkRequests = [openRequests](const ShareLink& link) {
        openRequests(link.host);
    };
    actions.openRequests = openAllRequests;
    actions.openLinkRequests = openLinkRequests;
    const Clock clock = systemClock();
    // Each call builds a fresh model from the current state, the router's visitor counts and the
    // clock's time.
    const MenuView::ModelSource model = [&state, &router, clock] {
        return panelModel(
            state, [&router](const QString& host) { return router.visitors(host); }, clock());
    };
    TrayPanel panel(std::move(actions), model);
    // Every change of the state asks the panel view to schedule a rebuild.
    QObject::connect(&state, &AppState::changed, &panel.view(), &MenuView::scheduleRebuild);
    QObject::connect(&instance, &SingleInstance::openPanelRequested, &panel, &TrayPanel::open);
    ControlBus control(
        QDBusConnection::sessionBus(), state,
        {[&router](const QString& host) { return router.visitors(host); },
         [&model] { return model().statusText; }},
        [&panel] { panel.open(); }, history);
    LinkOperations operations(state);
    std::unique_ptr<TrayMenu> trayMenu;
    QTimer tooltipTimer;
    // The tray menu and the tooltip exist only when the panel has a tray icon; without one,
    // trayMenu stays empty.
    if (QSystemTrayIcon* tray = panel.trayIcon()) {
        trayMenu = std::make_unique<TrayMenu>(
            TrayMenuActions{
                [&panel] { panel.open(); }, [&state](const ShareLink& link) { state.copy(link); },
                [&operations] {
                    // The coroutine lambda captures nothing and takes the operations as a
                    // parameter, so the detached task refers to operations and not to this lambda.
                    startDetached(
                        [](LinkOperations& ops) -> QCoro::Task<> {
                            co_await ops.stopAll();
                        }(operations),
                        "stop all");
                },
                [&lifecycle] { lifecycle.terminate(); }, openAllRequests, openLinkRequests},
            model);
        tray->setContextMenu(trayMenu.get());
        // The state changes a member at a time: the tooltip follows once per burst.
        tooltipTimer.setSingleShot(true);
        // On timeout the tooltip is worked out from a fresh model.
        QObject::connect(&tooltipTimer, &QTimer::timeout, tray,
                         [tray, &model] { tray->setToolTip(trayTooltip(model())); });
        // Each change restarts the zero-interval single-shot timer, so several changes handled in
        // one pass of the event loop end in a single tooltip update.
        QObject::connect(&state, &AppState::changed, &tooltipTimer, qOverload<>(&QTimer::start));
        // This first start sets the tooltip once at startup, before any change arrives.
        tooltipTimer.start();
    }
    std::unordered_map<QString, std::unique_ptr<VisitorsWindow>> visitorWindows;
    const VisitorsLineClicks visitorLines([&](const QString& host) {
        // The first click on a host inserts an empty pointer, and the window is then created;
        // later clicks show the same window again.
        std::unique_ptr<VisitorsWindow>& window = visitorWindows[host];
        // host is captured by value, so each call reads that host's current details and
        // turned-away count from the router.
        const auto seen = [&router, host] {
            return VisitorsWindow::Seen{router.visitorDetails(host), router.turnedAway(host)};
        };
        if (!window)
            window =
                std::make_unique<VisitorsWindow>(QStringLiteral("Visitors of %1").arg(host), seen);
        window->show();
        window->raise();
        window->activateWindow();
    });
    const Notifier notifier(state, QDBusConnection::sessionBus(),
                            {[&router](const QString& host) { return router.visitors(host); },
                             [&panel] { return panel.view().isVisible(); },
                             [&panel] { panel.open(); }, openRequests});

    // A quit signal ends the app through the lifecycle, the same way the panel's quit action does.
    handleQuitSignals([&lifecycle] { lifecycle.terminate(); });
    // The instance listener and the bus service open last, after every object they reach has been
    // built.
    instance.listen();
    control.publish();
    return QApplication::exec();
}
