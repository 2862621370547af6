/*
 * Records one relayed connection as a series of CaptureEvents: a begin event with the head,
 * request and response byte chunks, and an end event saying how the connection closed and how much
 * was left out. Nothing is recorded until headRead opens the record, and after finish closes it,
 * further calls do nothing. For each direction (index 0 toward the app, 1 toward the visitor),
 * copied_ counts bytes the queue took and skipped_ counts bytes left out. Once anything has been
 * skipped, room returns zero, so kept bytes always form an unbroken prefix. Times are in
 * microseconds since the capture was constructed.
 */
#include "router/RequestCapture.h"

#include "router/CaptureQueue.h"

#include <QDateTime>

RequestCapture::RequestCapture(std::shared_ptr<CaptureQueue> queue, qint64 replayOf)
    : queue_(std::move(queue)), replayOf_(replayOf), accepted_(std::chrono::steady_clock::now()),
      acceptedMs_(QDateTime::currentMSecsSinceEpoch()) {}

// A session that goes away without a proper end still closes its record.
RequestCapture::~RequestCapture() {
    if (open_)
        finish(CaptureEvent::Ending::visitorGone);
}

qint64 RequestCapture::elapsedUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 accepted_)
        .count();
}

void RequestCapture::headRead(const QString& link, const QString& visitor, qint64 appPort,
                              bool probe, const QByteArray& firstChunk) {
    // A probe, an already open record or a paused queue records nothing; if the queue refuses the
    // begin event, the connection stays unrecorded for its whole life.
    if (probe || open_ || queue_->paused())
        return;
    CaptureEvent event;
    event.kind = CaptureEvent::Kind::begin;
    event.capture = id_ = queue_->nextCaptureId();
    event.atUs = elapsedUs();
    event.acceptedMs = acceptedMs_;
    event.link = link;
    event.visitor = visitor;
    event.appPort = appPort;
    event.replayOf = replayOf_;
    // With nothing copied yet, this is the smaller of the chunk size and the head-plus-body limit.
    const qsizetype copied = room(0, firstChunk.size());
    // The head as sent is not changed after this: sharing it spares a copy.
    if (copied > 0)
        event.bytes = copied == firstChunk.size() ? firstChunk : firstChunk.first(copied);
    const CaptureQueue::Begun begun = queue_->pushBegin(std::move(event));
    // A begin event accepted without its bytes still opens the record, but count then treats the
    // copied head as skipped and marks the record incomplete.
    open_ = begun != CaptureQueue::Begun::refused;
    if (open_)
        count(0, copied, firstChunk.size(), begun == CaptureQueue::Begun::withBytes);
}

void RequestCapture::appConnected() {
    if (open_)
        connectedUs_ = elapsedUs();
}

void RequestCapture::relayed(Direction direction, const char* bytes, qsizetype size) {
    if (open_)
        push(direction, bytes, size);
}

// Each direction is kept as a prefix: once a copy is refused or the limit is reached, the rest
// is only counted.
qsizetype RequestCapture::room(int side, qsizetype size) const {
    // For example, with nothing skipped and 1,000 bytes copied, room is 1,114,112 + 52,428,800 −
    // 1,000 = 53,541,912, clamped to `size`.
    const qint64 room = skipped_[side] > 0 ? 0 : keptHeadBytes + keptBodyBytes - copied_[side];
    return static_cast<qsizetype>(std::clamp<qint64>(room, 0, size));
}

void RequestCapture::count(int side, qsizetype copied, qsizetype size, bool taken) {
    if (taken) {
        copied_[side] += copied;
    } else if (copied > 0) {
        // Only bytes the queue refused while there was still room mark the record incomplete;
        // overflow past the limit alone does not.
        incomplete_ = true;
        skipped_[side] += copied;
    }
    // The part past the room is always skipped; for example, size 100 with 60 copied and taken
    // adds 60 to copied_ and 40 to skipped_.
    skipped_[side] += size - copied;
}

void RequestCapture::push(Direction direction, const char* bytes, qsizetype size) {
    const int side = direction == Direction::toApp ? 0 : 1;
    // Counts every byte sent to the visitor, kept or not; ended uses this total to tell an answer
    // from none.
    if (direction == Direction::toVisitor)
        responseBytes_ += size;
    const qsizetype copied = room(side, size);
    bool taken = false;
    // refusesBytes is asked first so no copy is made for a refused chunk; pushBytes may still
    // refuse it, and then the bytes count as skipped.
    if (copied > 0 && !queue_->refusesBytes(copied)) {
        CaptureEvent event;
        event.kind = direction == Direction::toApp ? CaptureEvent::Kind::requestBytes
                                                   : CaptureEvent::Kind::responseBytes;
        event.capture = id_;
        event.atUs = elapsedUs();
        event.bytes = QByteArray(bytes, copied);
        taken = queue_->pushBytes(std::move(event));
    }
    count(side, copied, size, taken);
}

void RequestCapture::answered(int status) {
    // A later call overwrites the flag; only a 502 on an open record leads to appRefused.
    refused_ = open_ && status == 502;
}

void RequestCapture::ended(bool appFinished, bool visitorFinished) {
    if (!open_)
        return;
    // For example, if the app finished without sending anything, the ending is noAnswer; if the
    // app had not finished and the visitor had, or nothing came back, it is visitorGone; if the
    // app had sent something and the visitor had not finished, it is complete.
    if (refused_)
        finish(CaptureEvent::Ending::appRefused);
    else if (appFinished)
        finish(responseBytes_ > 0 ? CaptureEvent::Ending::complete
                                  : CaptureEvent::Ending::noAnswer);
    else
        finish(visitorFinished || responseBytes_ == 0 ? CaptureEvent::Ending::visitorGone
                                                      : CaptureEvent::Ending::complete);
}

void RequestCapture::finish(CaptureEvent::Ending ending) {
    // Cleared first, so the destructor does not close the record a second time.
    open_ = false;
    CaptureEvent event;
    event.kind = CaptureEvent::Kind::end;
    event.capture = id_;
    event.atUs = elapsedUs();
    event.ending = ending;
    event.connectedUs = connectedUs_;
    event.incomplete = incomplete_;
    event.skippedToApp = skipped_[0];
    event.skippedToVisitor = skipped_[1];
    queue_->pushStep(std::move(event));
}
