/*
 * Keeps idle origin connections in one deque per "host:port", newest at the back. `take` pops from
 * the back until it finds a quiet channel and hands it to the caller's owner. `giveBack` reparents
 * the channel to the pool, evicts the oldest entry at the cap, and watches the channel so that any
 * read or end drops it. A single one-shot timer is aimed at the oldest entry across all origins,
 * and `expire` discards what has aged past `idleLimit_` and re-aims the timer.
 */
#include "tunnel-client/OriginPool.h"

#include "net/SocketChannel.h"

#include <algorithm>
#include <optional>

namespace {

// The key joins host and port, e.g. "localhost" and 3000 give "localhost:3000", so the same host
// on another port has its own deque.
QString originKey(const QString& host, quint16 port) {
    return host + QLatin1Char(':') + QString::number(port);
}

} // namespace

OriginPool::OriginPool(std::chrono::milliseconds idleLimit, QObject* parent)
    : QObject(parent), idleLimit_(idleLimit) {
    expiry_.setSingleShot(true);
    // A coarse timer may fire early, before the connection it is for has idled out.
    expiry_.setTimerType(Qt::PreciseTimer);
    connect(&expiry_, &QTimer::timeout, this, &OriginPool::expire);
}

SocketChannel* OriginPool::take(const QString& host, quint16 port, QObject* owner) {
    const auto found = idle_.find(originKey(host, port));
    if (found == idle_.end())
        return nullptr;
    std::deque<Idle>& idle = found.value();
    while (!idle.empty()) {
        SocketChannel* channel = idle.back().channel;
        idle.pop_back();
        // Removes the pool's `readable`/`ended` handlers, so the new owner's reads no longer drop
        // the channel from the pool.
        channel->disconnect(this);
        // The origin's close or stray bytes may have arrived before the loop reported them.
        if (channel->isQuiet()) {
            channel->setParent(owner);
            return channel;
        }
        // A channel that is not quiet is unusable, so it is discarded and the next older one is
        // tried; an emptied deque stays in the hash.
        discard(channel);
    }
    return nullptr;
}

void OriginPool::giveBack(const QString& host, quint16 port, SocketChannel* channel) {
    channel->setParent(this);
    std::deque<Idle>& idle = idle_[originKey(host, port)];
    // Evicting the front (oldest) before appending keeps each deque at no more than
    // `maxIdlePerOrigin` entries.
    if (std::ssize(idle) >= maxIdlePerOrigin) {
        discard(idle.front().channel);
        idle.pop_front();
    }
    idle.push_back({channel, std::chrono::steady_clock::now()});
    // Anything the origin sends now, its end included, makes the connection unusable.
    channel->setReading(true);
    connect(channel, &SocketChannel::readable, this, [this, channel] { drop(channel); });
    connect(channel, &SocketChannel::ended, this, [this, channel] { drop(channel); });
    scheduleExpiry();
}

qsizetype OriginPool::idleCount() const {
    qsizetype n = 0;
    for (const std::deque<Idle>& idle : idle_)
        n += std::ssize(idle);
    return n;
}

// Searches every deque; a channel no longer held (already taken or discarded) is ignored.
void OriginPool::drop(SocketChannel* channel) {
    for (std::deque<Idle>& idle : idle_) {
        const auto at = std::find_if(idle.begin(), idle.end(),
                                     [channel](const Idle& i) { return i.channel == channel; });
        if (at == idle.end())
            continue;
        idle.erase(at);
        discard(channel);
        return;
    }
}

void OriginPool::discard(SocketChannel* channel) {
    // Disconnecting first keeps whatever `abort` emits from reaching `drop` for this channel
    // again.
    channel->disconnect(this);
    channel->abort(QStringLiteral("no longer kept"));
    channel->deleteLater();
}

void OriginPool::expire() {
    const auto oldest = std::chrono::steady_clock::now() - idleLimit_;
    for (std::deque<Idle>& idle : idle_) {
        // Entries are appended with the current time, so each deque is ordered by age and the loop
        // can stop at the first one still young enough.
        while (!idle.empty() && idle.front().since <= oldest) {
            discard(idle.front().channel);
            idle.pop_front();
        }
    }
    // The one-shot timer has just fired and is inactive, so this aims it at the next oldest
    // survivor.
    scheduleExpiry();
}

void OriginPool::scheduleExpiry() {
    // A running timer already targets an entry no younger than any new arrival; if that entry left
    // early, `expire` simply finds nothing due and re-aims.
    if (expiry_.isActive())
        return;
    std::optional<std::chrono::steady_clock::time_point> first;
    for (const std::deque<Idle>& idle : idle_) {
        if (!idle.empty() && (!first || idle.front().since < *first))
            first = idle.front().since;
    }
    if (!first)
        return;
    // With `idleLimit_` 4000 ms and the oldest entry idle for 3500.2 ms, `due` is 499.8 ms and
    // rounds up to 500, so the timer never fires before the entry is due; an overdue one gives 0.
    const auto due = *first + idleLimit_ - std::chrono::steady_clock::now();
    expiry_.start(
        std::max(std::chrono::ceil<std::chrono::milliseconds>(due), std::chrono::milliseconds{0}));
}
