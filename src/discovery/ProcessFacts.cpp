/*
 * Reads a process's command line, command name, working directory and parent from files under
 * /proc/<pid> using plain system calls. A file that cannot be opened or read gives empty data,
 * which the callers turn into empty texts or absent values.
 */
#include "discovery/ProcessFacts.h"

#include "discovery/TextTrim.h"

#include <QDir>
#include <QFileInfo>
#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace ProcessFacts {
namespace {

constexpr std::size_t readChunk = 4096;

std::string procPath(qint64 pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// Reads to the end of the file in chunks rather than by a known size, and retries reads
// interrupted by a signal.
QByteArray readAll(const std::string& path) {
    QByteArray content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    std::array<char, readChunk> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        content.append(chunk.data(), got);
    }
    ::close(fd);
    return content;
}

} // namespace

QString commandLine(qint64 pid) {
    QByteArray arguments = readAll(procPath(pid, "cmdline"));
    // Arguments are NUL-separated with a final NUL, so "node\0vite\0" becomes "node vite".
    if (arguments.endsWith('\0'))
        arguments.chop(1);
    arguments.replace('\0', ' ');
    return QString::fromUtf8(arguments);
}

QString commandName(qint64 pid) {
    return trimBlanks(QString::fromUtf8(readAll(procPath(pid, "comm"))));
}

std::optional<QString> cwdBasename(qint64 pid) {
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlink(procPath(pid, "cwd").c_str(), target.data(), target.size());
    // readlink does not terminate its text, and a length that fills the whole buffer may have been
    // cut short, so it is refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
        return std::nullopt;
    return directoryName(QString::fromUtf8(target.data(), length));
}

std::optional<qint64> parentPid(qint64 pid) {
    // "pid (comm) state ppid ...": the command name may hold spaces and parentheses.
    const QByteArray status = readAll(procPath(pid, "stat"));
    const qsizetype nameEnd = status.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    // Example: "42 (my (app)) S 7 ..." is split after the last ")", giving "S" then "7", so the
    // parent is 7.
    const QList<QByteArray> fields = status.mid(nameEnd + 1).simplified().split(' ');
    bool ok = false;
    const qint64 parent = fields.size() > 1 ? fields[1].toLongLong(&ok) : 0;
    return ok ? std::optional(parent) : std::nullopt;
}

std::optional<QString> directoryName(const QString& path) {
    if (path == QStringLiteral("/"))
        return std::nullopt;
    // cleanPath drops a trailing slash, so "/home/u/shop/" gives "shop".
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

} // namespace ProcessFacts
