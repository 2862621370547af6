/*
 * Serves the control interface on the session bus, mostly by handing calls to AppState and
 * LinkOperations. The long link operations mark their call's reply as delayed and run as detached
 * coroutines, then send a reply or a named error once the operation ends. Lookups, protection and
 * path removal answer at once. Each AppState change runs noteChange, which compares the properties
 * and a summary of the links with the last ones recorded, so the constructor records both before
 * it connects.
 */
#include "control/ControlAdaptor.h"

#include "app/AppState.h"
#include "app/Detached.h"
#include "app/LinkPaths.h"
#include "app/Passphrase.h"
#include "control/ControlNames.h"

#include <QPointer>

namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// What a change of the links means to a listener: a link came or went, moved, was renewed or
// began to answer.
QStringList linksSummary(const AppState& state) {
    // One string per link, holding the host, the port, the expiry in ms and whether the host
    // answers. A renewal changes the expiry and a link that starts to answer changes the last
    // field, so either one makes the list differ from the last one; so does a change of order in
    // state.links().
    QStringList summary;
    for (const ShareLink& link : state.links())
        summary.append(QStringLiteral("%1 %2 %3 %4")
                           .arg(link.host)
                           .arg(link.port)
                           .arg(link.expiresAt.toMSecsSinceEpoch())
                           .arg(state.liveHosts().contains(link.host)));
    return summary;
}

} // namespace

ControlAdaptor::ControlAdaptor(QObject* object, AppState& state, QDBusConnection bus,
                               Sources sources)
    : QDBusAbstractAdaptor(object), state_(state), bus_(std::move(bus)),
      sources_(std::move(sources)), operations_(state) {
    // List returns LinkEntries, which the bus can marshal only once that type is registered.
    registerLinkEntries();
    // These are the baselines for noteChange; with an empty map, the first change would report
    // every property as changed.
    lastProperties_ = properties();
    lastLinks_ = linksSummary(state_);
    connect(&state_, &AppState::changed, this, &ControlAdaptor::noteChange);
}

QString ControlAdaptor::status() const {
    return sources_.status();
}

QString ControlAdaptor::statusMessage() const {
    return state_.statusMessage().value_or(QString());
}

bool ControlAdaptor::configured() const {
    return state_.configured();
}

bool ControlAdaptor::tunnelReady() const {
    return state_.tunnelReady();
}

bool ControlAdaptor::busy() const {
    return state_.isBusy();
}

QStringList ControlAdaptor::hosts() const {
    QStringList all;
    for (const ShareLink& link : state_.links())
        all.append(link.host);
    return all;
}

// Hosts is not in this map, so noteChange never reports it in PropertiesChanged; a change of the
// links emits LinksChanged instead.
QVariantMap ControlAdaptor::properties() const {
    return {
        {QStringLiteral("Status"), status()},
        {QStringLiteral("StatusMessage"), statusMessage()},
        {QStringLiteral("Configured"), configured()},
        {QStringLiteral("TunnelReady"), tunnelReady()},
        {QStringLiteral("Busy"), busy()},
    };
}

// A key counts as changed when its value differs from the recorded one. For example, Busy going
// from false to true while Status stays the same gives a map holding only Busy. The recorded map
// is replaced even when nothing differs.
void ControlAdaptor::noteChange() {
    const QVariantMap now = properties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (lastProperties_.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    lastProperties_ = now;
    if (!changed.isEmpty()) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QLatin1String(ControlNames::objectPath), propertiesInterface,
                                       QStringLiteral("PropertiesChanged"));
        signal << QLatin1String(ControlNames::controlInterface) << changed << QStringList();
        bus_.send(signal);
    }
    // A change that leaves every host, port, expiry and liveness as it was emits no LinksChanged.
    QStringList links = linksSummary(state_);
    if (links != lastLinks_) {
        lastLinks_ = std::move(links);
        Q_EMIT LinksChanged();
    }
}

// The empty return value is never sent, because answerLater marks the reply delayed; the URL or
// the error goes out when the operation ends.
QString ControlAdaptor::Share(qint64 port, const QDBusMessage& message) {
    answerLater(message, operations_.share(port), true);
    return {};
}

LinkEntries ControlAdaptor::List() const {
    return linkEntries(state_.links(), sources_.visitors);
}

