/*
 * Bounds the edge's visitor connections in total and per address: the default total follows the
 * process's descriptor limit, admit rules on each newcomer, and track and release, called with the
 * same address, keep the list and counts that admit reads.
 */
#include "server/VisitorLimits.h"

#include "server/VisitorConnection.h"
#include "system/DescriptorLimit.h"

#include <algorithm>
#include <limits>

int VisitorLimits::connectionLimitFor(qint64 descriptors) {
    // With 1024 descriptors, 1024 - 1024/4 = 768 are usable, so 768 visitors; the clamp keeps at
    // least one and keeps the result within an int.
    const qint64 usable = descriptors - descriptors / reservedDescriptorDivisor;
    return static_cast<int>(
        std::clamp<qint64>(usable / descriptorsPerVisitor, 1, std::numeric_limits<int>::max()));
}

VisitorLimits::VisitorLimits()
    : VisitorLimits(connectionLimitFor(DescriptorLimit::current()), maxPerAddress) {}

bool VisitorLimits::admit(const QString& address) {
    // The address share is checked first, so a full address never evicts anyone else's connection.
    if (perAddress_.value(address) >= addressLimit_)
        return false;
    if (open_.size() < connectionLimit_)
        return true;
    // The list keeps the order of tracking, so the first head-reader found is the oldest.
    for (VisitorConnection* visitor : std::as_const(open_)) {
        if (visitor->isReadingHead()) {
            visitor->evict();
            return true;
        }
    }
    return false;
}

void VisitorLimits::track(VisitorConnection* visitor, const QString& address) {
    open_.append(visitor);
    ++perAddress_[address];
}

void VisitorLimits::release(VisitorConnection* visitor, const QString& address) {
    open_.removeOne(visitor);
    if (--perAddress_[address] <= 0)
        perAddress_.remove(address);
}
