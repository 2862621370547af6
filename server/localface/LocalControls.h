#pragma once

#include "server/TestHooks.h"
#include "server/localface/FaultTable.h"
#include "server/localface/RequestJournal.h"

// The local face's test controls as the service sees them: every request is kept in the
// journal, and the faults the tests armed are handed out.
class LocalControls final : public TestHooks {
public:
    std::optional<Fault> inspect(const QString& scope, const HttpRequestHead& head,
                                 const QByteArray& body, const QString& peer) override;

    FaultTable faults;
    RequestJournal journal;
};
