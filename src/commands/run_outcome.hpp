#pragma once
// The end of every followed run (watch, run, execute): the final run-state record becomes the last
// messages and the exit code. Also the service calls a run makes while it is followed, so that
// tests can stand in for Kaggle.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "api/api.hpp"

namespace ostrel::commands {

// The Kaggle site, for the kernel page address of the time-out report.
inline constexpr std::string_view KAGGLE_SITE_URL = "https://www.kaggle.com/";

// The service calls of a followed run. Each member defaults to the api unit's call of the same
// name; tests replace them through a ScopedRunService.
struct RunService {
    std::function<api::RunStatus(std::string_view)> kernel_status;
    std::function<long long(std::string_view, const api::LineCallback&, long long,
                            const api::StopTest&)>
        stream_logs;
    std::function<std::string(std::string_view)> cancel_kernel;
};

// The calls in force.
RunService& _run_service();

// Replaces some calls for its lifetime (empty members keep the call in force), then puts the
// previous ones back.
class ScopedRunService {
  public:
    explicit ScopedRunService(RunService replacement);
    ~ScopedRunService();
    ScopedRunService(const ScopedRunService&) = delete;
    ScopedRunService& operator=(const ScopedRunService&) = delete;

  private:
    RunService saved_;
};

// A new per-poll callback that prints a tick line for the first record and for every change of
// run state, with the poller's "elapsed" as the waited time. Each reporter has its own memory.
api::PollCallback _tick_reporter();

// The terminal bell on standard error, only when standard error is a terminal; never fails.
void _ring_bell();

// The kernel's web page: KAGGLE_SITE_URL + "code/" + owner + "/" + slug.
std::string _kernel_url(std::string_view kernel_ref);

// Reports a time-out (the kernel still runs and spends quota), asks Kaggle to cancel when
// `on_timeout` is "cancel", points at the kernel page, and ends with exit 124.
[[noreturn]] void _handle_timeout(std::string_view kernel_ref, std::int64_t timeout,
                                  std::string_view on_timeout = "warn");

// Returns (after printing `success_message`) only when the final state is "complete" in any case;
// a failed, cancelled or unrecognised state ends with exit 1, a time-out record (status
// "timeout") with the time-out report and exit 124. With `notify` the bell rings first.
void _finalise(const api::RunStatus& final_record, std::string_view kernel_ref,
               std::int64_t timeout, std::string_view on_timeout, std::string_view success_message,
               bool notify = false);

}  // namespace ostrel::commands
