#pragma once
// A line editor for interactive prompts: a formatted prompt of several lines with a right-hand
// prompt, editing keys, a file-backed history with prefix search, incremental search and grey
// suggestions, completion computed off the input thread with a menu, key bindings with conditions,
// a periodic redraw, and output from other threads painted above the open prompt.
//
// It talks to the user through a Terminal (bytes in, bytes out, a size), so everything but the
// raw mode of a real terminal runs against FakeTerminal (tests/support/fake_terminal.hpp) in tests.
//
// Threads: prompt() and everything it calls back (right prompt, key binding conditions and
// actions) run on the caller's thread; completers run on the editor's own completion thread;
// print_above() may be called from any thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "term/keys.hpp"
#include "term/style.hpp"

namespace lineedit {

// Keys come from the terminal's one key decoder; the editor's bindings speak of them by these
// names.
using term::char_key;
using term::ctrl_key;
using term::Key;
using term::key_name;
using term::KeyCode;
using term::KeyDecoder;
using term::special_key;

// ---------------------------------------------------------------------------------------------
// Terminal

struct TerminalSize {
    int columns = 80;
    int rows = 24;
};

// What happened to the terminal since the last take_events().
struct TerminalEvents {
    bool resized = false;  // the size changed (SIGWINCH)
    bool resumed = false;  // the program was stopped and continued: the screen must be redrawn
};

// A terminal mode held for the lifetime of the object (raw mode during a prompt).
class ModeScope {
  public:
    virtual ~ModeScope() = default;
};

// The open prompt's area, as other writers to a shared terminal see it (Terminal::open_area).
// Both are called with Terminal::lock() held, from whichever thread writes.
class Area {
  public:
    virtual ~Area() = default;
    // Bytes that take the area off the screen from where the cursor is, leaving the cursor at the
    // start of the area's first row.
    virtual std::string erase() = 0;
    // Bytes that draw the area from the start of the current row, leaving the cursor where the
    // editor has it.
    virtual std::string redraw() = 0;
};

class Terminal {
  public:
    virtual ~Terminal() = default;
    // Waits at most `timeout_seconds` (negative: without limit) for input. Returns the bytes that
    // arrived, "" when the wait ended by time-out, wake() or a signal, nullopt at end of input.
    virtual std::optional<std::string> read(double timeout_seconds) = 0;
    // Writes all of `bytes` as one unit.
    virtual void write(std::string_view bytes) = 0;
    virtual TerminalSize size() = 0;
    // Ends the read() in progress, or the next one, early. Safe from any thread.
    virtual void wake() = 0;
    // Puts the terminal in the editor's mode (no echo, no line discipline, no signal keys) until
    // the returned object goes; restored on every way out. nullptr: nothing to do.
    virtual std::unique_ptr<ModeScope> raw_mode() { return nullptr; }
    virtual TerminalEvents take_events() { return {}; }
    // Ctrl-Z: gives the terminal back to the job control shell and stops until continued.
    virtual void suspend() {}
    // Held around every write of the editor and every use of its Area. A terminal shared with
    // other writers returns the lock they write under.
    virtual std::recursive_mutex& lock() { return lock_; }
    // The prompt opened: a terminal shared with other writers puts what they write above `area`
    // until it closes.
    virtual void open_area(Area&) {}
    // The prompt closed: its last frame stays as ordinary output and the cursor, which the editor
    // has left at the end of the area's last row (where redraw() also leaves it), goes to the
    // start of the line below.
    virtual void close_area(Area&) { write("\r\n"); }

