#pragma once
// The line-editor side of completion: Tab's completer at the shell's prompt and the keys that make
// the command palette usable ("/" opens it, typing narrows it, Backspace widens it, Enter puts the
// chosen command on the line without running it).

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "clikit/clikit.hpp"
#include "lineedit/lineedit.hpp"

namespace ostrel::completion {

// The kind that marks a palette entry; it travels with the entry, so Enter can ask the highlighted
// entry what it is instead of remembering that the palette is open.
std::string_view palette_completion_class();

namespace detail {
// The 64 characters that narrow an open palette.
inline constexpr std::string_view PALETTE_KEYS =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
}  // namespace detail

// Tab's completer over `group`: palette entries on a palette line, the editor's path completion
// where a file or folder is expected (a leading "~" expanded; relative paths from the working
// directory), literal entries with their one-line help everywhere else. `project` is asked at
// every request, so a change of the shell's project shows at the next Tab. Runs on the editor's
// completion thread; a newer keystroke stops a listing still being produced.
lineedit::Completer make_completer(
    const clikit::Group& group,
    std::function<std::optional<std::filesystem::path>()> project = nullptr);

// The palette's keys, for the shell's prompt (over the root command tree).
lineedit::KeyBindings make_palette_key_bindings();

}  // namespace ostrel::completion
