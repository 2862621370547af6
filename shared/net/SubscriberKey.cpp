/*
 * Gives the key an address is counted under: IPv4 and IPv4-mapped addresses as plain IPv4 text,
 * IPv6 addresses with their last eight bytes zeroed and "/64" added.
 */
#include "net/SubscriberKey.h"

namespace SubscriberKey {
namespace {

// Bytes of an IPv6 address that name the subscriber's /64.
constexpr int subscriberBytes = 8;
constexpr int ipv6Bytes = 16;

} // namespace

QString of(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    // E.g. 2001:db8:1:2:aa:bb:cc:dd becomes 2001:db8:1:2::/64.
    for (int i = subscriberBytes; i < ipv6Bytes; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

QString of(const QString& address) {
    const QHostAddress parsed(address);
    return parsed.isNull() ? address : of(parsed);
}

} // namespace SubscriberKey
