#include "app/QuitDeadline.h"

#include <thread>
#include <unistd.h>

namespace {

constexpr char overran[] = "skerrow: the quit overran its bound; ending now\n";

} // namespace

void endProcessAfter(std::chrono::milliseconds bound) {
    // Detached: a process that exits in time takes the thread with it.
    std::thread([deadline = std::chrono::steady_clock::now() + bound] {
        std::this_thread::sleep_until(deadline);
        // Nothing is left to do about a line that could not be written.
        [[maybe_unused]] const ssize_t written =
            ::write(STDERR_FILENO, overran, sizeof overran - 1);
        ::_exit(0);
    }).detach();
}
