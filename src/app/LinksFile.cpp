/*
 * Writes the saved links as a compact JSON array by hand and reads them back strictly. encode
 * writes each field in a fixed order, leaves out https when it is false and paths when the list is
 * empty, and stores expiresAt as seconds from the reference epoch. decode treats a missing https
 * as false and missing paths as none, and it rejects the whole file if any element is malformed.
 */
#include "app/LinksFile.h"

#include "app/Instant.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace LinksFile {
namespace {

QByteArray jsonString(const QString& text) {
    // The compact writer's own escaping, taken from a one-element array.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // The writer gives ["text"], and dropping the first and last byte leaves the quoted, escaped
    // string, such as "a\"b".
    return array.mid(1, array.size() - 2);
}

std::optional<qint64> integer(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    const qint64 whole = value.toInteger();
    // A number with a fraction, such as 8000.5, fails this round-trip comparison, so only whole
    // numbers count as integers.
    if (static_cast<double>(whole) != number)
        return std::nullopt;
    return whole;
}

QByteArray pathsJson(const QList<PathRoute>& paths) {
    QByteArray out = "[";
    for (const PathRoute& path : paths) {
        // Only an array holding nothing but "[" has size 1, so every element except the first is
        // preceded by a comma.
        if (out.size() > 1)
            out += ',';
        out += "{\"prefix\":" + jsonString(path.prefix) +
               ",\"port\":" + QByteArray::number(path.port) +
               (path.https ? ",\"https\":true}" : "}");
    }
    return out + ']';
}

// Absent when the member is there with the wrong type; false when it is not there.
std::optional<bool> optionalFlag(const QJsonObject& object, const QString& name) {
    const QJsonValue value = object.value(name);
    // A missing flag counts as false, while a flag present with another type makes the caller
    // reject the entry.
    if (value.isUndefined())
        return false;
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

// A file of an earlier version has no paths: none.
std::optional<QList<PathRoute>> pathsOf(const QJsonObject& object) {
    const QJsonValue value = object.value(QStringLiteral("paths"));
    if (value.isUndefined())
        return QList<PathRoute>{};
    if (!value.isArray())
        return std::nullopt;
    QList<PathRoute> paths;
    for (const QJsonValue element : value.toArray()) {
        // toObject gives an empty object for a non-object element; the isObject test below is what
        // rejects that element.
        const QJsonObject path = element.toObject();
        const QJsonValue prefix = path.value(QStringLiteral("prefix"));
        const std::optional<qint64> port = integer(path.value(QStringLiteral("port")));
        const std::optional<bool> https = optionalFlag(path, QStringLiteral("https"));
        if (!element.isObject() || !prefix.isString() || !port || !https)
            return std::nullopt;
        paths.append({prefix.toString(), *port, *https});
    }
    return paths;
}

} // namespace

// For example, an instant 1500 ms after the Unix epoch gives 1.5 minus referenceEpochOffset.
double secondsSinceReferenceEpoch(const QDateTime& instant) {
    return static_cast<double>(instant.toMSecsSinceEpoch()) / 1000.0 -
           static_cast<double>(referenceEpochOffset);
}

std::optional<QDateTime> fromSecondsSinceReferenceEpoch(double seconds) {
    return Instant::fromMsecsSinceEpoch((seconds + static_cast<double>(referenceEpochOffset)) *
                                        1000.0);
}

std::optional<QByteArray> encode(const QList<ShareLink>& links) {
    QByteArray out = "[";
    for (const ShareLink& link : links) {
        const double expiresAt = secondsSinceReferenceEpoch(link.expiresAt);
        // A single invalid or non-finite expiry makes the whole encode fail, rather than writing a
        // file that decode would reject.
        if (!link.expiresAt.isValid() || !std::isfinite(expiresAt))
            return std::nullopt;
        if (out.size() > 1)
            out += ',';
        out += "{\"host\":" + jsonString(link.host) + ",\"port\":" + QByteArray::number(link.port) +
               ",\"expiresAt\":" + QByteArray::number(expiresAt, 'g', 17) +
               ",\"project\":" + jsonString(link.project);
        if (link.https)
            out += ",\"https\":true";
        if (!link.paths.isEmpty())
            out += ",\"paths\":" + pathsJson(link.paths);
        out += '}';
    }
    return out + ']';
}

std::optional<QList<ShareLink>> decode(const QByteArray& content) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    // Anything other than a JSON array, including a parse error, rejects the file.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<ShareLink> links;
    for (const QJsonValue element : document.array()) {
        const QJsonObject object = element.toObject();
        const QJsonValue host = object.value(QStringLiteral("host"));
        const std::optional<qint64> port = integer(object.value(QStringLiteral("port")));
        const QJsonValue expiresAt = object.value(QStringLiteral("expiresAt"));
        const QJsonValue project = object.value(QStringLiteral("project"));
        const std::optional<bool> https = optionalFlag(object, QStringLiteral("https"));
        std::optional<QList<PathRoute>> paths = pathsOf(object);
        // Every field of the element is read before this single check, so one bad field rejects
        // the whole list, not just this link.
        if (!element.isObject() || !host.isString() || !port || !expiresAt.isDouble() ||
            !project.isString() || !https || !paths)
            return std::nullopt;
        const std::optional<QDateTime> instant =
            fromSecondsSinceReferenceEpoch(expiresAt.toDouble());
        // An expiry outside the range Instant accepts also rejects the file.
        if (!instant)
            return std::nullopt;
        links.append(
            {host.toString(), *port, *instant, project.toString(), *https, std::move(*paths)});
    }
    return links;
}

} // namespace LinksFile
