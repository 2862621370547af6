#pragma once

#include <QtGlobal>

// The app's view of the open file limit: the soft limit in force, and raising it with a line
// on the state channel.
qint64 descriptorLimit();

// Raises the soft limit as far as the system allows, logs the outcome and returns the soft limit
// in force afterwards (0 when it cannot be read).
qint64 raiseDescriptorLimit();
