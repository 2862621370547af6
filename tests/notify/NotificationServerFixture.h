#pragma once

// A stand-in for the desktop's notification server on a private session bus.
#include "notify/DesktopNotifications.h"
#include "support/PrivateSessionBus.h"
#include "support/Wait.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

inline const QString serverName = QStringLiteral("org.freedesktop.Notifications");
inline const QString serverPath = QStringLiteral("/org/freedesktop/Notifications");

struct Shown {
    QString app;
    uint replaces = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    // The id the server gave it.
    uint id = 0;
};

// Records every notification and hands out ids as a desktop's server does.
class StandInServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit StandInServer(QStringList capabilities) : capabilities_(std::move(capabilities)) {}

    QList<Shown> shown;

public Q_SLOTS:
    QStringList GetCapabilities() const { return capabilities_; }
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int /*timeout*/) {
        const uint id = replaces != 0 ? replaces : ++lastId_;
        shown.append({app, replaces, icon, summary, body, actions, hints, id});
        return id;
    }

private:
    QStringList capabilities_;
    uint lastId_ = 0;
};

// A private session bus on which a test can put a stand-in server and click its notifications.
class Notifications : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(services.isValid());
        ASSERT_TRUE(bus.start(services.path(), QProcessEnvironment::systemEnvironment()));
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(serverConnection); }

    // Puts a server on the bus through a connection of its own.
    void serve(StandInServer& server) {
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), serverConnection);
        ASSERT_TRUE(
            connection.registerObject(serverPath, &server, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(connection.registerService(serverName));
        ASSERT_TRUE(waitUntil(
            [&] { return bus.connection().interface()->isServiceRegistered(serverName).value(); }));
    }
    void invoke(uint id, const QString& action) const {
        QDBusMessage signal =
            QDBusMessage::createSignal(serverPath, serverName, QStringLiteral("ActionInvoked"));
        signal << id << action;
        QDBusConnection::connectToBus(bus.address(), serverConnection).send(signal);
    }

    QTemporaryDir services;
    PrivateSessionBus bus;
    const QString serverConnection = QStringLiteral("stand-in-notification-server");
    QList<std::pair<QString, QString>> clicked;
    DesktopNotifications::ActionHandler record = [this](const QString& key, const QString& action) {
        clicked.append({key, action});
    };
};
