#pragma once

#include <QtGlobal>
#include <optional>

// The process's limit on open file descriptors (RLIMIT_NOFILE). Desktop sessions start programs
// with a soft limit of 1024 and a far higher hard limit; a program that holds a descriptor per
// connection raises its soft limit to the hard one.
namespace DescriptorLimit {

// The soft limit in force now; 0 when it cannot be read.
qint64 current();

struct Raised {
    qint64 before = 0;
    qint64 after = 0;
};
// Raises the soft limit to the hard limit (or to the kernel's ceiling when the hard limit is
// unlimited). A limit that cannot be raised stays as it is; nothing when it cannot be read.
std::optional<Raised> raise();

} // namespace DescriptorLimit
