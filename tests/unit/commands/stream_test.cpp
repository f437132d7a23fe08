// Following a run while its log streams: the streamer's re-attachments and notices, the drain,
// the mute, and that no log line is ever printed twice. Kaggle is a scripted stand-in, the clock
// a fake one, and the streamer's pauses are recorded instead of waited.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/threads.hpp"
#include "commands/run_outcome.hpp"
#include "commands/run_stream.hpp"
#include "kaggle/errors.hpp"
#include "support/text.hpp"
#include "ui/output.hpp"

namespace {

using support::occurrences;

using ostrel::api::LineCallback;
using ostrel::api::RunStatus;
using ostrel::api::StopTest;
namespace commands = ostrel::commands;
namespace ui = ostrel::ui;

// What one attachment of the stand-in stream does.
struct Attach {
    // Clean is the default, so an Attach made without arguments is a whole, undisturbed replay.
    // Fail and Unsupported throw before any event is read, Cut throws after its events, and Block
    // hangs after them until release() is called.
    enum Kind { Clean, Cut, Fail, Unsupported, Block } kind = Clean;
    int events = 1 << 30;  // how many events of the log it goes through
};

// A kernel whose log stream follows a script of attachments (then whole clean replays), and whose
// state is "running" until the script has been played, then `final_state`.
struct FakeKernel {
    // Entries are stored without a line end; stream() adds one to each as it hands it on.
    std::vector<std::string> log;
    std::vector<Attach> script;
    std::string final_state = "complete";
    // Checked before the other settings in status(), so it overrides them.
    bool fail_every_poll = false;
    std::vector<std::string> states;  // when set, one per poll (last repeating) instead
    // When set, "running" until this many attachments were made, then `final_state`.
    std::optional<std::size_t> complete_at;
    // When set, "running" until the streamer was attached and has ended.
    bool complete_when_streamer_gone = false;

    // Guards the counters, seen_at_attach and any change of states during a watch, because the
    // streamer's thread and the polling thread both use them. The log is read without it, so a
    // test must fill the log before the watch starts.
    std::mutex lock;
    std::size_t attachments = 0;
    std::vector<long long> seen_at_attach;
    std::size_t polls = 0;
    // A blocked attachment waits for this.
    std::mutex block_lock;
    std::condition_variable block_cv;
    // Guarded by block_lock and tested in the wait's predicate, so a release() that comes before
    // the wait begins is not lost.
    bool released = false;

    // Replays the log from its start and skips the first `seen` events. The result counts the
    // events passed, skipped ones included, so it can serve as the next `seen`. With five lines
    // and cuts at 2 and 4, the first attachment prints lines one and two, the second gets seen = 2
    // and prints three and four, and the third gets 4 and prints five.
    long long stream(const LineCallback& on_line, long long seen, const StopTest& stop) {
        Attach a;
        {
            // Held only while the script entry is taken. Keeping it during the callbacks or the
            // blocked wait would stop status() from answering. The attachment is counted here,
            // before any throw, so failed ones count too.
            std::lock_guard guard(lock);
            if (attachments < script.size()) a = script[attachments];
            ++attachments;
            seen_at_attach.push_back(seen);
        }
        if (a.kind == Attach::Unsupported) throw kaggle::Unsupported("kernels_logs_stream");
        if (a.kind == Attach::Fail) throw std::runtime_error("503 Service Unavailable");
        long long i = 0;
        // The default event count is far above any log used here, so the minimum turns it into the
        // whole log.
        const long long n = std::min<long long>(a.events, static_cast<long long>(log.size()));
        for (; i < n; ++i) {
            // A blocked attachment stands for a read that nothing can wake: it ignores the stop.
            if (a.kind != Attach::Block && stop && stop()) return i;
            if (i >= seen) on_line(log[static_cast<std::size_t>(i)] + "\n");
        }
        if (a.kind == Attach::Block) {
            // Waits apart from the stop test, as a stuck read would. The line sent after waking is
            // the bait: it must not reach the output once the watch has ended.
            std::unique_lock guard(block_lock);
            block_cv.wait(guard, [this] { return released; });
            on_line("printed after the watch ended\n");
            return i;
        }
        if (a.kind == Attach::Cut)
            throw ostrel::api::LogStreamInterrupted(i, nullptr, "connection cut");
        return i;
    }