  private:
    std::recursive_mutex lock_;
};

// The process's own terminal (standard input and output). Throws std::runtime_error when
// standard input or output is not a terminal.
std::unique_ptr<Terminal> open_posix_terminal();

// ---------------------------------------------------------------------------------------------
// Styles and formatted text

// A style table: class names ("box", "completion-menu.completion.current") and their
// definitions in the editor's notation: words separated by blanks, "#rrggbb" is the text colour,
// "bg:#rrggbb" the background, "bold", "italic", "underline", "reverse", "dim", and "noinherit"
// (the class does not take on the styles of the classes around it). A class "a.b.c" takes the
// styles of "a", then "a.b", then "a.b.c".
using StyleTable = std::vector<std::pair<std::string, std::string>>;

// One piece of formatted text: `style` holds "class:NAME" words and/or definition words
// ("" for none); `text` may hold line breaks.
struct Piece {
    std::string style;
    std::string text;
};
using FormattedText = std::vector<Piece>;

// The classes the editor itself draws with, beside those a caller styles its prompt with:
// "completion-menu", "completion-menu.completion", "completion-menu.completion.current",
// "completion-menu.meta.completion", "completion-menu.meta.completion.current",
// "scrollbar.background", "scrollbar.button", "auto-suggestion", "search" (the incremental
// search line). A class missing from the table is drawn in the editor's default for it.

// ---------------------------------------------------------------------------------------------
// Documents and completion

// A line's text and cursor, as a completer or a key binding sees it.
struct Document {
    std::string text;        // UTF-8
    std::size_t cursor = 0;  // byte offset into `text`, on a code point boundary
    std::string_view text_before_cursor() const { return std::string_view(text).substr(0, cursor); }
};

// One completion entry.
struct Completion {
    std::string text;         // what replaces the typed word
    int start_position = 0;   // <= 0: minus the number of code points before the cursor replaced
    std::string display;      // shown in the menu ("" shows `text`)
    std::string meta;         // shown in the menu's second column
    std::string kind;         // "" for an ordinary entry; any other text marks a kind of its own
    bool whole_word = false;  // a whole word (not a folder to go on into): found alone by Tab,
                              // it is followed by a blank
};

// Number of code points in `text`, the unit of `start_position`.
int char_count(std::string_view text);

struct CompleteEvent {
    bool requested = true;  // asked for by a key (Tab or a binding), not by typing
};

// Hands one entry to the editor; returns false when the request has gone stale (the line changed
// since): the completer should then stop.
using Emit = std::function<bool(Completion&&)>;

// A completer produces the entries for a document one at a time. It runs on the editor's
// completion thread, never on the thread that reads keys, and must not throw.
using Completer = std::function<void(const Document&, const CompleteEvent&, const Emit&)>;

struct PathOptions {
    bool expand_user = true;        // a leading "~" or "~/" stands for the home directory
    bool only_directories = false;  // offer folders alone
};

// Completes the whole text before the cursor as a path: every entry of its folder whose name
// starts with its last component (hidden ones only when that component starts with "."), folders
// with a trailing "/", sorted by name. Relative paths are taken from the working directory. A
// folder is read once and its listing kept while its modification time stays the same, so a
// repeated Tab in a big folder costs the matching alone.
void complete_path(const Document& document, const PathOptions& options, const Emit& emit);
Completer path_completer(PathOptions options = {});

// The completion state of the current input: the entries that have arrived and the highlighted
// one. It exists from the moment completion starts until the line's text changes (other than by
// moving the highlight), the cursor moves, or it is cancelled.
struct CompletionState {
    std::vector<Completion> entries;
    std::optional<std::size_t> selected;
    bool finished = false;  // the completer has produced all its entries
};

// The current input, as key binding conditions and actions see it.
class Input {
  public:
    virtual ~Input() = default;
    virtual Document document() const = 0;
    // nullptr when there is no completion state (no menu).
    virtual const CompletionState* completion() const = 0;
    // The highlighted entry, or nullptr.
    virtual const Completion* current() const = 0;
    // Starts a completion request for the current document (off the input thread). With
    // `select_first`, the first entry is highlighted (and written into the line) when it arrives.
    virtual void start_completion(bool select_first) = 0;
    // Highlights entry `index` and writes its text into the line in place of the typed word;
    // nullopt restores the line as it was typed.
    virtual void go_to(std::optional<std::size_t> index) = 0;
    // Drops the completion state (closes the menu); the line keeps what it holds now.
    virtual void cancel_completion() = 0;
    // Inserts `text` at the cursor.
    virtual void insert_text(std::string_view text) = 0;
    // Deletes up to `count` code points (whole characters) before the cursor.
    virtual void delete_before_cursor(int count) = 0;
};

// ---------------------------------------------------------------------------------------------
// Key bindings

struct KeyEvent {
    Key key;
    std::string data;  // the typed character as UTF-8 ("" for keys that type nothing)
    int repeat = 1;    // the numeric argument given with Alt and digits, else 1
};

// Evaluated when the key arrives, before it acts. An empty condition always holds.
using Condition = std::function<bool(const Input&)>;
using Action = std::function<void(Input&, const KeyEvent&)>;

struct KeyBinding {
    std::string key;  // a key name (see key_name) or one character
    Action action;
    Condition condition;
};

// A caller's bindings. For a key, the binding registered last whose condition holds acts; when
// none holds, the editor's own handling of the key does.
class KeyBindings {
  public:
    void add(std::string key, Action action, Condition condition = {});
    const std::vector<KeyBinding>& all() const { return bindings_; }
    // The binding that acts for `key` on `input` now, or nullptr.
    const KeyBinding* find(const Key& key, const Input& input) const;

  private:
    std::vector<KeyBinding> bindings_;
};

// ---------------------------------------------------------------------------------------------
// History

// Accepted lines, oldest first, with an index for prefix lookups so that suggestions and prefix
// search stay fast however long the history grows. Used on the prompt's thread only.
class History {
  public:
    // In memory only: lines are recalled within this process and stored nowhere.
    History();
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // File-backed history on `path`, one entry a line (a backslash written "\\", a line break
    // inside an entry "\n"). The file is created owner-only (0600) by the very open that creates
    // it, never truncated, and never has its mode changed here. Throws std::system_error when it
    // cannot be opened for reading and appending. Creating the file through this call is what
    // keeps it private from the start.
    static std::shared_ptr<History> open_file(const std::filesystem::path& path);

