#pragma once
// What Tab could mean at the cursor of a half-typed shell line, and the command palette.
//
// Everything is read off the live command tree at the moment of the call (each group's own map of
// subcommands, each command's declared parameters), never through the root group's alias-aware
// lookup, which warns about retired names. The only file ever read is a project's runtime.json,
// at the two runtime-name positions, through the reader that never writes. Nothing here prints,
// reaches the network, keeps state or raises on a half-typed line; where it cannot answer it
// offers nothing. Safe on any thread once the tree is built (no lock is taken).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clikit/clikit.hpp"

namespace ostrel::completion {

// A completion or palette entry: the text that replaces the word being typed and a one-line note
// shown beside it (may be empty).
struct Candidate {
    std::string text;
    std::string meta;
    bool operator==(const Candidate&) const = default;
};

// Where a path is typed: a file position (the completer lists files and folders) or a folder
// position (folders only).
enum class PathKind { Files, Directories };
inline constexpr std::string_view FILES = "files";
inline constexpr std::string_view DIRECTORIES = "directories";
std::string_view path_kind_name(PathKind kind);

// Literal candidates, or (with no candidates) the kind of path to list, or nothing.
struct Analysis {
    std::vector<Candidate> candidates;
    std::optional<PathKind> path_kind;
};

namespace detail {
inline constexpr std::size_t META_WIDTH = 56;
}  // namespace detail

// The text before the cursor split into finished words and the word being typed, both unquoted.
// A word opening with a quote runs to the same quote; an unterminated quote falls back to plain
// white-space splitting. The word being typed is empty when the text is empty or ends in white
// space.
struct SplitLine {
    std::vector<std::string> tokens;
    std::string word;   // unquoted
    std::string typed;  // as typed: what a completion replaces
    char quote = 0;     // the quote `typed` opens and does not close, or 0
};
SplitLine split_line(std::string_view text);

// The literal candidates for `word` after `tokens` (empty at a path position).
std::vector<Candidate> completions_for(const clikit::Group& group,
                                       const std::vector<std::string>& tokens,
                                       std::string_view word,
                                       const std::optional<std::string>& project = std::nullopt);

// The path kind at that position, or nullopt.
std::optional<PathKind> path_kind_for(const clikit::Group& group,
                                      const std::vector<std::string>& tokens, std::string_view word,
                                      const std::optional<std::string>& project = std::nullopt);

// Both answers of one analysis (what the two calls above each take from it).
Analysis _analyse(const clikit::Group& group, const std::vector<std::string>& tokens,
                  std::string_view word, const std::optional<std::string>& project);

// A command's display meta: its one-line summary for detail::META_WIDTH columns through the meta
// rule;
// "" when it cannot be made.
std::string _short_help(const clikit::Command& command);

// One display meta line: white space runs become one blank, ends trimmed, cut to detail::META_WIDTH
// characters with "…".
std::string _meta(std::string_view text);

// ---- value completions ----------------------------------------------------------------------

namespace detail {
// The option spellings that name a folder although the tree declares them as plain text.
inline constexpr std::string_view DIRECTORY_OPTIONS[] = {"--dir", "--output-dir", "--save-to",
                                                         "--dest"};
}  // namespace detail

// What may be typed as the value of `param` of the command at `command_path` (its words joined
// by blanks). May throw; the analysis turns any error into no answer.
Analysis _value_completions(std::string_view command_path, const clikit::Param& param,
                            std::string_view word, const std::optional<std::string>& project);

// The runtimes offered at a runtime-name position: runtime.json's entries of the project (or the
// working directory), "active" as the meta of the active one; the presets when there is no usable
// runtime.json. Never creates or rewrites a file.
std::vector<Candidate> _runtime_names(const std::optional<std::string>& project);

bool _names_a_directory(const clikit::Param& param);

// ---- the command palette --------------------------------------------------------------------

inline constexpr std::string_view PALETTE_PREFIX = "/";
namespace detail {
inline constexpr int PALETTE_DEPTH = 4;
inline constexpr std::string_view PALETTE_ORDER[] = {
    "init",    "execute", "push",  "watch",   "status", "logs",   "pull", "notebooks", "quota",
    "runtime", "dataset", "paths", "convert", "auth",   "whoami", "ui",   "repl",      "run"};
}  // namespace detail

struct PaletteExtra {
    std::string_view command;
    std::string_view label;
    std::string_view meta;
};
inline constexpr PaletteExtra PALETTE_EXTRAS[] = {
    {"auth", "auth --setup", "Enter your Kaggle API credentials"},
    {"auth", "auth --status", "Show the cached Kaggle session"},
};

// True when a completion menu opened with this text before the cursor is the palette: no
// finished word, and the word being typed begins with PALETTE_PREFIX.
bool opens_palette(std::string_view text_before_cursor);

// The sort key of a top-level name: its place in detail::PALETTE_ORDER, else after all of them by
// name.
std::pair<int, std::string> _palette_rank(std::string_view name);

// The nested labels under `command`, whose own label is `prefix`, depth first.
std::vector<Candidate> _palette_children(const clikit::Command& command, const std::string& prefix,
                                         int depth = 1);

// The whole palette in display order.
std::vector<Candidate> _palette_entries(const clikit::Group& group);

// The palette narrowed by `query` (the word after the slash): labels that begin with it, then
// labels with a later word (leading dashes dropped) that begins with it, case folded.
std::vector<Candidate> _palette(const clikit::Group& group, std::string_view query);

}  // namespace ostrel::completion

namespace ostrel::completion {

// What the shell's completer offers for one request, before any line editor is involved: palette
// entries when the line is a palette line, else literal entries, else the kind of path to list
// for the word being typed (relative paths from the working directory). Every entry replaces the
// whole word being typed, counted back from the cursor as split_line returned it (a quote still
// being typed is not part of it and stays on the line; a palette word includes its slash).
struct CompletionRequest {
    std::vector<Candidate> entries;
    bool palette = false;               // the entries are palette entries
    int start_position = 0;             // minus the code points of the word as typed
    char quote = 0;                     // the quote the typed word opened and left open, or 0
    std::optional<PathKind> path_kind;  // set only when there are no entries to show
    std::string word;                   // the word being typed, what a path listing completes
};
// Whether `text` holds no blank and no quote: the line splitting keeps it one word as it is.
bool is_plain_word(std::string_view text);
// `text` as one word of the shell's line splitting: as it is when it holds no blank and no
// quote and `quote` is 0, else between quotes (`quote` when it is one and `text` does not hold
// it). A text that holds both quotes cannot be one word, and stays as it is. (Taken by value: a
// text that needs no quotes is handed back without a copy.)
std::string quote_word(std::string text, char quote = 0);

CompletionRequest completion_request(const clikit::Group& group,
                                     std::string_view text_before_cursor,
                                     const std::optional<std::string>& project);

// Makes the frame's hidden `commands` listing use the palette's entries (the frame cannot link
// this unit itself).
void install_palette_listing();

}  // namespace ostrel::completion
