#pragma once

#include <QString>
#include <optional>

// What an install may hold of the public names. Random names are 16 characters of the link
// alphabet without a hyphen; a readable name needs one, so the two never meet.
namespace NameRules {
// One random name per project the install shares; fifty cover a developer's projects on one
// machine and bound what one install keeps from others.
inline constexpr int randomNamesPerInstall = 50;
// Good words are few: three readable names per install, so that no one install can hold many.
inline constexpr int readableNamesPerInstall = 3;
inline constexpr int readableMinLength = 6;
inline constexpr int readableMaxLength = 32;

// The rule as a person reads it, for the refusal of a name that breaks it.
QString readableRule();
// Why `name` cannot be a readable name, or nothing when it can.
std::optional<QString> readableProblem(const QString& name);
} // namespace NameRules
