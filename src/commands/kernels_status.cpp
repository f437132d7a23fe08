// `status`: one service call for the run state of a kernel, and with --detail the hardware, the
// timing, the GPU quota and the GPU hours used since the push.

#include "commands/kernels_status.hpp"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <string>

#include "base/clock.hpp"
#include "commands/kernels.hpp"
#include "commands/run_guards.hpp"
#include "common/exit_codes.hpp"
#include "common/quota_cache.hpp"
#include "kaggle/client.hpp"
#include "paths/paths.hpp"
#include "runtime/runtime.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

using base::Json;

namespace {

// One labelled line under the status line, in the same form as it (no glyph before it), so every
// label starts in the same column; a failure goes to standard error in the failure style.
void _field_line(const std::string& text, bool failure = false) {
    const std::string shown = ui::literal(ui::clean_text(text));
    // The failure flag picks both the style and the stream, so the two cannot disagree.
    ui::emit(failure ? ui::style("failure", shown) : shown, failure);
}

// Guards the reads of "used" as a double in _detail_from and _print_status_detail: an entry that
// is no object, or whose value is missing, null or text, is refused here.
bool _is_gpu_entry_used(const Json& entry) {
    return entry.is_object() && entry.contains("used") && !entry["used"].is_null() &&
           entry["used"].is_number();
}

}  // namespace

// Shows the two largest units and drops the rest: 3725 seconds are 62 minutes and 5 seconds, then
// 1 hour and 2 minutes, shown as 1h 2m. 125 seconds give 2m 5s, and 0 gives 0s.
std::string _run_span(std::int64_t seconds) {
    const std::int64_t minutes = seconds / 60, secs = seconds % 60;
    const std::int64_t hours = minutes / 60, mins = minutes % 60;
    if (hours > 0) return fmt::format("{}h {}m", hours, mins);
    if (minutes > 0) return fmt::format("{}m {}s", minutes, secs);
    return fmt::format("{}s", secs);
}

// An id that is not in the table is returned unchanged, so an unfamiliar machine shape is still
// shown.
std::string _shape_name(std::string_view shape) {
    for (const runtime::Shape& known : runtime::SHAPES) {
        if (known.id == shape) return std::string(known.display_name);
    }
    return std::string(shape);
}

// Works only from its arguments, the current time included, and makes no calls. A figure that
// cannot be worked out gets no key, and _print_status_detail relies on that to leave out its line.
Json _detail_from(const std::optional<api::KernelRowDetail>& row, std::string_view state,
                  const Json& quota, const Json& at_push, double now) {
    Json detail = Json::object();
    if (row) {
        if (row->machine_shape && !row->machine_shape->empty())
            detail["accelerator"] = *row->machine_shape;
        detail["last_run"] = row->last_run ? Json(*row->last_run) : Json(nullptr);
        // The last run time serves as the start time, which makes sense only while the state is
        // running; for other states just the time itself is kept.
        if (row->last_run && !row->last_run->empty() && state == "running") {
            if (auto started = base::iso8601_unix(*row->last_run)) {
                const double elapsed = now - *started;
                // A start later than the local clock gives a negative span and is left out. The
                // cast drops the fraction, so 59.9 becomes 59.
                if (elapsed >= 0) detail["running_seconds"] = static_cast<std::int64_t>(elapsed);
            }
        }
    }
    const Json gpu = quota.is_object() ? quota.value("gpu", Json(nullptr)) : Json(nullptr);
    if (!gpu.is_null()) {
        detail["quota_gpu"] = gpu;
        const Json before =
            at_push.is_object() ? at_push.value("gpu", Json(nullptr)) : Json(nullptr);
        // The difference needs a usable figure on both sides; without the one stored at push, the
        // quota itself is still reported.
        if (_is_gpu_entry_used(before) && _is_gpu_entry_used(gpu)) {
            const double diff = gpu["used"].get<double>() - before["used"].get<double>();
            // A used figure lower than at push gives no meaningful difference and is dropped.
            // Otherwise it is rounded to two decimals: 1.234 becomes 123.4, then 123, then 1.23.
            if (diff >= 0) detail["gpu_hours_since_push"] = std::round(diff * 100.0) / 100.0;
        }
    }
    return detail;
}

