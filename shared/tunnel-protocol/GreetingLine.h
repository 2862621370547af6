#pragma once

#include "net/SocketChannel.h"

#include <QByteArray>

// The greeting's one line, read from the channel into `buffer` (kept by the caller between
// reports). Reading stops at the line's end: what the peer sent after it stays in `buffer` or
// in the channel, the start of HTTP/2.
enum class GreetingLine { waiting, complete, overlong };
GreetingLine readGreetingLine(SocketChannel& channel, QByteArray& buffer);
// The complete line without its end and spaces around it; `buffer` keeps what followed it.
QByteArray takeGreetingLine(QByteArray& buffer);
