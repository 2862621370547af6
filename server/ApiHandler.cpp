/*
 * Serves the REST API. operator() first lets the test hooks arm a fault: no answer, a delay, or a
 * fixed status. handle then routes the request. Registering an install needs no token. Every other
 * known path authenticates the Authorization header and dispatches to names, install deletion,
 * listing or minting links, or ending a link. Each answer from handle is logged with its method,
 * path and status by a scope guard.
 */
#include "server/ApiHandler.h"

#include "contract/Contract.h"
#include "net/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace {

using Contract::installPath;
using Contract::linkPathPrefix;
using Contract::linksPath;

// Sends the object as compact JSON.
void json(const HttpResponder& responder, int status, const QJsonObject& body) {
    responder.respond(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void error(const HttpResponder& responder, int status, const QString& message) {
    json(responder, status, ApiHandler::errorBody(message));
}

} // namespace

// Without test hooks, the request goes straight to handle.
void ApiHandler::operator()(const HttpRequest& request, const HttpResponder& responder) {
    TestHooks* hooks = service_.testHooks();
    if (!hooks) {
        handle(request, responder);
        return;
    }
    const QString method = QString::fromLatin1(request.head.method);
    const QString path = QString::fromUtf8(request.path());
    const std::optional<Fault> fault =
        hooks->inspect(QStringLiteral("api"), request.head, request.body, request.peer.toString());
    // request and responder are captured by value, because a delayed answer runs after this call
    // has returned.
    const auto respond = [this, request, responder, fault, method, path] {
        if (fault && fault->status != 0) {
            logLine(
                "api",
                QStringLiteral("%1 %2 -> %3 (armed fault)").arg(method, path).arg(fault->status));
            responder.respond(fault->status, fault->body, {}, "text/plain; charset=utf-8");
            return;
        }
        handle(request, responder);
    };
    // A hanging fault never answers; the client is left to time out.
    if (fault && fault->hang) {
        logLine("api", QStringLiteral("%1 %2 -> no answer (armed fault)").arg(method, path));
        return;
    }
    if (fault && fault->delaySeconds > 0) {
        // For example, delaySeconds 1.5 waits 1500 ms. The timer's context is service_, so the
        // answer is skipped if the service is gone by then.
        QTimer::singleShot(static_cast<int>(fault->delaySeconds * 1000), &service_, respond);
        return;
    }
    respond();
}

// Checks run in this order: body shape (400), name held (404), name already live (409), link quota
// (429), then minting (503 when no public port is free).
ApiHandler::Answer ApiHandler::mint(const QByteArray& body, const QString& installId) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue port = document.object().value(QStringLiteral("port"));
    const QJsonValue name = document.object().value(QStringLiteral("name"));
    // A port of 8080 passes. A port of 80.5 fails the integer test, and 0 or 70000 fail the range.
    // A missing port is caught by isDouble.
    const double portNumber = port.toDouble(-1);
    if (!document.isObject() || !port.isDouble() || portNumber != static_cast<int>(portNumber) ||
        portNumber < 1 || portNumber > 65535 || !(name.isUndefined() || name.isString()))
        return {400, errorBody(QStringLiteral(
                         "body must be {\"port\": 1..65535} with an optional \"name\" held"))};
    std::optional<NameRecord> held;
    if (name.isString()) {
        held = service_.heldName(installId, name.toString());
        if (!held)
            return {404, errorBody(
                             QStringLiteral("this install holds no name %1").arg(name.toString()))};
        if (service_.isLive(held->host))
            return {409,
                    errorBody(
                        QStringLiteral("the name %1 carries a live link already").arg(held->name))};
    }
    if (!service_.mayMint(installId))
        return {429, errorBody(QStringLiteral("this install has as many live links as it may; "
                                              "stop one first"))};
    const std::optional<LinkRecord> link =
        service_.mint(installId, static_cast<qint64>(portNumber), held ? &*held : nullptr);
    if (!link)
        return {503, errorBody(QStringLiteral("no public port available"))};
    return {200, service_.linkJson(*link)};
}

