/*
 * Maps each ControlFailure to its D-Bus error name and back, using a linear search of one shared
 * table, so both directions agree.
 */
#include "control/ControlError.h"

#include <array>
#include <utility>

namespace {

const std::array<std::pair<ControlFailure, const char*>, 7> names{{
    {ControlFailure::portNotRunning, "dev.skerrow.Skerrow1.Error.PortNotRunning"},
    {ControlFailure::notReady, "dev.skerrow.Skerrow1.Error.NotReady"},
    {ControlFailure::busy, "dev.skerrow.Skerrow1.Error.Busy"},
    {ControlFailure::unknownLink, "dev.skerrow.Skerrow1.Error.UnknownLink"},
    {ControlFailure::failed, "dev.skerrow.Skerrow1.Error.Failed"},
    {ControlFailure::notAnswering, "dev.skerrow.Skerrow1.Error.NotAnswering"},
    {ControlFailure::unknownEntry, "dev.skerrow.Skerrow1.Error.UnknownEntry"},
}};

} // namespace

// All seven kinds are in the table, so only a value outside the enum reaches the empty fallback.
QString errorName(ControlFailure failure) {
    for (const auto& [kind, name] : names) {
        if (kind == failure)
            return QLatin1String(name);
    }
    return {};
}

// A name that is not in the table, such as a standard bus error, gives no failure.
std::optional<ControlFailure> failureOfErrorName(const QString& name) {
    for (const auto& [kind, text] : names) {
        if (name == QLatin1String(text))
            return kind;
    }
    return std::nullopt;
}
