/*
 * Builds one object carrying three adaptors, then puts it on the session bus under the well-known
 * name, and takes both away again on destruction. Construction only builds the object; publish
 * exports it and then claims the name, in that order. activateRunning lets a later start ask the
 * instance that holds the name to come forward.
 */
#include "control/ControlBus.h"

#include "control/ApplicationAdaptor.h"
#include "control/ControlNames.h"
#include "control/RequestsAdaptor.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

ControlBus::ControlBus(QDBusConnection bus, AppState& state, ControlAdaptor::Sources sources,
                       std::function<void()> openPanel, RequestHistory& history)
    : bus_(std::move(bus)), object_(std::make_unique<QObject>()) {
    // The adaptors belong to the object and go with it.
    new ApplicationAdaptor(object_.get(), std::move(openPanel));
    new ControlAdaptor(object_.get(), state, bus_, std::move(sources));
    new RequestsAdaptor(object_.get(), history, bus_);
}

ControlBus::~ControlBus() {
    if (!published_)
        return;
    // published_ is set once the object is registered, so the object is unregistered here even
    // when claiming the name failed.
    bus_.unregisterService(QLatin1String(ControlNames::service));
    bus_.unregisterObject(QLatin1String(ControlNames::objectPath));
}

bool ControlBus::publish() {
    if (!bus_.isConnected())
        return false;
    if (!bus_.registerObject(QLatin1String(ControlNames::objectPath), object_.get(),
                             QDBusConnection::ExportAdaptors))
        return false;
    published_ = true;
    return bus_.registerService(QLatin1String(ControlNames::service));
}

bool ControlBus::activateRunning(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(QLatin1String(ControlNames::service)))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(ControlNames::service), QLatin1String(ControlNames::objectPath),
        QLatin1String(ControlNames::applicationInterface), QStringLiteral("Activate"));
    // Activate takes a dictionary of platform data; an empty one is sent.
    call << QVariantMap();
    // Only a running owner may answer: a call that would start the app again is no use here.
    call.setAutoStartService(false);
    // The call blocks for at most activateTimeout (3000 ms), and an error reply or a timeout
    // counts as no running app.
    const QDBusMessage reply =
        bus.call(call, QDBus::Block, static_cast<int>(activateTimeout.count()));
    return reply.type() == QDBusMessage::ReplyMessage;
}
