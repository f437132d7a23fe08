#include "session/session.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "identity/identity.hpp"
#include "migrate/migrate.hpp"

namespace ostrel::session {

namespace fs = std::filesystem;

namespace {

constexpr double DAY = 86400;
constexpr double HOUR = 3600;
constexpr double MINUTE = 60;

// A number field, or `fallback` when the key is absent.
double _number(const base::Json& rec, const char* key, double fallback) {
    auto it = rec.find(key);
    return it == rec.end() ? fallback : it->get<double>();
}

// Rounds to one decimal the way Python's round(x, 1) does: the exact binary value rounded, ties to
// even (printf rounds exactly), so 0.25 hours reads 0.2 as it would there.
double _round1(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", x);
    return std::strtod(buf, nullptr);
}

// A whole count of days, hours or minutes of a duration, written without overflow however large.
std::string _whole(double n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", n);
    return buf;
}

}  // namespace

fs::path _session_dir() {
    migrate::load_step();
    return identity::config_dir();
}

fs::path _session_file() { return _session_dir() / "session.json"; }

std::optional<base::Json> _load() {
    base::StateReadResult read;
    try {
        read = base::read_state(_session_file(), base::Json());
    } catch (const base::InvalidUtf8Error&) {
        return std::nullopt;
    }
    if (read.how != base::StateRead::ok) return std::nullopt;
    const base::Json& rec = read.value;
    // Anything but an object with numeric times is no record we can judge: treat it as none.
    if (!rec.is_object() || rec.empty()) return std::nullopt;
    for (const char* key : {"verified_at", "ttl_days"}) {
        auto it = rec.find(key);
        if (it != rec.end() && !it->is_number()) return std::nullopt;
    }
    return std::move(read.value);
}

void _save(const base::Json& data) {
    base::write_state(_session_file(), data, fs::perms::owner_read | fs::perms::owner_write);
}

std::string _fmt_duration(double seconds) {
    if (!(seconds > 0)) return "expired";
    // Kept in floating point: a TTL of any size typed by the user must not overflow an integer.
    const double days = std::floor(seconds / DAY);
    const double hours = std::floor(std::fmod(seconds, DAY) / HOUR);
    const double minutes = std::floor(std::fmod(seconds, HOUR) / MINUTE);
    std::string out;
    auto part = [&](double n, char unit) {
        if (n == 0) return;
        if (!out.empty()) out.push_back(' ');
        out += _whole(n);
        out.push_back(unit);
    };
    part(days, 'd');
    part(hours, 'h');
    part(minutes, 'm');
    return out.empty() ? "<1m" : out;
}

namespace {

bool _valid(const base::Json& rec, std::optional<std::int64_t> ttl_days) {
    const double ttl =
        ttl_days && *ttl_days != 0
            ? static_cast<double>(*ttl_days)
            : _number(rec, "ttl_days", static_cast<double>(detail::DEFAULT_TTL_DAYS));
    const double age = base::unix_time() - _number(rec, "verified_at", 0);
    return age < ttl * DAY;
}

}  // namespace

bool is_valid(std::optional<std::int64_t> ttl_days) {
    const auto rec = _load();
    return rec && _valid(*rec, ttl_days);
}

std::optional<std::string> get_username() {
    const auto rec = _load();
    if (!rec || !_valid(*rec, std::nullopt)) return std::nullopt;
    auto it = rec->find("username");
    if (it == rec->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void save(const std::optional<std::string>& username, std::int64_t ttl_days) {
    base::Json rec = base::Json::object();
    rec["username"] = username ? base::Json(*username) : base::Json(nullptr);
    rec["verified_at"] = base::unix_time();
    rec["ttl_days"] = ttl_days;
    const base::FileLock lock(_session_file());
    _save(rec);
}

void clear() {
    std::error_code ec;
    if (!fs::exists(_session_file(), ec)) return;
    const base::FileLock lock(_session_file());
    fs::remove(_session_file(), ec);
}

base::Json info() {
    const auto rec = _load();
    if (!rec) return base::Json{{"status", "none"}};
    const base::Json ttl =
        rec->contains("ttl_days") ? (*rec)["ttl_days"] : base::Json(detail::DEFAULT_TTL_DAYS);
    const double age = base::unix_time() - _number(*rec, "verified_at", 0);
    const double remaining = ttl.get<double>() * DAY - age;
    const bool expired = remaining <= 0;
    base::Json out = base::Json::object();
    out["status"] = expired ? "expired" : "valid";
    out["username"] = rec->contains("username") ? (*rec)["username"] : base::Json("?");
    out["ttl_days"] = ttl;
    out["age_hours"] = _round1(age / HOUR);
    out["remaining"] = _fmt_duration(remaining > 0 ? remaining : 0);
    out["expires"] = expired ? std::string("now") : _fmt_duration(remaining);
    return out;
}

std::int64_t get_ttl() {
    const auto rec = _load();
    if (!rec) return detail::DEFAULT_TTL_DAYS;
    auto it = rec->find("ttl_days");
    if (it == rec->end()) return detail::DEFAULT_TTL_DAYS;
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    if (it->is_number_unsigned()) {
        const auto days = it->get<std::uint64_t>();
        return days > static_cast<std::uint64_t>(most) ? most : static_cast<std::int64_t>(days);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    // A fraction is cut off; a value beyond the integer range is held at its edge
    // rather than wrapped.
    const double days = std::trunc(it->get<double>());
    constexpr double top = 9.2e18;
    if (days >= top) return most;
    if (days <= -top) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(days);
}

void set_ttl(std::int64_t days) {
    // Read, changed and replaced under the file's lock: another process's sign-in is not lost.
    const base::FileLock lock(_session_file());
    base::Json rec = _load().value_or(base::Json::object());
    rec["ttl_days"] = days;
    _save(rec);
}

}  // namespace ostrel::session
