/*
 * Turns the last record of a followed run into closing messages and an exit code. _finalise sorts
 * the record by state: success returns, while the other states end in a thrown CommandExit, with
 * time-outs passed on to _handle_timeout. The cancel request goes through the shared RunService,
 * so a ScopedRunService in force also decides what a time-out calls. _tick_reporter covers the
 * stretch before that, while the run is still being polled.
 */
#include "commands/run_outcome.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/exit.hpp"
#include "base/text.hpp"
#include "common/exit_codes.hpp"
#include "identity/identity.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace {

// The lambdas give the api functions the exact signatures the members declare, so each member is
// callable from the start and can be replaced separately.
RunService _default_service() {
    RunService s;
    s.kernel_status = [](std::string_view ref) { return api::kernel_status(ref); };
    s.stream_logs = [](std::string_view ref, const api::LineCallback& on_line, long long seen,
                       const api::StopTest& stop) {
        return api::stream_logs(ref, on_line, seen, stop);
    };
    s.cancel_kernel = [](std::string_view ref) { return api::cancel_kernel(ref); };
    return s;
}

const std::string _word(identity::CLI_COMMAND);

void _status_hints(std::string_view kernel_ref) {
    ui::info("Check status:   " + _word + " status " + std::string(kernel_ref));
    ui::info("Read the logs:  " + _word + " logs " + std::string(kernel_ref));
}

}  // namespace

// One instance for the whole process, built on the first call. It is returned by reference, so a
// replacement is seen by later callers too.
RunService& _run_service() {
    static RunService service = _default_service();
    return service;
}

// The calls in force are copied into saved_ before any is changed. An empty member of the
// replacement is skipped, so overriding cancel_kernel alone leaves the other two working.
ScopedRunService::ScopedRunService(RunService replacement) : saved_(_run_service()) {
    RunService& current = _run_service();
    if (replacement.kernel_status) current.kernel_status = std::move(replacement.kernel_status);
    if (replacement.stream_logs) current.stream_logs = std::move(replacement.stream_logs);
    if (replacement.cancel_kernel) current.cancel_kernel = std::move(replacement.cancel_kernel);
}

// Puts back the whole saved set, so nested replacements must end in reverse order of creation, as
// local objects do.
ScopedRunService::~ScopedRunService() { _run_service() = saved_; }

// The last status sits behind a shared pointer, so copies of the callback share one memory. The
// statuses queued, queued, running print two lines.
api::PollCallback _tick_reporter() {
    auto last = std::make_shared<std::optional<std::string>>();
    return [last](const api::RunStatus& record) {
        if (*last && **last == record.status) return;
        *last = record.status;
        ui::tick_line(record.status, record.elapsed);
    };
}

void _ring_bell() { ui::bell(); }

// Splits at the first slash: "ann/demo" ends in "code/ann/demo". Without a slash the whole text is
// the owner and the slug is empty, giving "code/ann/".
std::string _kernel_url(std::string_view kernel_ref) {
    const auto slash = kernel_ref.find('/');
    const std::string_view owner = kernel_ref.substr(0, slash);
    const std::string_view slug =
        slash == std::string_view::npos ? std::string_view{} : kernel_ref.substr(slash + 1);
    return std::string(KAGGLE_SITE_URL) + "code/" + std::string(owner) + "/" + std::string(slug);
}

void _handle_timeout(std::string_view kernel_ref, std::int64_t timeout,
                     std::string_view on_timeout) {
    const std::string ref(kernel_ref);
    ui::warn("Timed out after " + std::to_string(timeout) + "s \u2014 " + _word +
             " stopped waiting.");
    ui::warn("The kernel " + ref + " is STILL RUNNING on Kaggle.");
    ui::warn("It is STILL CONSUMING YOUR QUOTA until it finishes or you stop it.");
    if (on_timeout == "cancel") {
        std::string outcome;
        // A cancel that throws becomes the outcome "failed", so the page address, the hints and
        // the time-out exit code below are still reached.
        try {
            outcome = _run_service().cancel_kernel(kernel_ref);
        } catch (const std::exception&) {
            outcome = "failed";
        } catch (const base::CommandExit&) {
            outcome = "failed";  // a failed sign-in is a cancel that did not go through
        }
        if (outcome == "cancelled") {
            ui::ok("Cancel requested \u2014 Kaggle should stop the session shortly.");
        } else if (outcome == "unsupported") {
            ui::warn(
                "This kaggle SDK build offers no way to cancel a session; nothing was "
                "sent.  Stop it from the web page below.");
        } else {
            ui::error("Cancel request failed \u2014 stop it from the web page below.");
        }
    }
    ui::emit("");
    ui::info("Stop it here:   " + _kernel_url(kernel_ref));
    _status_hints(kernel_ref);
    throw base::CommandExit(common::EXIT_TIMEOUT);
}

void _finalise(const api::RunStatus& final_record, std::string_view kernel_ref,
               std::int64_t timeout, std::string_view on_timeout, std::string_view success_message,
               bool notify) {
    // Comes before the state is examined, because the failing branches throw and would skip it.
    if (notify) _ring_bell();
    // Lower-casing lets "COMPLETE" match "complete"; an empty status is shown as "unknown".
    const std::string state =
        final_record.status.empty() ? "unknown" : base::lower_ascii(final_record.status);
    if (state == "complete") {
        ui::ok(success_message);
        return;
    }
    if (state == "error") {
        ui::error("Run failed: " + (final_record.failure.empty() ? std::string("unknown error")
                                                                 : final_record.failure));
        throw base::CommandExit(EXIT_FAILURE);
    }
    // This call does not return, so the lines below handle only the remaining states, such as a
    // cancelled run.
    if (state == "timeout") _handle_timeout(kernel_ref, timeout, on_timeout);
    ui::error("Run did not complete \u2014 last status: " + state);
    if (!final_record.failure.empty()) ui::error("  " + final_record.failure);
    _status_hints(kernel_ref);
    throw base::CommandExit(EXIT_FAILURE);
}

}  // namespace ostrel::commands
