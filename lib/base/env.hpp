#pragma once
// Thread-safe view of the environment.
//
// The process environment is never changed after start (setenv while other threads read it is
// undefined behaviour). Values the program sets for itself, and tests, go into an in-process
// override table that env_get consults first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The override for `name` when one is set (nullopt override = unset), else the real environment.
std::optional<std::string> env_get(std::string_view name);

// Sets an override: a value, or nullopt to make `name` read as unset.
void env_override(std::string_view name, std::optional<std::string> value);

// Removes the override of `name` (it reads from the real environment again).
void env_drop_override(std::string_view name);

// Removes every override.
void env_clear_overrides();

// Restores the overrides of the names it touched when it goes out of scope (for tests).
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

    // Overrides `name` for the life of this object.
    ScopedEnv& set(std::string_view name, std::optional<std::string> value);

  private:
    struct Saved {
        std::string name;
        bool had_override;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved_;
};

}  // namespace base