    // The settings are tried in a fixed order: failing polls, streamer gone, attachment count,
    // listed states, and last the script being played out. A test that sets two of them gets the
    // earlier one.
    RunStatus status() {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let the streamer run
        std::lock_guard guard(lock);
        // Counted before the throw below, so failed polls are included.
        ++polls;
        if (fail_every_poll) throw std::runtime_error("500 Internal Server Error");
        RunStatus s;
        if (complete_when_streamer_gone) {
            // The attachment count is needed as well, because there are also no live streamer
            // threads before the first one starts; without it the run could end before anything
            // was streamed.
            s.status = attachments >= 1 && base::live_threads(commands::LOG_STREAM_THREAD) == 0
                           ? final_state
                           : "running";
        } else if (complete_at) {
            s.status = attachments >= *complete_at ? final_state : "running";
        } else if (!states.empty()) {
            // polls has already been raised, so the first poll reads index 0. With five states,
            // poll 7 gives min(7, 5) - 1 = 4, the last one again.
            s.status = states[std::min(polls, states.size()) - 1];
        } else {
            // Strictly greater, so the run stays open until one attachment beyond the script has
            // begun. A script of two entries completes after the third attachment, and an empty
            // script after the first.
            s.status = attachments > script.size() ? final_state : "running";
        }
        s.failure = "";
        return s;
    }

    void release() {
        {
            // Setting the flag under the mutex means the waiter cannot test it, find it false and
            // then miss the notification.
            std::lock_guard guard(block_lock);
            released = true;
        }
        block_cv.notify_all();
    }
};

class StreamAndWatch : public ::testing::Test {
  protected:
    void SetUp() override {
        kernel_ = std::make_shared<FakeKernel>();
        // The hook captures copies of the shared pointers and not the fixture, so a streamer
        // thread that outlives the test body still records into live objects.
        commands::_set_stream_pause_hook([pauses = pauses_, lock = pause_lock_](double seconds) {
            std::lock_guard guard(*lock);
            pauses->push_back(seconds);
        });
    }
    // The hook is global, so it is taken out before another test can pause through it.
    void TearDown() override { commands::_set_stream_pause_hook({}); }

    // The service is replaced for the length of this call, and its callbacks share ownership of
    // the kernel, so a streamer left behind can still use it. The large default timeout leaves it
    // to the kernel's state to end the watch.
    RunStatus watch(std::int64_t timeout = 1000000, double interval = 1) {
        std::shared_ptr<FakeKernel> k = kernel_;
        commands::ScopedRunService service({
            .kernel_status = [k](std::string_view) { return k->status(); },
            .stream_logs = [k](std::string_view, const LineCallback& on_line, long long seen,
                               const StopTest& stop) { return k->stream(on_line, seen, stop); },
            .cancel_kernel = {},
        });
        return commands::_stream_and_watch("alice/demo", timeout, interval);
    }

    // Returns a copy made under the lock, since a streamer may still be adding pauses.
    std::vector<double> pauses() {
        std::lock_guard guard(*pause_lock_);
        return *pauses_;
    }

