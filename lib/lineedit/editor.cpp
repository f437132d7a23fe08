// The editor: one prompt call reads keys, edits the line and draws the prompt area.
//
// The pieces: the line with its kill ring (line_buffer), the history walk and search
// (history_search), the completion menu (menu) and the painter (screen). This file turns keys
// into their edits and lays out each frame: the message, the line, the suggestion, the right
// prompt, the search line and the menu. Other threads' text is written above the area, which is
// then drawn again below it, under the one lock that guards the screen.

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "lineedit/completion_worker.hpp"
#include "lineedit/history_search.hpp"
#include "lineedit/internal.hpp"
#include "lineedit/line_buffer.hpp"
#include "lineedit/lineedit.hpp"
#include "lineedit/menu.hpp"
#include "lineedit/screen.hpp"
#include "term/env.hpp"

namespace lineedit {

namespace {

using detail::Flow;
using detail::Frame;
using detail::Row;

// Byte offset in the UTF-8 form of `text` of code point `index`.
std::size_t utf8_offset(const std::u32string& text, std::size_t index) {
    // Adds up the encoded length of each code point before `index`: 1 byte below 0x80, 2 below
    // 0x800, 3 below 0x10000, else 4. For "aé" and index 2 that is 1 + 2 = 3. An index past the
    // end gives the length of the whole text.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < index && i < text.size(); ++i) {
        const char32_t c = text[i];
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return bytes;
}

}  // namespace

// The editor has two faces: key bindings see it as Input, the terminal sees it as Area. The line,
// the menu and the search belong to the thread inside run(); other threads come in through
// print_above(), erase() and redraw(), which touch only what the terminal's lock guards.
struct Editor::Impl final : public Input, public Area {
    Terminal& term;
    Options opt;
    std::shared_ptr<History> hist;
    std::unique_ptr<detail::CompletionWorker> worker;

    detail::LineBuffer line;
    // True while the key just handled was a kill. handle() clears it for each key that is not a
    // count digit, and kills() sets it again.
    bool last_was_kill = false;
    // The repeat count being typed with Alt and digits; the next other key uses it up.
    std::optional<int> arg;
    detail::HistoryWalk walk;
    detail::HistorySearch search;
    std::optional<detail::Menu> comp;
    // Goes up with each edit and each completion request. It is raised before a request is sent,
    // so no request carries 0, which the worker keeps for "nothing wanted".
    std::uint64_t generation = 0;

    // The prompt call.
    const PromptOptions* popts = nullptr;
    std::unique_ptr<detail::Styles> styles;
    std::unique_ptr<ModeScope> raw;
    KeyDecoder decoder;
    std::deque<Key> leftover;       // keys typed after an accepted line, for the next prompt
    std::optional<Key> paste_rest;  // the lines of a paste after the one just accepted
    std::chrono::steady_clock::time_point pending_since;  // escape time-outs are real time
    int width = 80;
    int height = 24;

    // The screen, guarded by the terminal's lock (print_above and other writers come from other
    // threads).
    bool open = false;
    detail::Painter painter;

    Impl(Terminal& t, Options o) : term(t), opt(std::move(o)) {
        hist = opt.history ? opt.history : std::make_shared<History>();
        if (opt.completer) {
            // The callback runs on the completion thread, so it only wakes the input wait; run()
            // then collects the entries on its own thread.
            worker =
                std::make_unique<detail::CompletionWorker>(opt.completer, [this] { term.wake(); });
        }
    }

    // ---------------- Input ----------------

