/*
 * Turns a service answer's bytes into a JSON object and pulls typed members out of it, throwing
 * JsonError at the first failure. parseObject comes first; each require function then reads one
 * key, and requireInteger builds on requireNumber.
 */
#include "service/JsonMembers.h"

#include "service/PlatformErrors.h"

#include <QJsonDocument>
#include <cmath>

namespace JsonMembers {

QJsonObject parseObject(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonError::invalidJson(error.errorString(), error.offset);
    if (!document.isObject())
        throw JsonError::notAnObject();
    return document.object();
}

QString requireString(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw JsonError::missingMember(key, QStringLiteral("text"));
    return value.toString();
}

double requireNumber(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        throw JsonError::missingMember(key, QStringLiteral("a number"));
    return value.toDouble();
}

qint64 requireInteger(const QJsonObject& object, const QString& key) {
    const double number = requireNumber(object, key);
    const qint64 integer = object.value(key).toInteger();
    // A number such as 3.5 fails the trunc test; one such as 1e19 is whole but toInteger cannot
    // represent it, so its round trip back to double differs and it fails too.
    if (std::trunc(number) != number || static_cast<double>(integer) != number)
        throw JsonError::missingMember(key, QStringLiteral("an integer"));
    return integer;
}

} // namespace JsonMembers
