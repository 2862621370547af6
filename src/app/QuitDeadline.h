#pragma once

#include <chrono>

// The quit's last resort. What the app keeps is on disk before its teardown starts (the links
// file, the queued ends); the teardown then waits for workers a busy machine may starve: the
// port scan runs at low priority and the history's writer at idle priority, and either can hold
// the exit for seconds. Past `bound` the process ends at once with status 0, which is as safe as
// a kill: every file the app writes survives one.
void endProcessAfter(std::chrono::milliseconds bound);
