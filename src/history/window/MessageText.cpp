/*
 * Turns a WebSocket message's opcode and payload into the short strings of a list row: a name for
 * the known opcodes and the bare number for any other, and a preview capped at previewBytes. Close
 * frames go through closeText, which reads a status code from the payload's first two bytes; other
 * payloads show as spaced hex when binary and as UTF-8 otherwise.
 */
#include "history/window/MessageText.h"

using namespace Qt::Literals::StringLiterals;

namespace MessageText {
namespace {

constexpr int binaryOpcode = 2;
constexpr int closeOpcode = 8;

// RFC 6455 section 7.4.1 and the registry's later codes.
QString closeMeaning(int code) {
    switch (code) {
    case 1000:
        return u"normal closure"_s;
    case 1001:
        return u"going away"_s;
    case 1002:
        return u"protocol error"_s;
    case 1003:
        return u"unsupported data"_s;
    case 1007:
        return u"invalid payload data"_s;
    case 1008:
        return u"policy violation"_s;
    case 1009:
        return u"message too big"_s;
    case 1010:
        return u"mandatory extension"_s;
    case 1011:
        return u"internal error"_s;
    case 1012:
        return u"service restart"_s;
    case 1013:
        return u"try again later"_s;
    default:
        // A code missing from the list gives an empty string, and closeText then shows the number
        // alone.
        return {};
    }
}

QString closeText(const QByteArray& payload) {
    if (payload.isEmpty())
        return u"no status code"_s;
    if (payload.size() == 1)
        return u"malformed (one byte)"_s;
    // The code is big-endian: bytes 0x03 0xE8 give 3 << 8 | 232 = 1000, "normal closure". The
    // quint8 casts keep a high byte from sign-extending.
    const int code = (int(quint8(payload[0])) << 8) | int(quint8(payload[1]));
    QString text = QString::number(code);
    if (const QString meaning = closeMeaning(code); !meaning.isEmpty())
        text += u" "_s + meaning;
    // The reason is whatever follows the code, cut to previewBytes; a payload of exactly two bytes
    // has no reason and gets no quotes.
    const QByteArray reason = payload.sliced(2).left(previewBytes);
    if (!reason.isEmpty())
        text += u" · “"_s + QString::fromUtf8(reason) + u"”"_s;
    return text;
}

} // namespace

QString opcodeName(int opcode) {
    switch (opcode) {
    case 1:
        return u"text"_s;
    case binaryOpcode:
        return u"binary"_s;
    case closeOpcode:
        return u"close"_s;
    case 9:
        return u"ping"_s;
    case 10:
        return u"pong"_s;
    default:
        return QString::number(opcode);
    }
}

QString preview(int opcode, const QByteArray& payload) {
    if (opcode == closeOpcode)
        return closeText(payload);
    const QByteArray shown = payload.left(previewBytes);
    return opcode == binaryOpcode ? QString::fromLatin1(shown.toHex(' '))
                                  : QString::fromUtf8(shown);
}

} // namespace MessageText