    // Stores an accepted line (blank lines are not stored). A file-backed history appends it to
    // the file at once; a failing write keeps the line in memory.
    void add(std::string_view line);

    std::size_t size() const;
    // Entry `index`, oldest first.
    const std::string& at(std::size_t index) const;

    // The most recent entry that starts with `prefix` and is longer than it, or nullopt
    // (the suggestion shown in grey). An empty prefix suggests nothing.
    std::optional<std::string> suggest(std::string_view prefix) const;
    // The newest entry older than `before` (an index; size() for the newest) that starts with
    // `prefix` and is the latest occurrence of its text, or nullopt.
    std::optional<std::size_t> find_prefix_before(std::size_t before,
                                                  std::string_view prefix) const;
    // The oldest such entry newer than `after`, or nullopt.
    std::optional<std::size_t> find_prefix_after(std::size_t after, std::string_view prefix) const;
    // The newest entry at or older than `from` that contains `needle`, or nullopt.
    std::optional<std::size_t> search_back(std::size_t from, std::string_view needle) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------------
// The editor

struct Options {
    std::shared_ptr<History> history;  // nullptr: an in-memory history
    bool suggest_from_history = true;  // grey suggestion, accepted with Right or End
    bool history_search = true;        // prefix search on Up/Down, Ctrl-R incremental search
    Completer completer;               // empty: Tab completes nothing
    KeyBindings bindings;
    // The colour depth the prompt is drawn in; nullopt: term::detect_color_depth at each prompt,
    // as for every other output of the program. Without colour, attributes (reverse, dim, bold)
    // stand in where colours told parts apart.
    std::optional<term::ColorDepth> color;
    double escape_timeout = 0.05;  // seconds a lone ESC waits for the rest of a sequence
    // Seconds Enter, Tab and the menu keys wait for a completion request still running, so they
    // act on its entries.
    double completion_wait = 0.5;
    int menu_rows = 8;  // the menu's height at most (and the terminal's less 2)
    // A bracketed paste of several lines: false inserts it as it is, line breaks included; true
    // accepts each pasted line as if typed and Enter pressed (blank ones are skipped), one prompt
    // call each, and leaves a last line without a line break on the next prompt for editing.
    bool accept_pasted_lines = false;
};

struct PromptOptions {
    FormattedText message;                   // the prompt; line breaks make several lines
    std::function<FormattedText()> rprompt;  // right-hand prompt, evaluated at every draw
    StyleTable style;
    double refresh_interval = 0;  // seconds between redraws while nothing happens; 0: none
};

struct PromptResult {
    enum class Status { accepted, interrupted, end_of_input };
    Status status = Status::end_of_input;
    std::string line;  // the accepted line
};

// The keys the editor handles itself (a caller's binding on a key acts first when its condition
// holds):
//   Enter accepts the line (with a menu entry highlighted: takes the entry and closes the menu);
//   Ctrl-C drops it; Ctrl-D ends input on an empty line, else deletes.
//   Left/Right, Ctrl-B/F move by character (a base character with its combining marks);
//   Alt-B/F and Ctrl-Left/Right by word; Home/End, Ctrl-A/E to the ends. Right, End, Ctrl-F and
//   Ctrl-E at the end of the line accept the grey suggestion.
//   Backspace/Delete delete a character; Ctrl-K/U cut to the end/start, Ctrl-W the blank-separated
//   word before the cursor, Alt-D/Alt-Backspace the word after/before it; Ctrl-Y pastes the cut;
//   Ctrl-T swaps two characters; Ctrl-L clears the screen; Ctrl-Z suspends.
//   Alt and digits give the next key a repeat count.
//   Up/Down (Ctrl-P/N) go through the history entries that start with what was typed.
//   Ctrl-R searches the history for what is typed next: Ctrl-R again for an older match,
//   Backspace to go back, Enter or any editing key to keep the line found, Escape or Ctrl-G to
//   leave the line as it was.
//   Tab completes: one entry is written at once (with a blank after a whole word), several write
//   the text they all start with when it is longer than the typed word and open the menu; with
//   the menu open,
//   Tab/Shift-Tab, Up/Down and Page Up/Down move the highlight (writing the entry into the line),
//   Escape closes it.
//   A bracketed paste is inserted as it is, or line by line (Options::accept_pasted_lines).
class Editor {
  public:
    Editor(Terminal& terminal, Options options);
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    // Shows the prompt and edits one line until Enter (accepted; the line goes into the history),
    // Ctrl-C (interrupted: the line is dropped) or Ctrl-D on an empty line / end of input. The
    // terminal is in raw mode for the call alone. Not re-entrant.
    PromptResult prompt(const PromptOptions& options);

    // Writes `text` above the open prompt, which is drawn again below it; without an open prompt
    // the text is written as it is. A missing final line break is added while a prompt is open.
    // Safe from any thread.
    void print_above(std::string_view text);

    History& history();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lineedit
