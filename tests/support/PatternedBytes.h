#pragma once

#include <QByteArray>

// `size` bytes that repeat only every 251 bytes (a prime, so no power-of-two buffer or frame
// size lines up with it): a lost, repeated or reordered piece of a transfer changes them.
// Different seeds give different bytes, to tell two directions apart.
inline QByteArray patternedBytes(qsizetype size, int seed = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + seed) % 251);
    return bytes;
}
