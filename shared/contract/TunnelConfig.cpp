/*
 * Builds the tunnel client's configuration as a QJsonObject and writes it out with a serializer of
 * its own, so the text layout stays fixed. baseConfig sets the tunnel and its credentials file and
 * then hands off to withIngress, which sets the catch-all ingress rule and the metrics address.
 * render walks the object recursively: appendValue dispatches to the object, array, string and
 * number writers, and each of them passes the nesting level on.
 */
#include "contract/TunnelConfig.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QLocale>
#include <QVariant>
#include <algorithm>
#include <cmath>

namespace TunnelConfig {

namespace {

// Spaces per nesting level, so a value at depth 3 starts 6 spaces in.
constexpr int indentWidth = 2;
// Doubles up to this magnitude that hold a whole number are written without a fraction.
constexpr double largestExactInteger = 9007199254740992.0;

void appendIndent(QByteArray& out, int level) {
    out.append(QByteArray(qsizetype{level} * indentWidth, ' '));
}

// Escapes the UTF-8 bytes one at a time: every byte of a multi-byte character is 0x80 or above, so
// it passes through as it is, and only the quote, the backslash and ASCII control bytes are
// rewritten.
void appendString(QByteArray& out, const QString& text) {
    out.append('"');
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out.append(
                    QByteArrayLiteral("\\u00") +
                    QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0'));
            else
                out.append(c);
        }
    }
    out.append('"');
}

void appendNumber(QByteArray& out, const QJsonValue& value) {
    const QVariant number = value.toVariant();
    // An integer the value holds as a 64-bit integer is written straight out, without a trip
    // through double.
    if (number.typeId() == QMetaType::LongLong) {
        out.append(QByteArray::number(number.toLongLong()));
        return;
    }
    const double d = value.toDouble();
    // A whole double within 2^53 is written as an integer, so 3.0 gives "3"; fractions and larger
    // magnitudes take the shortest form that reads back to the same double.
    if (std::trunc(d) == d && std::fabs(d) <= largestExactInteger)
        out.append(QByteArray::number(static_cast<qint64>(d)));
    else
        out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
}

void appendValue(QByteArray& out, const QJsonValue& value, int level);

void appendObject(QByteArray& out, const QJsonObject& object, int level) {
    // An empty object stays inline as {} with no line break inside.
    if (object.isEmpty()) {
        out.append("{}");
        return;
    }
    QStringList keys = object.keys();
    // Sorting makes the same object always render to the same bytes, whatever order its members
    // were inserted in.
    std::sort(keys.begin(), keys.end());
    // Each member goes on its own line one level deeper, and the closing brace returns to the
    // object's own level, so {"a":1} at level 0 becomes "{", "  \"a\" : 1" and "}" on three lines.
    out.append("{\n");
    for (qsizetype i = 0; i < keys.size(); ++i) {
        appendIndent(out, level + 1);
        appendString(out, keys[i]);
        out.append(" : ");
        appendValue(out, object.value(keys[i]), level + 1);
        // Every member but the last is followed by a comma.
        out.append(i + 1 < keys.size() ? ",\n" : "\n");
    }
    appendIndent(out, level);
    out.append('}');
}

// Arrays use the same layout as objects, without keys and without sorting, so element order is
// kept.
void appendArray(QByteArray& out, const QJsonArray& array, int level) {
    if (array.isEmpty()) {
        out.append("[]");
        return;
    }
    out.append("[\n");
    for (qsizetype i = 0; i < array.size(); ++i) {
        appendIndent(out, level + 1);
        appendValue(out, array.at(i), level + 1);
        out.append(i + 1 < array.size() ? ",\n" : "\n");
    }
    appendIndent(out, level);
    out.append(']');
}

void appendValue(QByteArray& out, const QJsonValue& value, int level) {
    switch (value.type()) {
    case QJsonValue::Object:
        appendObject(out, value.toObject(), level);
        break;
    case QJsonValue::Array:
        appendArray(out, value.toArray(), level);
        break;
    case QJsonValue::String:
        appendString(out, value.toString());
        break;
    case QJsonValue::Double:
        appendNumber(out, value);
        break;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        break;
    case QJsonValue::Null:
    // Undefined, which is what a missing key yields, is written as null just as Null is.
    case QJsonValue::Undefined:
        out.append("null");
        break;
    }
}

} // namespace

// Points at the router's loopback port, so the tunnel hands every request to the app's link
// router.
QString ingressService() {
    return QStringLiteral("http://127.0.0.1:") + QString::number(routerPort);
}

QString metricsAddress(qint64 metricsPort) {
    return QStringLiteral("127.0.0.1:") + QString::number(metricsPort);
}

// The tunnel id names both the tunnel and its credentials file, so "abc" gives "abc.json".
QJsonObject baseConfig(const QString& tunnelId, qint64 metricsPort) {
    QJsonObject config{
        {QStringLiteral("tunnel"), tunnelId},
        // A bare name: cloudflared runs in the support directory and resolves it there.
        {QStringLiteral("credentials-file"), tunnelId + QStringLiteral(".json")},
    };
    return withIngress(config, metricsPort);
}

// Takes the configuration by value and returns the changed copy. insert overwrites any existing
// ingress and metrics members.
QJsonObject withIngress(QJsonObject config, qint64 metricsPort) {
    // One catch-all rule: routing by host is the router's job, so a change of links never
    // touches this file.
    config.insert(QStringLiteral("ingress"),
                  QJsonArray{QJsonObject{{QStringLiteral("service"), ingressService()}}});
    config.insert(QStringLiteral("metrics"), metricsAddress(metricsPort));
    return config;
}

// Slashes are never escaped here, so no "\/" ever needs turning back into "/"; doing that
// replacement on our output would corrupt a value that holds a backslash before a slash.
QByteArray render(const QJsonObject& config) {
    QByteArray out;
    // Rendering starts at level 0, so top-level members are indented two spaces and the text ends
    // at the closing brace.
    appendObject(out, config, 0);
    return out;
}

} // namespace TunnelConfig
