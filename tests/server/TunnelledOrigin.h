#pragma once

#include "LocalParties.h"
#include "platform/Clock.h"
#include "router/LinkRouter.h"
#include "support/Wait.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <utility>

// The local link service, one install's tunnel client in front of `Origin`, and a link minted on
// that install whose edge port the test reaches.
template <typename Origin> class TunnelledOrigin : public ::testing::Test {
protected:
    template <typename... Args>
    explicit TunnelledOrigin(Args&&... args) : origin(std::forward<Args>(args)...) {}

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(origin.listen());
        ASSERT_TRUE(service.start(dir.filePath(QStringLiteral("state.json"))));
        metricsPort = freePort();
        install = installInto(service, dir.path(), metricsPort, origin.port());
        ASSERT_TRUE(tunnel.start(dir.path()));
        ASSERT_TRUE(waitUntil([&] { return readyStatus(metricsPort) == 200; }))
            << tunnel.log().constData();
        edgePort = mintEdgePort(service, install);
        ASSERT_NE(edgePort, 0);
    }

    QTemporaryDir dir;
    Origin origin;
    ServiceProcess service;
    TunnelProcess tunnel;
    InstallFiles install;
    quint16 metricsPort = 0;
    quint16 edgePort = 0;
};

// The whole road: the local link service, one install's tunnel client handing its requests to a
// LinkRouter of the test's, and a link whose host the router routes to `Origin`.
template <typename Origin> class RoutedOrigin : public ::testing::Test {
protected:
    template <typename... Args>
    explicit RoutedOrigin(Args&&... args) : origin(std::forward<Args>(args)...) {}

    void SetUp() override {
        ASSERT_TRUE(origin.listen());
        ASSERT_TRUE(service.start(dir.filePath(QStringLiteral("state.json"))));
        const quint16 metricsPort = freePort();
        const InstallFiles install = installInto(service, dir.path(), metricsPort, routerPort);
        ASSERT_TRUE(tunnel.start(dir.path()));
        ASSERT_TRUE(waitUntil([&] { return readyStatus(metricsPort) == 200; }));
        edgePort = mintEdgePort(service, install);
        ASSERT_NE(edgePort, 0);
        host = QStringLiteral("localhost:%1").arg(edgePort);
        router.setRoutes({RouteRule{host, origin.port()}});
        ASSERT_TRUE(router.isListening());
    }

    QTemporaryDir dir;
    Origin origin;
    ServiceProcess service;
    TunnelProcess tunnel;
    quint16 routerPort = freePort();
    LinkRouter router{routerPort, systemClock()};
    quint16 edgePort = 0;
    QString host;
};
