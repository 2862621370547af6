#pragma once

#include <QHostAddress>
#include <QString>

// What one party's address counts as when guesses or requests are counted: an IPv4 address as
// itself (an IPv4-mapped IPv6 address too), an IPv6 address by its /64, the block one subscriber
// usually gets, so that rotating the low bits gains nothing.
namespace SubscriberKey {

QString of(const QHostAddress& address);
// The same for an address in text; text that is no address counts as itself.
QString of(const QString& address);

} // namespace SubscriberKey
