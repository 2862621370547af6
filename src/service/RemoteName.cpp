/*
 * Decodes the service's name answers: a single name, or the listing under "names", read the same
 * way as links.
 */
#include "service/RemoteName.h"

#include "service/JsonMembers.h"
#include "service/PlatformErrors.h"

#include <QJsonArray>

using namespace JsonMembers;

RemoteName RemoteName::fromJson(const QJsonObject& object) {
    return RemoteName{requireString(object, QStringLiteral("name")),
                      requireString(object, QStringLiteral("host")),
                      object.value(QStringLiteral("readable")).toBool()};
}

RemoteName RemoteName::fromJson(const QByteArray& bytes) {
    return fromJson(parseObject(bytes));
}

NamesResponse NamesResponse::fromJson(const QByteArray& bytes) {
    const QJsonValue names = parseObject(bytes).value(QStringLiteral("names"));
    if (!names.isArray())
        throw JsonError::missingMember(QStringLiteral("names"), QStringLiteral("an array"));
    NamesResponse response;
    for (const QJsonValue name : names.toArray()) {
        // A single element that is not an object fails the whole listing; no partial list is
        // returned.
        if (!name.isObject())
            throw JsonError::missingMember(QStringLiteral("names"),
                                           QStringLiteral("an array of objects"));
        response.names.append(RemoteName::fromJson(name.toObject()));
    }
    return response;
}
