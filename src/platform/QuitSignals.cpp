/*
 * Routes the three quit signals through the signal pipe to `onSignal`.
 */
#include "platform/QuitSignals.h"

#include "system/SignalPipe.h"

#include <csignal>

void handleQuitSignals(const std::function<void()>& onSignal) {
    handleSignals({SIGTERM, SIGINT, SIGHUP}, onSignal);
}
