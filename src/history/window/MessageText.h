#pragma once

#include <QByteArray>
#include <QString>

// How a WebSocket message reads in the Messages list.
namespace MessageText {

// The most of a message's payload shown in its row.
inline constexpr qsizetype previewBytes = 200;

QString opcodeName(int opcode);
// Text as text, binary in hex, a close frame as its code, the code's meaning and its reason.
QString preview(int opcode, const QByteArray& payload);

} // namespace MessageText
