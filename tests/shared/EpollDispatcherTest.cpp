// The epoll event loop: Qt's timers, posted work and socket notifiers keep working on
// it, and the descriptors the router adds to its set come back as batches of their own.
#include "eventloop/EpollDispatcher.h"

#include "eventloop/Descriptor.h"
#include "support/Wait.h"

#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int threadStopMs = 5000;

struct SocketPair {
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            reading.reset(fds[0]);
            writing.reset(fds[1]);
        }
    }
    void send() const { EXPECT_EQ(::write(writing.get(), "x", 1), 1); }
    void drain() const {
        char byte = 0;
        while (::read(reading.get(), &byte, 1) == 1) {
        }
    }
    Descriptor reading;
    Descriptor writing;
};

class EpollDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = new EpollDispatcher;
        thread.setEventDispatcher(dispatcher);
        thread.start();
        context.moveToThread(&thread);
    }
    void TearDown() override {
        stopHandlers();
        thread.quit();
        EXPECT_TRUE(thread.wait(threadStopMs));
    }
    // Timers and notifiers go on the thread they run on.
    void stopHandlers() {
        onThread([this] { qDeleteAll(context.children()); });
    }
    // Declared after the locals a test's handlers count into, it stops the handlers before
    // those go, also when an assertion ends the test early: a repeating timer would otherwise
    // count on into stack memory the test no longer owns.
    struct HandlersStop {
        EpollDispatcherTest& test;
        ~HandlersStop() { test.stopHandlers(); }
    };
    template <typename F> void onThread(F&& work) {
        QMetaObject::invokeMethod(&context, std::forward<F>(work), Qt::BlockingQueuedConnection);
    }

    QThread thread;
    EpollDispatcher* dispatcher = nullptr;
    QObject context;
};

TEST_F(EpollDispatcherTest, TimersPostedWorkAndNotifiersRunOnTheThread) {
    std::atomic<int> ticks{0};
    std::atomic<int> singleShots{0};
    std::atomic<int> stoppedFired{0};
    std::atomic<int> reads{0};
    std::atomic<int> remaining{-1};
    SocketPair pair;
    const HandlersStop stop{*this};
    onThread([&] {
        auto* repeating = new QTimer(&context);
        QObject::connect(repeating, &QTimer::timeout, [&] { ++ticks; });
        repeating->start(10);
        auto* stopped = new QTimer(&context);
        QObject::connect(stopped, &QTimer::timeout, [&] { ++stoppedFired; });
        stopped->start(40);
        // A handler that stops another timer before it is due.
        QTimer::singleShot(20, &context, [&, stopped] {
            ++singleShots;
            stopped->stop();
        });
        auto* notifier = new QSocketNotifier(pair.reading.get(), QSocketNotifier::Read, &context);
        QObject::connect(notifier, &QSocketNotifier::activated, [&] {
            pair.drain();
            ++reads;
        });
        auto* longTimer = new QTimer(&context);
        longTimer->start(10000);
        remaining = longTimer->remainingTime();
    });
    EXPECT_GT(remaining, 9000);
    EXPECT_LE(remaining, 10000);

    // Each write from this thread wakes the other one's wait.
    for (int expected = 1; expected <= 3; ++expected) {
        pair.send();
        ASSERT_TRUE(waitUntil([&] { return reads == expected; })) << expected;
    }
    ASSERT_TRUE(waitUntil([&] { return ticks >= 6; }));
    EXPECT_EQ(singleShots, 1);
    EXPECT_EQ(stoppedFired, 0);
}

