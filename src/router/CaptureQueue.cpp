/*
 * Hands capture events from the relaying threads to one consumer under a mutex, within a budget of
 * queued bytes and a cap on begin events. takeAll drains the queue in batches and gives the byte
 * budget back. Refused events and bytes are counted in atomics. close ends all pushing and wakes a
 * waiting takeAll.
 */
#include "router/CaptureQueue.h"

CaptureQueue::CaptureQueue(qsizetype byteLimit, qsizetype eventLimit)
    : byteLimit_(byteLimit), eventLimit_(eventLimit) {}

CaptureQueue::Begun CaptureQueue::pushBegin(CaptureEvent event) {
    const qsizetype size = event.bytes.size();
    const std::lock_guard lock(mutex_);
    // The event limit is checked only on begin, so the later events of a request already begun
    // still get in.
    if (closed_ || std::ssize(events_) >= eventLimit_) {
        droppedRequests_.fetch_add(1);
        return Begun::refused;
    }
    Begun begun = Begun::withBytes;
    // Over the byte budget, the begin is still queued without its bytes, so the request itself is
    // never lost.
    if (bytes_ + size > byteLimit_) {
        droppedBytes_.fetch_add(size);
        event.bytes = QByteArray();
        begun = Begun::withoutBytes;
    } else {
        bytes_ += size;
    }
    events_.push_back(std::move(event));
    return begun;
}

bool CaptureQueue::pushBytes(CaptureEvent event) {
    const qsizetype size = event.bytes.size();
    {
        const std::lock_guard lock(mutex_);
        if (closed_ || bytes_ + size > byteLimit_) {
            droppedBytes_.fetch_add(size);
            return false;
        }
        bytes_ += size;
        events_.push_back(std::move(event));
    }
    return true;
}

// Only a check without the lock: it queues nothing and counts the bytes as dropped when the budget
// is short.
bool CaptureQueue::refusesBytes(qsizetype size) {
    if (bytes_.load(std::memory_order_relaxed) + size <= byteLimit_)
        return false;
    droppedBytes_.fetch_add(size);
    return true;
}

void CaptureQueue::pushStep(CaptureEvent event) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_)
            return;
        events_.push_back(std::move(event));
    }
}

std::deque<CaptureEvent> CaptureQueue::takeAll(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Waits up to `timeout` and wakes early only on close; it then takes whatever is queued,
    // perhaps nothing, and frees the byte budget.
    ready_.wait_for(lock, timeout, [this] { return closed_; });
    std::deque<CaptureEvent> taken;
    taken.swap(events_);
    bytes_ = 0;
    return taken;
}

void CaptureQueue::close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

bool CaptureQueue::isClosed() {
    const std::lock_guard lock(mutex_);
    return closed_;
}
