/*
 * Checks the count of live threads by name: it includes a thread from the moment it is spawned and
 * drops it once its function is over, whether that returns, throws or runs detached. Where a count
 * above zero is expected, a gate holds the threads, so no timing is involved.
 */
#include "base/threads.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "base/exit.hpp"

namespace {

// A gate the test opens to let its threads finish.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(m);
        // The predicate covers both orders: if release() came first, open is already true and the
        // wait returns at once. A wake-up without cause goes back to waiting.
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(m);
            open = true;
        }
        // Comes after the lock is let go, so a woken thread does not run straight into a mutex
        // that is still held.
        cv.notify_all();
    }
};

TEST(NamedThreads, CountedByNameWhileAlive) {
    Gate gate;
    // The threads use gate by reference, so all three are joined before it goes out of scope.
    auto a = base::spawn_named("ostrel-log-stream", [&] { gate.wait(); });
    auto b = base::spawn_named("ostrel-log-stream", [&] { gate.wait(); });
    auto c = base::spawn_named("ostrel-dashboard-log-stream", [&] { gate.wait(); });
    EXPECT_EQ(base::live_threads("ostrel-log-stream"), 2);
    EXPECT_EQ(base::live_threads("ostrel-dashboard-log-stream"), 1);
    EXPECT_EQ(base::live_threads("ostrel-quota"), 0);
    gate.release();
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(base::live_threads("ostrel-log-stream"), 0);
    EXPECT_EQ(base::live_threads("ostrel-dashboard-log-stream"), 0);
}

TEST(NamedThreads, EscapingFailuresAreDroppedAndUnregister) {
    // An exception leaving the function of a plain std::thread would end the process through
    // std::terminate, so all three kinds have to be caught inside the spawned thread, and the
    // count must drop all the same.
    auto failing = base::spawn_named("t-fail", [] { throw std::runtime_error("boom"); });
    auto exiting = base::spawn_named("t-exit", [] { throw base::CommandExit(3); });
    auto interrupted = base::spawn_named("t-int", [] { throw base::Interrupted(); });
    failing.join();
    exiting.join();
    interrupted.join();
    for (const char* name : {"t-fail", "t-exit", "t-int"}) EXPECT_EQ(base::live_threads(name), 0);
}

TEST(NamedThreads, DetachedThreadUnregistersWhenDone) {
    std::mutex m;
    std::condition_variable cv;
    bool ran = false;
    Gate gate;
    // The handle is dropped at once, so nothing can join this thread. The function takes no stop
    // token, so it keeps waiting at the gate.
    base::spawn_named("ostrel-quota", [&] {
        gate.wait();
        std::lock_guard lock(m);
        ran = true;
        // Notifying under the lock means the test cannot see ran and move on before this call is
        // done.
        cv.notify_all();
    });
    EXPECT_EQ(base::live_threads("ostrel-quota"), 1);
    gate.release();
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return ran; });
    }
    // The count drops right after fn returns; wait for that without a timer.
    while (base::live_threads("ostrel-quota") != 0) std::this_thread::yield();
    SUCCEED();
}

}  // namespace
