#pragma once
// The authentication cache, session.json in the configuration directory.
//
// A small record that the user's Kaggle credentials authenticated at a given moment, for a given
// user name, and for how many days that may be trusted. It holds no credential. The file is
// readable and writable by its owner alone. Reading never fails: a missing, unreadable or
// malformed file (or one whose top level is not an object, or whose "verified_at"/"ttl_days" is
// not a number, or an empty object) is no record.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace ostrel::session {

namespace detail {
inline constexpr std::int64_t DEFAULT_TTL_DAYS = 7;
}  // namespace detail

std::filesystem::path _session_dir();
std::filesystem::path _session_file();
// The record as an object, or none.
std::optional<base::Json> _load();
// Writes `data` as the record, owner-only (creates the configuration directory).
void _save(const base::Json& data);
// "1d 1h 1m" (parts that are 0 left out), "<1m" under a minute, "expired" at or below 0.
std::string _fmt_duration(double seconds);

// True when a record exists and is younger than its TTL: `ttl_days` when given and not 0, else the
// record's "ttl_days", else 7 (strictly less than TTL x 86400 seconds).
bool is_valid(std::optional<std::int64_t> ttl_days = std::nullopt);
// The cached user name while the record is valid under its own TTL.
std::optional<std::string> get_username();
// Records a fresh successful authentication (username null when none), replacing the record.
void save(const std::optional<std::string>& username,
          std::int64_t ttl_days = detail::DEFAULT_TTL_DAYS);
// Deletes the record; a failure to delete is ignored.
void clear();
// The summary: {"status": "none"}, or "status" ("valid"/"expired"), "username" ("?" when absent),
// "ttl_days", "age_hours" (one decimal), "remaining", "expires" ("now" when expired).
base::Json info();
// The stored TTL, or 7.
std::int64_t get_ttl();
// Stores a new TTL, keeping the record's other keys (a record of "ttl_days" alone when none).
void set_ttl(std::int64_t days);

}  // namespace ostrel::session
