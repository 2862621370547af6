/*
 * Builds the tray's context menu from a fresh model: rebuild() runs on every aboutToShow, and once
 * in the constructor so the menu has entries before it first opens. The requests entries appear
 * only when their callbacks are set.
 */
#include "ui/TrayMenu.h"

TrayMenu::TrayMenu(TrayMenuActions actions, MenuView::ModelSource source, QWidget* parent)
    : QMenu(parent), actions_(std::move(actions)), source_(std::move(source)) {
    connect(this, &QMenu::aboutToShow, this, &TrayMenu::rebuild);
    rebuild();
}

void TrayMenu::rebuild() {
    // Drops the previous entries so that repeated rebuilds don't pile them up.
    clear();
    const PanelModel model = source_();
    addAction(QStringLiteral("Open Skerrow"), this, [this] { actions_.openPanel(); });
    if (actions_.openRequests)
        addAction(QStringLiteral("Requests"), this, [this] { actions_.openRequests(); });
    if (!model.links.isEmpty()) {
        addSeparator();
        // Each link's entries together, as its row in the panel has them.
        for (const LinkRowModel& row : model.links) {
            // Captured by value: the model is local and gone once rebuild() returns.
            const ShareLink link = row.link;
            addAction(QStringLiteral("Copy %1 link").arg(link.project), this, [this, link] {
                actions_.copy(link);
            })->setToolTip(publicURL(link.host));
            if (actions_.openLinkRequests)
                addAction(QStringLiteral("Requests for %1").arg(link.project), this, [this, link] {
                    actions_.openLinkRequests(link);
                })->setToolTip(link.host);
        }
        addSeparator();
        // While the model is busy, the entry stays shown but disabled.
        addAction(QStringLiteral("Stop all links"), this, [this] {
            actions_.stopAll();
        })->setEnabled(!model.isBusy);
    }
    addSeparator();
    addAction(QStringLiteral("Quit Skerrow"), this, [this] { actions_.quit(); });
}