Json _status_detail(std::string_view kernel_ref, const api::RunStatus& status) {
    // Stands outside the try blocks, so an exception from this lookup leaves the function, unlike
    // one from the quota or the stored settings.
    const std::optional<api::KernelRowDetail> row = api::kernel_row(kernel_ref);

    Json quota = nullptr;
    api::ClientPtr client = api::_get_api();  // a failed sign-in ends the command here
    try {
        quota = common::quota_snapshot(client->quota_view());
    } catch (const std::exception&) {
        quota = nullptr;  // the quota is an extra: without it the lines are left out
    }

    Json at_push = Json::object();
    // The figure stored at push is used only for a difference, so the settings are not read when
    // there is no GPU quota to compare with.
    if (quota.is_object() && !quota.value("gpu", Json(nullptr)).is_null()) {
        try {
            const Json config = paths::get_all();
            // The key holds the kernel reference, so each kernel has its own starting figure. When
            // the key is absent, at_push stays an empty object and the hours since push are left
            // out.
            const std::string key = "quota_at_push:" + std::string(kernel_ref);
            if (config.is_object() && config.contains(key)) at_push = config[key];
        } catch (const std::exception&) {
            at_push = Json::object();
        }
    }
    return _detail_from(row, status.status, quota, at_push, base::unix_time());
}

void _print_status_detail(const Json& detail) {
    if (detail.contains("accelerator"))
        _field_line("  Hardware:  " + _shape_name(detail["accelerator"].get<std::string>()));
    // The running time takes the place of the last run line, since both come from the same
    // timestamp.
    if (detail.contains("running_seconds")) {
        _field_line("  Running:   " + _run_span(detail["running_seconds"].get<std::int64_t>()) +
                    " so far");
    } else if (detail.contains("last_run") && detail["last_run"].is_string() &&
               !detail["last_run"].get<std::string>().empty()) {
        _field_line("  Last run:  " + detail["last_run"].get<std::string>());
    }
    if (detail.contains("quota_gpu")) {
        const Json& entry = detail["quota_gpu"];
        // An entry without a usable figure is shown as 0.0h used. The total is added only when it
        // is a number, as in 12.5h used of 30.0h.
        const double used = _is_gpu_entry_used(entry) ? entry["used"].get<double>() : 0.0;
        std::string line = fmt::format("  GPU quota: {:.1f}h used", used);
        if (entry.contains("total") && entry["total"].is_number())
            line += fmt::format(" of {:.1f}h", entry["total"].get<double>());
        _field_line(line);
    }
    if (detail.contains("gpu_hours_since_push"))
        _field_line(fmt::format("  This run:  {:.2f} GPU-hours since push",
                                detail["gpu_hours_since_push"].get<double>()));
}

int status(const StatusArgs& args) {
    const std::string ref = _resolve_ref(args.kernel_ref, args.folder);
    api::RunStatus st;
    {
        ui::Spinner spinner("Checking " + ref + "…");
        st = api::kernel_status(ref);
    }
    Json payload = Json::object();
    payload["ref"] = ref;
    const Json record = st.to_json();
    // Later keys win: a field of the status record replaces an earlier one of the same name, and
    // the detail fields below can replace both.
    for (const auto& [key, value] : record.items()) payload[key] = value;
    Json detail = Json::object();
    if (args.detail) {
        detail = _status_detail(ref, st);
        for (const auto& [key, value] : detail.items()) payload[key] = value;
    }
    // The document is complete before it goes out, so the detail is gathered above and only
    // printed in readable form further down.
    ui::data(payload, "status");

    ui::status_line(st.status);
    // The run time is a JSON value of no fixed type, so null, an empty string and zero each have
    // to be ruled out before the line is shown.
    const bool has_run_time =
        !st.run_time.is_null() && st.run_time != "" && st.run_time != 0 && st.run_time != 0.0;
    if (has_run_time) {
        // A string is taken without its quotes and a number is dumped, so both "42" and 42 show as
        // 42s.
        const std::string shown =
            st.run_time.is_string() ? st.run_time.get<std::string>() : st.run_time.dump();
        _field_line("  Elapsed:  " + shown + "s");
    }
    if (!st.failure.empty()) _field_line("  Failure:  " + st.failure, true);
    if (args.detail) _print_status_detail(detail);
    return common::EXIT_OK;
}

}  // namespace ostrel::commands
