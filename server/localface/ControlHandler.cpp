/*
 * Answers the local control API with JSON: operator() runs handle and logs the method, the target
 * and the status handle chose. handle tries the path and method in turn for the fault list, the
 * request journal, a state snapshot, and the revoke, end and drop actions on the service. Each
 * helper writes the response and returns its status, so every branch answers and returns in one
 * step.
 */
#include "server/localface/ControlHandler.h"

#include "net/Log.h"

#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

namespace {

int json(const HttpResponder& responder, int status, const QJsonObject& body) {
    responder.respond(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
    return status;
}

int ok(const HttpResponder& responder) {
    return json(responder, 200, {{QStringLiteral("ok"), true}});
}

int error(const HttpResponder& responder, int status, const QString& message) {
    return json(responder, status, {{QStringLiteral("error"), message}});
}

// "/prefix/<name>/suffix" -> the decoded name, or nothing.
std::optional<QString> middle(const QByteArray& path, const QByteArray& prefix,
                              const QByteArray& suffix) {
    // The length check refuses an empty name: "/links//end" is exactly prefix plus suffix, 7 + 4 =
    // 11 bytes, and yields nothing.
    if (!path.startsWith(prefix) || !path.endsWith(suffix) ||
        path.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    // The name is percent-decoded, so "/tunnels/a%20b/drop" names "a b".
    return QUrl::fromPercentEncoding(
        path.mid(prefix.size(), path.size() - prefix.size() - suffix.size()));
}

} // namespace

void ControlHandler::operator()(const HttpRequest& request, const HttpResponder& responder) {
    const int status = handle(request, responder);
    logLine("control", QStringLiteral("%1 %2 -> %3")
                           .arg(QString::fromLatin1(request.head.method),
                                QString::fromUtf8(request.head.target))
                           .arg(status));
}

int ControlHandler::handle(const HttpRequest& request, const HttpResponder& responder) {
    const QByteArray method = request.head.method;
    const QByteArray path = request.path();
    if (path == "/faults" && method == "DELETE") {
        controls_.faults.clear();
        return ok(responder);
    }
    if (path == "/faults" && method == "POST") {
        // A body that is not a JSON object gives an empty object: every field takes its default,
        // and the missing path then makes the checks below answer 400.
        const QJsonObject o = QJsonDocument::fromJson(request.body).object();
        Fault fault;
        fault.scope = o.value(QStringLiteral("scope")).toString(QStringLiteral("api"));
        fault.method = o.value(QStringLiteral("method")).toString();
        fault.path = o.value(QStringLiteral("path")).toString();
        fault.status = o.value(QStringLiteral("status")).toInt(0);
        fault.body = o.value(QStringLiteral("body")).toString().toUtf8();
        fault.delaySeconds = o.value(QStringLiteral("delay")).toDouble(0);
        fault.hang = o.value(QStringLiteral("hang")).toBool(false);
        fault.remaining = o.value(QStringLiteral("count")).toInt(1);
        // A status of 0 means none was given; such a fault must then delay or hang, or it would do
        // nothing. For example {"path":"/x","delay":2} passes, while {"path":"/x"} and
        // {"path":"/x","status":600} are refused.
        const bool statusOk = fault.status == 0 || (fault.status >= 100 && fault.status <= 599);
        if (!fault.path.startsWith(QLatin1Char('/')) || !statusOk || fault.remaining < 1 ||
            fault.delaySeconds < 0 ||
            (fault.scope != QStringLiteral("api") && fault.scope != QStringLiteral("edge")) ||
            (fault.status == 0 && fault.delaySeconds == 0 && !fault.hang))
            return error(responder, 400,
                         QStringLiteral("want {\"path\": \"/...\", and status 100..599, delay or "
                                        "hang; scope api or edge; count >= 1}"));
        controls_.faults.add(fault);
        return ok(responder);
    }
    if (path == "/requests" && method == "GET") {
        // The scope is read from the query of the full target, not from the path matched above.
        const QString scope = QUrlQuery(QUrl(QString::fromUtf8(request.head.target)).query())
                                  .queryItemValue(QStringLiteral("scope"));
        return json(responder, 200,
                    {{QStringLiteral("requests"), controls_.journal.entries(scope)}});
    }
    if (path == "/requests" && method == "DELETE") {
        controls_.journal.clear();
        return ok(responder);
    }
    if (path == "/state" && method == "GET")
        return json(responder, 200, service_.snapshot());
    // The action routes are tried only for POST; any other method on them falls through to the
    // final 404.
    if (method == "POST") {
        // Each service call reports whether the named install, link or tunnel was there; false
        // answers 404.
        if (const auto id = middle(path, "/installs/", "/revoke"))
            return service_.revokeInstall(*id)
                       ? ok(responder)
                       : error(responder, 404, QStringLiteral("no such install"));
        if (const auto host = middle(path, "/links/", "/end"))
            return service_.endLink(*host)
                       ? ok(responder)
                       : error(responder, 404, QStringLiteral("no such active link"));
        if (const auto tunnel = middle(path, "/tunnels/", "/drop"))
            return service_.dropTunnel(*tunnel)
                       ? ok(responder)
                       : error(responder, 404, QStringLiteral("tunnel not connected"));
    }
    return error(responder, 404, QStringLiteral("no such control"));
}
