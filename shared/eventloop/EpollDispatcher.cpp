#include "eventloop/EpollDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>
#include <algorithm>
#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

using std::chrono::milliseconds;

namespace {

epoll_event ownEvent(int fd, quint32 events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = (quint64{EpollDispatcher::ownTag} << 32) | static_cast<quint32>(fd);
    return event;
}

} // namespace

EpollDispatcher::EpollDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent), epoll_(epoll_create1(EPOLL_CLOEXEC)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event event = ownEvent(wake_.get(), EPOLLIN);
    if (epoll_.isOpen() && wake_.isOpen())
        epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event);
}

EpollDispatcher::~EpollDispatcher() = default;

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    interrupted_.store(false, std::memory_order_relaxed);
    Q_EMIT awake();
    postedHere_ = false;
    QCoreApplication::sendPostedEvents();

    const bool canWait = flags.testFlag(QEventLoop::WaitForMoreEvents) &&
                         !interrupted_.load(std::memory_order_relaxed);
    if (canWait)
        Q_EMIT aboutToBlock();
    if (interrupted_.load(std::memory_order_relaxed))
        return false;

    applyNotifierChanges();
    epoll_event events[maxEventsPerWait];
    int ready = epoll_wait(epoll_.get(), events, maxEventsPerWait, waitMs(canWait));
    if (ready < 0)
        ready = 0; // EINTR: the caller comes back round
    if (canWait)
        Q_EMIT awake();

    bool handled = false;
    // Foreign events are moved to the front, so they go out as one batch.
    int foreign = 0;
    for (int i = 0; i < ready; ++i) {
        if (static_cast<quint32>(events[i].data.u64 >> 32) != ownTag) {
            std::swap(events[foreign++], events[i]);
            continue;
        }
        const int fd = static_cast<int>(events[i].data.u64 & 0xffffffffu);
        if (fd == wake_.get()) {
            eventfd_t count = 0;
            eventfd_read(wake_.get(), &count);
        } else if (!flags.testFlag(QEventLoop::ExcludeSocketNotifiers)) {
            handled = activateNotifiers(fd, events[i].events) || handled;
        }
    }
    if (foreign > 0 && foreign_) {
        foreign_(events, foreign);
        handled = true;
    }
    if (!flags.testFlag(QEventLoop::X11ExcludeTimers))
        handled = fireTimers() || handled;
    return handled;
}

// How long the wait may block: until the next timer is due, for ever without timers, and not at
// all when the caller asked not to wait.
int EpollDispatcher::waitMs(bool canWait) const {
    if (!canWait || postedHere_)
        return 0;
    if (dueOrder_.empty())
        return -1;
    const Clock::time_point now = Clock::now();
    const Clock::time_point next = dueOrder_.begin()->first;
    if (next <= now)
        return 0;
    // Rounded up, so a wake never comes just before the timer is due.
    return static_cast<int>(std::chrono::ceil<milliseconds>(next - now).count());
}

bool EpollDispatcher::fireTimers() {
    const Clock::time_point now = Clock::now();
    QList<int> due;
    for (auto it = dueOrder_.cbegin(); it != dueOrder_.cend() && it->first <= now; ++it)
        due.append(it->second);
    for (const int id : due) {
        // An earlier timer's handler may have stopped this one.
        const auto it = timers_.find(id);
        if (it == timers_.end())
            continue;
        dueOrder_.erase({it->due, id});
        // The next turn counts from this one's due time; a loop that fell behind skips the
        // turns it missed rather than firing them in a burst.
        it->due += it->interval;
        if (it->due <= now)
            it->due = now + it->interval;
        dueOrder_.insert({it->due, id});
        QTimerEvent event(id);
        QCoreApplication::sendEvent(it->object, &event);
    }
    return !due.isEmpty();
}

void EpollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                    QObject* object) {
    const milliseconds length(interval);
    const Clock::time_point due = Clock::now() + length;
    timers_.insert(timerId, Timer{object, length, timerType, due});
    dueOrder_.insert({due, timerId});
}

bool EpollDispatcher::unregisterTimer(int timerId) {
    const auto it = timers_.constFind(timerId);
    if (it == timers_.cend())
        return false;
    dueOrder_.erase({it->due, timerId});
    timers_.erase(it);
    return true;
}

bool EpollDispatcher::unregisterTimers(QObject* object) {
    QList<int> ids;
    for (auto it = timers_.cbegin(); it != timers_.cend(); ++it) {
        if (it->object == object)
            ids.append(it.key());
    }
    for (const int id : ids)
        unregisterTimer(id);
    return !ids.isEmpty();
}

