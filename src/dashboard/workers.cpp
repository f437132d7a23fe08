// The dashboard's worker threads: three pollers and the log streamer. They only read from the
// service and only write into the shared state; none of them prints.
#include <algorithm>
#include <ctime>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "dashboard/dashboard.hpp"
#include "identity/identity.hpp"
#include "kaggle/client.hpp"
#include "kaggle/errors.hpp"
#include "ui/output.hpp"

namespace ostrel::dashboard {

namespace {

// The poller pattern: poll at once, then every `period` or when woken, until the dashboard quits
// or the service refuses for good.
void _poll_forever(const std::shared_ptr<DashboardState>& state, std::string_view prefix,
                   double period, const std::function<void()>& once) {
    const std::shared_ptr<base::Event> wake = state->new_wakeup();
    for (;;) {
        try {
            once();
            state->clear_error(prefix);
        } catch (const api::KernelNotFound& missing) {
            // Not on Kaggle yet (a project before its first push) or not visible: asked again at
            // the next poll, and shown as soon as it exists.
            state->set_error(std::string(prefix) + _fatal(missing));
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
    const std::string line = exit.message() ? base::first_line(*exit.message()) : std::string();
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

std::vector<api::KernelListRow> _all_pages(
    const std::function<std::vector<api::KernelListRow>(int page)>& page_of) {
    std::vector<api::KernelListRow> all;
    for (int page = 1; page <= detail::MAX_NOTEBOOK_PAGES; ++page) {
        std::vector<api::KernelListRow> rows = page_of(page);
        // A service that ignores the page number sends the first page again: that is the end.
        if (rows.empty() || (page > 1 && rows.front().ref == all.front().ref)) break;
        const bool last = rows.size() < static_cast<std::size_t>(NOTEBOOK_PAGE_SIZE);
        all.insert(all.end(), std::make_move_iterator(rows.begin()),
                   std::make_move_iterator(rows.end()));
        if (last) break;
    }
    return all;
}

Services default_services() {
    Services s;
    s.list_notebooks = [] {
        return _all_pages(
            [](int page) { return api::list_kernels(true, "", NOTEBOOK_PAGE_SIZE, page); });
    };
    s.kernel_status = [](const std::string& ref) { return api::kernel_status(ref); };
    s.username = [] { return api::_get_api()->get_config_value("username"); };
    s.quota = [] {
        return api::_with_api([](kaggle::Client& client) { return client.quota_view(); });
    };
    s.stream = [](std::string_view ref, const api::LineCallback& on_line, long long seen,
                  const api::StopTest& should_stop, const base::Event* leave) {
        return api::stream_logs(ref, on_line, seen, should_stop, leave);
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

namespace {

// "HH:MM" of the local clock `seconds` from now.
std::string _clock_in(double seconds) {
    const std::time_t at = static_cast<std::time_t>(base::unix_time() + seconds);
    std::tm local{};
    localtime_r(&at, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

void _stream(const std::shared_ptr<DashboardState>& state, const StreamFn& stream,
             const StreamWaits& waits) {
    const base::Event& stop = state->stop();
    // Set by a new attachment, the follow switch and the quit: the stream in progress ends at once.
    const std::shared_ptr<base::Event> leave = state->new_leave_flag();
    // Set by a refresh too: a back-off pause ends early when the user asks.
    const std::shared_ptr<base::Event> wake = state->new_wakeup();
    std::optional<Attachment> key;
    long long count = 0;
    long long quiet = 0;     // attachments in a row that ended without a new event
    long long failures = 0;  // attachments in a row that failed before anything arrived
    while (!stop.is_set()) {
        leave->clear();
        wake->clear();
        const Attachment current = state->attachment();
        if (!key || *key != current) {
            key = current;
            count = quiet = failures = 0;
        }
        if (!current.first || !state->following()) {
            leave->wait(-1);
            continue;
        }
        const long long generation = current.second;
        const long long before = count;
        bool delivered = false;  // the service sent events (also ones already shown)
        // Asked before every event, also the skipped ones: a flag test, no lock.
        auto should_stop = [&delivered, &leave] {
            delivered = true;
            return leave->is_set();
        };
        auto on_line = [&state, generation](const std::string& line) {
            state->append_log_for(generation, line);
        };
        double pause = 0;
        try {
            count = stream(*current.first, on_line, count, should_stop, leave.get());
            if (leave->is_set()) continue;  // switched, paused or quitting: nothing to report
            failures = 0;
            quiet = count > before ? 0 : quiet + 1;
            state->clear_error(STREAM_ERROR_PREFIX);
            pause = api::reattach_backoff(quiet);
        } catch (const kaggle::Unsupported&) {
            state->set_error(
                "This kaggle SDK cannot stream logs (install an ostrel build whose Kaggle client "
                "streams them).");
            return;
        } catch (const base::CommandExit& exit) {
            state->set_fatal(std::string(STREAM_ERROR_PREFIX) + _fatal(exit));
            return;
        } catch (...) {
            if (leave->is_set()) continue;
            std::exception_ptr error = std::current_exception();
            try {
                std::rethrow_exception(error);
            } catch (const api::LogStreamInterrupted& cut) {
                count = std::max(count, cut.count());
                if (cut.cause()) error = cut.cause();  // what went wrong, not the wrapper
            } catch (...) {
            }
            if (delivered || count > before) {
                // A routine end: the service closed a stream that was working (an idle drop, a
                // close without the end marker). Re-attached without a word.
                failures = 0;
                quiet = count > before ? 0 : quiet + 1;
                state->clear_error(STREAM_ERROR_PREFIX);
                pause = api::reattach_backoff(quiet);
            } else {
                ++failures;
                pause = api::reattach_backoff(failures);
                // One failure may be chance; a second in a row is shown, with the next try.
                if (failures >= 2) {
                    // The next try first: a long cause is cut at the panel's edge.
                    state->set_error(std::string(STREAM_ERROR_PREFIX) + "trying again at " +
                                     _clock_in(pause * waits.scale) + " \u2014 " + _brief(error));
                }
            }
        }
        if (!_sleep(*state, *wake, pause * waits.scale)) return;
    }
}

}  // namespace ostrel::dashboard
