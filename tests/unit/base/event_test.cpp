/*
 * Exercises the tools by which threads wait for, wake and stop one another: wakers polled through
 * file descriptors, events with time-outs, a value behind a lock, named threads with stop tokens,
 * and the resize flag. Under a fake clock the plain wait only follows virtual time, while
 * wait_interruptible moves it, so a background wait needs somebody else to advance the clock. The
 * interrupt and resize flags belong to the process, so the tests that raise them clear them first
 * and leave none pending.
 */
#include "base/event.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/exit.hpp"
#include "base/guarded.hpp"
#include "base/interrupt.hpp"
#include "base/resize.hpp"
#include "base/threads.hpp"
#include "base/waker.hpp"

namespace {

TEST(Waker, WakeIsPendingUntilDrained) {
    base::Waker w;
    ASSERT_GE(w.fd(), 0);
    EXPECT_FALSE(w.pending());
    w.wake();
    // Two wakes merge into one pending state, so the single drain below has to clear both.
    w.wake();
    EXPECT_TRUE(w.pending());
    w.drain();
    EXPECT_FALSE(w.pending());
}

TEST(Waker, EndsAWaitFromAnotherThread) {
    base::Waker w;
    base::Waker never;
    std::thread t([&] { w.wake(); });
    // wait_readable returns the index of the ready descriptor; w comes second, hence 1. Nothing
    // drains w, so its wake counts whether it comes before or after the wait starts.
    const int fds[] = {never.fd(), w.fd()};
    EXPECT_EQ(base::wait_readable(fds, 2, -1), 1);
    t.join();
    EXPECT_EQ(base::wait_readable(&fds[0], 1, 0.01), -1);  // a time-out
}

TEST(Event, SetIsSeenByEveryWaiterUntilCleared) {
    base::Event e;
    EXPECT_FALSE(e.is_set());
    EXPECT_FALSE(e.wait(0.001));
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (e.wait(-1)) ++woke;
        });
    }
    // The event stays set, so a thread that reaches its wait only after this line still returns
    // true and no waiter can miss it.
    e.set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woke.load(), 3);
    EXPECT_TRUE(e.wait(0));
    e.clear();
    EXPECT_FALSE(e.is_set());
    EXPECT_FALSE(e.wait(0.001));
}

TEST(Event, BackgroundWaitFollowsTheFakeClock) {
    base::ScopedFakeClock clock(0);
    base::Event e;
    std::atomic<bool> returned{false};
    // Starts as the opposite of the expected outcome, so a result that was never stored would fail
    // the test.
    std::atomic<bool> result{true};
    std::thread t([&] {
        result = e.wait(5);
        returned = true;
    });
    // Time stands still: the waiter stays until virtual time passes its deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());
    // Virtual time goes from 0 to 5, exactly the waiter's deadline: reaching it is enough for the
    // time-out.
    clock.advance(5);
    t.join();
    EXPECT_FALSE(result.load());
    EXPECT_EQ(clock.slept(), 0);  // it never moved the clock itself
}

TEST(Event, MainThreadWaitMovesTheFakeClock) {
    base::ScopedFakeClock clock(0);
    base::Event e;
    // The main thread's wait moves virtual time about as fast as real time passes.
    EXPECT_FALSE(e.wait_interruptible(1));
    EXPECT_GE(base::Clock::now(), 1.0);
    EXPECT_LT(base::Clock::now(), 1.0 + 1e-6);
}

TEST(Event, MainThreadWaitSeesASetWhileTimeMoves) {
    base::ScopedFakeClock clock(0);
    base::Event e;
    // A follower that sets the event once virtual time reaches 1.
    std::thread t([&] {
        // An event that nobody sets serves as a timer: this wait ends once the main thread's wait
        // has moved virtual time to 1.
        base::Event never;
        never.wait(1);
        e.set();
    });
    EXPECT_TRUE(e.wait_interruptible(3600));
    t.join();
    EXPECT_LT(base::Clock::now(), 3600.0);
}