TEST_F(EpollDispatcherTest, ForeignDescriptorsComeAsOneBatch) {
    constexpr quint32 foreignTag = 7;
    std::vector<std::vector<int>> batches;
    std::atomic<int> reported{0};
    SocketPair first;
    SocketPair second;
    onThread([&] {
        dispatcher->setForeignEvents([&](const epoll_event* events, int count) {
            std::vector<int> batch;
            for (int i = 0; i < count; ++i) {
                EXPECT_EQ(events[i].data.u64 >> 32, foreignTag);
                batch.push_back(static_cast<int>(events[i].data.u64 & 0xffffffffu));
            }
            batches.push_back(batch);
            reported += count;
            first.drain();
            second.drain();
        });
        for (const SocketPair* pair : {&first, &second}) {
            epoll_event event{};
            event.events = EPOLLIN | EPOLLET;
            event.data.u64 =
                (quint64{foreignTag} << 32) | static_cast<quint32>(pair->reading.get());
            ASSERT_EQ(epoll_ctl(dispatcher->epollFd(), EPOLL_CTL_ADD, pair->reading.get(), &event),
                      0);
            pair->send();
        }
    });
    ASSERT_TRUE(waitUntil([&] { return reported == 2; }));
    onThread([&] {
        ASSERT_EQ(batches.size(), 1U);
        std::sort(batches[0].begin(), batches[0].end());
        EXPECT_EQ(batches[0], (std::vector<int>{first.reading.get(), second.reading.get()}));
        dispatcher->setForeignEvents({});
    });
}

TEST_F(EpollDispatcherTest, WorkPostedOnTheThreadRunsWithoutAWakeFromOutside) {
    // A chain of queued calls, each posted from the one before on the loop's own thread: the
    // loop must not block between them, though nothing else ever wakes it.
    constexpr int chainLength = 50;
    std::atomic<int> ran{0};
    std::function<void()> step = [&] {
        if (++ran < chainLength)
            QMetaObject::invokeMethod(&context, step, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(&context, step, Qt::QueuedConnection);
    EXPECT_TRUE(waitUntil([&] { return ran == chainLength; })) << ran;
}

TEST_F(EpollDispatcherTest, TimersFireInTheOrderTheyAreDue) {
    std::vector<int> order;
    std::atomic<int> fired{0};
    onThread([&] {
        for (const int ms : {30, 10, 20}) {
            QTimer::singleShot(ms, Qt::PreciseTimer, &context, [&, ms] {
                order.push_back(ms);
                ++fired;
            });
        }
    });
    ASSERT_TRUE(waitUntil([&] { return fired == 3; }));
    onThread([&] { EXPECT_EQ(order, (std::vector<int>{10, 20, 30})); });
}

TEST_F(EpollDispatcherTest, NotifiersFollowTheirDescriptorThroughQuickChanges) {
    std::atomic<int> writable{0};
    std::atomic<int> oldReads{0};
    std::atomic<int> newReads{0};
    SocketPair pair;
    SocketPair replacement;
    Descriptor reusedNumber;
    QSocketNotifier* write = nullptr;
    const HandlersStop stop{*this};
    onThread([&] {
        // Switched off and on again within one turn, as a socket's write notifier is.
        write = new QSocketNotifier(pair.writing.get(), QSocketNotifier::Write, &context);
        QObject::connect(write, &QSocketNotifier::activated, [&] { ++writable; });
        write->setEnabled(false);
        write->setEnabled(true);
        auto* read = new QSocketNotifier(pair.reading.get(), QSocketNotifier::Read, &context);
        QObject::connect(read, &QSocketNotifier::activated, [&] {
            pair.drain();
            ++oldReads;
        });
    });
    ASSERT_TRUE(waitUntil([&] { return writable > 0; }));
    onThread([&] {
        write->setEnabled(false);
        // The read side's descriptor closed behind its notifier's back and its number reused
        // at once: the new notifier must still hear its socket.
        const int number = pair.reading.get();
        pair.reading.reset();
        ASSERT_EQ(::dup2(replacement.reading.get(), number), number);
        reusedNumber.reset(number);
        auto* reused = new QSocketNotifier(number, QSocketNotifier::Read, &context);
        QObject::connect(reused, &QSocketNotifier::activated, [&, number] {
            char byte = 0;
            while (::read(number, &byte, 1) == 1) {
            }
            ++newReads;
        });
    });
    replacement.send();
    EXPECT_TRUE(waitUntil([&] { return newReads == 1; }));
    EXPECT_EQ(oldReads, 0);
}

} // namespace
