#include "server/AbuseLimits.h"

#include "net/SubscriberKey.h"

bool AddressRateLimit::admit(const QHostAddress& address, qint64 nowMs) {
    // Drop addresses whose events have all left the window, so the table stays small.
    for (auto it = events_.begin(); it != events_.end();) {
        while (!it->isEmpty() && it->first() <= nowMs - windowMs_)
            it->removeFirst();
        it = it->isEmpty() ? events_.erase(it) : std::next(it);
    }
    QList<qint64>& times = events_[SubscriberKey::of(address)];
    if (times.size() >= limit_)
        return false;
    times.append(nowMs);
    return true;
}
