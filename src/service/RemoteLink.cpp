/*
 * Decodes the service's link answers: a single link, or the listing whose "links" array holds one
 * object per link.
 */
#include "service/RemoteLink.h"

#include "service/JsonMembers.h"
#include "service/PlatformErrors.h"

#include <QJsonArray>

using namespace JsonMembers;

RemoteLink RemoteLink::fromJson(const QJsonObject& object) {
    // Braced initialisation runs left to right, so the first missing or mistyped member, from host
    // to url, is the one the JsonError names. The port must also be a whole number that fits
    // qint64.
    return RemoteLink{requireString(object, QStringLiteral("host")),
                      requireInteger(object, QStringLiteral("port")),
                      requireNumber(object, QStringLiteral("expiresAt")),
                      requireString(object, QStringLiteral("url"))};
}

RemoteLink RemoteLink::fromJson(const QByteArray& bytes) {
    return fromJson(parseObject(bytes));
}

LinksResponse LinksResponse::fromJson(const QByteArray& bytes) {
    const QJsonValue links = parseObject(bytes).value(QStringLiteral("links"));
    if (!links.isArray())
        throw JsonError::missingMember(QStringLiteral("links"), QStringLiteral("an array"));
    LinksResponse response;
    for (const QJsonValue link : links.toArray()) {
        if (!link.isObject())
            throw JsonError::missingMember(QStringLiteral("links"),
                                           QStringLiteral("an array of objects"));
        response.links.append(RemoteLink::fromJson(link.toObject()));
    }
    return response;
}
