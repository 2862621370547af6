#pragma once

#include <QHash>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>

class SocketChannel;

// Idle HTTP/1.1 connections to origins, kept between requests so that a request need not pay for
// a new connection. Only connections between two exchanges are held: one busy with an answer is
// never here, so a slow download does not hold up another request. An idle connection is
// dropped when the origin closes it or sends anything, and after `idleLimit`.
class OriginPool : public QObject {
    Q_OBJECT
public:
    // Idle connections kept per origin: a browser's six connections for each of a couple of dozen
    // visitors at once, or the road benchmark's 64, while staying well inside the 1024 file
    // descriptors a dev server has by default.
    static constexpr qsizetype maxIdlePerOrigin = 128;
    // Below the keep-alive timeout of Node (5 s, behind most dev servers), so that an idle
    // connection is usually ours to close; one the origin closes first is retried.
    static constexpr std::chrono::milliseconds defaultIdleLimit{4000};

    explicit OriginPool(std::chrono::milliseconds idleLimit = defaultIdleLimit,
                        QObject* parent = nullptr);

    // An idle connection to host:port that is still open, handed over to `owner`; null when
    // there is none.
    SocketChannel* take(const QString& host, quint16 port, QObject* owner);
    // Keeps an open connection between two exchanges; its previous user has let go of it.
    void giveBack(const QString& host, quint16 port, SocketChannel* channel);
    qsizetype idleCount() const;

private:
    struct Idle {
        SocketChannel* channel;
        std::chrono::steady_clock::time_point since;
    };

    void drop(SocketChannel* channel);
    void discard(SocketChannel* channel);
    void expire();
    void scheduleExpiry();

    std::chrono::milliseconds idleLimit_;
    // Per "host:port", oldest first: requests take the newest, the oldest idle out.
    QHash<QString, std::deque<Idle>> idle_;
    QTimer expiry_;
};
