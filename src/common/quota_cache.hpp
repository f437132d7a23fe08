#pragma once
// The quota cache: the account's weekly accelerator quota as a small snapshot, kept in config.json
// so it can be shown or compared without asking Kaggle again.
//
// A QuotaSnapshot is the JSON object {"gpu": entry or null, "tpu": entry or null, "resets": text};
// an entry is {"used": hours (never null), "total": hours or null}. Hours are not rounded.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace ostrel::common {

// The config.json key of the latest quota snapshot; "quota_at_push:<ref>" keys hold the snapshot
// taken after each kernel's latest push.
inline constexpr std::string_view QUOTA_CACHE_KEY = "quota";
inline constexpr std::string_view QUOTA_AT_PUSH_PREFIX = "quota_at_push:";

using QuotaSnapshot = base::Json;

// One duration of the service's answer in hours: null gives nullopt; a number is seconds; text is a
// number of seconds, optionally written as a duration with a trailing "s" ("151.500s"). Anything
// else throws std::invalid_argument.
std::optional<double> _quota_hours(const base::Json& value);

// The ISO-8601 form of a reset time: date "T" time with whole seconds, a fraction only when not
// zero, and the UTC offset as "+HH:MM" when the time carries one ("Z" is "+00:00"). Throws
// std::invalid_argument for text that is no date-time.
std::string _iso_reset_time(std::string_view text);

// The snapshot of one quota_view answer (keys read in snake_case or camelCase). Pure; throws what
// reading the answer throws.
QuotaSnapshot quota_snapshot(const base::Json& response);

// Fetches the quota and stores its snapshot under QUOTA_CACHE_KEY. True once the snapshot was
// handed to the store; false when anything before failed. Prints nothing. A failed sign-in
// (base::CommandExit) and an interrupt pass through.
bool refresh_quota_cache();

// Fetches the quota and stores its snapshot under "quota_at_push:" + kernel_ref. Best effort and
// silent: an ordinary failure stores nothing and returns normally.
void _remember_quota_at_push(std::string_view kernel_ref);

}  // namespace ostrel::common
