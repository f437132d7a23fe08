// `quota`: the account's weekly GPU and TPU quota, shown as a table and cached in config.json so
// the shell's prompt shows the same figures.

#include "commands/quota.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <string>

#include "api/api.hpp"
#include "commands/runtime_cmds_quota.hpp"
#include "common/exit_codes.hpp"
#include "common/quota_cache.hpp"
#include "identity/identity.hpp"
#include "kaggle/client.hpp"
#include "paths/paths.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

using base::Json;

namespace {
// Stands in a table cell for a figure the response did not give.
constexpr const char* DASH = "—";
}  // namespace

std::optional<double> _hours(const Json& value) { return common::_quota_hours(value); }

// Turns one resource's quota into its Used, Remaining and Total cells. With 12.5 hours used of 30
// it returns "12.5h", "17.5h" and "30.0h  (42% used)". Anything but a JSON object gives three
// dashes.
std::array<std::string, 3> _fmt_quota(const Json& quota) {
    if (!quota.is_object()) return {DASH, DASH, DASH};
    const std::optional<double> used = _hours(api::_sdk(quota, {"time_used", "timeUsed"}));
    const std::optional<double> total =
        _hours(api::_sdk(quota, {"total_time_allowed", "totalTimeAllowed"}));
    // A row is blank only when both figures are missing. With a total of 30 alone, usage counts as
    // 0 and the cells read "0.0h", "30.0h" and "30.0h  (0% used)".
    if (!used && !total) return {DASH, DASH, DASH};
    const double u = used.value_or(0.0);
    std::string used_cell = fmt::format("{:.1f}h", u);
    if (!total) return {used_cell, DASH, DASH};
    const double t = *total;
    // A total of zero would make the division give NaN or infinity, so the share is then reported
    // as 0.
    const double share = t == 0.0 ? 0.0 : u / t * 100.0;
    // Remaining stops at zero but the share may pass 100: 33 hours of 30 shows "0.0h" left and
    // "110% used".
    return {used_cell, fmt::format("{:.1f}h", std::max(0.0, t - u)),
            fmt::format("{:.1f}h  ({:.0f}% used)", t, share)};
}

int quota() {
    ui::header("Kaggle Accelerator Quota");
    // A failed sign-in ends the command here with the client's own message.
    api::ClientPtr client = api::_get_api();
    try {
        Json response;
        {
            // Scoped to the service call alone, so the guard is gone before the table and the JSON
            // document are written.
            api::_sdk_off_stdout quiet;
            response = client->quota_view();
        }
        const auto gpu = _fmt_quota(api::_sdk(response, {"gpu_quota", "gpuQuota"}));
        const auto tpu = _fmt_quota(api::_sdk(response, {"tpu_quota", "tpuQuota"}));
        const common::QuotaSnapshot snapshot = common::quota_snapshot(response);
        ui::data(snapshot, "quota");
        ui::print_table("Weekly quota", {"Resource", "Used", "Remaining", "Total"},
                        {{"GPU", gpu[0], gpu[1], gpu[2]}, {"TPU", tpu[0], tpu[1], tpu[2]}});
        const std::string resets = snapshot.contains("resets") && snapshot["resets"].is_string()
                                       ? snapshot["resets"].get<std::string>()
                                       : std::string();
        if (!resets.empty()) ui::dim("Resets at: " + resets);
        // Reached only after the fetch succeeded, so a failed request leaves the earlier cached
        // snapshot as it was.
        paths::remember(common::QUOTA_CACHE_KEY, snapshot);
    } catch (const std::exception& exc) {
        ui::error(std::string("Could not fetch quota: ") + exc.what());
        ui::note(std::string("If this keeps happening, your session may have expired — run  ") +
                 std::string(identity::CLI_COMMAND) + " auth --setup");
        return EXIT_FAILURE;
    }
    return common::EXIT_OK;
}

}  // namespace ostrel::commands