    base::ScopedFakeClock clock_;
    ui::test_hook::Capture capture_{{.width = 200}};  // lines as they are, unwrapped
    std::shared_ptr<FakeKernel> kernel_;
    std::shared_ptr<std::vector<double>> pauses_ = std::make_shared<std::vector<double>>();
    std::shared_ptr<std::mutex> pause_lock_ = std::make_shared<std::mutex>();
};

TEST_F(StreamAndWatch, CutStreamsResumeWithoutReprintingOrNotices) {
    kernel_->log = {"one", "two", "three", "four", "five"};
    kernel_->script = {{Attach::Cut, 2}, {Attach::Cut, 4}};
    const RunStatus final_record = watch();
    EXPECT_EQ(final_record.status, "complete");
    const std::string out = capture_.out();
    for (const char* line : {"one\n", "two\n", "three\n", "four\n", "five\n"})
        EXPECT_EQ(occurrences(out, line), 1u) << line << "\n" << out;
    // The first "one" must be where the whole block starts, which proves both the order and that
    // nothing was printed between the lines.
    EXPECT_EQ(out.find("one"), out.find("one\ntwo\nthree\nfour\nfive\n"));
    EXPECT_EQ(capture_.err(), "");
    EXPECT_EQ(occurrences(out, "reconnecting"), 0u);
    // Each re-attachment resumes from the count the cut one reached, after the reconnect delay.
    EXPECT_EQ(kernel_->seen_at_attach[1], 2);
    EXPECT_EQ(kernel_->seen_at_attach[2], 4);
    // At least two, not exactly two: the clean replay after the script may add a pause of its own.
    ASSERT_GE(pauses().size(), 2u);
    EXPECT_EQ(pauses()[0], commands::detail::RECONNECT_DELAY);
    EXPECT_EQ(pauses()[1], commands::detail::RECONNECT_DELAY);
}

TEST_F(StreamAndWatch, FiveFailuresWithoutProgressGiveUpAndPollingGoesOn) {
    kernel_->log = {"never shown"};
    kernel_->script = std::vector<Attach>(5, {Attach::Fail, 0});
    // A constant "running" keeps the watch open while the streamer uses up its retries; the thread
    // below ends it.
    kernel_->states = {"running"};
    // The run ends by its state once the streamer has given up.
    std::shared_ptr<FakeKernel> k = kernel_;
    std::thread ender([k] {
        // Both conditions are needed. No thread is alive before the streamer starts either, so the
        // five attachments show that it has really run and given up.
        while (base::live_threads(commands::LOG_STREAM_THREAD) > 0 || [&] {
            std::lock_guard g(k->lock);
            return k->attachments < 5;
        }())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // status() reads states under this lock while the watch is still polling, so the swap has
        // to hold it too.
        std::lock_guard g(k->lock);
        k->states = {"complete"};
        k->polls = 0;
    });
    const RunStatus final_record = watch();
    ender.join();
    EXPECT_EQ(final_record.status, "complete");
    const std::string out = capture_.out();
    // The first failure is retried silently. Notices start at attempt 2, and the fifth failure
    // prints the closing message instead of an attempt.
    EXPECT_EQ(occurrences(out, "Log stream reconnecting\u2026 (attempt 1)"), 0u) << out;
    for (const char* n : {"2", "3", "4"})
        EXPECT_EQ(
            occurrences(out, std::string("Log stream reconnecting\u2026 (attempt ") + n + ")"), 1u)
            << out;
    EXPECT_EQ(occurrences(out, "Log stream lost after 5 retries \u2014 continuing status poll."),
              1u)
        << out;
    EXPECT_LT(out.find("(attempt 4)"), out.find("Log stream lost"));
    // Four reconnect delays; the fifth failure gives up without one.
    EXPECT_EQ(pauses(), (std::vector<double>(4, commands::detail::RECONNECT_DELAY)));
}

TEST_F(StreamAndWatch, CleanEndsBackOffTwoFiveTenTen) {
    kernel_->log = {};
    // An empty log means that none of these clean ends brings progress, so the waits grow from one
    // to the next and then stay at 10.
    kernel_->script = std::vector<Attach>(4, {Attach::Clean, 0});
    const RunStatus final_record = watch();
    EXPECT_EQ(final_record.status, "complete");
    const auto p = pauses();
    ASSERT_GE(p.size(), 4u);
    // Only the first four pauses are compared, because the replay that follows the script may add
    // another before the watch ends.
    EXPECT_EQ(std::vector<double>(p.begin(), p.begin() + 4), (std::vector<double>{2, 5, 10, 10}));
    EXPECT_EQ(capture_.err(), "");
}

TEST_F(StreamAndWatch, ProgressBetweenFailuresResetsTheCount) {
    kernel_->log = {"a", "b", "c", "d"};
    // Two failures reach attempt 2, then the cut at 2 prints a and b and resets the count. Two
    // more failures reach attempt 2 again, the cut at 3 prints c, and the final clean replay
    // prints d. A cut that brought progress is not itself counted, or the next pair would reach
    // attempt 3.
    kernel_->script = {{Attach::Fail, 0}, {Attach::Fail, 0}, {Attach::Cut, 2},
                       {Attach::Fail, 0}, {Attach::Fail, 0}, {Attach::Cut, 3}};
    const RunStatus final_record = watch();
    EXPECT_EQ(final_record.status, "complete");
    const std::string out = capture_.out();
    // Attempts 2 announced twice (before and after the progress), never 3.
    EXPECT_EQ(occurrences(out, "(attempt 2)"), 2u) << out;
    EXPECT_EQ(occurrences(out, "(attempt 3)"), 0u) << out;
    for (const char* line : {"a\n", "b\n", "c\n", "d\n"}) EXPECT_EQ(occurrences(out, line), 1u);
}

TEST_F(StreamAndWatch, ClientWithoutStreamFallsBackToPolling) {
    kernel_->log = {"x"};
    // One entry for the streamer and one for the drain, which attaches again after the run has
    // ended.
    kernel_->script = {{Attach::Unsupported, 0}, {Attach::Unsupported, 0}};
    // Holds the run open until the streamer has stopped, so its notices are printed before the
    // watch returns.
    kernel_->complete_when_streamer_gone = true;
    const RunStatus final_record = watch();
    EXPECT_EQ(final_record.status, "complete");
    const std::string out = capture_.out();
    EXPECT_EQ(occurrences(out, "Live log streaming not supported by this kaggle SDK version."), 1u);
    EXPECT_EQ(occurrences(out, "Falling back to status polling \u2014 upgrade with: "), 1u);
    EXPECT_EQ(occurrences(out, "x\n"), 0u) << "the drain stays quiet too";
}

TEST_F(StreamAndWatch, OnlyStatesOtherThanQueuedAndRunningAreAnnounced) {
    kernel_->log = {"line"};
    // With listed states the run ends at the fifth poll, however far the streamer has come; the
    // drain makes up the difference.
    kernel_->states = {"queued", "queued", "running", "running", "complete"};
    const RunStatus final_record = watch();
    EXPECT_EQ(final_record.status, "complete");
    const std::string out = capture_.out();
    EXPECT_EQ(occurrences(out, "complete"), 1u) << out;
    EXPECT_EQ(occurrences(out, "queued"), 0u);
    EXPECT_EQ(occurrences(out, "running"), 0u);
    EXPECT_EQ(occurrences(out, "line\n"), 1u) << "the drain prints what the streamer had not";
}

TEST_F(StreamAndWatch, ErrorOnFirstPollIsAnnouncedAndDrained) {
    kernel_->log = {"Traceback (most recent call last):", "ValueError: boom"};
    kernel_->states = {"error"};
    const RunStatus final_record = watch();
    EXPECT_EQ(final_record.status, "error");
    const std::string out = capture_.out();
    // The search is for lower-case "error", which the log's "ValueError" does not contain, so the
    // one match is the announced state.
    EXPECT_EQ(occurrences(out, "error"), 1u) << out;
    EXPECT_EQ(occurrences(out, "ValueError: boom\n"), 1u) << out;
}

TEST_F(StreamAndWatch, BlockedStreamerIsLeftBehindMuted) {
    kernel_->log = {"first"};
    kernel_->script = {{Attach::Block, 1}};
    // The run completes as soon as the stream is attached, while that attachment is still blocked.
    kernel_->complete_at = 1;
    const RunStatus final_record = watch();
    EXPECT_EQ(final_record.status, "complete");
    // The watch has already returned, so the late line is sent to a callback that must be mute by
    // now.
    kernel_->release();
    // The output is read after the thread has gone; reading earlier could miss a late print and
    // pass by luck.
    while (base::live_threads(commands::LOG_STREAM_THREAD) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string out = capture_.out();
    EXPECT_EQ(occurrences(out, "first\n"), 1u) << out;
    EXPECT_EQ(occurrences(out, "printed after the watch ended"), 0u) << out;
    std::lock_guard guard(kernel_->lock);
    EXPECT_EQ(kernel_->attachments, 1u) << "no drain beside a live streamer";
}

TEST_F(StreamAndWatch, DeadlineGivesTheTimeoutRecordFromTheLastPoll) {
    kernel_->log = {};
    kernel_->states = {"running"};
    // The seconds are those of the fake clock. The poll at the deadline itself still takes place,
    // which makes four polls and not three.
    const RunStatus final_record = watch(30, 10);
    EXPECT_EQ(final_record.status, "timeout");
    EXPECT_EQ(final_record.failure, "Timed out after 30s");
    std::lock_guard guard(kernel_->lock);
    EXPECT_EQ(kernel_->polls, 4u) << "polls at 0, 10, 20 and 30 seconds";
}

TEST_F(StreamAndWatch, EveryPollFailingIsSilentAndTheRecordHoldsTwoKeys) {
    kernel_->fail_every_poll = true;
    const RunStatus final_record = watch(5, 1);
    EXPECT_EQ(final_record.status, "timeout");
    EXPECT_EQ(final_record.failure, "Timed out after 5s");
    // No poll ever succeeded, so there is no record to copy a run time or elapsed time from;
    // status and failure are all that is filled.
    EXPECT_TRUE(final_record.run_time.is_null());
    EXPECT_FALSE(final_record.elapsed.has_value());
    EXPECT_EQ(capture_.err(), "");
}

TEST_F(StreamAndWatch, DeadlineAlreadyPastPollsOnceAndNeverAttaches) {
    kernel_->states = {"running"};
    std::shared_ptr<FakeKernel> k = kernel_;
    // Set up by hand because watch() has no parameter for the fourth argument, which puts the
    // deadline before the clock's present time. The failure text still names the 60 seconds passed
    // as timeout.
    commands::ScopedRunService service({
        .kernel_status = [k](std::string_view) { return k->status(); },
        .stream_logs = [k](std::string_view, const LineCallback& on_line, long long seen,
                           const StopTest& stop) { return k->stream(on_line, seen, stop); },
        .cancel_kernel = {},
    });
    const RunStatus final_record =
        commands::_stream_and_watch("alice/demo", 60, 15, base::Clock::now() - 1);
    EXPECT_EQ(final_record.status, "timeout");
    EXPECT_EQ(final_record.failure, "Timed out after 60s");
    // Once no streamer thread is left, none can attach later, so the count of zero is final.
    while (base::live_threads(commands::LOG_STREAM_THREAD) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard guard(kernel_->lock);
    EXPECT_EQ(kernel_->polls, 1u);
    EXPECT_EQ(kernel_->attachments, 0u);
}

TEST_F(StreamAndWatch, LinesAreCleanedOfLineFeedsAndEmptyOnesSkipped) {
    // The empty entry and the bare line feed print nothing, but three blanks are content and stay.
    // The tab is kept, the final carriage return is removed, and the "[ostrel]" line gains an
    // indent of two blanks.
    kernel_->log = {"",          "   ", "tab\there", "\n", "[ostrel] cell tracker ready  10:00:01",
                    "carriage\r"};
    const RunStatus final_record = watch();
    EXPECT_EQ(final_record.status, "complete");
    // Everything but the transition line (an empty line and the badge).
    std::vector<std::string> lines;
    std::istringstream in(capture_.out());
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.find("complete") == std::string::npos) lines.push_back(line);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"   ", "tab\there",
                                        "  [ostrel] cell tracker ready  10:00:01", "carriage"}))
        << capture_.out();
}

TEST_F(StreamAndWatch, JsonModeSendsLogLinesAsDocumentsAndTheRestToStderr) {
    ui::set_json(true);
    kernel_->log = {"[ostrel] cell tracker ready  10:00:01", "epoch 1"};
    const RunStatus final_record = watch();
    // The mode is global, so it is switched back before the checks, which may fail, and before
    // other tests print.
    ui::set_json(false);
    EXPECT_EQ(final_record.status, "complete");
    // Compares the whole of standard output: one document for the program's line, and nothing from
    // the "[ostrel]" line or the state, which both go to the error stream.
    EXPECT_EQ(capture_.out(), "{\"line\": \"epoch 1\"}\n");
    EXPECT_NE(capture_.err().find("[ostrel] cell tracker ready"), std::string::npos);
    EXPECT_NE(capture_.err().find("complete"), std::string::npos);
}

}  // namespace
