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
                      const api::StopTest& should_stop) -> long long {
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
    std::thread streamer([&] {
        _stream(state, log.fn(), StreamWaits{.reattach = 0.01, .retry = 0.01, .idle = 0.01});
    });

    // A cut after the 20th event, then clean ends while the log grows.
    ASSERT_TRUE(eventually([&] { return logs_of(*state).size() >= 30; }));
    EXPECT_EQ(state->snapshot().error, "log stream: LogStreamInterrupted: connection reset");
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
            [](std::string_view, const api::LineCallback&, long long,
               const api::StopTest&) -> long long {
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

TEST(DashboardWorkers, BriefAndFatalLines) {
    EXPECT_EQ(_brief(std::make_exception_ptr(std::runtime_error(""))), "runtime_error");
    EXPECT_EQ(_fatal(base::CommandExit(std::string("a\nb"))), "a");
}

}  // namespace
}  // namespace ostrel::dashboard
