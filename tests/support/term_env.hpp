#pragma once
// A private environment for the variables the terminal facility reads (TERM, NO_COLOR,
// FORCE_COLOR, COLORTERM, COLUMNS, LINES), through base::env_get's overrides: each reads as the
// given value or as unset, whatever the process environment holds, until the object goes.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.hpp"

namespace test_support {

class TermEnv {
  public:
    explicit TermEnv(const std::map<std::string, std::string>& vars = {}) {
        for (std::string_view name : NAMES) saved_.set(name, std::nullopt);
        set(vars);
    }

    // Every variable of the facility from `vars`; the others read as unset.
    void set(const std::map<std::string, std::string>& vars) {
        for (std::string_view name : NAMES) {
            const auto it = vars.find(std::string(name));
            base::env_override(
                name, it == vars.end() ? std::nullopt : std::optional<std::string>(it->second));
        }
    }

  private:
    static constexpr std::string_view NAMES[] = {"TERM",      "NO_COLOR", "FORCE_COLOR",
                                                 "COLORTERM", "COLUMNS",  "LINES"};
    base::ScopedEnv saved_;  // puts back what the overrides were
};

}  // namespace test_support
