/*
 * Wraps the system descriptor-limit calls for the app, logging each raise to the state channel.
 */
#include "platform/DescriptorLimit.h"

#include "platform/StateLog.h"
#include "system/DescriptorLimit.h"

qint64 descriptorLimit() {
    return DescriptorLimit::current();
}

qint64 raiseDescriptorLimit() {
    const std::optional<DescriptorLimit::Raised> raised = DescriptorLimit::raise();
    // A failed raise is logged as critical and reported as 0.
    if (!raised) {
        qCCritical(stateLog, "Open file limit unknown");
        return 0;
    }
    if (raised->after == raised->before)
        qCInfo(stateLog, "Open file limit %lld", raised->before);
    else
        qCInfo(stateLog, "Open file limit raised from %lld to %lld", raised->before, raised->after);
    return raised->after;
}
