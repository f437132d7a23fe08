#pragma once
// Who the application is and where it keeps its per-user files.
//
// Every other unit takes the program's name, command word, version and tracker names from here, and
// asks here for the configuration and data directories. The directories are worked out afresh at
// every call (an override set at run time applies from the next call on); nothing here creates,
// tests or touches a directory.

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::identity {

namespace _detail {

// Compile-time concatenation of string constants, so derived names are built from APP_NAME.
template <const std::string_view&... Parts>
struct _join {
    static constexpr auto storage = [] {
        std::array<char, (Parts.size() + ... + 0) + 1> out{};
        std::size_t at = 0;
        auto append = [&](std::string_view s) {
            for (char c : s) out[at++] = c;
        };
        (append(Parts), ...);
        out[at] = '\0';
        return out;
    }();
    static constexpr std::string_view value{storage.data(), storage.size() - 1};
};

inline constexpr std::string_view _underscore = "_";
inline constexpr std::string_view _progress_suffix = "_progress.json";
inline constexpr std::string_view _marker_head = "# \u2500\u2500 ";
inline constexpr std::string_view _tracker_tail = " cell tracker";
inline constexpr std::string_view _open_bracket = "[";
inline constexpr std::string_view _ready_tail = "] cell tracker ready";
inline constexpr std::string_view _injected = "-injected";

}  // namespace _detail

// The application's name: the data directory is resolved under it and the tracker names are built
// from it.
inline constexpr std::string_view APP_NAME = "ostrel";
// The command word: the program name for the command line, and the word in every hint that says
// what to type.
inline constexpr std::string_view CLI_COMMAND = "ostrel";
// The name under which the configuration directory is resolved.
inline constexpr std::string_view CONFIG_DIR_NAME = "ostrel";
inline constexpr std::string_view VERSION = "0.10.2";

// The program's name in block letters with a box-line shadow: six rows joined by "\n", no line
// break after the last, no trailing blanks (rows differ in width; measure, never assume).
// clang-format off
inline constexpr std::string_view BANNER_ART =
    " ██████╗ ███████╗████████╗██████╗ ███████╗██╗\n"
    "██╔═══██╗██╔════╝╚══██╔══╝██╔══██╗██╔════╝██║\n"
    "██║   ██║███████╗   ██║   ██████╔╝█████╗  ██║\n"
    "██║   ██║╚════██║   ██║   ██╔══██╗██╔══╝  ██║\n"
    "╚██████╔╝███████║   ██║   ██║  ██║███████╗███████╗\n"
    " ╚═════╝ ╚══════╝   ╚═╝   ╚═╝  ╚═╝╚══════╝╚══════╝";
// clang-format on

// The tracker's progress file in the kernel's working directory: "_ostrel_progress.json".
inline constexpr std::string_view PROGRESS_FILE =
    _detail::_join<_detail::_underscore, APP_NAME, _detail::_progress_suffix>::value;
// First line of the tracker cell's source: "# ── ostrel cell tracker".
inline constexpr std::string_view TRACKER_MARKER =
    _detail::_join<_detail::_marker_head, APP_NAME, _detail::_tracker_tail>::value;
// Start of the line the tracker prints into the kernel log: "[ostrel] cell tracker ready".
inline constexpr std::string_view TRACKER_READY_PREFIX =
    _detail::_join<_detail::_open_bracket, APP_NAME, _detail::_ready_tail>::value;
// The tracker cell's tag: "ostrel-injected".
inline constexpr std::string_view TRACKER_TAG = _detail::_join<APP_NAME, _detail::_injected>::value;
// First lines of tracker cells put in by the former release (fixed text, not built from APP_NAME).
inline constexpr std::array<std::string_view, 1> LEGACY_TRACKER_MARKERS = {
    "# \u2500\u2500 frw cell tracker"};

// A former release whose per-user directories the legacy import searches.
struct LegacyIdentity {
    std::string_view name;
    std::optional<std::string_view> author;  // none: asked with the name alone
};
// Newest first.
inline constexpr std::array<LegacyIdentity, 1> LEGACY_IDENTITIES = {
    LegacyIdentity{"ferrow", std::nullopt}};

inline constexpr std::string_view ENV_CONFIG_DIR = "OSTREL_CONFIG_DIR";
inline constexpr std::string_view ENV_DATA_DIR = "OSTREL_DATA_DIR";
// Set only by the tests of the built program, to the test's own process id: the program it starts
// then runs on a fake steady clock, so that back-offs and polls take no real time
// (base::adopt_fake_clock_from_parent).
inline constexpr std::string_view ENV_TEST_FAKE_CLOCK = "OSTREL_TEST_FAKE_CLOCK";

// The path an environment variable names: none when it is unset, empty or only white space;
// otherwise the value as it stands (not trimmed, not made absolute) with a leading "~" expanded.
std::optional<std::filesystem::path> _env_override(std::string_view var);

// The configuration directory: $OSTREL_CONFIG_DIR, else the platform's per-user configuration
// directory for CONFIG_DIR_NAME (Linux: $XDG_CONFIG_HOME/ostrel, else ~/.config/ostrel).
std::filesystem::path config_dir();

// The data directory: $OSTREL_DATA_DIR, else the platform's per-user data directory for APP_NAME
// (Linux: $XDG_DATA_HOME/ostrel, else ~/.local/share/ostrel).
std::filesystem::path data_dir();

// The former releases' configuration and data directories, one entry per LEGACY_IDENTITIES entry,
// aligned index for index. The overrides above are never consulted here.
std::vector<std::filesystem::path> legacy_config_dirs();
std::vector<std::filesystem::path> legacy_data_dirs();

}  // namespace ostrel::identity
