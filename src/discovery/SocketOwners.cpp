#include "discovery/SocketOwners.h"

#include "discovery/ProcessFacts.h"

#include <QSet>
#include <array>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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
    const QSet<quint64> wanted(unknown.cbegin(), unknown.cend());
    for (const quint64 inode : unknown)
        known_.insert(inode, Owner{});
    const Directory proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.get())
        return;
    const uid_t user = ::getuid();
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::optional<quint64> pid = parseNumber(entry->d_name);
        struct stat status {};
        if (!pid || ::fstatat(::dirfd(proc.get()), entry->d_name, &status, 0) != 0 ||
            status.st_uid != user)
            continue;
        const std::string fdPath = std::string(entry->d_name) + "/fd";
        const Directory descriptors(
            ::openat(::dirfd(proc.get()), fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!descriptors.get())
            continue;
        while (const dirent* link = ::readdir(descriptors.get())) {
            const std::optional<quint64> inode =
                socketInode(::dirfd(descriptors.get()), link->d_name);
            if (!inode || !wanted.contains(*inode))
                continue;
            const auto found = known_.find(*inode);
            const Owner owner{static_cast<qint64>(*pid),
                              static_cast<int>(parseNumber(link->d_name).value_or(0)),
                              {}};
            // Of several holders the lowest pid owns the socket, as the tool listing has it.
            if (found->pid == 0 || owner.pid < found->pid ||
                (owner.pid == found->pid && owner.fd < found->fd))
                *found = owner;
        }
    }
    for (const quint64 inode : unknown) {
        if (Owner& owner = known_[inode]; owner.pid != 0)
            owner.command = ProcessFacts::commandName(owner.pid);
    }
}
