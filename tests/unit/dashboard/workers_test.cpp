#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/clock.hpp"
#include "dashboard/dashboard.hpp"

namespace ostrel::dashboard {
namespace {

using namespace std::chrono_literals;

// A kernel log of numbered events that grows while the test runs, replayed from its start on
// every attachment, which can be cut once after a given event.
struct NumberedLog {
    std::atomic<long long> available{0};
    std::atomic<long long> cut_after{-1};
    std::atomic<int> attachments{0};

    StreamFn fn() {
        return [this](std::string_view, const api::LineCallback& on_line, long long seen,
                      const api::StopTest& should_stop, const base::Event*) -> long long {
            ++attachments;
            const long long end = available.load();
            for (long long i = 0; i < end; ++i) {
                if (should_stop()) return i;
                if (i < seen) continue;
                on_line("event " + std::to_string(i) + "\n");
                if (cut_after.load() == i + 1) {
                    cut_after = -1;
                    throw api::LogStreamInterrupted(i + 1, nullptr, "connection reset");
                }
            }
            return end;
        };
    }
};

std::vector<std::string> numbered(long long n) {
    std::vector<std::string> out;
    for (long long i = 0; i < n; ++i) out.push_back("event " + std::to_string(i));
    return out;
}

bool eventually(const std::function<bool()>& test) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (test()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return test();
}

std::vector<std::string> logs_of(const DashboardState& s) {
    const auto logs = s.snapshot().logs;
    return {logs.begin(), logs.end()};
}

TEST(DashboardStreamer, NoLineLostOrRepeatedAcrossEndCutPauseAndReattach) {
    auto state = std::make_shared<DashboardState>(std::nullopt, "alice/a");
    NumberedLog log;
    log.available = 30;
    log.cut_after = 20;
    std::thread streamer([&] { _stream(state, log.fn(), StreamWaits{.scale = 0.005}); });

    // A cut after the 20th event (routine: the stream was working, so nothing is shown), then
    // clean ends while the log grows.
    ASSERT_TRUE(eventually([&] { return logs_of(*state).size() >= 30; }));
    EXPECT_EQ(state->snapshot().error, "");
    log.available = 45;
    ASSERT_TRUE(eventually([&] { return logs_of(*state).size() >= 45; }));
    EXPECT_EQ(logs_of(*state), numbered(45));

    // Paused: nothing arrives; resumed: what was written meanwhile, once.
    state->toggle_follow();
    std::this_thread::sleep_for(50ms);
    const int attached = log.attachments.load();
    log.available = 60;
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(log.attachments.load(), attached + 1);
    EXPECT_EQ(logs_of(*state).size(), 45u);
    state->toggle_follow();
    ASSERT_TRUE(eventually([&] { return logs_of(*state).size() >= 60; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(logs_of(*state), numbered(60));

    // The same kernel attached again: read again from its first event.
    state->attach("alice/a");
    ASSERT_TRUE(eventually([&] { return logs_of(*state).size() >= 60; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(logs_of(*state), numbered(60));

    state->quit();
    streamer.join();
}

TEST(DashboardStreamer, IdlesWithNothingAttachedAndQuitsPromptly) {
    auto state = std::make_shared<DashboardState>();
    NumberedLog log;
    std::thread streamer([&] { _stream(state, log.fn()); });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.attachments.load(), 0);
    const auto asked = std::chrono::steady_clock::now();
    state->quit();
    streamer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
}

TEST(DashboardStreamer, ServiceRefusalStopsItForGood) {
    auto state = std::make_shared<DashboardState>(std::nullopt, "alice/a");
    _stream(state,
            [](std::string_view, const api::LineCallback&, long long, const api::StopTest&,
               const base::Event*) -> long long {
                throw base::CommandExit(std::string("  Kaggle said no.\nSee the docs.\n"));
            });
    EXPECT_EQ(state->snapshot().fatal, "log stream: Kaggle said no.");
}

TEST(DashboardPollers, ErrorsAreWrittenAndRefusalsEnd) {
    auto state = std::make_shared<DashboardState>(std::nullopt, "alice/a");
    Services services;
    std::atomic<int> calls{0};
    services.list_notebooks = [&]() -> std::vector<api::KernelListRow> {
        if (++calls == 1) throw std::runtime_error("slow\nmore");
        throw base::CommandExit(1);
    };
    std::thread poller([&] { _poll_notebooks(state, services); });
    ASSERT_TRUE(eventually([&] {
        return state->snapshot().error == "notebooks: runtime_error: slow";
    })) << state->snapshot().error;
    state->request_refresh();  // wakes the poller at once
    poller.join();
    EXPECT_EQ(state->snapshot().fatal,
              "notebooks: Kaggle refused the request \u2014 try ostrel auth --status");
}

TEST(DashboardPollers, StatusOnlyWhileAttachedAndQuitEndsTheWait) {
    auto state = std::make_shared<DashboardState>();
    Services services;
    std::atomic<int> calls{0};
    services.kernel_status = [&](const std::string&) {
        ++calls;
        return api::RunStatus{"running", "", nullptr, std::nullopt};
    };
    std::thread poller([&] { _poll_status(state, services, 0); });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.load(), 0);
    state->attach("alice/a");
    ASSERT_TRUE(eventually([&] { return state->snapshot().status.status == "running"; }));
    const auto asked = std::chrono::steady_clock::now();
    state->quit();
    poller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
}

// Every page of the notebook list is read, up to a short page; a service that ignores the page
// number (the first page again) ends the listing instead of repeating it.
TEST(DashboardPollers, NotebooksFromEveryPage) {
    const auto rows = [](int from, int to) {
        std::vector<api::KernelListRow> out;
        for (int i = from; i < to; ++i)
            out.push_back({"alice/nb-" + std::to_string(i), "", {}, {}, {}});
        return out;
    };
    std::vector<int> asked;
    const auto all = _all_pages([&](int page) {
        asked.push_back(page);
        return page == 1 ? rows(0, 30) : rows(30, 48);
    });
    EXPECT_EQ(all.size(), 48u);
    EXPECT_EQ(all.back().ref, "alice/nb-47");
    EXPECT_EQ(asked, (std::vector<int>{1, 2}));
    asked.clear();
    EXPECT_EQ(_all_pages([&](int page) {
                  asked.push_back(page);
                  return rows(0, 30);
              }).size(),
              30u);
    EXPECT_EQ(asked, (std::vector<int>{1, 2}));
    EXPECT_EQ(_all_pages([&](int page) {
                  return page <= 2 ? rows(30 * (page - 1), 30 * page) : rows(0, 0);
              }).size(),
              60u);
}

// A kernel that is not on Kaggle yet is the last error, asked again, and its state shows as soon
// as it exists; only a refused sign-in stops the poller.
TEST(DashboardPollers, AMissingKernelIsRetriedNotFatal) {
    auto state = std::make_shared<DashboardState>(std::nullopt, "alice/new");
    Services services;
    std::atomic<bool> exists{false};
    services.kernel_status = [&](const std::string&) {
        if (!exists)
            throw api::KernelNotFound(
                std::string("\u274c  Kernel alice/new does not exist\n  more"));
        return api::RunStatus{"complete", "", nullptr, std::nullopt};
    };
    std::thread poller([&] { _poll_status(state, services, 0); });
    ASSERT_TRUE(eventually([&] { return !state->snapshot().error.empty(); }));
    EXPECT_EQ(state->snapshot().error, "status: \u274c  Kernel alice/new does not exist");
    EXPECT_EQ(state->snapshot().fatal, "");
    exists = true;
    state->request_refresh();
    ASSERT_TRUE(eventually([&] { return state->snapshot().status.status == "complete"; }));
    EXPECT_EQ(state->snapshot().error, "");
    EXPECT_EQ(state->snapshot().fatal, "");
    state->quit();
    poller.join();
}

// A stream that cannot be opened once is not shown; one that keeps failing is, with the time of
// the next try; a working stream again clears it.
TEST(DashboardStreamer, OnlyALastingFailureIsShownWithItsNextTry) {
    auto state = std::make_shared<DashboardState>(std::nullopt, "alice/a");
    std::atomic<int> attempts{0};
    std::atomic<bool> healthy{false};
    std::thread streamer([&] {
        _stream(
            state,
            [&](std::string_view, const api::LineCallback& on_line, long long seen,
                const api::StopTest& should_stop, const base::Event*) -> long long {
                ++attempts;
                if (!healthy)
                    throw api::LogStreamInterrupted(seen, nullptr, "503 Service Unavailable");
                if (!should_stop() && seen == 0) on_line("back\n");
                return 1;
            },
            StreamWaits{.scale = 0.005});
    });
    ASSERT_TRUE(eventually([&] { return attempts.load() >= 2; }));
    ASSERT_TRUE(eventually([&] { return !state->snapshot().error.empty(); }));
    const std::string error = state->snapshot().error;
    EXPECT_EQ(error.rfind("log stream: trying again at ", 0), 0u) << error;
    EXPECT_NE(error.find(" \u2014 LogStreamInterrupted: 503 Service Unavailable"),
              std::string::npos)
        << error;
    healthy = true;
    ASSERT_TRUE(eventually([&] { return logs_of(*state) == std::vector<std::string>{"back"}; }));
    ASSERT_TRUE(eventually([&] { return state->snapshot().error.empty(); }));
    state->quit();
    streamer.join();
}

// Attaching elsewhere ends the old stream at once, even while it is quiet, and starts the new one
// without a pause; nothing of the old one reaches the new log.
TEST(DashboardStreamer, ASwitchLeavesTheOldStreamAtOnce) {
    auto state = std::make_shared<DashboardState>(std::nullopt, "alice/a");
    std::atomic<bool> left_a{false};
    std::thread streamer([&] {
        _stream(state,
                [&](std::string_view ref, const api::LineCallback& on_line, long long,
                    const api::StopTest&, const base::Event* leave) -> long long {
                    if (ref == "alice/a") {
                        on_line("from a\n");
                        leave->wait(-1);  // a quiet stream: only the leave flag ends it
                        on_line("late from a\n");
                        left_a = true;
                        return 1;
                    }
                    on_line("from b\n");
                    leave->wait(-1);
                    return 1;
                });
    });
    ASSERT_TRUE(eventually([&] { return logs_of(*state) == std::vector<std::string>{"from a"}; }));
    state->attach("alice/b");
    ASSERT_TRUE(eventually([&] { return logs_of(*state) == std::vector<std::string>{"from b"}; }));
    EXPECT_TRUE(left_a.load());
    EXPECT_EQ(state->snapshot().error, "");
    state->quit();
    streamer.join();
}

TEST(DashboardWorkers, BriefAndFatalLines) {
    EXPECT_EQ(_brief(std::make_exception_ptr(std::runtime_error(""))), "runtime_error");
    EXPECT_EQ(_fatal(base::CommandExit(std::string("a\nb"))), "a");
}

}  // namespace
}  // namespace ostrel::dashboard
