#pragma once

#include "Fixtures.h"
#include "LocalService.h"
#include "app/AppState.h"
#include "router/LinkRouter.h"
#include "service/Settle.h"
#include "support/Wait.h"

#include <QFile>
#include <QMutex>
#include <QTcpServer>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

// The app with the real router on the tunnel client's ingress port, against the local link
// service and the local tunnel client; its scan finds what `rows` holds.
class RoutedApp : public ::testing::Test {
protected:
    void SetUp() override {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, TunnelConfig::routerPort))
            << "the router's port is taken";
    }
    // The app goes before the apps and origins of the tests' own fixtures.
    void TearDown() override { state.reset(); }

    // Starts the service with the given options and registers an install with it.
    void install(const QStringList& serviceOptions = {}) {
        ASSERT_TRUE(service.start(serviceOptions));
        provisioner = Provisioner(dir.filePath(QStringLiteral("support")), service.apiBase());
        ASSERT_TRUE(settle(provisioner.install()).ok());
    }

    // Starts the app, scanning every `interval`.
    AppState& startRoutedApp(std::chrono::milliseconds interval) {
        AppState::Options options;
        options.scanner = [this] {
            const QMutexLocker lock(&rowsMutex);
            return std::optional<QList<PortRow>>(rows);
        };
        options.supportDir = dir.filePath(QStringLiteral("support"));
        options.apiBase = service.apiBase();
        options.router = &router;
        options.tunnelExecutable = QStringLiteral(SKERROW_TUNNEL_CLIENT_PATH);
        options.metricsPort = freePort();
        options.scanInterval = interval;
        state = std::make_unique<AppState>(std::move(options));
        return *state;
    }

    void setRows(QList<PortRow> found) {
        const QMutexLocker lock(&rowsMutex);
        rows = std::move(found);
    }

    QByteArray linksFile() const {
        QFile file(dir.filePath(QStringLiteral("support/links.json")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    LocalService service;
    QTemporaryDir dir;
    Provisioner provisioner;
    // On the port the tunnel client's ingress names, so public requests reach the apps.
    LinkRouter router{static_cast<quint16>(TunnelConfig::routerPort), systemClock()};
    QMutex rowsMutex;
    QList<PortRow> rows;
    std::unique_ptr<AppState> state;
};
