#pragma once

#include "LocalParties.h"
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
