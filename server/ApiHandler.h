#pragma once

#include "net/SimpleHttpServer.h"
#include "server/LinkService.h"

#include <QJsonObject>

// The REST API: register and delete installs; mint, list and end links; hold, list and give up
// public names. Every request is
// logged and journaled, and may be held up or answered by a fault armed by the test controls.
class ApiHandler {
public:
    explicit ApiHandler(LinkService& service) : service_(service) {}
    void operator()(const HttpRequest& request, const HttpResponder& responder);

    struct Answer {
        int status = 0;
        QJsonObject body;
    };
    // The body of every refusal: what went wrong, in a sentence the app may show.
    static QJsonObject errorBody(const QString& message) {
        return {{QStringLiteral("error"), message}};
    }

private:
    void handle(const HttpRequest& request, const HttpResponder& responder);
    // The routes under the names path, for an authenticated install (ApiHandlerNames.cpp).
    Answer names(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                 const QString& installId);
    Answer mint(const QByteArray& body, const QString& installId);

    LinkService& service_;
};