void ControlAdaptor::Stop(const QString& host, const QDBusMessage& message) {
    answerLater(message, operations_.stop(host), false);
}

QString ControlAdaptor::Renew(const QString& host, const QDBusMessage& message) {
    answerLater(message, operations_.renew(host), true);
    return {};
}

QString ControlAdaptor::Name(const QString& host, const QString& name,
                             const QDBusMessage& message) {
    answerLater(message, operations_.name(host, name), true);
    return {};
}

// The host must match exactly, case included. On a miss this sends the UnknownLink error itself
// and marks the reply delayed, so the slot's own return value is not sent as a second reply.
std::optional<ShareLink> ControlAdaptor::linkOf(const QString& host, const QDBusMessage& message) {
    for (const ShareLink& link : state_.links()) {
        if (link.host == host)
            return link;
    }
    message.setDelayedReply(true);
    bus_.send(message.createErrorReply(errorName(ControlFailure::unknownLink),
                                       QStringLiteral("No link %1").arg(host)));
    return std::nullopt;
}

QString ControlAdaptor::Protect(const QString& host, const QString& passphrase,
                                const QDBusMessage& message) {
    const std::optional<ShareLink> link = linkOf(host, message);
    if (!link)
        return {};
    // Surrounding whitespace is dropped, and a blank passphrase such as "  " gets a generated one.
    // The passphrase is returned so the caller learns it.
    QString chosen = passphrase.trimmed().isEmpty() ? Passphrase::generate() : passphrase.trimmed();
    state_.protect(*link, chosen, AppState::Handover::caller);
    return chosen;
}

void ControlAdaptor::Unprotect(const QString& host, const QDBusMessage& message) {
    if (const std::optional<ShareLink> link = linkOf(host, message))
        state_.unprotect(*link);
}

QString ControlAdaptor::ShareWithPaths(qint64 port, const QStringList& paths,
                                       const QDBusMessage& message) {
    // Every path is parsed before anything starts, so a single malformed entry such as "/api:8000"
    // fails the whole call and no link is made.
    QList<PathRoute> routes;
    for (const QString& path : paths) {
        const auto parsed = LinkPaths::parse(path);
        if (!parsed) {
            message.setDelayedReply(true);
            bus_.send(message.createErrorReply(
                errorName(ControlFailure::failed),
                QStringLiteral("A path is PREFIX=PORT, like /api=8000, not %1").arg(path)));
            return {};
        }
        routes.append({parsed->first, parsed->second, false});
    }
    answerLater(message, operations_.share(port, std::move(routes)), true);
    return {};
}

QString ControlAdaptor::AddPath(const QString& host, const QString& prefix, qint64 port,
                                const QDBusMessage& message) {
    answerLater(message, operations_.addPath(host, prefix, port), true);
    return {};
}

QString ControlAdaptor::RemovePath(const QString& host, const QString& prefix,
                                   const QDBusMessage& message) {
    // Path removal ends at once, so the URL is the direct reply and only an error needs a delayed
    // reply.
    const LinkOperations::Outcome outcome = operations_.removePath(host, prefix);
    if (!outcome.error)
        return outcome.url;
    message.setDelayedReply(true);
    bus_.send(message.createErrorReply(errorName(outcome.error->failure), outcome.error->text));
    return {};
}

void ControlAdaptor::answerLater(const QDBusMessage& message,
                                 QCoro::Task<LinkOperations::Outcome> operation, bool withUrl) {
    // The reply must be marked delayed before the slot returns, or Qt would send the slot's return
    // value as the answer.
    message.setDelayedReply(true);
    startDetached(answer(message, std::move(operation), withUrl), "bus call");
}

QCoro::Task<> ControlAdaptor::answer(QDBusMessage message,
                                     QCoro::Task<LinkOperations::Outcome> operation, bool withUrl) {
    // The operation can outlive the adaptor. The message is held by value in the coroutine, and
    // after the await the QPointer tells whether this object and bus_ still exist before either is
    // touched.
    const QPointer<ControlAdaptor> alive = this;
    const LinkOperations::Outcome outcome = co_await operation;
    if (!alive)
        co_return;
    if (outcome.error)
        bus_.send(message.createErrorReply(errorName(outcome.error->failure), outcome.error->text));
    else if (withUrl)
        bus_.send(message.createReply(outcome.url));
    else
        bus_.send(message.createReply());
}
