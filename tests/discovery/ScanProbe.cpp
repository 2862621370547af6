// Runs the app's scan in a process of its own, so that a test can run it as another user or
// under a kernel that refuses the socket listing, and prints what it found:
//   listener PID PORT     for each entry of the listing
//   row PORT PID LABEL    for each row
// Usage: scan-probe [--refuse-netlink] [SCANS]   (SCANS scans in a row, default 1, the last
// printed)
// "--refuse-netlink" installs a seccomp filter that fails every netlink socket, as a sandbox that
// allows only internet and local sockets does.
#include "discovery/PortScanner.h"

#include <QCoreApplication>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

namespace {

bool refuseNetlink() {
    // socket(AF_NETLINK, ...) fails with EAFNOSUPPORT; every other call passes.
    std::array<sock_filter, 6> program{{
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, SYS_socket},
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, args)},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, AF_NETLINK},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | EAFNOSUPPORT},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
    }};
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.removeAll(QStringLiteral("--refuse-netlink")) > 0 && !refuseNetlink()) {
        std::perror("seccomp");
        return 1;
    }
    const int scans = args.isEmpty() ? 1 : args.front().toInt();
    std::optional<PortScanner::ScanResult> result;
    for (int scan = 0; scan < scans; ++scan)
        result = PortScanner::scanWithListing();
    if (!result)
        return 3;
    for (const PortScanner::Listener& listener : result->listing)
        std::printf("listener %lld %lld\n", listener.pid, listener.port);
    for (const PortRow& row : result->rows)
        std::printf("row %lld %lld %s\n", row.port, row.pid, qUtf8Printable(row.label));
    return 0;
}