QList<QAbstractEventDispatcher::TimerInfo>
EpollDispatcher::registeredTimers(QObject* object) const {
    QList<TimerInfo> out;
    for (auto it = timers_.cbegin(); it != timers_.cend(); ++it) {
        if (it->object == object)
            out.append(TimerInfo(it.key(), static_cast<int>(it->interval.count()), it->type));
    }
    return out;
}

int EpollDispatcher::remainingTime(int timerId) {
    const auto it = timers_.constFind(timerId);
    if (it == timers_.cend())
        return -1;
    const auto left = std::chrono::ceil<milliseconds>(it->due - Clock::now());
    return static_cast<int>(std::max(left, milliseconds(0)).count());
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
    const int fd = static_cast<int>(notifier->socket());
    Notifiers& entry = notifiers_[fd];
    QSocketNotifier** slot = &entry.read;
    switch (notifier->type()) {
    case QSocketNotifier::Read:
        break;
    case QSocketNotifier::Write:
        slot = &entry.write;
        break;
    case QSocketNotifier::Exception:
        slot = &entry.exception;
        break;
    }
    // A notifier that takes another's place: the descriptor may have been closed and its number
    // reused without the old notifier going first, and then the set no longer holds it.
    if (*slot != nullptr && *slot != notifier)
        entry.registered = Notifiers::unknown;
    *slot = notifier;
    updateNotifiers(fd);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
    const int fd = static_cast<int>(notifier->socket());
    const auto it = notifiers_.find(fd);
    if (it == notifiers_.end())
        return;
    for (QSocketNotifier** slot : {&it->read, &it->write, &it->exception}) {
        if (*slot == notifier)
            *slot = nullptr;
    }
    updateNotifiers(fd);
}

// Keeps the descriptor's registration in step with its notifiers. Level-triggered, as Qt's
// notifiers are: one that is not served fires again on the next turn. A change is made in the
// set just before the next wait, so a notifier switched on and off again within one turn (a
// socket's write notifier around a write that went out at once) costs no system call. A
// descriptor left with no notifier leaves the set at once: its number may be reused right after.
void EpollDispatcher::updateNotifiers(int fd) {
    const auto it = notifiers_.find(fd);
    if (it == notifiers_.end())
        return;
    if (it->wanted() == 0) {
        if (it->registered != 0)
            epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
        notifiers_.erase(it);
        return;
    }
    changed_.insert(fd);
}

void EpollDispatcher::applyNotifierChanges() {
    for (const int fd : std::as_const(changed_)) {
        const auto it = notifiers_.find(fd);
        if (it == notifiers_.end() || it->wanted() == it->registered)
            continue;
        epoll_event event = ownEvent(fd, it->wanted());
        const bool absent = it->registered == 0;
        if (epoll_ctl(epoll_.get(), absent ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event) != 0)
            epoll_ctl(epoll_.get(), absent ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
        it->registered = it->wanted();
    }
    changed_.clear();
}

quint32 EpollDispatcher::Notifiers::wanted() const {
    return (read != nullptr ? EPOLLIN | EPOLLRDHUP : 0u) | (write != nullptr ? EPOLLOUT : 0u) |
           (exception != nullptr ? EPOLLPRI : 0u);
}

bool EpollDispatcher::activateNotifiers(int fd, quint32 events) {
    // Errors and hang-ups wake every notifier of the descriptor, so its owner reads the cause.
    const bool broken = (events & (EPOLLERR | EPOLLHUP)) != 0;
    bool activated = false;
    const auto fire = [&](QSocketNotifier* Notifiers::*kind, bool ready) {
        // Looked up each time: the previous notifier's handler may have removed this one.
        const auto it = notifiers_.constFind(fd);
        if (!ready || it == notifiers_.cend() || (*it).*kind == nullptr)
            return;
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent((*it).*kind, &event);
        activated = true;
    };
    fire(&Notifiers::read, broken || (events & (EPOLLIN | EPOLLRDHUP)) != 0);
    fire(&Notifiers::write, broken || (events & EPOLLOUT) != 0);
    fire(&Notifiers::exception, (events & EPOLLPRI) != 0);
    return activated;
}

void EpollDispatcher::wakeUp() {
    // Work posted on the loop's own thread is seen before its next wait: only a wake from
    // another thread needs the descriptor.
    if (QThread::currentThread() == thread()) {
        postedHere_ = true;
        return;
    }
    eventfd_write(wake_.get(), 1);
}

void EpollDispatcher::interrupt() {
    interrupted_.store(true, std::memory_order_relaxed);
    wakeUp();
}
