// The app without its panel, as the busy-desktop benchmark runs it. Its scan lists the listening
// sockets from the kernel, or with --tools from lsof and ps alone (the baseline); with
// --share PORT it shares the app on that port as soon as a scan finds it.
// Usage: bench-discovery-app [--tools] [--share PORT]
#include "app/AppState.h"
#include "discovery/PortScanner.h"
#include "platform/QuitSignals.h"
#include "router/LinkRouter.h"

#include <QApplication>
#include <QTimer>

namespace {

constexpr int shareLookMs = 200;

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Skerrow"));
    QApplication::setOrganizationDomain(QStringLiteral("skerrow.dev"));
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QApplication::arguments();
    LinkRouter router(LinkRouter::listeningPort, systemClock());
    LinkRouter::installShared(&router);
    AppState::Options options;
    if (args.contains(QStringLiteral("--tools")))
        options.scanner = &PortScanner::scanWithTools;
    AppState state(std::move(options));

    const qsizetype shareAt = args.indexOf(QStringLiteral("--share"));
    const qint64 sharePort =
        shareAt > 0 && shareAt + 1 < args.size() ? args[shareAt + 1].toLongLong() : 0;
    QTimer shareLook;
    shareLook.setInterval(shareLookMs);
    QObject::connect(&shareLook, &QTimer::timeout, [&] {
        for (const PortRow& row : state.rows()) {
            if (row.port == sharePort) {
                shareLook.stop();
                state.share(row, AppState::Handover::caller);
                return;
            }
        }
    });
    if (sharePort != 0)
        shareLook.start();
    handleQuitSignals([] { QCoreApplication::quit(); });
    return QApplication::exec();
}