    Document document() const override {
        // The line counts in code points and the document is UTF-8, so the cursor is converted to
        // a byte offset.
        return Document{base::encode_utf8(line.text()), utf8_offset(line.text(), line.cursor())};
    }
    const CompletionState* completion() const override { return comp ? &comp->state : nullptr; }
    // The pointer leads into the menu's own entries: it holds until more entries are collected or
    // the completion ends.
    const Completion* current() const override {
        if (!comp || !comp->state.selected) return nullptr;
        return &comp->state.entries[*comp->state.selected];
    }
    void start_completion(bool select_first) override { begin_completion(select_first, false); }
    // Selects an entry and writes it into the line, or puts the original line back when `index` is
    // empty. The line is assigned without changed(), which would close the very menu being walked.
    // An index past the entries is ignored.
    void go_to(std::optional<std::size_t> index) override {
        if (!comp) return;
        if (index && *index >= comp->state.entries.size()) return;
        comp->state.selected = index;
        if (!index) {
            line.assign(comp->orig, comp->orig_cursor);
            return;
        }
        auto [text, cursor] = comp->applied(*index);
        line.assign(std::move(text), cursor);
        comp->keep_selected_visible(visible_menu_rows());
    }
    // Leaves the line as it stands, so an entry already written into it stays. The worker is told
    // as well, so that entries still being made for the old request are dropped.
    void cancel_completion() override {
        comp.reset();
        if (worker) worker->invalidate();
    }
    void insert_text(std::string_view text) override { insert(base::decode_utf8(text)); }
    void delete_before_cursor(int count) override {
        // Counts code points and clamps to what stands before the cursor: a count of 5 with the
        // cursor at 3 deletes 3, a negative count deletes nothing. With nothing to delete the menu
        // stays open, as changed() is not reached.
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(0, count)), line.cursor());
        if (n == 0) return;
        std::u32string text = line.text();
        text.erase(line.cursor() - n, n);
        line.assign(std::move(text), line.cursor() - n);
        changed();
    }

    // ---------------- editing ----------------

    void changed() {
        ++generation;
        cancel_completion();
        // An edit also ends the walk through the history; replaced() leaves this step out.
        walk.reset();
    }

    // Applies an edit of the line; the rest of the editor follows when it changed something.
    void edit(bool did) {
        if (did) changed();
    }
    void move_to(std::size_t pos) {
        // Moving the cursor ends a completion, which was made for the old position, but leaves the
        // history walk alone since the text is the same.
        if (line.move_to(pos)) cancel_completion();
    }
    void insert(const std::u32string& text) { edit(line.insert(text)); }
    // Kills in a row add up in the kill ring.
    void kill(std::size_t from, std::size_t to) { edit(line.kill(from, to, last_was_kill)); }

    // The line was replaced by a history entry.
    void replaced(bool did) {
        if (!did) return;
        // Does what changed() does except for resetting the walk: the walk itself wrote this line,
        // and the next Up or Down has to go on from there.
        ++generation;
        cancel_completion();
    }

    // The rest of a history entry that continues the line, offered only with the cursor at the end
    // of a non-empty line, outside a search and with no completion entries. For the line "git" and
    // the entry "git status" it is " status".
    std::optional<std::u32string> suggestion() const {
        if (!opt.suggest_from_history || search.active() || line.empty() ||
            line.cursor() != line.size())
            return std::nullopt;
        if (comp && !comp->state.entries.empty()) return std::nullopt;
        const auto s = hist->suggest(base::encode_utf8(line.text()));
        if (!s) return std::nullopt;
        // Cutting by length relies on the entry being at least as long as the line in code points;
        // substr() throws when the start lies past the end.
        return base::decode_utf8(*s).substr(line.size());
    }

    // False tells the caller there was nothing to take, so that Right, End, Ctrl-E and Ctrl-F fall
    // back to moving the cursor.
    bool accept_suggestion() {
        auto s = suggestion();
        if (!s || s->empty()) return false;
        insert(*s);
        return true;
    }

    // ---------------- completion ----------------

    void begin_completion(bool select_first, bool apply_unique) {
        // Keeps the line and cursor as they are now, since going back to no selection restores
        // them. An older request needs no cancelling: submit() makes it stale. `apply_unique` is
        // set for Tab, which may change the line without a selection; start_completion() leaves it
        // off.
        if (!worker) return;
        detail::Menu c;
        c.orig = line.text();
        c.orig_cursor = line.cursor();
        c.generation = ++generation;
        c.select_first = select_first;
        c.apply_unique = apply_unique;
        comp = std::move(c);
        worker->submit(document(), comp->generation);
    }

    bool completion_pending() const { return comp && !comp->state.finished && worker; }

    // Moves arrived entries into the state; returns true when something changed on screen.
    bool collect_completions() {
        // Once the state is finished nothing more is taken, so the steps below for a finished list
        // run once per request.
        if (!comp || !worker || comp->state.finished) return false;
        bool finished = false;
        const std::size_t before = comp->state.entries.size();
        if (!worker->take(comp->generation, comp->state.entries, finished)) return false;
        comp->state.finished = finished;
        // Selects the first entry as soon as one is there, without waiting for the end of the
        // list; later batches find a selection and leave it alone.
        if (comp->select_first && !comp->state.selected && !comp->state.entries.empty()) go_to(0);
        if (finished && comp->apply_unique && comp->state.entries.size() == 1) {
            // Read before cancel_completion(), which destroys the entries.
            const bool blank = comp->state.entries.front().whole_word;
            go_to(0);
            cancel_completion();
            const std::size_t at = line.cursor();
            // A completed word gets a blank after it, unless one already follows the cursor.
            if (blank && (at == line.size() || line.text()[at] != U' ')) insert(U" ");
        } else if (finished && comp->apply_unique) {
            write_common_prefix();
        }
        // The menu may be gone by now, when a single entry was applied; its size then counts as 0.
        return before != (comp ? comp->state.entries.size() : 0) || finished;
    }

    // Tab found several entries: the text they all start with replaces the typed word when it is
    // longer, and the menu goes on from the line that holds it.
    void write_common_prefix() {
        const auto& entries = comp->state.entries;
        if (entries.size() < 2) return;
        // The entries must all replace the same stretch of the line for one prefix to fit them; a
        // differing start position gives up.
        const int start = entries.front().start_position;
        // Compared byte by byte, then cut back to the start of a code point: the same prefix as
        // code points give, with no entry decoded.
        const std::string_view first = entries.front().text;
        // Starts at the whole first entry and only shrinks. An entry that holds the current prefix
        // is passed over with one comparison; another cuts it back to the first differing byte.
        std::size_t shared = first.size();
        for (const auto& e : entries) {
            if (e.start_position != start) return;
            if (e.text.size() >= shared && first.compare(0, shared, e.text, 0, shared) == 0)
                continue;
            shared = static_cast<std::size_t>(
                std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(shared),
                              e.text.begin(), e.text.end())
                    .first -
                first.begin());
        }
        while (shared > 0 && shared < first.size() && (first[shared] & 0xC0) == 0x80) --shared;
        const std::u32string prefix = base::decode_utf8(first.substr(0, shared));
        // How many code points before the cursor the entries replace, kept between 0 and the
        // cursor's position.
        const std::size_t back =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(0, -start)), comp->orig_cursor);
        // Only a longer prefix is written. With "ma" typed and the entries "main.cpp" and
        // "main.hpp", the prefix "main." has 5 code points against 2, so the line becomes "main.";
        // with "main.cpp" and "map.hpp" the prefix is "ma" and the line stays.
        if (prefix.size() <= back) return;
        const std::size_t from = comp->orig_cursor - back;
        comp->orig = comp->orig.substr(0, from) + prefix + comp->orig.substr(comp->orig_cursor);
        comp->orig_cursor = from + prefix.size();
        // The kept line now holds the prefix, so each entry has to replace all of it: in the
        // example above the start position goes from -2 to -5. Without this, applying an entry
        // would leave part of the prefix standing before it.
        for (auto& e : comp->state.entries) e.start_position = -static_cast<int>(prefix.size());
        line.assign(comp->orig, comp->orig_cursor);
    }

    // Gives a completion still under way up to `completion_wait` seconds, so that a key meant for
    // the menu finds its entries. After that the key goes on with whatever has arrived.
    void wait_for_completion() {
        if (!completion_pending()) return;
        worker->wait_finished(comp->generation, opt.completion_wait);
        collect_completions();
    }

    void select_step(int delta) {
        // Needs an open completion; the callers check menu_open() first.
        if (const auto next = comp->step(delta)) go_to(*next);
    }

    int visible_menu_rows() const { return comp ? comp->visible_rows(opt.menu_rows, height) : 0; }

    bool menu_open() const { return comp && comp->open(); }

    // ---------------- keys ----------------

    enum class Outcome { none, accept, interrupt, end };

    // Offers the key in turn to the repeat count, a running search, the user's bindings and the
    // built-in keys; the first that takes it ends the matter. The outcome tells run() whether the
    // prompt goes on.
    Outcome handle(const Key& k) {
        if (k.alt && k.code == KeyCode::character && !k.ctrl && k.ch >= '0' && k.ch <= '9') {
            // Alt-1 then Alt-2 gives 1 * 10 + 2 = 12; the cap keeps a held digit from overflowing.
            // Returning here leaves `last_was_kill` alone, so a count typed between two kills does
            // not part them.
            arg = std::min(9999, arg.value_or(0) * 10 + static_cast<int>(k.ch - '0'));
            return Outcome::none;
        }
        // At least 1, so Alt-0 before a key still does it once.
        const int repeat = std::max(1, arg.value_or(1));
        arg.reset();
        // Saved before it is cleared: a key that is not a kill breaks the chain, and a kill key
        // gets the old value back through kills().
        const bool was_kill = last_was_kill;
        last_was_kill = false;

        if (search.active()) {
            // Checked before the search sees the key, so Ctrl-C ends the whole prompt and not just
            // the search.
            if (k.code == KeyCode::character && k.ctrl && k.ch == 'c') {
                search.stop();
                return Outcome::interrupt;
            }
            const bool used = search.key(k, line, *hist);
            ++generation;
            // A key the search did not use goes on below and acts as it would without a search.
            if (used) return Outcome::none;
        }
        if (k.code == KeyCode::enter || k.code == KeyCode::tab || k.code == KeyCode::backtab ||
            k.code == KeyCode::up || k.code == KeyCode::down || k.code == KeyCode::page_up ||
            k.code == KeyCode::page_down || k.code == KeyCode::escape)
            wait_for_completion();

        KeyEvent ev{k, "", repeat};
        if (k.code == KeyCode::character && !k.ctrl) ev.data = base::encode_utf8(k.ch);
        // A binding replaces the built-in key, even Enter or Ctrl-C. It returns none, so a bound
        // key does not end the prompt.
        if (const KeyBinding* b = opt.bindings.find(k, *this)) {
            b->action(*this, ev);
            return Outcome::none;
        }
        return builtin(k, repeat, was_kill);
    }

    // A kill key: its kills (and its repeats) join the kill right before it.
    template <typename Fn>
    void kills(bool was_kill, int n, Fn&& fn) {
        // kill() reads this flag: the first round joins the kill before it only if there was one,
        // and each later round joins the round before.
        last_was_kill = was_kill;
        for (int i = 0; i < n; ++i) {
            fn();
            last_was_kill = true;
        }
        last_was_kill = true;
    }

    Outcome builtin(const Key& k, int n, bool was_kill) {
        const auto times = [n](auto&& fn) {
            for (int i = 0; i < n; ++i) fn();
        };
        const std::size_t cur = line.cursor();
        if (k.code == KeyCode::paste) return paste(k.text);
        if (k.code == KeyCode::character && !k.ctrl) {
            if (k.alt) return alt_key(k.ch, n, was_kill);
            // The count repeats the character: Alt-3 followed by x inserts "xxx" as one edit.
            insert(std::u32string(static_cast<std::size_t>(n), k.ch));
            return Outcome::none;
        }
        if (k.code == KeyCode::character && k.ctrl && !k.alt) {
            switch (k.ch) {
                case 'a':
                    move_to(0);
                    break;
                case 'e':
                    // A suggestion exists only with the cursor at the end of the line, so taking
                    // it never replaces a real move.
                    if (!accept_suggestion()) move_to(line.size());
                    break;
                case 'b':
                    times([&] { move_to(line.cluster_left(line.cursor())); });
                    break;
                case 'f':
                    if (!accept_suggestion())
                        times([&] { move_to(line.cluster_right(line.cursor())); });
                    break;
                case 'k':
                    // Ctrl-K and Ctrl-U run once whatever the count: one kill already reaches the
                    // edge of the line, and `cur` is the position from before it.
                    kills(was_kill, 1, [&] { kill(cur, line.size()); });
                    break;
                case 'u':
                    kills(was_kill, 1, [&] { kill(0, cur); });
                    break;
                case 'w':
                    // The cursor is read again in each round, as every kill moves it.
                    kills(was_kill, n,
                          [&] { kill(line.blank_word_left(line.cursor()), line.cursor()); });
                    break;
                case 'y':
                    times([&] { edit(line.yank()); });
                    break;
                case 't':
                    edit(line.transpose());
                    break;
                case 'l':
                    clear_screen();
                    break;
                case 'h':
                    times([&] { edit(line.backspace()); });
                    break;
                case 'd':
                    // Tested once, before the repeats: a count that empties the line deletes its
                    // text and does not end the input.
                    if (line.empty()) return Outcome::end;
                    times([&] { edit(line.delete_forward()); });
                    break;
                case 'c':
                    return Outcome::interrupt;
                case 'r':
                    if (opt.history_search) {
                        search.start(line);
                        cancel_completion();
                    }
                    break;
                case 'p':
                    // Acts as Up does here, but handle() has seen Ctrl-P: neither a binding for Up
                    // nor the wait for a pending completion applies.
                    return builtin(special_key(KeyCode::up), n, false);
                case 'n':
                    return builtin(special_key(KeyCode::down), n, false);
                case 'z':
                    suspend();
                    break;
                default:
                    break;
            }
            return Outcome::none;
        }
        switch (k.code) {
            case KeyCode::enter:
                // With an entry highlighted, Enter takes it and closes the menu; the next Enter
                // runs the line (as with the command palette's menu).
                if (menu_open() && comp->state.selected) {
                    // go_to() has already written the entry into the line, so closing the menu is
                    // all that is left to do.
                    cancel_completion();
                    return Outcome::none;
                }
                return Outcome::accept;
            case KeyCode::backspace:
                if (k.alt) {
                    kills(was_kill, n, [&] { kill(line.word_left(line.cursor()), line.cursor()); });
                    return Outcome::none;
                }
                times([&] { edit(line.backspace()); });
                break;
            case KeyCode::del:
                times([&] { edit(line.delete_forward()); });
                break;
            case KeyCode::left:
                if (k.ctrl || k.alt) {
                    times([&] { move_to(line.word_left(line.cursor())); });
                } else {
                    times([&] { move_to(line.cluster_left(line.cursor())); });
                }
                break;
            case KeyCode::right:
                if (accept_suggestion()) break;
                if (k.ctrl || k.alt) {
                    times([&] { move_to(line.word_right(line.cursor())); });
                } else {
                    times([&] { move_to(line.cluster_right(line.cursor())); });
                }
                break;
            case KeyCode::home:
                move_to(0);
                break;
            case KeyCode::end:
                if (!accept_suggestion()) move_to(line.size());
                break;
            case KeyCode::up:
                if (menu_open()) {
                    times([&] { select_step(-1); });
                } else if (opt.history_search) {
                    // `history_search` governs the walk with Up and Down as well as Ctrl-R.
                    times([&] { replaced(walk.up(line, *hist)); });
                }
                break;
            case KeyCode::down:
                if (menu_open()) {
                    times([&] { select_step(1); });
                } else if (opt.history_search) {
                    times([&] { replaced(walk.down(line, *hist)); });
                }
                break;
            case KeyCode::page_up:
                if (menu_open()) select_step(-visible_menu_rows());
                break;
            case KeyCode::page_down:
                if (menu_open()) select_step(visible_menu_rows());
                break;
            case KeyCode::tab:
                if (menu_open()) {
                    times([&] { select_step(1); });
                } else {
                    // The first Tab asks for entries without selecting one: a single entry is
                    // written at once, several write their shared start. Tabs after that step
                    // through the menu.
                    begin_completion(false, true);
                }
                break;
            case KeyCode::backtab:
                if (menu_open()) times([&] { select_step(-1); });
                break;
            case KeyCode::escape:
                if (comp) cancel_completion();
                break;
            default:
                break;
        }
        return Outcome::none;
    }

    // A paste, inserted as it is or, line by line, up to its first line break: that line is
    // accepted and the rest waits for the next prompt.
    Outcome paste(std::string_view text) {
        if (!opt.accept_pasted_lines) {
            insert(base::decode_utf8(text));
            return Outcome::none;
        }
        // Each round takes one line. Pasting "ls\n\npwd\n" accepts "ls" and keeps "\npwd\n"; at
        // the next prompt the empty line is skipped, "pwd" is accepted and nothing is kept.
        for (;;) {
            const std::size_t end = text.find_first_of("\r\n");
            if (end == std::string_view::npos) {
                insert(base::decode_utf8(text));
                return Outcome::none;
            }
            insert(base::decode_utf8(text.substr(0, end)));
            std::size_t next = end + 1;
            // "\r\n" is one line break; counted as two it would add an empty line.
            if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
            text.remove_prefix(next);
            // A blank line (alone, or after a line break) runs nothing: the paste goes on.
            const auto& typed = line.text();
            // Looks at the whole line, including what was typed before the paste. An empty line
            // counts as blank too, as all_of() is true for no elements.
            if (std::all_of(typed.begin(), typed.end(),
                            [](char32_t c) { return c == ' ' || c == '\t'; })) {
                if (!typed.empty()) {
                    // Clears the blanks, which would otherwise stand in front of the next pasted
                    // line.
                    line.assign({});
                    changed();
                }
                continue;
            }
            if (!text.empty()) {
                Key rest = special_key(KeyCode::paste);
                rest.text = std::string(text);
                // run() puts this ahead of the keys typed after the paste.
                paste_rest = std::move(rest);
            }
            return Outcome::accept;
        }
    }

    Outcome alt_key(char32_t ch, int n, bool was_kill) {
        const auto times = [n](auto&& fn) {
            for (int i = 0; i < n; ++i) fn();
        };
        switch (ch) {
            case 'b':
                times([&] { move_to(line.word_left(line.cursor())); });
                break;
            case 'f':
                times([&] { move_to(line.word_right(line.cursor())); });
                break;
            case 'd':
                kills(was_kill, n, [&] { kill(line.cursor(), line.word_right(line.cursor())); });
                break;
            default:
                break;
        }
        return Outcome::none;
    }

    // ---------------- drawing ----------------

    const std::string& sgr(std::string_view style) { return styles->sgr_for(style); }

    FormattedText right_prompt() {
        if (!popts || !popts->rprompt) return {};
        try {
            return popts->rprompt();
        } catch (...) {
            return {};  // a failing right prompt shows nothing; the prompt goes on
        }
    }

    // Builds the frame from top to bottom without writing to the terminal. A final frame, the one
    // left on screen when the prompt ends or is suspended, has no suggestion, search line or menu.
    Frame layout(bool final) {
        Frame f;
        Flow flow(width);
        if (popts) {
            for (const auto& piece : popts->message) flow.put(piece.text, sgr(piece.style));
        }
        flow.close_style();
        const int input_row = flow.row();

        // The line, with the anchor column of the menu (where the completed word starts).
        const std::u32string& buf = line.text();
        const std::size_t cur = line.cursor();
        const bool searching = search.active();
        // Without a menu the anchor is npos, which the loop below never reaches.
        const std::size_t anchor = menu_open() ? comp->anchor() : std::string::npos;
        int anchor_col = 0;
        const std::string plain;
        // Goes one step past the last character, so that a cursor or anchor at the end of the line
        // gets its place.
        for (std::size_t i = 0; i <= buf.size(); ++i) {
            if (i == anchor) {
                flow.settle();
                anchor_col = flow.col();
            }
            if (i == cur && !searching) {
                flow.settle();
                f.cursor_row = flow.row();
                f.cursor_col = flow.col();
            }
            if (i < buf.size()) {
                // A wide character that does not fit starts the next row; the cursor goes with it.
                const int w = base::codepoint_width(buf[i]);
                // At width 80 a character two columns wide at column 79 would need 81, so the
                // cursor moves to column 0 of the next row along with it.
                if (i == cur && !searching && flow.col() + w > flow.width()) {
                    flow.new_row();
                    f.cursor_row = flow.row();
                    f.cursor_col = 0;
                }
                flow.put(buf[i], plain);
            }
        }
        if (!final) {
            if (auto s = suggestion()) {
                const std::string& st = sgr("class:auto-suggestion");
                for (char32_t c : *s) flow.put(c, st);
            }
        }
        flow.close_style();

        // The right prompt, on the input row when it fits there with a blank to spare.
        const FormattedText rp = right_prompt();
        if (!rp.empty()) {
            // Laid out on a row so wide that it does not wrap; if it still takes more than one row
            // it is left out.
            Flow rflow(1 << 20);
            for (const auto& piece : rp) rflow.put(piece.text, sgr(piece.style));
            auto rrows = rflow.take();
            const Row& r = rrows.front();
            auto& rows = flow.rows();
            Row& target = rows[static_cast<std::size_t>(input_row)];
            // Leaves the last column free. At width 80 a right prompt of 10 columns starts at 69
            // and ends at 78, and the input row may be at most 68 columns wide, which keeps one
            // blank between them.
            const int start = width - 1 - r.width;
            if (rrows.size() == 1 && r.width > 0 && target.width + 1 <= start) {
                target.bytes += std::string(static_cast<std::size_t>(start - target.width), ' ');
                target.bytes += r.bytes;
                target.width = start + r.width;
            }
        }

        if (searching && !final) {
            flow.new_row();
            const std::string& st = sgr("class:search");
            flow.put(search.failed() ? "search (no match): " : "search: ", st);
            flow.close_style();
            for (char32_t c : search.query()) flow.put(c, plain);
            // During a search the cursor stands after the query; the loop over the line set no
            // position for it.
            flow.settle();
            f.cursor_row = flow.row();
            f.cursor_col = flow.col();
        }

        if (!final && menu_open())
            comp->layout(flow, anchor_col, visible_menu_rows(), width, *styles);
        f.rows = flow.take();
        return f;
    }

    void draw(bool final = false) {
        Frame f = layout(final);
        // An area taller than the screen could not be reached again by moving up: only the rows
        // that fit are drawn, the cursor's row among them.
        const auto rows = static_cast<std::size_t>(std::max(1, height));
        if (f.rows.size() > rows) {
            const auto cursor = static_cast<std::size_t>(f.cursor_row);
            // Scrolls just far enough to keep the cursor's row as the last one. With 24 rows and
            // the cursor on row 30, first is 30 + 1 - 24 = 7: rows 7 to 30 are drawn and the
            // cursor row becomes 23. The tail is erased first, while the indexes still refer to
            // the full list.
            const std::size_t first = cursor >= rows ? cursor + 1 - rows : 0;
            f.rows.erase(f.rows.begin() + static_cast<long>(first + rows), f.rows.end());
            f.rows.erase(f.rows.begin(), f.rows.begin() + static_cast<long>(first));
            f.cursor_row -= static_cast<int>(first);
        }
        // Painting and writing share one lock, so no other writer comes between the painter's
        // record of the screen and the screen itself.
        std::lock_guard g(term.lock());
        term.write(painter.paint(std::move(f), width));
    }

    void resized() {
        const TerminalSize s = term.size();
        // A terminal that reports no size is taken as 80 by 24.
        const int new_width = s.columns > 0 ? s.columns : 80;
        height = s.rows > 0 ? s.rows : 24;
        std::lock_guard g(term.lock());
        term.write(painter.resize(new_width));
        // Set under the lock, because redraw() reads it for other threads' writes.
        width = new_width;
    }

    void clear_screen() {
        std::lock_guard g(term.lock());
        // Moves the cursor home and clears the screen. The painter must forget its last frame,
        // which is no longer there; run() draws a new one after the key.
        term.write("\x1b[H\x1b[2J");
        painter.forget();
    }

    // Hands the area over as ordinary output: the cursor goes to the end of its last row (where
    // redraw() leaves it from now on), and the terminal puts it on the line below.
    void leave_area() {
        std::lock_guard g(term.lock());
        // A second call does nothing, which matters because finish() leaves the area and Restore
        // in run() tries again.
        if (!open) return;
        term.write(painter.leave(width));
        term.close_area(*this);
        painter.forget();
        open = false;
    }

    // Shows the area (again) as a fresh prompt area of the terminal.
    void open_area() {
        std::lock_guard g(term.lock());
        // Turns on bracketed paste, so that the terminal marks where pasted text begins and ends.
        // `open` is set before the area is handed over, since erase() and redraw() give nothing
        // while it is false.
        term.write("\x1b[?2004h");
        open = true;
        painter.forget();
        term.open_area(*this);
    }

    // Gives the terminal back before the process stops: last frame, area closed, bracketed paste
    // off, raw mode ended. Afterwards raw mode comes back before the area is opened, and the loop
    // in run() draws it again.
    void suspend() {
        draw(true);
        leave_area();
        term.write("\x1b[?2004l");
        raw.reset();
        term.suspend();
        raw = term.raw_mode();
        open_area();
    }

    // erase() and redraw() take no lock themselves: the caller holds the terminal's lock around
    // both, as print_above() does.
    std::string erase() override { return open ? painter.erase() : ""; }

    // Repaints the frame the painter already has and lays out no new one, so a writer on another
    // thread does not read the line while it is being edited.
    std::string redraw() override { return open ? painter.repaint(width) : ""; }

    void print_above(std::string_view text) {
        std::lock_guard g(term.lock());
        if (!open) {
            term.write(text);
            return;
        }
        // Collects the erasing, the text and the redrawn area into one write.
        std::string out = erase();
        for (std::size_t i = 0; i < text.size(); ++i) {
            // In raw mode a line feed alone may not return to the first column, so a missing
            // carriage return is added: "a\nb" goes out as "a\r\nb\r\n", the last break keeping
            // the area on a row of its own.
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
            out += text[i];
        }
        if (!text.empty() && text.back() != '\n') out += "\r\n";
        out += redraw();
        term.write(out);
    }

    // ---------------- the prompt call ----------------

    PromptResult run(const PromptOptions& options) {
        // Points at the caller's options, which last only for this call; Restore clears the
        // pointer.
        popts = &options;
        // The editor draws only on a terminal.
        styles = std::make_unique<detail::Styles>(
            options.style, opt.color ? *opt.color : term::detect_color_depth(true));
        const TerminalSize s = term.size();
        width = s.columns > 0 ? s.columns : 80;
        height = s.rows > 0 ? s.rows : 24;
        line.assign({});
        arg.reset();
        walk.reset();
        search.stop();
        cancel_completion();
        ++generation;

        // Puts the terminal back however run() is left, also by an exception, and shows the cursor
        // again. It holds the lock while leave_area() takes it once more, so that lock has to be
        // recursive.
        struct Restore {
            Impl& self;
            ~Restore() {
                std::lock_guard g(self.term.lock());
                self.leave_area();
                self.term.write("\x1b[?2004l\x1b[?25h");
                self.raw.reset();
                self.popts = nullptr;
            }
        } restore{*this};
        raw = term.raw_mode();
        // Discards events from before the prompt; the size has just been read.
        term.take_events();
        open_area();
        draw();

        const double interval = options.refresh_interval;
        // Without a refresh interval the time is infinity, which the clock never reaches.
        double next_refresh =
            interval > 0 ? base::Clock::now() + interval : std::numeric_limits<double>::infinity();
        // Keys left from the last prompt are handled before anything new is read.
        std::vector<Key> keys(leftover.begin(), leftover.end());
        leftover.clear();
        for (;;) {
            bool dirty = false;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const Outcome o = handle(keys[i]);
                dirty = true;
                if (o != Outcome::none) {
                    // Keeps what was typed after the key that ended the prompt: of a, Enter, b, c
                    // the keys b and c remain. The rest of a paste goes in front of them, as it
                    // came first.
                    leftover.assign(keys.begin() + static_cast<long>(i) + 1, keys.end());
                    if (paste_rest) leftover.push_front(*std::exchange(paste_rest, std::nullopt));
                    return finish(o);
                }
            }
            keys.clear();
            if (collect_completions()) dirty = true;
            if (base::Clock::now() >= next_refresh) {
                dirty = true;
                next_refresh = base::Clock::now() + interval;
            }
            if (dirty) draw();

            // Stays -1 when nothing is due. A half-read escape sequence and the next refresh each
            // set a limit, and the shorter one wins.
            double timeout = -1;
            if (decoder.pending()) timeout = opt.escape_timeout;
            if (interval > 0) {
                const double left = std::max(0.0, next_refresh - base::Clock::now());
                timeout = timeout < 0 ? left : std::min(timeout, left);
            }
            const auto bytes = term.read(timeout);
            const TerminalEvents ev = term.take_events();
            if (ev.resized) {
                resized();
                draw();
            }
            if (ev.resumed) {
                {
                    std::lock_guard g(term.lock());
                    // What the screen shows after a resume is unknown, so the area is painted
                    // without relying on the last frame.
                    painter.forget();
                }
                draw();
            }
            if (!bytes) {
                // The input has ended: a key the decoder still holds back is given out and handled
                // before the prompt ends.
                decoder.timeout(keys);
                for (const auto& k : keys) handle(k);
                return finish(Outcome::end);
            }
            if (bytes->empty()) {
                const std::chrono::duration<double> quiet =
                    std::chrono::steady_clock::now() - pending_since;
                // An empty read may be a wake-up, for example from the completion thread, and not
                // a time-out. Only the time really passed turns a held Escape into a key, so a
                // wake-up does not cut an arriving sequence in two.
                if (decoder.pending() && quiet.count() >= opt.escape_timeout) decoder.timeout(keys);
            } else {
                const bool was_pending = decoder.pending();
                decoder.feed(*bytes, keys);
                // Set only when the waiting begins; bytes that leave the decoder waiting do not
                // start the time-out anew.
                if (decoder.pending() && !was_pending)
                    pending_since = std::chrono::steady_clock::now();
            }
        }
    }

    PromptResult finish(Outcome o) {
        // The search and the menu end before the final drawing, which then shows the cursor in the
        // line and not in the query.
        search.stop();
        cancel_completion();
        draw(true);
        leave_area();
        PromptResult r;
        switch (o) {
            case Outcome::accept:
                r.status = PromptResult::Status::accepted;
                r.line = base::encode_utf8(line.text());
                // Only an accepted line goes into the history; an interrupted one is dropped.
                hist->add(r.line);
                break;
            case Outcome::interrupt:
                r.status = PromptResult::Status::interrupted;
                break;
            default:
                r.status = PromptResult::Status::end_of_input;
                break;
        }
        return r;
    }
};

Editor::Editor(Terminal& terminal, Options options)
    : impl_(std::make_unique<Impl>(terminal, std::move(options))) {}

Editor::~Editor() = default;

PromptResult Editor::prompt(const PromptOptions& options) { return impl_->run(options); }

void Editor::print_above(std::string_view text) { impl_->print_above(text); }

// Never null: the constructor makes a history of the editor's own when the options give none.
History& Editor::history() { return *impl_->hist; }

}  // namespace lineedit
