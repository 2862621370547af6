/*
 * Each operation sets the stream's own flags and then hands over to its session, which does the
 * framing.
 */
#include "tunnel-protocol/H2Stream.h"

#include "tunnel-protocol/H2Session.h"

void H2Stream::write(const QByteArray& bytes) {
    if (finished_ || closed_ || bytes.isEmpty())
        return;
    out_ += bytes;
    // Lets a later fall below highWater be reported as drained.
    if (queuedBytes() >= highWater)
        wasAboveHighWater_ = true;
    session_->streamWritten(this);
}

void H2Stream::finish() {
    if (finished_ || closed_)
        return;
    finished_ = true;
    session_->streamWritten(this);
}

void H2Stream::reset() {
    session_->resetStream(this);
}

void H2Stream::consume(qsizetype bytes) {
    session_->consumeStream(this, bytes);
}
