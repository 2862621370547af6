/*
 * Loads the configuration object, then the credentials file it names, and fills a `TunnelConfig`
 * field by field. Each check returns at once with a readable sentence, so only the first problem
 * is reported. The tunnel id from the configuration must match the credentials' "tunnelId". Edges
 * are the credentials' "endpoint" followed by the parsed "nodes".
 */
#include "tunnel-client/TunnelConfig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// Files larger than this are not configuration files.
constexpr qint64 maxFileBytes = qint64{1024} * 1024;

// Returns either the top-level JSON object or a sentence naming `what` and the absolute path; a
// relative `path` is resolved against the working directory.
std::variant<QJsonObject, QString> readObject(const QString& path, const char* what) {
    QFile file(QDir::current().absoluteFilePath(path));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the %1 %2: %3")
            .arg(QLatin1String(what), file.fileName(), file.errorString());
    // The size is checked before `readAll`, so an oversized file is never read into memory.
    if (file.size() > maxFileBytes)
        return QStringLiteral("the %1 %2 is too large").arg(QLatin1String(what), file.fileName());
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("the %1 %2 is not valid JSON: %3")
            .arg(QLatin1String(what), file.fileName(), error.errorString());
    if (!doc.isObject())
        return QStringLiteral("the %1 %2 does not hold an object")
            .arg(QLatin1String(what), file.fileName());
    return doc.object();
}

} // namespace

std::variant<TunnelConfig, QString> loadTunnelConfig(const QString& configPath) {
    const auto configRead = readObject(configPath, "configuration");
    if (const auto* problem = std::get_if<QString>(&configRead))
        return *problem;
    const QJsonObject config = std::get<QJsonObject>(configRead);
    TunnelConfig result;
    // `toString` yields an empty string for a missing or non-string value, so both are rejected
    // here.
    result.tunnelId = config.value(QStringLiteral("tunnel")).toString();
    if (result.tunnelId.isEmpty())
        return QStringLiteral("the configuration names no \"tunnel\"");
    const QString credentialsFile = config.value(QStringLiteral("credentials-file")).toString();
    if (credentialsFile.isEmpty())
        return QStringLiteral("the configuration names no \"credentials-file\"");
    const std::optional<NodeEndpoint> metrics =
        parseEndpoint(config.value(QStringLiteral("metrics")).toString());
    if (!metrics)
        return QStringLiteral("\"metrics\" must be HOST:PORT");
    result.metricsHost = metrics->host;
    result.metricsPort = metrics->port;
    const QJsonArray ingress = config.value(QStringLiteral("ingress")).toArray();
    // The short-circuit means `ingress[0]` is only read once the size is 1; a rule carrying
    // "hostname" is not a catch-all.
    if (ingress.size() != 1 || ingress[0].toObject().contains(QStringLiteral("hostname")))
        return QStringLiteral("\"ingress\" must hold exactly one catch-all rule");
    const QUrl service(ingress[0].toObject().value(QStringLiteral("service")).toString());
    if (service.scheme() != QStringLiteral("http") || service.host().isEmpty() ||
        service.port() <= 0 || (!service.path().isEmpty() && service.path() != QStringLiteral("/")))
        return QStringLiteral("the ingress \"service\" must be http://HOST:PORT");
    result.originHost = service.host();
    // Having passed the check above, the port is positive and within QUrl's port range, so the
    // cast keeps its value.
    result.originPort = static_cast<quint16>(service.port());

    // The credentials path is resolved against the working directory, not the configuration file's
    // directory.
    const auto credentialsRead = readObject(credentialsFile, "credentials file");
    if (const auto* problem = std::get_if<QString>(&credentialsRead))
        return *problem;
    const QJsonObject credentials = std::get<QJsonObject>(credentialsRead);
    // A missing "tunnelId" reads as empty and never equals the non-empty id checked above, so it
    // is rejected too.
    if (credentials.value(QStringLiteral("tunnelId")).toString() != result.tunnelId)
        return QStringLiteral("the credentials belong to another tunnel than %1")
            .arg(result.tunnelId);
    result.secret = credentials.value(QStringLiteral("secret")).toString();
    if (result.secret.isEmpty() || result.secret.contains(QLatin1Char(' ')))
        return QStringLiteral("the credentials hold no usable \"secret\"");
    const std::optional<NodeEndpoint> endpoint =
        parseEndpoint(credentials.value(QStringLiteral("endpoint")).toString());
    if (!endpoint)
        return QStringLiteral("the credentials' \"endpoint\" must be HOST:PORT");
    // The endpoint is appended first, so `edges[0]` is always the credentials' "endpoint".
    result.edges.append(*endpoint);
    const std::optional<QList<NodeEndpoint>> nodes =
        parseNodeList(credentials.value(QStringLiteral("nodes")).toString());
    if (!nodes)
        return QStringLiteral("the credentials' \"nodes\" must be name=HOST:PORT,…");
    result.edges += *nodes;
    // A missing or non-boolean "tls" reads as false.
    result.edgeTls = credentials.value(QStringLiteral("tls")).toBool();
    return result;
}
