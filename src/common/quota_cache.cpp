// The quota cache: quota_view answers as snapshots, stored in config.json.

#include "common/quota_cache.hpp"

#include <cctype>
#include <stdexcept>
#include <string>

#include "api/api.hpp"
#include "base/text.hpp"
#include "kaggle/client.hpp"
#include "paths/paths.hpp"

namespace ostrel::common {

namespace {

double _parse_seconds(const std::string& original) {
    std::string text = base::strip(original);
    if (!text.empty() && text.back() == 's') text.pop_back();
    if (text.empty()) throw std::invalid_argument("not a number of seconds: '" + original + "'");
    // strtod accepts what Python's float() accepts for plain decimals and exponents.
    std::size_t used = 0;
    double seconds = 0;
    try {
        seconds = std::stod(text, &used);
    } catch (const std::exception&) {
        throw std::invalid_argument("not a number of seconds: '" + original + "'");
    }
    if (used != text.size()) {
        throw std::invalid_argument("not a number of seconds: '" + original + "'");
    }
    return seconds;
}

base::Json _entry(const base::Json& quota) {
    if (quota.is_null()) return nullptr;
    base::Json entry = base::Json::object();
    std::optional<double> used = _quota_hours(api::_sdk(quota, {"time_used", "timeUsed"}));
    std::optional<double> total =
        _quota_hours(api::_sdk(quota, {"total_time_allowed", "totalTimeAllowed"}));
    entry["used"] = (used && *used != 0.0) ? *used : 0.0;
    entry["total"] = total ? base::Json(*total) : base::Json(nullptr);
    return entry;
}

bool _digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

[[noreturn]] void _not_iso(std::string_view text) {
    throw std::invalid_argument("not an ISO-8601 date-time: '" + std::string(text) + "'");
}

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
    throw std::invalid_argument("not a duration: " + value.dump());
}

std::string _iso_reset_time(std::string_view text) {
    // YYYY-MM-DD
    if (!(_digits(text, 0, 4) && text.size() >= 10 && text[4] == '-' && _digits(text, 5, 2) &&
          text[7] == '-' && _digits(text, 8, 2))) {
        _not_iso(text);
    }
    std::string out(text.substr(0, 10));
    if (text.size() == 10) return out;
    // "T" (or a blank) HH:MM[:SS]
    if (!(text[10] == 'T' || text[10] == 't' || text[10] == ' ') || !_digits(text, 11, 2) ||
        text.size() < 16 || text[13] != ':' || !_digits(text, 14, 2)) {
        _not_iso(text);
    }
    out += "T" + std::string(text.substr(11, 5));
    std::size_t at = 16;
    std::string seconds = "00";
    if (at < text.size() && text[at] == ':') {
        if (!_digits(text, at + 1, 2)) _not_iso(text);
        seconds = std::string(text.substr(at + 1, 2));
        at += 3;
    }
    out += ":" + seconds;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        std::size_t end = at + 1;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end == at + 1) _not_iso(text);
        std::string micro(text.substr(at + 1, end - at - 1));
        micro.resize(6, '0');  // microseconds, as the time is kept to the microsecond
        if (micro != "000000") out += "." + micro;
        at = end;
    }
    if (at == text.size()) return out;
    if (text[at] == 'Z' || text[at] == 'z') {
        if (at + 1 != text.size()) _not_iso(text);
        return out + "+00:00";
    }
    if (text[at] == '+' || text[at] == '-') {
        char sign = text[at];
        if (!_digits(text, at + 1, 2)) _not_iso(text);
        std::string hours(text.substr(at + 1, 2));
        std::size_t m = at + 3;
        if (m < text.size() && text[m] == ':') ++m;
        if (!_digits(text, m, 2) || m + 2 != text.size()) _not_iso(text);
        return out + sign + hours + ":" + std::string(text.substr(m, 2));
    }
    _not_iso(text);
}

QuotaSnapshot quota_snapshot(const base::Json& response) {
    base::Json refresh = api::_sdk(response, {"quota_refresh_time", "quotaRefreshTime"});
    QuotaSnapshot snapshot = base::Json::object();
    snapshot["gpu"] = _entry(api::_sdk(response, {"gpu_quota", "gpuQuota"}));
    snapshot["tpu"] = _entry(api::_sdk(response, {"tpu_quota", "tpuQuota"}));
    if (refresh.is_string()) {
        const std::string& text = refresh.get_ref<const std::string&>();
        snapshot["resets"] = text.empty() ? std::string() : _iso_reset_time(text);
    } else if (refresh.is_null()) {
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
        _snapshot_and_store(std::string(QUOTA_AT_PUSH_PREFIX) + std::string(kernel_ref));
    } catch (const std::exception&) {
        // Bookkeeping only: the push has happened, and this never fails the command.
    }
}

}  // namespace ostrel::common
