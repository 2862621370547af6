/*
 * Serves the names resource for one install. GET on the names path lists the names the install
 * holds. POST reserves the name given in the body, or a random one when none is given. DELETE on
 * any other path releases the name that follows the prefix. Each branch returns a status and a
 * JSON body, and a refusal from the link service passes its own status and message through
 * unchanged.
 */
#include "contract/Contract.h"
#include "server/ApiHandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

ApiHandler::Answer ApiHandler::names(const QByteArray& method, const QByteArray& path,
                                     const QByteArray& body, const QString& installId) {
    if (path == Contract::namesPath) {
        if (method == "GET") {
            QJsonArray held;
            for (const NameRecord& name : service_.namesOf(installId))
                held.append(service_.nameJson(name));
            return {200, {{QStringLiteral("names"), held}}};
        }
        if (method != "POST")
            return {405, errorBody(QStringLiteral("method not allowed"))};
        // An empty body asks for a random name.
        const QJsonDocument document =
            body.trimmed().isEmpty() ? QJsonDocument(QJsonObject()) : QJsonDocument::fromJson(body);
        const QJsonValue readable = document.object().value(QStringLiteral("name"));
        // A body that is not a JSON object is refused, and so is one whose name is present but not
        // a string; an absent name reserves a random one.
        if (!document.isObject() || !(readable.isUndefined() || readable.isString()))
            return {400, errorBody(QStringLiteral("body must be {} or {\"name\": \"shop-demo\"}"))};
        const auto reserved = service_.reserveName(
            installId, readable.isString() ? std::optional(readable.toString()) : std::nullopt);
        if (const auto* refusal = std::get_if<LinkService::Refusal>(&reserved))
            return {refusal->status, errorBody(refusal->message)};
        return {200, service_.nameJson(std::get<NameRecord>(reserved))};
    }
    if (method != "DELETE")
        return {405, errorBody(QStringLiteral("method not allowed"))};
    // The prefix's sizeof counts its terminating NUL, so one is taken off; the rest is
    // percent-decoded, so a path ending in a%2Db names a-b.
    const QString name =
        QUrl::fromPercentEncoding(path.mid(qsizetype(sizeof Contract::namePathPrefix) - 1));
    if (!service_.releaseName(installId, name))
        return {404, errorBody(QStringLiteral("this install holds no name %1").arg(name))};
    return {200, {{QStringLiteral("ok"), true}}};
}
