/*
 * Routes POSIX signals to callbacks on the main thread through one process-wide pipe: the handler
 * only writes the signal's number as a byte, and a read notifier on the other end drains the pipe
 * and calls that number's callback.
 */
#include "system/SignalPipe.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
// Callbacks by signal number; only touched on the main thread.
std::array<std::function<void()>, NSIG> callbacks;

void onSignal(int signo) {
    const auto byte = static_cast<unsigned char>(signo);
    // Nothing to do when the pipe is full: the signal is pending anyway.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool openPipe() {
    if (signalPipe[0] >= 0)
        return true;
    // Both ends are non-blocking: the handler must not block on a full pipe, and the drain loop
    // ends when read finds the pipe empty.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto* notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char bytes[16];
        ssize_t got = 0;
        while ((got = ::read(signalPipe[0], bytes, sizeof bytes)) > 0) {
            for (ssize_t i = 0; i < got; ++i) {
                // Numbers with no callback are skipped.
                if (bytes[i] < callbacks.size() && callbacks[bytes[i]])
                    callbacks[bytes[i]]();
            }
        }
    });
    return true;
}

} // namespace

void handleSignals(std::initializer_list<int> signals,
                   const std::function<void()>& onSignalReceived) {
    if (!openPipe())
        return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signo : signals) {
        if (signo <= 0 || signo >= NSIG)
            continue;
        callbacks[static_cast<size_t>(signo)] = onSignalReceived;
        ::sigaction(signo, &action, nullptr);
    }
}
