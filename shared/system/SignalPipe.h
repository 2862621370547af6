#pragma once

#include <functional>
#include <initializer_list>

// Calls `onSignal` on the main thread whenever the process gets one of `signals`. One pipe for
// the whole process, made before the first handler is installed; a handler only writes the
// signal's number to it. A later call for a signal replaces its earlier callback. Call on the
// main thread, after the application object exists.
void handleSignals(std::initializer_list<int> signals, const std::function<void()>& onSignal);
