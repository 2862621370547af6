// The panel with two shared links and the passphrase window, in a light and a dark theme, drawn
// from a model as the app builds it, for their pictures in docs/panel. Not a test.
//
// usage: skerrow_panel_views_showcase <folder>
//   writes <folder>/link-rows.png, link-rows-dark.png, passphrase.png and passphrase-dark.png
#include "support/DarkPalette.h"
#include "ui/MenuView.h"
#include "ui/PanelModel.h"
#include "ui/PassphraseView.h"
#include "ui/RowText.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QPalette>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int secondsLeft = 2 * 3600 + 59 * 60 + 30;

ShareLink link(const char* host, qint64 port, const char* project, bool https = false,
               QList<PathRoute> paths = {}) {
    return {
        QString::fromLatin1(host),    port,  QDateTime::currentDateTimeUtc().addSecs(secondsLeft),
        QString::fromLatin1(project), https, std::move(paths)};
}

// Every action set, so the rows show every control the app's panel shows.
PanelActions everyAction() {
    PanelActions actions;
    actions.share = [](const PortRow&) {};
    actions.kill = actions.refresh = actions.copy = actions.unprotect =
        actions.openLinkRequests = [](const ShareLink&) {};
    actions.name = actions.protect = [](const ShareLink&, const QString&) {};
    actions.readableName = [](const ShareLink&) { return QString(); };
    actions.passphrase = [](const ShareLink&) { return std::optional<QString>(); };
    actions.addPath = [](const ShareLink&, const QString&, qint64) {};
    actions.removePath = [](const ShareLink&, const QString&) {};
    actions.openUrl = [](const QUrl&) {};
    actions.restart = actions.quit = actions.openRequests = [] {};
    return actions;
}

PanelModel sharing() {
    // The front end on HTTPS with its API behind /api on the same link.
    const ShareLink storefront =
        link("localhost:39883", 5173, "storefront", true, {{QStringLiteral("/api"), 8000}});
    const ShareLink api = link("brave-otter-42.skerrow.dev", 8000, "orders-api");
    PanelModel model;
    model.statusText = QStringLiteral("Sharing");
    model.liveIndicator = true;
    model.configured = true;
    for (const auto& [shared, visitors] :
         {std::pair{storefront, "2 active visitors"}, std::pair{api, "Visited 3 min ago"}}) {
        LinkRowModel row;
        row.link = shared;
        row.state = LinkState::live;
        row.stateText = QStringLiteral("2h 59m left");
        row.visitorsText = QString::fromLatin1(visitors);
        row.renewEnabled = true;
        model.links.append(row);
    }
    for (const auto& [port, label, shared] :
         {std::tuple{5173, "storefront", storefront}, std::tuple{8000, "orders-api", api}}) {
        AppRowModel app;
        app.row.port = port;
        app.row.label = QString::fromLatin1(label);
        app.row.https = shared.https;
        app.title = app.row.label;
        app.subtitle = appSubtitle(app.row.label, port, app.row.https);
        app.links = {shared};
        app.shared = true;
        app.switchEnabled = true;
        model.apps.append(app);
    }
    return model;
}

void save(QWidget& widget, const QString& path) {
    if (!widget.grab().save(path))
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const PanelModel model = sharing();
    const QPalette light = QApplication::palette();
    for (const auto& [suffix, palette] : {std::pair{QStringLiteral(""), light},
                                          std::pair{QStringLiteral("-dark"), darkPalette()}}) {
        QApplication::setPalette(palette);
        MenuView panel(everyAction(), [&model] { return PanelModel(model); });
        panel.show();
        panel.rebuildNow();
        panel.adjustSize();
        // It deletes itself once closed, as it does in the app.
        auto* passphrase = new PassphraseView(model.links.first().link, std::nullopt, {});
        passphrase->show();
        passphrase->adjustSize();
        // Laid out and painted once before the pictures.
        QTimer::singleShot(300, &app, [&, theme = suffix] {
            save(panel, out.filePath(QStringLiteral("link-rows%1.png").arg(theme)));
            save(*passphrase, out.filePath(QStringLiteral("passphrase%1.png").arg(theme)));
            passphrase->close();
            QApplication::quit();
        });
        QApplication::exec();
    }
    return 0;
}
