// The dashboard's worker threads: three pollers and the log streamer. They only read from the
// service and only write into the shared state; none of them prints.
#include <algorithm>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "dashboard/dashboard.hpp"
#include "identity/identity.hpp"
#include "kaggle/client.hpp"
#include "kaggle/errors.hpp"
#include "ui/output.hpp"

namespace ostrel::dashboard {

namespace {

std::string first_line(std::string_view text) {
    const std::string whole = base::strip(text);
    return base::strip(std::string_view(whole).substr(0, whole.find('\n')));
}

// The poller pattern: poll at once, then every `period` or when woken, until the dashboard quits
// or the service refuses for good.
void _poll_forever(const std::shared_ptr<DashboardState>& state, std::string_view prefix,
                   double period, const std::function<void()>& once) {
    const std::shared_ptr<base::Event> wake = state->new_wakeup();
    for (;;) {
        try {
            once();
        } catch (const base::CommandExit& exit) {
            state->set_fatal(std::string(prefix) + _fatal(exit));
            return;
        } catch (...) {
            state->set_error(std::string(prefix) + _brief(std::current_exception()));
        }
        if (!_sleep(*state, *wake, period)) return;
    }
}

}  // namespace

std::string _brief(std::exception_ptr error) { return ui::one_line(error); }

std::string _fatal(const base::CommandExit& exit) {
    const std::string line = exit.message() ? first_line(*exit.message()) : std::string();
    if (!line.empty()) return line;
    return "Kaggle refused the request \u2014 try " + std::string(identity::CLI_COMMAND) +
           " auth --status";
}

bool _sleep(const DashboardState& state, base::Event& wake, double seconds) {
    const double deadline = base::Clock::now() + seconds;
    while (!state.stop().is_set()) {
        const double remaining = deadline - base::Clock::now();
        if (remaining <= 0) return true;
        if (wake.wait(std::min(remaining, detail::WAIT_CHUNK))) {
            wake.clear();
            // A wake that comes with the quit ends the poller at once.
            return !state.stop().is_set();
        }
    }
    return false;
}

Services default_services() {
    Services s;
    s.list_notebooks = [] { return api::list_kernels(true, "", NOTEBOOK_PAGE_SIZE); };
    s.kernel_status = [](const std::string& ref) { return api::kernel_status(ref); };
    s.username = [] { return api::_get_api()->get_config_value("username"); };
    s.quota = [] {
        return api::_with_api([](kaggle::Client& client) { return client.quota_view(); });
    };
    s.stream = [](std::string_view ref, const api::LineCallback& on_line, long long seen,
                  const api::StopTest& should_stop) {
        return api::stream_logs(ref, on_line, seen, should_stop);
    };
    return s;
}

void _poll_notebooks(const std::shared_ptr<DashboardState>& state, const Services& services) {
    _poll_forever(state, "notebooks: ", NOTEBOOKS_EVERY,
                  [&] { state->set_notebooks(services.list_notebooks()); });
}

void _poll_status(const std::shared_ptr<DashboardState>& state, const Services& services,
                  double interval) {
    const double period = std::max(MIN_INTERVAL, interval);
    _poll_forever(state, "status: ", period, [&] {
        const auto [ref, generation] = state->attachment();
        if (!ref) return;
        // An answer for a kernel that is no longer attached is not shown under the new one.
        state->set_status_for(generation, services.kernel_status(*ref));
    });
}

void _poll_account(const std::shared_ptr<DashboardState>& state, const Services& services) {
    _poll_forever(state, "quota: ", QUOTA_EVERY, [&] {
        state->set_username(services.username());
        state->set_quota(quota_from_response(services.quota()));
    });
}

void _stream(const std::shared_ptr<DashboardState>& state, const StreamFn& stream,
             const StreamWaits& waits) {
    const base::Event& stop = state->stop();
    std::optional<Attachment> key;
    long long count = 0;
    while (!stop.is_set()) {
        const Attachment current = state->attachment();
        if (!key || *key != current) {
            key = current;
            count = 0;
        }
        if (!current.first || !state->following()) {
            if (stop.wait(waits.idle)) return;
            continue;
        }
        const long long generation = current.second;
        auto should_stop = [&state, &stop, current] {
            return stop.is_set() || state->attachment() != current || !state->following();
        };
        auto on_line = [&state, generation](const std::string& line) {
            state->append_log_for(generation, line);
        };
        try {
            count = stream(*current.first, on_line, count, should_stop);
            if (stop.wait(waits.reattach)) return;
        } catch (const kaggle::Unsupported&) {
            state->set_error(
                "This kaggle SDK cannot stream logs (install an ostrel build whose Kaggle client "
                "streams them).");
            return;
        } catch (const base::CommandExit& exit) {
            state->set_fatal("log stream: " + _fatal(exit));
            return;
        } catch (const api::LogStreamInterrupted& cut) {
            state->set_error("log stream: " + _brief(std::current_exception()));
            count = cut.count();
            if (stop.wait(waits.retry)) return;
        } catch (...) {
            state->set_error("log stream: " + _brief(std::current_exception()));
            if (stop.wait(waits.retry)) return;
        }
    }
}

}  // namespace ostrel::dashboard
