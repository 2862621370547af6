#pragma once

#include "eventloop/Descriptor.h"

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QSet>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <sys/epoll.h>

// An event loop on one epoll set that holds the thread's own wake-up descriptor, any socket
// notifier, and every descriptor its owner adds (the router's Poller). A wake then costs a
// single epoll_wait for everything that is ready, where Qt's default loop on Linux polls, with
// the glib main loop's bookkeeping around it, and writes a descriptor for every posted event.
//
// Descriptors of the set tagged with `ownTag` in the top half of their epoll data are the
// dispatcher's; events of every other descriptor go to the foreign handler, a batch at a time.
class EpollDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    using ForeignEvents = std::function<void(const epoll_event* events, int count)>;
    static constexpr quint32 ownTag = 0;

    explicit EpollDispatcher(QObject* parent = nullptr);
    ~EpollDispatcher() override;

    // The set to add descriptors to; their epoll data must not carry `ownTag`.
    int epollFd() const { return epoll_.get(); }
    void setForeignEvents(ForeignEvents handler) { foreign_ = std::move(handler); }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int maxEventsPerWait = 256;

    struct Timer {
        QObject* object = nullptr;
        std::chrono::milliseconds interval{0};
        Qt::TimerType type = Qt::CoarseTimer;
        Clock::time_point due;
    };
    // A descriptor's notifiers, one per kind.
    struct Notifiers {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
        QSocketNotifier* exception = nullptr;
        // The events the set holds for the descriptor; `unknown` when the set may not hold it.
        static constexpr quint32 unknown = ~0u;
        quint32 registered = 0;
        quint32 wanted() const;
    };

    int waitMs(bool canWait) const;
    bool fireTimers();
    void updateNotifiers(int fd);
    void applyNotifierChanges();
    bool activateNotifiers(int fd, quint32 events);

    Descriptor epoll_;
    Descriptor wake_;
    std::atomic<bool> interrupted_{false};
    ForeignEvents foreign_;
    QHash<int, Timer> timers_;
    // The same timers by due time: a wake finds the next one without looking at every timer,
    // and a server may hold one per connection.
    std::set<std::pair<Clock::time_point, int>> dueOrder_;
    // Work was posted from the loop's own thread since the last round: the next wait must not
    // block.
    bool postedHere_ = false;
    QHash<int, Notifiers> notifiers_;
    // Descriptors whose notifiers changed since the last wait.
    QSet<int> changed_;
};
