#pragma once
// The quota command's two helpers, visible to its tests.

#include <array>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace ostrel::commands {

// A quota time in hours: a number of seconds (number or text, "151.500s" allowed); null or a
// missing value gives nullopt.
std::optional<double> _hours(const base::Json& value);

// One accelerator's quota (null, or an object with time_used / total_time_allowed, snake_case or
// camelCase) as the three table cells: used, remaining, total with the share used.
std::array<std::string, 3> _fmt_quota(const base::Json& quota);

}  // namespace ostrel::commands
