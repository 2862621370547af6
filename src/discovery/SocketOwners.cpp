#include "discovery/SocketOwners.h"

#include "discovery/ProcessFacts.h"

#include <QSet>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "socket:[" + up to 20 digits + "]" fits with room to spare.
constexpr std::size_t linkBufferSize = 64;
constexpr std::string_view socketPrefix = "socket:[";

std::optional<quint64> parseNumber(std::string_view text) {
    quint64 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The socket inode a descriptor link names, if it names a socket.
std::optional<quint64> socketInode(int directory, const char* name) {
    std::array<char, linkBufferSize> target{};
    const ssize_t length = ::readlinkat(directory, name, target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
        return std::nullopt;
    const std::string_view link(target.data(), static_cast<std::size_t>(length));
    if (!link.starts_with(socketPrefix) || !link.ends_with(']'))
        return std::nullopt;
    return parseNumber(link.substr(socketPrefix.size(), link.size() - socketPrefix.size() - 1));
}

bool stillHolds(const SocketOwners::Owner& owner, quint64 inode) {
    const std::string link =
        "/proc/" + std::to_string(owner.pid) + "/fd/" + std::to_string(owner.fd);
    return socketInode(AT_FDCWD, link.c_str()) == inode;
}

class Directory {
public:
    explicit Directory(int fd) : stream_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (fd >= 0 && !stream_)
            ::close(fd);
    }
    ~Directory() {
        if (stream_)
            ::closedir(stream_);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    DIR* get() const { return stream_; }

private:
    DIR* stream_;
};

struct HeldSocket {
    int fd;
    quint64 inode;
};

// The sockets among `wanted` that a process holds, lowest descriptor first.
QList<HeldSocket> heldSockets(qint64 pid, const QSet<quint64>& wanted) {
    QList<HeldSocket> held;
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    const Directory descriptors(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptors.get())
        return held;
    while (const dirent* link = ::readdir(descriptors.get())) {
        const std::optional<quint64> inode = socketInode(::dirfd(descriptors.get()), link->d_name);
        if (inode && wanted.contains(*inode))
            held.append({static_cast<int>(parseNumber(link->d_name).value_or(0)), *inode});
    }
    std::sort(held.begin(), held.end(),
              [](const HeldSocket& a, const HeldSocket& b) { return a.fd < b.fd; });
    return held;
}

bool ownedBy(qint64 pid, uid_t user) {
    struct stat status {};
    const std::string path = "/proc/" + std::to_string(pid);
    return ::stat(path.c_str(), &status) == 0 && status.st_uid == user;
}

// This user's processes, newest first: a socket that has just appeared most likely belongs to a
// young process, so a walk that stops once every socket is placed reads few of them.
QList<qint64> userProcessesNewestFirst(uid_t user) {
    QList<qint64> pids;
    const Directory proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.get())
        return pids;
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::optional<quint64> pid = parseNumber(entry->d_name);
        struct stat status {};
        if (pid && ::fstatat(::dirfd(proc.get()), entry->d_name, &status, 0) == 0 &&
            status.st_uid == user)
            pids.append(static_cast<qint64>(*pid));
    }
    std::sort(pids.begin(), pids.end(), std::greater<>());
    return pids;
}

// Of several holders the lowest pid owns a socket, as the tool listing has it. A listening socket
// is shared by the process that opened it with the ones it started (pre-forked workers, socket
// activation), so the lower holders are the owner's parent, its parent, and so on.
void adoptHoldingAncestors(SocketOwners::Owner& owner, quint64 inode, uid_t user) {
    const QSet<quint64> wanted{inode};
    for (std::optional<qint64> parent = ProcessFacts::parentPid(owner.pid);
         parent && *parent > 1 && ownedBy(*parent, user);
         parent = ProcessFacts::parentPid(*parent)) {
        const QList<HeldSocket> held = heldSockets(*parent, wanted);
        if (held.isEmpty())
            return;
        if (*parent < owner.pid)
            owner = {*parent, held.front().fd, {}};
    }
}

} // namespace

QHash<quint64, SocketOwners::Owner> SocketOwners::resolve(const QList<quint64>& inodes) {
    const QSet<quint64> listening(inodes.cbegin(), inodes.cend());
    for (auto entry = known_.begin(); entry != known_.end();) {
        // A closed socket is forgotten; one whose holder let it go is looked for again.
        if (!listening.contains(entry.key()) ||
            (entry->pid != 0 && !stillHolds(*entry, entry.key())))
            entry = known_.erase(entry);
        else
            ++entry;
    }
    QList<quint64> unknown;
    for (const quint64 inode : listening) {
        if (!known_.contains(inode))
            unknown.append(inode);
    }
    if (!unknown.isEmpty())
        walk(unknown);
    QHash<quint64, Owner> owners;
    for (const quint64 inode : inodes) {
        if (const Owner owner = known_.value(inode); owner.pid != 0)
            owners.insert(inode, owner);
    }
    return owners;
}

void SocketOwners::walk(const QList<quint64>& unknown) {
    ++walks_;
    QSet<quint64> wanted(unknown.cbegin(), unknown.cend());
    for (const quint64 inode : unknown)
        known_.insert(inode, Owner{});
    const uid_t user = ::getuid();
    QList<quint64> placed;
    for (const qint64 pid : userProcessesNewestFirst(user)) {
        if (wanted.isEmpty())
            break;
        for (const HeldSocket& socket : heldSockets(pid, wanted)) {
            if (wanted.remove(socket.inode)) {
                known_.insert(socket.inode, Owner{pid, socket.fd, {}});
                placed.append(socket.inode);
            }
        }
    }
    for (const quint64 inode : placed) {
        Owner& owner = known_[inode];
        adoptHoldingAncestors(owner, inode, user);
        owner.command = ProcessFacts::commandName(owner.pid);
    }
}
