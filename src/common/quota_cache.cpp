// The quota cache: quota_view answers as snapshots, stored in config.json.

#include "common/quota_cache.hpp"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "api/api.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
#include "kaggle/client.hpp"
#include "paths/paths.hpp"

namespace ostrel::common {

namespace {

// Accepts a number with surrounding blanks and one optional trailing "s": "151.500s" gives 151.5.
// Input that is not a number throws std::invalid_argument quoting the original text.
double _parse_seconds(const std::string& original) {
    std::string text = base::strip(original);
    if (!text.empty() && text.back() == 's') text.pop_back();
    if (text.empty()) throw std::invalid_argument("not a number of seconds: '" + original + "'");
    // strtod accepts what Python's float() accepts for plain decimals and exponents.
    std::size_t used = 0;
    double seconds = 0;
    try {
        // stod throws for text without a number and for a value out of range; both end in the same
        // error.
        seconds = std::stod(text, &used);
    } catch (const std::exception&) {
        throw std::invalid_argument("not a number of seconds: '" + original + "'");
    }
    // stod stops at the first character it cannot use, so the whole text must be checked: "12abc"
    // reads 12 with 2 of 5 characters used and is refused.
    if (used != text.size()) {
        throw std::invalid_argument("not a number of seconds: '" + original + "'");
    }
    return seconds;
}

// Turns one accelerator's quota into hours, keeping null for an accelerator without one. 5400
// seconds used of 108000 become used 1.5 and total 30.
base::Json _entry(const base::Json& quota) {
    if (quota.is_null()) return nullptr;
    base::Json entry = base::Json::object();
    std::optional<double> used = _quota_hours(api::_sdk(quota, {"time_used", "timeUsed"}));
    std::optional<double> total =
        _quota_hours(api::_sdk(quota, {"total_time_allowed", "totalTimeAllowed"}));
    // A missing use counts as 0, but a missing total stays null, so an unknown limit cannot be
    // mistaken for a limit of zero.
    entry["used"] = (used && *used != 0.0) ? *used : 0.0;
    entry["total"] = total ? base::Json(*total) : base::Json(nullptr);
    return entry;
}

// The snapshot is complete before it is stored: if the request or the conversion throws, nothing
// is written under `key`. Both callers below turn ordinary exceptions into a quiet outcome.
QuotaSnapshot _snapshot_and_store(std::string_view key) {
    api::ClientPtr client = api::_get_api();
    QuotaSnapshot snapshot = quota_snapshot(client->quota_view());
    paths::remember(key, snapshot);
    return snapshot;
}

}  // namespace

std::optional<double> _quota_hours(const base::Json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_number()) return value.get<double>() / 3600.0;
    if (value.is_string()) return _parse_seconds(value.get<std::string>()) / 3600.0;
    // Booleans, arrays and objects end here.
    throw std::invalid_argument("not a duration: " + value.dump());
}

// Rebuilds the time from its parsed fields, so the stored text has one fixed layout. A date
// without a time stays a bare date.
std::string _iso_reset_time(std::string_view text) {
    const std::optional<base::Iso8601> t = base::parse_iso8601(text);
    if (!t) throw std::invalid_argument("not an ISO-8601 date-time: '" + std::string(text) + "'");
    std::string out = fmt::format("{:04}-{:02}-{:02}", t->year, t->month, t->day);
    if (!t->has_time) return out;
    out += fmt::format("T{:02}:{:02}:{:02}", t->hour, t->minute, t->second);
    // The fraction is padded to six digits, so 500 microseconds read ".000500"; a zero fraction is
    // left out.
    if (t->microsecond != 0) out += fmt::format(".{:06}", t->microsecond);
    // A sign of 0 means there is no offset to write.
    if (t->offset_sign != 0) {
        out += fmt::format("{}{:02}:{:02}", t->offset_sign, t->offset_hours, t->offset_minutes);
    }
    return out;
}

QuotaSnapshot quota_snapshot(const base::Json& response) {
    base::Json refresh = api::_sdk(response, {"quota_refresh_time", "quotaRefreshTime"});
    QuotaSnapshot snapshot = base::Json::object();
    snapshot["gpu"] = _entry(api::_sdk(response, {"gpu_quota", "gpuQuota"}));
    snapshot["tpu"] = _entry(api::_sdk(response, {"tpu_quota", "tpuQuota"}));
    if (refresh.is_string()) {
        // This reference points into `refresh`, which therefore has to stay a local that outlives
        // it.
        const std::string& text = refresh.get_ref<const std::string&>();
        snapshot["resets"] = text.empty() ? std::string() : _iso_reset_time(text);
    } else if (refresh.is_null()) {
        // A null reset time is stored as "", the same as an empty one, so `resets` is text in
        // every snapshot.
        snapshot["resets"] = "";
    } else {
        throw std::invalid_argument("not an ISO-8601 date-time: " + refresh.dump());
    }
    return snapshot;
}

bool refresh_quota_cache() {
    try {
        _snapshot_and_store(QUOTA_CACHE_KEY);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void _remember_quota_at_push(std::string_view kernel_ref) {
    try {
        // The kernel's ref is part of the key, so pushes of different kernels keep separate
        // snapshots.
        _snapshot_and_store(std::string(QUOTA_AT_PUSH_PREFIX) + std::string(kernel_ref));
    } catch (const std::exception&) {
        // Bookkeeping only: the push has happened, and this never fails the command.
    }
}

}  // namespace ostrel::common
