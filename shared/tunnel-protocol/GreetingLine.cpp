#include "tunnel-protocol/GreetingLine.h"

#include "tunnel-protocol/TunnelWire.h"

namespace {

// Small reads: a greeting is one short line, and little else is sent before it is answered.
constexpr qint64 greetingChunk = 512;

} // namespace

GreetingLine readGreetingLine(SocketChannel& channel, QByteArray& buffer) {
    char chunk[greetingChunk];
    qsizetype end = buffer.indexOf('\n');
    while (end < 0) {
        if (buffer.size() > TunnelWire::maxLineBytes)
            return GreetingLine::overlong;
        const qint64 got = channel.read(chunk, greetingChunk);
        if (got == 0)
            return GreetingLine::waiting;
        buffer.append(chunk, got);
        end = buffer.indexOf('\n');
    }
    return end > TunnelWire::maxLineBytes ? GreetingLine::overlong : GreetingLine::complete;
}

QByteArray takeGreetingLine(QByteArray& buffer) {
    const qsizetype end = buffer.indexOf('\n');
    QByteArray line = buffer.left(end).trimmed();
    buffer.remove(0, end + 1);
    return line;
}
