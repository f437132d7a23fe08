#pragma once
// The one-time import of the former release's profile, and the load step that runs it.
//
// The program was formerly released as "ferrow". At every start until its ".migrated" marker
// exists, the import copies that release's state files into the current configuration directory:
// silently, best effort, never overwriting a file that is already there, never changing the former
// files.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "identity/identity.hpp"

namespace ostrel::migrate {

inline constexpr std::array<std::string_view, 4> MIGRATED_FILES = {
    "config.json", "session.json", "datasets.json", "local_uploads.json"};
inline constexpr std::string_view MARKER_NAME = ".migrated";
namespace detail {
// The folders a synthesised config.json pins under the legacy data directory, in order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> PINNED_DIRS = {{
    {"output_dir", "outputs"},
    {"datasets_dir", "datasets"},
    {"notebooks_dir", "notebooks"},
}};
}  // namespace detail

struct LegacyProfile {
    std::filesystem::path config;  // legacy configuration directory
    std::filesystem::path data;    // legacy data directory
};

struct MigrationReport {
    std::string status;                 // "already", "no-legacy" or "migrated"
    std::vector<std::string> copied;    // file names copied, in MIGRATED_FILES order
    std::vector<std::string> skipped;   // "<name>: <reason>" for each file left alone
    std::optional<bool> pinned;         // present only when "migrated"
    std::optional<std::string> source;  // the legacy configuration directory when "migrated"

    // The report as a map, keys in order: status, copied, skipped, [pinned,] source.
    base::Json to_json() const;
};

// Runs the import once: see the rules above. Fails only on unexpected failures (start-up swallows
// them); per-file problems are recorded in "skipped".
MigrationReport run_once();
// The first legacy pair whose configuration directory exists as a directory, or none.
std::optional<LegacyProfile> find_legacy_profile();
// Candidate pairs, newest release first (a missing data entry: the configuration entry stands in).
std::vector<LegacyProfile> _legacy_pairs();
// The config.json that pins output, dataset and notebook folders to the legacy data directory.
base::Json _synthesised_config(const std::filesystem::path& legacy_data);
// Writes `payload` through "<dest>.<pid>.tmp" and an atomic rename (creates missing folders). A new
// file gets the default permissions, or `mode` when given (session.json stays owner-only).
// Throws std::filesystem::filesystem_error on failure.
void _write_json_atomic(const std::filesystem::path& dest, std::string_view payload,
                        std::optional<std::filesystem::perms> mode = std::nullopt);

// The program's public version, for code that uses the program's units as a library: always the
// same text as identity::VERSION.
inline constexpr std::string_view PUBLIC_VERSION = identity::VERSION;

// The program's load step: runs the import once per process under a guard that swallows every
// failure and prints nothing. main() calls it first; the local-state units call it before they
// first touch the configuration directory, so every way into the program runs it. Thread-safe.
void load_step();

}  // namespace ostrel::migrate
