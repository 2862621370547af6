#pragma once

#include "net/HttpMessage.h"

#include <QString>
#include <optional>

// A fault armed by the test controls for the next requests that match it.
struct Fault {
    // "api" or "edge": which face of the service it applies to.
    QString scope;
    // Empty matches every method.
    QString method;
    // Exact path, or a prefix when it ends in "*".
    QString path;
    // 0: answer normally (after the delay).
    int status = 0;
    QByteArray body;
    double delaySeconds = 0;
    // Never answer: the connection stays open until the client gives up.
    bool hang = false;
    int remaining = 1;
};

// What the local face's test controls do to each request before it is served: keep it for the
// tests to read back, and arm a fault on it. The public face is built without them.
class TestHooks {
public:
    TestHooks() = default;
    TestHooks(const TestHooks&) = delete;
    TestHooks& operator=(const TestHooks&) = delete;
    virtual ~TestHooks() = default;

    // `scope` is "api" or "edge"; the fault armed for this request, if any, used up by one.
    virtual std::optional<Fault> inspect(const QString& scope, const HttpRequestHead& head,
                                         const QByteArray& body, const QString& peer) = 0;
};
