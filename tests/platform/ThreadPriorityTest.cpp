/*
 * Checks the thread priority helpers on fresh threads, so the test's own thread keeps its values.
 * Lowering a thread raises its nice value to at least backgroundNiceness and never lowers one that
 * is already higher. A process the thread then starts inherits the result, while the calling
 * thread stays as it was. Making a thread idle moves only that thread to SCHED_IDLE.
 */
#include "platform/ThreadPriority.h"

#include "platform/ToolRunner.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

struct Observed {
    int thread = 0;
    int child = 0;
};

// Runs on a fresh thread: optionally starts it at `startAt`, lowers it, and reads back its own
// value and that of a process it starts.
Observed lowerOnAThread(std::optional<int> startAt) {
    Observed seen;
    std::thread worker([&] {
        // On Linux, PRIO_PROCESS with a thread id sets the nice value of that one thread only.
        if (startAt)
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), *startAt);
        lowerCurrentThreadPriority();
        seen.thread = currentThreadNiceness();
        const std::optional<QString> out =
            runTool(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("ps -o ni= -p $$")}, 10.0);
        // -100 lies outside the nice range, so a failed run can never match an expected value.
        seen.child = out ? out->trimmed().toInt() : -100;
    });
    worker.join();
    return seen;
}

TEST(ThreadPriority, LowersTheThreadAndTheProcessesItStartsButNotTheOthers) {
    const int before = currentThreadNiceness();
    const Observed seen = lowerOnAThread(std::nullopt);
    const int expected = std::max(before, backgroundNiceness);
    EXPECT_EQ(seen.thread, expected);
    EXPECT_EQ(seen.child, expected);
    EXPECT_EQ(currentThreadNiceness(), before);
}

TEST(ThreadPriority, AThreadThatIsAlreadyNicerKeepsItsValue) {
    const int nicer = std::max(currentThreadNiceness(), backgroundNiceness) + 5;
    const Observed seen = lowerOnAThread(nicer);
    EXPECT_EQ(seen.thread, nicer);
    EXPECT_EQ(seen.child, nicer);
}

TEST(ThreadPriority, AnIdleThreadLeavesTheOthersInTheirClass) {
    int idle = -1;
    std::thread worker([&] {
        makeCurrentThreadIdle();
        idle = ::sched_getscheduler(0);
    });
    worker.join();
    EXPECT_EQ(idle, SCHED_IDLE);
    EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
}

} // namespace
