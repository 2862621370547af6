// A crowded desktop for the discovery benchmark: PROCESSES processes that each hold DESCRIPTORS
// open descriptors (files, pipes and local sockets, as browsers and editors do) and sleep. Prints
// "ready" once all hold them; SIGTERM or SIGINT ends them all.
// Usage: busy-desktop PROCESSES DESCRIPTORS
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Room for stdio and what the C library opens besides the held descriptors.
constexpr int spareDescriptors = 16;

void holdDescriptors(int count) {
    int held = 0;
    while (held < count) {
        std::array<int, 2> pair{};
        switch (held % 3) {
        case 0:
            if (::open("/dev/null", O_RDONLY) >= 0)
                ++held;
            break;
        case 1:
            if (::pipe(pair.data()) == 0)
                held += 2;
            break;
        default:
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()) == 0)
                held += 2;
            break;
        }
    }
}

[[noreturn]] void runHolder(pid_t parent, int descriptors, int readyPipe) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(0);
    holdDescriptors(descriptors);
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(readyPipe, &byte, 1);
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: busy-desktop PROCESSES DESCRIPTORS\n");
        return 2;
    }
    const int processes = std::atoi(argv[1]);
    const int descriptors = std::atoi(argv[2]);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t needed = static_cast<rlim_t>(descriptors) + spareDescriptors;
    if (limit.rlim_cur < needed) {
        limit.rlim_cur = needed;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    sigset_t endings;
    sigemptyset(&endings);
    sigaddset(&endings, SIGTERM);
    sigaddset(&endings, SIGINT);
    ::sigprocmask(SIG_BLOCK, &endings, nullptr);

    std::array<int, 2> ready{};
    if (::pipe(ready.data()) != 0)
        return 1;
    const pid_t parent = ::getpid();
    std::vector<pid_t> children;
    for (int index = 0; index < processes; ++index) {
        const pid_t child = ::fork();
        if (child == 0)
            runHolder(parent, descriptors, ready[1]);
        if (child > 0)
            children.push_back(child);
    }
    for (std::size_t readyOnes = 0; readyOnes < children.size();) {
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1)
            break;
        ++readyOnes;
    }
    std::printf("ready %zu\n", children.size());
    std::fflush(stdout);
    int ending = 0;
    ::sigwait(&endings, &ending);
    for (const pid_t child : children)
        ::kill(child, SIGKILL);
    for (const pid_t child : children)
        ::waitpid(child, nullptr, 0);
    return 0;
}
