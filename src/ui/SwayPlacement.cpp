/*
 * Talks to sway over its IPC socket to place the panel. focusedArea() asks for the workspaces and
 * outputs and pairs the focused workspace with its output. barCorner() finds the tray's square
 * from those two rectangles, and moveWindow() sends a move command for one window. Each request
 * opens its own connection through ask() and waits at most answerMs per step, giving nothing back
 * on any timeout.
 */
#include "ui/SwayPlacement.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRegularExpression>
#include <cstring>

namespace SwayPlacement {
namespace {

// sway's IPC: "i3-ipc", then the payload's length and the message's type in host byte order.
constexpr char magic[] = "i3-ipc";
// sizeof counts the string's terminating null, which is not sent. That leaves 6 bytes of magic,
// and with two 32-bit fields the header is 14 bytes.
constexpr qsizetype magicSize = sizeof magic - 1;
constexpr qsizetype headerSize = magicSize + 2 * qsizetype(sizeof(quint32));
constexpr quint32 runCommand = 0;
constexpr quint32 getWorkspaces = 1;
constexpr quint32 getOutputs = 3;
// The panel opens in a few milliseconds' wait at most: sway answers from memory.
constexpr int answerMs = 250;

std::optional<QJsonDocument> ask(const QString& path, quint32 type, const QByteArray& payload) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(answerMs))
        return std::nullopt;
    QByteArray message(magic, magicSize);
    const auto length = static_cast<quint32>(payload.size());
    message.append(reinterpret_cast<const char*>(&length), sizeof length);
    message.append(reinterpret_cast<const char*>(&type), sizeof type);
    message.append(payload);
    socket.write(message);
    QByteArray answer;
    qsizetype expected = headerSize;
    // The loop reads until the header has arrived, then widens the goal to the header plus the
    // payload length it names. A length of 120 means 134 bytes in all.
    while (answer.size() < expected) {
        if (!socket.waitForReadyRead(answerMs))
            return std::nullopt;
        answer.append(socket.readAll());
        if (expected == headerSize && answer.size() >= headerSize) {
            quint32 size = 0;
            std::memcpy(&size, answer.constData() + magicSize, sizeof size);
            expected = headerSize + qsizetype(size);
        }
    }
    if (!answer.startsWith(magic))
        return std::nullopt;
    // Only the payload is parsed, and any bytes past `expected` are ignored.
    return QJsonDocument::fromJson(answer.sliced(headerSize, expected - headerSize));
}

QRect rectOf(const QJsonValue& value) {
    const QJsonObject r = value.toObject();
    return {r[QStringLiteral("x")].toInt(), r[QStringLiteral("y")].toInt(),
            r[QStringLiteral("width")].toInt(), r[QStringLiteral("height")].toInt()};
}

} // namespace

std::optional<QRect> barCorner(const Area& area) {
    const QRect& o = area.output;
    const QRect& u = area.usable;
    // QRect's right() and bottom() are the last pixels inside the rectangle, hence the +1s. A
    // 1920×1080 output with a 30-pixel bar on top gives a 30-pixel square at x 1890, y 0. Only the
    // first of top, bottom, left and right that has room is used.
    const int top = u.top() - o.top();
    const int bottom = o.bottom() - u.bottom();
    const int left = u.left() - o.left();
    const int right = o.right() - u.right();
    // A bar across the top or the bottom has its tray at its right end; one down a side at
    // its bottom end.
    if (top > 0)
        return QRect(o.right() - top + 1, o.top(), top, top);
    if (bottom > 0)
        return QRect(o.right() - bottom + 1, u.bottom() + 1, bottom, bottom);
    if (left > 0)
        return QRect(o.left(), o.bottom() - left + 1, left, left);
    if (right > 0)
        return QRect(u.right() + 1, o.bottom() - right + 1, right, right);
    return std::nullopt;
}

std::optional<Area> focusedArea(const QString& socket) {
    const auto workspaces = ask(socket, getWorkspaces, {});
    const auto outputs = ask(socket, getOutputs, {});
    if (!workspaces || !outputs)
        return std::nullopt;
    for (const QJsonValue workspace : workspaces->array()) {
        if (!workspace[QStringLiteral("focused")].toBool())
            continue;
        const QString name = workspace[QStringLiteral("output")].toString();
        for (const QJsonValue output : outputs->array()) {
            if (output[QStringLiteral("name")].toString() == name)
                return Area{rectOf(output[QStringLiteral("rect")]),
                            rectOf(workspace[QStringLiteral("rect")])};
        }
    }
    return std::nullopt;
}

bool moveWindow(const QString& socket, qint64 pid, const QString& title, const QPoint& position) {
    // The title is regex-escaped and anchored, so sway matches it literally and in full. The pid
    // limits the match to this process's windows.
    const QString command = QStringLiteral("[pid=%1 title=\"^%2$\"] move absolute position %3 %4")
                                .arg(pid)
                                .arg(QRegularExpression::escape(title))
                                .arg(position.x())
                                .arg(position.y());
    const auto answer = ask(socket, runCommand, command.toUtf8());
    return answer && answer->array().first()[QStringLiteral("success")].toBool();
}

QString socketPath() {
    return qEnvironmentVariable("SWAYSOCK");
}

} // namespace SwayPlacement
