#pragma once
// `status --detail`: the facts a status answer never carries (hardware, timing, GPU quota, GPU
// hours since the push), each from its own best-effort source.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "base/json.hpp"

namespace ostrel::commands {

// "1h 2m", "2m 5s", "42s": a span of whole seconds as the running line shows it.
std::string _run_span(std::int64_t seconds);

// The display name of a machine shape ("NvidiaTeslaT4" → "T4 GPU"); an unknown shape unchanged.
std::string _shape_name(std::string_view shape);

// The StatusDetail map from what the sources gave: the listing row (nothing when not found), the
// run state, the live quota snapshot (null when it could not be read), the snapshot stored at push
// (null or {} when none) and the current time. Keys only under their conditions, in the order
// "accelerator", "last_run", "running_seconds", "quota_gpu", "gpu_hours_since_push". Pure.
base::Json _detail_from(const std::optional<api::KernelRowDetail>& row, std::string_view state,
                        const base::Json& quota, const base::Json& at_push, double now);

// Asks the listing row, the live quota and the push-time snapshot of `kernel_ref`; a failed
// source leaves its keys out silently. Only a failed sign-in ends the command.
base::Json _status_detail(std::string_view kernel_ref, const api::RunStatus& status);

// The detail lines ("  Hardware:  ", "  Running:   " or "  Last run:  ", "  GPU quota: ",
// "  This run:  "), each only when its key is there.
void _print_status_detail(const base::Json& detail);

}  // namespace ostrel::commands
