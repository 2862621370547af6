#pragma once

#include <QString>
#include <optional>

// What a scan needs to know of a process, read from /proc/<pid>/ without starting a tool. A
// process that has gone, or is not readable, gives empty texts and no directory.
namespace ProcessFacts {

// The arguments joined by spaces.
QString commandLine(qint64 pid);
// The kernel's short command name, trimmed.
QString commandName(qint64 pid);
// The last component of the working directory; absent for "/" or an unreadable one.
std::optional<QString> cwdBasename(qint64 pid);
// The parent's pid; absent for a process that has gone.
std::optional<qint64> parentPid(qint64 pid);
// The last component of a directory path; absent for "/".
std::optional<QString> directoryName(const QString& path);

} // namespace ProcessFacts
