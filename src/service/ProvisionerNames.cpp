/*
 * Carries out the install's name operations at the service: reserving, listing and releasing. Each
 * public method copies the Provisioner into a coroutine. That coroutine loads the install first,
 * so a missing install fails with notInstalled before any request is sent. It then makes one
 * authenticated call and passes the answer through checkStatus.
 */
#include "contract/Contract.h"
#include "service/ProvisionError.h"
#include "service/Provisioner.h"
#include "service/Text.h"

namespace {

constexpr qint64 statusOK = 200;
constexpr qint64 statusUnauthorized = 401;

// Unlike the check for links, any status other than 200 and 401 becomes a refusal, so the
// service's own "error" sentence reaches the user.
void checkStatus(const HttpAnswer& answer) {
    if (answer.status == statusUnauthorized)
        throw ProvisionError::unauthorized();
    if (answer.status != statusOK)
        throw ProvisionError::refusal(answer.status, utf8OrEmpty(answer.body));
}

// Built outside the coroutine: GCC 12 cannot keep an initializer list in a coroutine frame.
QJsonObject reserveBody(const std::optional<QString>& readable) {
    // With no name asked for, the body stays an empty object, which asks for a random name.
    QJsonObject body;
    if (readable)
        body.insert(QStringLiteral("name"), *readable);
    return body;
}

QCoro::Task<RemoteName> runReserve(Provisioner self, std::optional<QString> readable,
                                   CancelToken cancel) {
    const Install install = self.loadInstall();
    const HttpAnswer answer =
        co_await self.request(QStringLiteral("POST"), QString::fromLatin1(Contract::namesPath),
                              install, reserveBody(readable), {}, cancel);
    checkStatus(answer);
    co_return RemoteName::fromJson(answer.body);
}

QCoro::Task<NamesResponse> runNames(Provisioner self, CancelToken cancel) {
    const Install install = self.loadInstall();
    const HttpAnswer answer =
        co_await self.request(QStringLiteral("GET"), QString::fromLatin1(Contract::namesPath),
                              install, std::nullopt, {}, cancel);
    checkStatus(answer);
    co_return NamesResponse::fromJson(answer.body);
}

QCoro::Task<> runRelease(Provisioner self, QString name, CancelToken cancel) {
    const Install install = self.loadInstall();
    const HttpAnswer answer = co_await self.request(QStringLiteral("DELETE"), namePath(name),
                                                    install, std::nullopt, {}, cancel);
    checkStatus(answer);
}

} // namespace

// The Provisioner is copied by value into the coroutine, so the task does not depend on this
// object outliving it.
QCoro::Task<RemoteName> Provisioner::reserveName(std::optional<QString> readable,
                                                 CancelToken cancel) const {
    return runReserve(*this, std::move(readable), std::move(cancel));
}

QCoro::Task<NamesResponse> Provisioner::names(CancelToken cancel) const {
    return runNames(*this, std::move(cancel));
}

QCoro::Task<> Provisioner::releaseName(QString name, CancelToken cancel) const {
    return runRelease(*this, std::move(name), std::move(cancel));
}