void ApiHandler::handle(const HttpRequest& request, const HttpResponder& responder) {
    const QByteArray method = request.head.method;
    const QByteArray path = request.path();
    // The logging guard reads status at scope exit, so every return path must set it.
    int status = 0;
    const auto reply = [&](int code, const QJsonObject& body) {
        status = code;
        json(responder, code, body);
    };
    const auto fail = [&](int code, const QString& message) {
        status = code;
        error(responder, code, message);
    };
    const auto logged = qScopeGuard([&] {
        logLine("api", QStringLiteral("%1 %2 -> %3")
                           .arg(QString::fromLatin1(method), QString::fromUtf8(path))
                           .arg(status));
    });

    // A node whose shared state cannot be written now changes nothing, and reads nothing it
    // might have stale: the client tries again.
    if (!service_.stateAvailable()) {
        // About the time the node takes to see the database again once it is back.
        constexpr char retryAfterSeconds[] = "2";
        // This path answers directly and must set status itself for the log.
        status = 503;
        return responder.respond(
            503,
            QJsonDocument(errorBody(QStringLiteral("the service's database is out of reach; try "
                                                   "again shortly")))
                .toJson(QJsonDocument::Compact),
            {{"Retry-After", retryAfterSeconds}});
    }
    // The only route taken before authentication. It needs the device header and passes the
    // per-address registration limit.
    if (path == installPath && method == "POST") {
        const QByteArray device = request.head.header("x-skerrow-device").value_or("");
        if (device.isEmpty())
            return fail(400, QStringLiteral("missing X-Skerrow-Device"));
        if (!service_.admitRegistration(request.peer))
            return fail(429, QStringLiteral("too many new installs from this address; try again "
                                            "in an hour"));
        const LinkService::NewInstall install = service_.createInstall(QString::fromUtf8(device));
        return reply(200, {{QStringLiteral("installId"), install.record.installId},
                           {QStringLiteral("installToken"), install.token},
                           {QStringLiteral("tunnelId"), install.record.tunnelId},
                           {QStringLiteral("credentials"), service_.credentialsFor(install)},
                           {QStringLiteral("domain"), service_.linkDomain()}});
    }
    const bool names = path == Contract::namesPath || path.startsWith(Contract::namePathPrefix);
    // Unknown paths are rejected before authentication, so they get 404 rather than 401.
    const bool known =
        path == installPath || path == linksPath || path.startsWith(linkPathPrefix) || names;
    if (!known)
        return fail(404, QStringLiteral("no such endpoint"));
    const InstallRecord* install =
        service_.authenticate(request.head.header("authorization").value_or(""));
    if (!install)
        return fail(401, QStringLiteral("unknown or revoked install"));
    const QString installId = install->installId;
    const auto give = [&](const Answer& answer) { reply(answer.status, answer.body); };
    if (names)
        return give(this->names(method, path, request.body, installId));

    // An authenticated install may only delete itself on this path.
    if (path == installPath) {
        if (method != "DELETE")
            return fail(405, QStringLiteral("method not allowed"));
        service_.deleteInstall(installId);
        return reply(200, {{QStringLiteral("ok"), true}});
    }
    if (path == linksPath) {
        if (method == "GET") {
            QJsonArray links;
            for (const LinkRecord& link : service_.activeLinks(installId))
                links.append(service_.linkJson(link));
            return reply(200, {{QStringLiteral("links"), links}});
        }
        if (method != "POST")
            return fail(405, QStringLiteral("method not allowed"));
        return give(mint(request.body, installId));
    }
    // Only link paths remain here, and the only method they accept is DELETE.
    if (method != "DELETE")
        return fail(405, QStringLiteral("method not allowed"));
    // sizeof counts the prefix's terminating NUL, hence the - 1. A 7-character prefix has sizeof
    // 8, so the path is cut after 7 bytes and the rest is percent-decoded into the host.
    const QString host = QUrl::fromPercentEncoding(path.mid(qsizetype(sizeof linkPathPrefix) - 1));
    if (!service_.endLink(host, installId))
        return fail(404, QStringLiteral("no such link"));
    reply(200, {{QStringLiteral("ok"), true}});
}
