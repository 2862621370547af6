/*
 * Builds the client's ProvisionError values, each with the description the user sees; only api and
 * refusal carry a status and a body.
 */
#include "service/ProvisionError.h"

#include "service/Text.h"

#include <QJsonDocument>
#include <QJsonObject>

ProvisionError::ProvisionError(Kind kind, qint64 status, const QString& body,
                               const QString& description)
    : UserFacingError(description), kind_(kind), status_(status), body_(body) {}

ProvisionError ProvisionError::api(qint64 status, const QString& body) {
    // The description is the status and at most bodyPreviewLength characters of the body, so a 500
    // with a long page reads "Server 500: " and the page's first 200 characters.
    return ProvisionError(Kind::api, status, body,
                          QStringLiteral("Server ") + QString::number(status) +
                              QStringLiteral(": ") + firstCharacters(body, bodyPreviewLength));
}

ProvisionError ProvisionError::refusal(qint64 status, const QString& body) {
    // A body that is not JSON, not an object, or without a text "error" gives an empty sentence,
    // which falls back to api.
    const QString sentence =
        QJsonDocument::fromJson(body.toUtf8()).object().value(QStringLiteral("error")).toString();
    if (sentence.isEmpty())
        return api(status, body);
    return ProvisionError(Kind::api, status, body, firstCharacters(sentence, bodyPreviewLength));
}

ProvisionError ProvisionError::notInstalled() {
    return ProvisionError(Kind::notInstalled, 0, {}, QStringLiteral("Tunnel not ready yet"));
}

ProvisionError ProvisionError::unauthorized() {
    return ProvisionError(Kind::unauthorized, 0, {},
                          QStringLiteral("Install expired \u2014 set up sharing again"));
}