TEST(Event, CtrlCEndsTheMainThreadWait) {
    base::clear_interrupt();
    base::Event e;
    std::thread t([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        base::raise_interrupt();
    });
    // Without a deadline only the interrupt can end this wait. Throwing also consumes the flag,
    // which the check after the join relies on.
    EXPECT_THROW(e.wait_interruptible(-1), base::Interrupted);
    t.join();
    EXPECT_FALSE(base::interrupt_pending());
    // The background wait leaves a pending interrupt alone.
    base::raise_interrupt();
    EXPECT_FALSE(e.wait(0.01));
    EXPECT_TRUE(base::interrupt_pending());
    base::clear_interrupt();
}

TEST(Event, RealWaitTimesOut) {
    base::Event e;
    const double start = base::Clock::now();
    EXPECT_FALSE(e.wait(0.02));
    // Only the lower bound is checked, since a busy machine can stretch a wait but nothing may
    // shorten it.
    EXPECT_GE(base::Clock::now() - start, 0.02);
}

// The writer thread keeps b equal to -a, so a reader that sees anything else has caught half a
// write.
struct Pair {
    int a = 0;
    int b = 0;
};

TEST(Guarded, SnapshotsAreConsistentCopies) {
    base::Guarded<Pair> value;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            value.with([&](Pair& p) {
                p.a = i;
                p.b = -i;
            });
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const Pair p = value.snapshot();
        ASSERT_EQ(p.a, -p.b);
    }
    stop = true;
    writer.join();
    Pair copy = value.snapshot();
    copy.a = 12345;  // a copy: changing it leaves the guarded value alone
    EXPECT_NE(value.snapshot().a, copy.a);
    {
        // The inner block ends the life of this handle, and with it the lock, before with() needs
        // the lock again.
        auto locked = value.lock();
        locked->a = 7;
    }
    EXPECT_EQ(value.with([](const Pair& p) { return p.a; }), 7);
    value.set(Pair{1, 2});
    EXPECT_EQ(value.snapshot().b, 2);
}

TEST(NamedThread, StopTokenEndsTheLoopAndJoinWaits) {
    std::atomic<int> turns{0};
    base::NamedThread t = base::spawn_named("t-stoppable", [&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            ++turns;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_TRUE(t.joinable());
    // The thread has to be counted as soon as spawn_named returns, whether or not it has begun to
    // run.
    EXPECT_EQ(base::live_threads("t-stoppable"), 1);
    EXPECT_TRUE(t.request_stop());
    EXPECT_TRUE(t.join_for(10));
    EXPECT_FALSE(t.joinable());
    EXPECT_EQ(base::live_threads("t-stoppable"), 0);
}

TEST(NamedThread, BoundedJoinLeavesAStuckThreadRunning) {
    base::Event release;
    base::NamedThread t = base::spawn_named("t-stuck", [&] { release.wait(-1); });
    EXPECT_FALSE(t.join_for(0.02));
    EXPECT_FALSE(t.joinable());  // detached, still counted by name
    EXPECT_EQ(base::live_threads("t-stuck"), 1);
    release.set();
    // The detached thread uses release by reference, so the test waits for its end before release
    // goes out of scope.
    EXPECT_TRUE(t.ended().wait(10));
    EXPECT_EQ(base::live_threads("t-stuck"), 0);
}

TEST(NamedThread, DroppedHandleAsksTheThreadToStop) {
    // Shared ownership, because nothing here joins the thread: the copy in the lambda keeps the
    // event alive for as long as the thread needs it.
    auto stopped = std::make_shared<base::Event>();
    std::stop_source source;
    {
        base::NamedThread t = base::spawn_named("t-dropped", [stopped](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::yield();
            stopped->set();
        });
        // A stop source shares its state with the thread's token, so the request can still be seen
        // after the handle is gone.
        source = t.get_stop_source();
    }
    EXPECT_TRUE(source.stop_requested());
    EXPECT_TRUE(stopped->wait(10));
}

TEST(Resize, RaiseSetsTheFlagAndWakesItsWaker) {
    base::install_resize_handler();
    // Drops a resize left from before; taking consumes the flag, so the next call must return
    // false.
    base::take_resize();
    EXPECT_FALSE(base::take_resize());
    ::raise(SIGWINCH);
    EXPECT_TRUE(base::resize_waker().pending());
    EXPECT_TRUE(base::take_resize());
    // Taking the flag has to drain the waker too, or a poll on its descriptor would fire again for
    // the same resize.
    EXPECT_FALSE(base::resize_waker().pending());
    base::raise_resize();
    EXPECT_TRUE(base::take_resize());
}

}  // namespace
