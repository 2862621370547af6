#include "control/PortListeners.h"

#include <QFile>
#include <QList>

namespace PortListeners {
namespace {

// The socket state the kernel writes for a listening socket.
const QByteArray listenState = "0A";
constexpr int hexBase = 16;

} // namespace

bool tableListensOn(const QByteArray& table, qint64 port) {
    const QList<QByteArray> lines = table.split('\n');
    // The first line names the columns.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // "sl", local address:port, remote address:port, state, ...
        if (fields.size() < 4 || fields[3] != listenState)
            continue;
        const QByteArray& local = fields[1];
        bool isNumber = false;
        const qint64 localPort =
            local.mid(local.lastIndexOf(':') + 1).toLongLong(&isNumber, hexBase);
        if (isNumber && localPort == port)
            return true;
    }
    return false;
}

bool anyListens(qint64 port) {
    bool readAny = false;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(path));
        // The tables are generated as they are read: their size is unknown until the end.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        readAny = true;
        if (tableListensOn(file.readAll(), port))
            return true;
    }
    return !readAny;
}

} // namespace PortListeners
