#pragma once

#include "server/TestHooks.h"

#include <QList>

class FaultTable {
public:
    void add(const Fault& fault) { faults_.append(fault); }
    void clear() { faults_.clear(); }
    // The first armed fault for this request, used up by one.
    std::optional<Fault> take(const QString& scope, const QString& method, const QString& path);

private:
    QList<Fault> faults_;
};
