#include "platform/QuitSignals.h"

#include "system/SignalPipe.h"

#include <csignal>

void handleQuitSignals(std::function<void()> onSignal) {
    handleSignals({SIGTERM, SIGINT, SIGHUP}, std::move(onSignal));
}
