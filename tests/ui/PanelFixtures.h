/*
 * Builds the models and the recording panel the UI tests share. The free helpers make PortRow,
 * ShareLink, AppRowModel and LinkRowModel values with fixed test data, and sharingModel combines
 * them into one state with two apps and three links. Calls turns each PanelActions operation into
 * a text line in its log. Panel owns a Calls, a model and a MenuView whose model function returns
 * the current model, so tests change model and then rebuild; view is declared last, so it is
 * destroyed before the calls and model its callbacks capture.
 */
#pragma once

#include "platform/BuildProfile.h"
#include "support/DarkPalette.h"
#include "ui/MenuView.h"
#include "ui/PanelModel.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QHash>
#include <QPalette>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

inline PortRow appRow(qint64 port, const char* label) {
    PortRow row;
    row.port = port;
    // pid is derived from the port, so port 3000 gives pid 3100.
    row.pid = 100 + port;
    row.label = QString::fromUtf8(label);
    return row;
}

inline ShareLink shareLink(const char* host, qint64 port, const char* project) {
    // The link expires three hours after now in UTC; fields are host, port, expiry, project.
    return ShareLink{QString::fromUtf8(host), port,
                     QDateTime::currentDateTimeUtc().addSecs(3 * 3600), QString::fromUtf8(project)};
}

inline AppRowModel appModel(const PortRow& row, QList<ShareLink> links, bool enabled = true) {
    AppRowModel model;
    model.row = row;
    model.title = row.label;
    model.subtitle = QStringLiteral("Local app \u00B7 %1").arg(row.port);
    model.links = std::move(links);
    // An app counts as shared exactly when it has at least one link.
    model.shared = !model.links.isEmpty();
    model.switchEnabled = enabled;
    return model;
}

inline LinkRowModel linkModel(const ShareLink& link, LinkState state, bool renewEnabled = true) {
    LinkRowModel model;
    model.link = link;
    model.state = state;
    // stateText is the same fixed text for every state; tests override it where they need another.
    model.stateText = QStringLiteral("2h 59m left");
    model.visitorsText = QStringLiteral("No visitors yet");
    model.renewEnabled = renewEnabled;
    return model;
}

// Records every operation the panel calls, in order.
struct Calls {
    QStringList log;
    // Keyed by host, so protect, unprotect and passphrase all agree on one entry per link.
    QHash<QString, QString> passphrases;
    // The readable names the links' projects keep, by project.
    QHash<QString, QString> readableNames;

    PanelActions actions(bool withRestart = true) {
        PanelActions a;
        a.share = [this](const PortRow& row) { log << QStringLiteral("share %1").arg(row.port); };
        a.kill = [this](const ShareLink& l) { log << QStringLiteral("kill ") + l.host; };
        a.refresh = [this](const ShareLink& l) { log << QStringLiteral("refresh ") + l.host; };
        a.copy = [this](const ShareLink& l) { log << QStringLiteral("copy ") + l.host; };
        a.name = [this](const ShareLink& l, const QString& name) {
            log << QStringLiteral("name ") + l.host + QLatin1Char(' ') + name;
        };
        // Looked up by project; a project with no entry yields an empty QString.
        a.readableName = [this](const ShareLink& l) { return readableNames.value(l.project); };
        a.addPath = [this](const ShareLink& l, const QString& prefix, qint64 port) {
            log << QStringLiteral("path add %1 %2=%3").arg(l.host, prefix).arg(port);
        };
        a.removePath = [this](const ShareLink& l, const QString& prefix) {
            log << QStringLiteral("path remove %1 %2").arg(l.host, prefix);
        };
        a.protect = [this](const ShareLink& l, const QString& passphrase) {
            log << QStringLiteral("protect ") + l.host + QLatin1Char(' ') + passphrase;
            passphrases.insert(l.host, passphrase);
        };
        a.unprotect = [this](const ShareLink& l) {
            log << QStringLiteral("unprotect ") + l.host;
            passphrases.remove(l.host);
        };
        // Returns nullopt for an unprotected host, keeping it apart from a stored empty
        // passphrase.
        a.passphrase = [this](const ShareLink& l) -> std::optional<QString> {
            if (!passphrases.contains(l.host))
                return std::nullopt;
            return passphrases.value(l.host);
        };
        // The address opened is the public scheme followed by the host.
        a.openUrl = [this](const QUrl& url) {
            // Every occurrence of the scheme is removed, so the scheme plus "gone.example.test"
            // logs "open gone.example.test".
            log << QStringLiteral("open ") +
                       url.toString().remove(QString::fromLatin1(BuildProfile::publicScheme));
        };
        // With false, restart stays unassigned, which PanelClicks uses to check that no restart
        // button appears.
        if (withRestart)
            a.restart = [this] { log << QStringLiteral("restart"); };
        a.quit = [this] { log << QStringLiteral("quit"); };
        a.openRequests = [this] { log << QStringLiteral("requests"); };
        a.openLinkRequests = [this](const ShareLink& l) {
            log << QStringLiteral("requests ") + l.host;
        };
        return a;
    }
};

// shop-1 (live) and shop-2 (connecting) both point at port 3000 under project shop, and gone (not
// running, renew disabled) points at 5000, which has no app row; app 3000 holds both shop links,
// so it is shared, while app 4000 has none.
inline PanelModel sharingModel() {
    const ShareLink shop = shareLink("shop-1.example.test", 3000, "shop");
    const ShareLink old = shareLink("shop-2.example.test", 3000, "shop");
    const ShareLink gone = shareLink("gone.example.test", 5000, "docs");
    PanelModel model;
    model.statusText = QStringLiteral("Sharing");
    model.liveIndicator = true;
    model.configured = true;
    model.links = {linkModel(shop, LinkState::live), linkModel(old, LinkState::connecting),
                   linkModel(gone, LinkState::notRunning, false)};
    model.apps = {appModel(appRow(3000, "shop"), {shop, old}), appModel(appRow(4000, "blog"), {})};
    return model;
}

struct Panel {
    Calls calls;
    PanelModel model;
    std::unique_ptr<MenuView> view;

    explicit Panel(PanelModel m, bool withRestart = true) : model(std::move(m)) {
        // The lambda captures this and returns model by value, so edits to model take effect at
        // the next rebuild.
        view = std::make_unique<MenuView>(calls.actions(withRestart), [this] { return model; });
        view->show();
        view->rebuildNow();
    }
    template <typename T = QAbstractButton> T* find(const QString& name) const {
        return view->findChild<T*>(name);
    }
    bool shows(const QString& name) const {
        const auto* widget = view->findChild<QWidget*>(name);
        // isVisibleTo judges visibility relative to the view, independent of whether the window
        // itself is mapped.
        return widget && widget->isVisibleTo(view.get());
    }
    void click(const QString& name) {
        QAbstractButton* button = find(name);
        // On a missing button the assertion fails the test and returns from click before any mouse
        // event is sent.
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
};
