/*
 * Keeps idle origin TCP connections per host and port, so later requests can reuse them. giveBack
 * moves a socket under the pool, evicting the oldest when the origin already holds
 * maxIdlePerOrigin. Any data or disconnect on an idle socket discards it. take hands out the
 * newest socket that is still quiet. A single timer, aimed at the oldest entry, closes connections
 * idle longer than idleLimit.
 */
#include "tunnel-client/OriginPool.h"

#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <sys/socket.h>

namespace {

QString originKey(const QString& host, quint16 port) {
    return host + QLatin1Char(':') + QString::number(port);
}

// Whether the kernel holds nothing for an idle socket: the origin's close or stray bytes may have
// arrived before the event loop reported them.
bool quiet(QTcpSocket* socket) {
    // A peek of 0 means the peer has closed, and a peek of 1 means stray bytes. Only EAGAIN counts
    // as open and quiet.
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0)
        return false;
    char byte = 0;
    const ssize_t n =
        ::recv(static_cast<int>(socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // EAGAIN: nothing to read, the connection is open and quiet.
    return n < 0 && errno == EAGAIN;
}

} // namespace

OriginPool::OriginPool(std::chrono::milliseconds idleLimit, QObject* parent)
    : QObject(parent), idleLimit_(idleLimit) {
    expiry_.setSingleShot(true);
    // A coarse timer may fire early, before the connection it is for has idled out.
    expiry_.setTimerType(Qt::PreciseTimer);
    connect(&expiry_, &QTimer::timeout, this, &OriginPool::expire);
}

// Tries the most recently returned socket first. Stale sockets are discarded until a quiet one
// turns up. The winner loses the pool's handlers and is re-parented to owner.
QTcpSocket* OriginPool::take(const QString& host, quint16 port, QObject* owner) {
    const auto found = idle_.find(originKey(host, port));
    if (found == idle_.end())
        return nullptr;
    std::deque<Idle>& idle = found.value();
    while (!idle.empty()) {
        QTcpSocket* socket = idle.back().socket;
        idle.pop_back();
        socket->disconnect(this);
        if (quiet(socket)) {
            socket->setParent(owner);
            return socket;
        }
        discard(socket);
    }
    return nullptr;
}

void OriginPool::giveBack(const QString& host, quint16 port, QTcpSocket* socket) {
    socket->setParent(this);
    std::deque<Idle>& idle = idle_[originKey(host, port)];
    // At the cap, the oldest entry is closed to make room for the new one.
    if (std::ssize(idle) >= maxIdlePerOrigin) {
        discard(idle.front().socket);
        idle.pop_front();
    }
    idle.push_back({socket, std::chrono::steady_clock::now()});
    // An idle socket should receive nothing. Incoming data or a close means it cannot be reused,
    // so it is dropped at once.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { drop(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
    scheduleExpiry();
}

qsizetype OriginPool::idleCount() const {
    qsizetype n = 0;
    for (const std::deque<Idle>& idle : idle_)
        n += std::ssize(idle);
    return n;
}

// Searches every origin's list. A socket not in the pool is ignored.
void OriginPool::drop(QTcpSocket* socket) {
    for (std::deque<Idle>& idle : idle_) {
        const auto at = std::find_if(idle.begin(), idle.end(),
                                     [socket](const Idle& i) { return i.socket == socket; });
        if (at == idle.end())
            continue;
        idle.erase(at);
        discard(socket);
        return;
    }
}

void OriginPool::discard(QTcpSocket* socket) {
    // The pool's handlers are cut first, so the disconnect caused by abort cannot re-enter drop.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void OriginPool::expire() {
    const auto oldest = std::chrono::steady_clock::now() - idleLimit_;
    for (std::deque<Idle>& idle : idle_) {
        // Each list is in the order of its entries' since times, because entries are appended with
        // the current time. The loop therefore stops at the first entry still young enough.
        while (!idle.empty() && idle.front().since <= oldest) {
            discard(idle.front().socket);
            idle.pop_front();
        }
    }
    scheduleExpiry();
}

void OriginPool::scheduleExpiry() {
    // A running timer is left alone: entries added since are younger, and if it fires early,
    // expire just reschedules.
    if (expiry_.isActive())
        return;
    std::optional<std::chrono::steady_clock::time_point> first;
    for (const std::deque<Idle>& idle : idle_) {
        if (!idle.empty() && (!first || idle.front().since < *first))
            first = idle.front().since;
    }
    if (!first)
        return;
    // For example, with an idleLimit of 30 s and the oldest entry idle for 10 s, the timer is set
    // for 20 s, rounded up and never below zero.
    const auto due = *first + idleLimit_ - std::chrono::steady_clock::now();
    expiry_.start(
        std::max(std::chrono::ceil<std::chrono::milliseconds>(due), std::chrono::milliseconds{0}));
}
