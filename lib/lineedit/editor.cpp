// The editor: one prompt call reads keys, edits the line and draws the prompt area.
//
// Drawing: each draw lays out the whole prompt area (message, line, suggestion, right prompt,
// search line, menu) into rows of at most the terminal's width, and writes only the rows that
// differ from what is on the screen, with explicit line ends rather than the terminal's automatic
// wrap, so the cursor position is always known. Other threads' text is written above the area,
// which is then drawn again below it, under the one lock that guards the screen.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "lineedit/completion_worker.hpp"
#include "lineedit/internal.hpp"
#include "lineedit/lineedit.hpp"
#include "term/env.hpp"

namespace lineedit {

namespace {

bool _is_word_char(char32_t c) {
    if (c < 0x80) return std::isalnum(static_cast<int>(c)) || c == '_';
    return !base::is_space(c) && base::codepoint_width(c) > 0;
}

bool _is_blank_char(char32_t c) { return c == ' ' || c == '\t' || c == '\n'; }

// Byte offset in the UTF-8 form of `text` of code point `index`.
std::size_t _utf8_offset(const std::u32string& text, std::size_t index) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < index && i < text.size(); ++i) {
        const char32_t c = text[i];
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return bytes;
}

// One laid-out row: its bytes (with SGR) and the cells it covers.
struct Row {
    std::string bytes;
    int width = 0;
    bool operator==(const Row&) const = default;
};

// Places text into rows of `width` cells, wrapping before a character that would cross the edge.
class Flow {
  public:
    explicit Flow(int width) : width_(std::max(1, width)) { rows_.emplace_back(); }

    void put(char32_t cp, const std::string& sgr) {
        if (cp == '\n') {
            new_row();
            return;
        }
        if (cp < 0x20 || cp == 0x7f) {  // control characters are shown in caret form
            put('^', sgr);
            put(cp == 0x7f ? U'?' : static_cast<char32_t>(cp + 0x40), sgr);
            return;
        }
        const int w = base::codepoint_width(cp);
        if (w == 0) {
            // Combining marks stay with the character before them (none at a row's start).
            if (rows_.back().width > 0) base_append(cp);
            return;
        }
        if (col_ + w > width_) new_row();
        set_style(sgr);
        base_append(cp);
        rows_.back().width += w;
        col_ += w;
    }
    void put(std::string_view utf8, const std::string& sgr) {
        for (char32_t cp : base::decode_utf8(utf8)) put(cp, sgr);
    }
    // Starts a row when the current one is full, so the cursor can stand on it.
    void settle() {
        if (col_ >= width_) new_row();
    }
    void new_row() {
        close_style();
        rows_.emplace_back();
        col_ = 0;
    }
    void set_style(const std::string& sgr) {
        if (sgr == style_ && open_) return;
        if (!style_.empty() && open_) rows_.back().bytes += term::SGR_RESET;
        style_ = sgr;
        rows_.back().bytes += sgr;
        open_ = true;
    }
    void close_style() {
        if (open_ && !style_.empty()) rows_.back().bytes += term::SGR_RESET;
        open_ = false;
    }
    // Pads the current row with blanks up to column `to`.
    void pad_to(int to) {
        close_style();
        while (col_ < to) {
            rows_.back().bytes += ' ';
            ++rows_.back().width;
            ++col_;
        }
    }
    int row() const { return static_cast<int>(rows_.size()) - 1; }
    int col() const { return col_; }
    int width() const { return width_; }
    std::vector<Row>& rows() { return rows_; }
    std::vector<Row> take() {
        close_style();
        return std::move(rows_);
    }

  private:
    void base_append(char32_t cp) {
        if (!open_) set_style(style_);
        rows_.back().bytes += base::encode_utf8(cp);
    }
    int width_;
    int col_ = 0;
    std::string style_;
    bool open_ = false;
    std::vector<Row> rows_;
};

struct Frame {
    std::vector<Row> rows;
    int cursor_row = 0;
    int cursor_col = 0;
};

// Removes control characters from outside text shown in the menu.
std::string printable(std::string_view text) {
    std::string out;
    for (char32_t cp : base::decode_utf8(text)) {
        if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) continue;
        out += base::encode_utf8(cp);
    }
    return out;
}

}  // namespace

struct Editor::Impl final : public Input, public Area {
    struct Comp {
        CompletionState state;
        std::u32string orig;
        std::size_t orig_cursor = 0;
        std::uint64_t generation = 0;
        bool select_first = false;
        bool apply_unique = false;  // Tab: a single entry is applied at once
        std::size_t scroll = 0;
    };

    Terminal& term;
    Options opt;
    std::shared_ptr<History> hist;
    std::unique_ptr<detail::CompletionWorker> worker;

    // The line.
    std::u32string buf;
    std::size_t cur = 0;
    std::u32string kill_ring;
    bool last_was_kill = false;
    std::optional<int> arg;

    // History navigation and search.
    std::optional<std::size_t> hist_pos;
    std::u32string hist_prefix;
    std::u32string hist_saved;
    bool searching = false;
    std::u32string query;
    std::optional<std::size_t> search_pos;
    bool search_failed = false;
    // Where the search stood before each character of the query, for Backspace.
    std::vector<std::pair<std::optional<std::size_t>, bool>> search_steps;
    std::u32string search_saved;
    std::size_t search_saved_cursor = 0;

    // Completion.
    std::optional<Comp> comp;
    std::uint64_t generation = 0;

    // The prompt call.
    const PromptOptions* popts = nullptr;
    std::unique_ptr<detail::Styles> styles;
    std::unique_ptr<ModeScope> raw;
    KeyDecoder decoder;
    std::deque<Key> leftover;  // keys typed after an accepted line, for the next prompt
    std::chrono::steady_clock::time_point pending_since;  // escape time-outs are real time
    int width = 80;
    int height = 24;

    // The screen, guarded by the terminal's lock (print_above and other writers come from other
    // threads).
    bool open = false;
    std::vector<Row> shown;
    int shown_cursor_row = 0;
    int shown_cursor_col = 0;
    bool full_redraw = true;

    Impl(Terminal& t, Options o) : term(t), opt(std::move(o)) {
        hist = opt.history ? opt.history : std::make_shared<History>();
        if (opt.completer) {
            worker =
                std::make_unique<detail::CompletionWorker>(opt.completer, [this] { term.wake(); });
        }
    }

    // ---------------- Input ----------------

    Document document() const override {
        return Document{base::encode_utf8(buf), _utf8_offset(buf, cur)};
    }
    const CompletionState* completion() const override { return comp ? &comp->state : nullptr; }
    const Completion* current() const override {
        if (!comp || !comp->state.selected) return nullptr;
        return &comp->state.entries[*comp->state.selected];
    }
    void start_completion(bool select_first) override { begin_completion(select_first, false); }
    void go_to(std::optional<std::size_t> index) override {
        if (!comp) return;
        if (index && *index >= comp->state.entries.size()) return;
        comp->state.selected = index;
        if (!index) {
            buf = comp->orig;
            cur = comp->orig_cursor;
            return;
        }
        const auto& e = comp->state.entries[*index];
        const std::size_t back = std::min<std::size_t>(
            static_cast<std::size_t>(std::max(0, -e.start_position)), comp->orig_cursor);
        const std::u32string text = base::decode_utf8(e.text);
        buf = comp->orig.substr(0, comp->orig_cursor - back) + text +
              comp->orig.substr(comp->orig_cursor);
        cur = comp->orig_cursor - back + text.size();
        keep_selected_visible();
    }
    void cancel_completion() override {
        comp.reset();
        if (worker) worker->invalidate();
    }
    void insert_text(std::string_view text) override { insert(base::decode_utf8(text)); }
    void delete_before_cursor(int count) override {
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(0, count)), cur);
        if (n == 0) return;
        buf.erase(cur - n, n);
        cur -= n;
        changed();
    }

    // ---------------- editing ----------------

    void changed() {
        ++generation;
        cancel_completion();
        hist_pos.reset();
    }
    void moved() { cancel_completion(); }

    void insert(const std::u32string& text) {
        if (text.empty()) return;
        buf.insert(cur, text);
        cur += text.size();
        changed();
    }

    std::size_t cluster_left(std::size_t pos) const {
        if (pos == 0) return 0;
        --pos;
        while (pos > 0 && base::codepoint_width(buf[pos]) == 0 && buf[pos] >= 0x20) --pos;
        return pos;
    }
    std::size_t cluster_right(std::size_t pos) const {
        if (pos >= buf.size()) return buf.size();
        ++pos;
        while (pos < buf.size() && base::codepoint_width(buf[pos]) == 0 && buf[pos] >= 0x20) ++pos;
        return pos;
    }
    std::size_t word_left(std::size_t pos) const {
        while (pos > 0 && !_is_word_char(buf[pos - 1])) --pos;
        while (pos > 0 && _is_word_char(buf[pos - 1])) --pos;
        return pos;
    }
    std::size_t word_right(std::size_t pos) const {
        while (pos < buf.size() && !_is_word_char(buf[pos])) ++pos;
        while (pos < buf.size() && _is_word_char(buf[pos])) ++pos;
        return pos;
    }
    std::size_t blank_word_left(std::size_t pos) const {
        while (pos > 0 && _is_blank_char(buf[pos - 1])) --pos;
        while (pos > 0 && !_is_blank_char(buf[pos - 1])) --pos;
        return pos;
    }

    void move_to(std::size_t pos) {
        if (pos == cur) return;
        cur = pos;
        moved();
    }

    // Cuts [from, to) into the kill ring; kills in a row add up.
    void kill(std::size_t from, std::size_t to) {
        if (from >= to) return;
        const std::u32string cut = buf.substr(from, to - from);
        if (last_was_kill) {
            kill_ring = from < cur ? cut + kill_ring : kill_ring + cut;
        } else {
            kill_ring = cut;
        }
        buf.erase(from, to - from);
        cur = from;
        changed();
    }

    void transpose() {
        if (buf.size() < 2 || cur == 0) return;
        std::size_t at = cur == buf.size() ? cur - 1 : cur;
        std::swap(buf[at - 1], buf[at]);
        cur = std::min(buf.size(), at + 1);
        changed();
    }

    std::optional<std::u32string> suggestion() const {
        if (!opt.suggest_from_history || searching || buf.empty() || cur != buf.size())
            return std::nullopt;
        if (comp && !comp->state.entries.empty()) return std::nullopt;
        const auto s = hist->suggest(base::encode_utf8(buf));
        if (!s) return std::nullopt;
        return base::decode_utf8(*s).substr(buf.size());
    }

    bool accept_suggestion() {
        auto s = suggestion();
        if (!s || s->empty()) return false;
        insert(*s);
        return true;
    }

    void set_line(std::u32string text) {
        buf = std::move(text);
        cur = buf.size();
        ++generation;
        cancel_completion();
    }

    void history_up() {
        if (!hist_pos) {
            hist_prefix = buf;
            hist_saved = buf;
        }
        const auto idx = hist->find_prefix_before(hist_pos.value_or(hist->size()),
                                                  base::encode_utf8(hist_prefix));
        if (!idx) return;
        set_line(base::decode_utf8(hist->at(*idx)));
        hist_pos = idx;
    }

    void history_down() {
        if (!hist_pos) return;
        const auto idx = hist->find_prefix_after(*hist_pos, base::encode_utf8(hist_prefix));
        if (!idx) {
            set_line(hist_saved);
            hist_pos.reset();
            return;
        }
        set_line(base::decode_utf8(hist->at(*idx)));
        hist_pos = idx;
    }

    // ---------------- search ----------------

    void search_start() {
        searching = true;
        query.clear();
        search_pos.reset();
        search_failed = false;
        search_steps.clear();
        search_saved = buf;
        search_saved_cursor = cur;
        cancel_completion();
    }

    void search_find(std::optional<std::size_t> from) {
        if (hist->size() == 0) {
            search_failed = !query.empty();
            return;
        }
        const std::size_t start = from.value_or(hist->size() - 1);
        const std::string needle = base::encode_utf8(query);
        const auto idx = hist->search_back(start, needle);
        if (!idx) {
            search_failed = true;
            return;
        }
        search_failed = false;
        search_pos = idx;
        show_search_match();
    }

    void show_search_match() {
        if (!search_pos) {
            buf = search_saved;
            cur = search_saved_cursor;
            return;
        }
        const std::string& entry = hist->at(*search_pos);
        const std::string needle = base::encode_utf8(query);
        buf = base::decode_utf8(entry);
        const auto at = entry.find(needle);
        cur = base::decode_utf8(std::string_view(entry).substr(0, at == std::string::npos ? 0 : at))
                  .size();
        ++generation;
    }

    // Returns true when the key was used by the search; false when the search ended and the key
    // is to be handled as usual.
    bool search_key(const Key& k) {
        if ((k.code == KeyCode::character && !k.ctrl && !k.alt) || k.code == KeyCode::paste) {
            const std::u32string more =
                k.code == KeyCode::paste ? base::decode_utf8(k.text) : std::u32string(1, k.ch);
            for (char32_t c : more) {
                search_steps.emplace_back(search_pos, search_failed);
                query += c;
            }
            if (!search_failed) search_find(search_pos);
            return true;
        }
        if (k.code == KeyCode::backspace && !k.alt) {
            if (!query.empty()) {
                query.pop_back();
                std::tie(search_pos, search_failed) = search_steps.back();
                search_steps.pop_back();
                show_search_match();
            }
            return true;
        }
        if (k.code == KeyCode::character && k.ctrl && (k.ch == 'r' || k.ch == 's')) {
            if (k.ch == 'r' && search_pos && *search_pos > 0) {
                const auto before = search_pos;
                search_find(*search_pos - 1);
                if (search_failed) search_pos = before;
            } else if (!search_pos && !query.empty()) {
                search_find(std::nullopt);
            }
            return true;
        }
        if (k.code == KeyCode::escape || (k.code == KeyCode::character && k.ctrl && k.ch == 'g')) {
            searching = false;
            buf = search_saved;
            cur = search_saved_cursor;
            return true;
        }
        searching = false;  // any other key ends the search on the line found
        if (k.code == KeyCode::enter) return true;
        return false;
    }

    // ---------------- completion ----------------

    void begin_completion(bool select_first, bool apply_unique) {
        if (!worker) return;
        Comp c;
        c.orig = buf;
        c.orig_cursor = cur;
        c.generation = ++generation;
        c.select_first = select_first;
        c.apply_unique = apply_unique;
        comp = std::move(c);
        worker->submit(document(), comp->generation);
    }

    bool completion_pending() const { return comp && !comp->state.finished && worker; }

    // Moves arrived entries into the state; returns true when something changed on screen.
    bool collect_completions() {
        if (!comp || !worker || comp->state.finished) return false;
        bool finished = false;
        const std::size_t before = comp->state.entries.size();
        if (!worker->take(comp->generation, comp->state.entries, finished)) return false;
        comp->state.finished = finished;
        if (comp->select_first && !comp->state.selected && !comp->state.entries.empty()) go_to(0);
        if (finished && comp->apply_unique && comp->state.entries.size() == 1) {
            go_to(0);
            cancel_completion();
        }
        return before != (comp ? comp->state.entries.size() : 0) || finished;
    }

    void wait_for_completion() {
        if (!completion_pending()) return;
        worker->wait_finished(comp->generation, opt.completion_wait);
        collect_completions();
    }

    void select_step(int delta) {
        const auto n = static_cast<long>(comp->state.entries.size());
        if (n == 0) return;
        long next;
        if (!comp->state.selected) {
            next = delta > 0 ? 0 : n - 1;
        } else {
            next = static_cast<long>(*comp->state.selected) + delta;
            if (std::abs(delta) == 1) {
                next = (next % n + n) % n;
            } else {
                next = std::clamp(next, 0L, n - 1);
            }
        }
        go_to(static_cast<std::size_t>(next));
    }

    int visible_menu_rows() const {
        const int rows = std::max(1, std::min(opt.menu_rows, height - 2));
        return std::min<int>(rows, static_cast<int>(comp ? comp->state.entries.size() : 0));
    }

    void keep_selected_visible() {
        if (!comp || !comp->state.selected) return;
        const auto rows = static_cast<std::size_t>(std::max(1, visible_menu_rows()));
        const std::size_t sel = *comp->state.selected;
        if (sel < comp->scroll) comp->scroll = sel;
        if (sel >= comp->scroll + rows) comp->scroll = sel + 1 - rows;
    }

    bool menu_open() const { return comp && !comp->state.entries.empty(); }

    // ---------------- keys ----------------

    enum class Outcome { none, accept, interrupt, end };

    Outcome handle(const Key& k) {
        if (k.alt && k.code == KeyCode::character && !k.ctrl && k.ch >= '0' && k.ch <= '9') {
            arg = std::min(9999, arg.value_or(0) * 10 + static_cast<int>(k.ch - '0'));
            return Outcome::none;
        }
        const int repeat = std::max(1, arg.value_or(1));
        arg.reset();
        const bool was_kill = last_was_kill;
        last_was_kill = false;

        if (searching) {
            if (k.code == KeyCode::character && k.ctrl && k.ch == 'c') {
                searching = false;
                return Outcome::interrupt;
            }
            if (search_key(k)) return Outcome::none;
        }
        if (k.code == KeyCode::enter || k.code == KeyCode::tab || k.code == KeyCode::backtab ||
            k.code == KeyCode::up || k.code == KeyCode::down || k.code == KeyCode::page_up ||
            k.code == KeyCode::page_down || k.code == KeyCode::escape)
            wait_for_completion();

        KeyEvent ev{k, "", repeat};
        if (k.code == KeyCode::character && !k.ctrl) ev.data = base::encode_utf8(k.ch);
        if (const KeyBinding* b = opt.bindings.find(k, *this)) {
            b->action(*this, ev);
            return Outcome::none;
        }
        return builtin(k, repeat, was_kill);
    }

    Outcome builtin(const Key& k, int n, bool was_kill) {
        const auto times = [n](auto&& fn) {
            for (int i = 0; i < n; ++i) fn();
        };
        if (k.code == KeyCode::paste) {
            insert(base::decode_utf8(k.text));
            return Outcome::none;
        }
        if (k.code == KeyCode::character && !k.ctrl) {
            if (k.alt) return alt_key(k.ch, n, was_kill);
            insert(std::u32string(static_cast<std::size_t>(n), k.ch));
            return Outcome::none;
        }
        if (k.code == KeyCode::character && k.ctrl && !k.alt) {
            switch (k.ch) {
                case 'a':
                    move_to(0);
                    break;
                case 'e':
                    if (!accept_suggestion()) move_to(buf.size());
                    break;
                case 'b':
                    times([&] { move_to(cluster_left(cur)); });
                    break;
                case 'f':
                    if (!accept_suggestion()) times([&] { move_to(cluster_right(cur)); });
                    break;
                case 'k':
                    last_was_kill = was_kill;
                    kill(cur, buf.size());
                    last_was_kill = true;
                    break;
                case 'u':
                    last_was_kill = was_kill;
                    kill(0, cur);
                    last_was_kill = true;
                    break;
                case 'w':
                    last_was_kill = was_kill;
                    times([&] {
                        kill(blank_word_left(cur), cur);
                        last_was_kill = true;
                    });
                    last_was_kill = true;
                    break;
                case 'y':
                    times([&] { insert(kill_ring); });
                    break;
                case 't':
                    transpose();
                    break;
                case 'l':
                    clear_screen();
                    break;
                case 'h':
                    times([&] { backspace(); });
                    break;
                case 'd':
                    if (buf.empty()) return Outcome::end;
                    times([&] { delete_forward(); });
                    break;
                case 'c':
                    return Outcome::interrupt;
                case 'r':
                    if (opt.history_search) search_start();
                    break;
                case 'p':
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
                return Outcome::accept;
            case KeyCode::backspace:
                if (k.alt) {
                    last_was_kill = was_kill;
                    times([&] {
                        kill(word_left(cur), cur);
                        last_was_kill = true;
                    });
                    return Outcome::none;
                }
                times([&] { backspace(); });
                break;
            case KeyCode::del:
                times([&] { delete_forward(); });
                break;
            case KeyCode::left:
                if (k.ctrl || k.alt) {
                    times([&] { move_to(word_left(cur)); });
                } else {
                    times([&] { move_to(cluster_left(cur)); });
                }
                break;
            case KeyCode::right:
                if (accept_suggestion()) break;
                if (k.ctrl || k.alt) {
                    times([&] { move_to(word_right(cur)); });
                } else {
                    times([&] { move_to(cluster_right(cur)); });
                }
                break;
            case KeyCode::home:
                move_to(0);
                break;
            case KeyCode::end:
                if (!accept_suggestion()) move_to(buf.size());
                break;
            case KeyCode::up:
                if (menu_open()) {
                    times([&] { select_step(-1); });
                } else if (opt.history_search) {
                    times([&] { history_up(); });
                }
                break;
            case KeyCode::down:
                if (menu_open()) {
                    times([&] { select_step(1); });
                } else if (opt.history_search) {
                    times([&] { history_down(); });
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

    Outcome alt_key(char32_t ch, int n, bool was_kill) {
        const auto times = [n](auto&& fn) {
            for (int i = 0; i < n; ++i) fn();
        };
        switch (ch) {
            case 'b':
                times([&] { move_to(word_left(cur)); });
                break;
            case 'f':
                times([&] { move_to(word_right(cur)); });
                break;
            case 'd':
                last_was_kill = was_kill;
                times([&] {
                    kill(cur, word_right(cur));
                    last_was_kill = true;
                });
                break;
            default:
                break;
        }
        return Outcome::none;
    }

    void backspace() {
        if (cur == 0) return;
        const std::size_t from = cluster_left(cur);
        buf.erase(from, cur - from);
        cur = from;
        changed();
    }

    void delete_forward() {
        if (cur >= buf.size()) return;
        const std::size_t to = cluster_right(cur);
        buf.erase(cur, to - cur);
        changed();
    }

    // ---------------- drawing ----------------

    std::string sgr(std::string_view style) { return styles->sgr_for(style); }

    FormattedText right_prompt() {
        if (!popts || !popts->rprompt) return {};
        try {
            return popts->rprompt();
        } catch (...) {
            return {};  // a failing right prompt shows nothing; the prompt goes on
        }
    }

    Frame layout(bool final) {
        Frame f;
        Flow flow(width);
        if (popts) {
            for (const auto& piece : popts->message) flow.put(piece.text, sgr(piece.style));
        }
        flow.close_style();
        const int input_row = flow.row();

        // The line, with the anchor column of the menu (where the completed word starts).
        const std::size_t anchor =
            menu_open()
                ? comp->orig_cursor -
                      std::min<std::size_t>(comp->orig_cursor,
                                            static_cast<std::size_t>(std::max(
                                                0, -comp->state.entries.front().start_position)))
                : std::string::npos;
        int anchor_col = 0;
        const std::string plain;
        bool placed = false;
        for (std::size_t i = 0; i <= buf.size(); ++i) {
            if (i == anchor) {
                flow.settle();
                anchor_col = flow.col();
            }
            if (i == cur && !searching) {
                flow.settle();
                f.cursor_row = flow.row();
                f.cursor_col = flow.col();
                placed = true;
            }
            if (i < buf.size()) {
                // A wide character that does not fit starts the next row; the cursor goes with it.
                const int w = base::codepoint_width(buf[i]);
                if (i == cur && !searching && flow.col() + w > flow.width()) {
                    flow.new_row();
                    f.cursor_row = flow.row();
                    f.cursor_col = 0;
                }
                flow.put(buf[i], plain);
            }
        }
        (void)placed;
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
            Flow rflow(1 << 20);
            for (const auto& piece : rp) rflow.put(piece.text, sgr(piece.style));
            auto rrows = rflow.take();
            const Row& r = rrows.front();
            auto& rows = flow.rows();
            Row& target = rows[static_cast<std::size_t>(input_row)];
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
            flow.put(search_failed ? "search (no match): " : "search: ", st);
            flow.close_style();
            for (char32_t c : query) flow.put(c, plain);
            flow.settle();
            f.cursor_row = flow.row();
            f.cursor_col = flow.col();
        }

        if (!final && menu_open()) layout_menu(flow, anchor_col);
        f.rows = flow.take();
        return f;
    }

    void layout_menu(Flow& flow, int anchor_col) {
        const auto& entries = comp->state.entries;
        const int rows = visible_menu_rows();
        const bool scrollbar = static_cast<int>(entries.size()) > rows;
        if (comp->scroll + static_cast<std::size_t>(rows) > entries.size())
            comp->scroll = entries.size() - static_cast<std::size_t>(rows);
        // Column widths over the whole list, so the menu keeps its shape while scrolling.
        int text_w = 1, meta_w = 0;
        for (const auto& e : entries) {
            text_w = std::max(
                text_w, base::display_width(printable(e.display.empty() ? e.text : e.display)));
            meta_w = std::max(meta_w, base::display_width(printable(e.meta)));
        }
        const int avail = std::max(4, width - 1 - (scrollbar ? 1 : 0));
        text_w = std::min(text_w, std::max(1, avail - 2));
        int meta_cols = meta_w > 0 ? meta_w + 2 : 0;
        if (text_w + 2 + meta_cols > avail) meta_cols = std::max(0, avail - text_w - 2);
        if (meta_cols > 0 && meta_cols < 4) meta_cols = 0;
        const int menu_w = text_w + 2 + meta_cols + (scrollbar ? 1 : 0);
        int x = std::max(0, std::min(anchor_col, width - 1 - menu_w));

        const auto fit = [](std::string text, int w) {
            if (base::display_width(text) > w)
                text = base::truncate_to_width(text, std::max(0, w - 1)) + "…";
            return text +
                   std::string(static_cast<std::size_t>(std::max(0, w - base::display_width(text))),
                               ' ');
        };
        // The scrollbar's button: its length and position in proportion to the list.
        const double total = static_cast<double>(entries.size());
        const int button = std::max(1, static_cast<int>(std::lround(rows * rows / total)));
        const int button_at = static_cast<int>(std::lround(
            (rows - button) * (static_cast<double>(comp->scroll) / std::max(1.0, total - rows))));
        for (int r = 0; r < rows; ++r) {
            const std::size_t i = comp->scroll + static_cast<std::size_t>(r);
            const auto& e = entries[i];
            const bool current = comp->state.selected && *comp->state.selected == i;
            flow.new_row();
            flow.pad_to(x);
            const std::string text = printable(e.display.empty() ? e.text : e.display);
            flow.put(" " + fit(text, text_w) + " ",
                     sgr(current ? "class:completion-menu.completion.current"
                                 : "class:completion-menu.completion"));
            if (meta_cols > 0) {
                flow.put(" " + fit(printable(e.meta), meta_cols - 2) + " ",
                         sgr(current ? "class:completion-menu.meta.completion.current"
                                     : "class:completion-menu.meta.completion"));
            }
            if (scrollbar) {
                const bool on = r >= button_at && r < button_at + button;
                flow.put(" ", sgr(on ? "class:scrollbar.button" : "class:scrollbar.background"));
            }
            flow.close_style();
        }
    }

    // Moves from the shown cursor to the area's first row.
    std::string to_top() const {
        std::string out;
        if (shown_cursor_row > 0) out += "\x1b[" + std::to_string(shown_cursor_row) + "A";
        out += '\r';
        return out;
    }

    // Writes `next` over what is shown (or fresh when `fresh`), leaving the cursor where `next`
    // has it. Called with the terminal's lock held.
    std::string paint_locked(Frame next, bool fresh) {
        std::string out = "\x1b[?25l";
        if (fresh) {
            out += "\r\x1b[J";
            shown.clear();
        } else {
            out += to_top();
        }
        const std::size_t total = std::max(next.rows.size(), shown.size());
        for (std::size_t i = 0; i < total; ++i) {
            if (i > 0) out += "\r\n";
            if (i < next.rows.size()) {
                if (i >= shown.size() || shown[i] != next.rows[i]) {
                    out += '\r';
                    out += next.rows[i].bytes;
                    if (next.rows[i].width < width) out += "\x1b[K";
                }
            } else {
                out += "\r\x1b[K";
            }
        }
        const int last = static_cast<int>(total) - 1;
        if (last > next.cursor_row) out += "\x1b[" + std::to_string(last - next.cursor_row) + "A";
        out += '\r';
        if (next.cursor_col > 0) out += "\x1b[" + std::to_string(next.cursor_col) + "C";
        out += "\x1b[?25h";
        shown = std::move(next.rows);
        shown_cursor_row = next.cursor_row;
        shown_cursor_col = next.cursor_col;
        return out;
    }

    void draw(bool final = false) {
        Frame f = layout(final);
        // An area taller than the screen could not be reached again by moving up: only the rows
        // that fit are drawn, the cursor's row among them.
        const auto rows = static_cast<std::size_t>(std::max(1, height));
        if (f.rows.size() > rows) {
            const auto cursor = static_cast<std::size_t>(f.cursor_row);
            const std::size_t first = cursor >= rows ? cursor + 1 - rows : 0;
            f.rows.erase(f.rows.begin() + static_cast<long>(first + rows), f.rows.end());
            f.rows.erase(f.rows.begin(), f.rows.begin() + static_cast<long>(first));
            f.cursor_row -= static_cast<int>(first);
        }
        std::lock_guard g(term.lock());
        const bool fresh = std::exchange(full_redraw, false);
        term.write(paint_locked(std::move(f), fresh));
    }

    // The screen's width changed: the rows above the cursor may have been re-wrapped by the
    // terminal, so count them at the new width, go to the first and draw afresh.
    void resized() {
        const TerminalSize s = term.size();
        const int new_width = s.columns > 0 ? s.columns : 80;
        height = s.rows > 0 ? s.rows : 24;
        std::lock_guard g(term.lock());
        int up = 0;
        for (int i = 0; i < shown_cursor_row && i < static_cast<int>(shown.size()); ++i) {
            up +=
                std::max(1, (shown[static_cast<std::size_t>(i)].width + new_width - 1) / new_width);
        }
        up += shown_cursor_col / new_width;
        std::string out;
        if (up > 0) out += "\x1b[" + std::to_string(up) + "A";
        out += "\r\x1b[J";
        term.write(out);
        shown.clear();
        shown_cursor_row = 0;
        shown_cursor_col = 0;
        width = new_width;
        full_redraw = true;
    }

    void clear_screen() {
        std::lock_guard g(term.lock());
        term.write("\x1b[H\x1b[2J");
        shown.clear();
        shown_cursor_row = 0;
        full_redraw = true;
    }

    // Hands the area over as ordinary output: the cursor goes to the end of its last row (where
    // redraw() leaves it from now on), and the terminal puts it on the line below.
    void leave_area() {
        std::lock_guard g(term.lock());
        if (!open) return;
        std::string out;
        const int last = static_cast<int>(shown.size()) - 1;
        if (last >= 0) {
            if (last > shown_cursor_row)
                out += "\x1b[" + std::to_string(last - shown_cursor_row) + "B";
            out += '\r';
            const int w = std::min(shown.back().width, width - 1);
            if (w > 0) out += "\x1b[" + std::to_string(w) + "C";
            shown_cursor_row = last;
            shown_cursor_col = w;
        }
        term.write(out);
        term.close_area(*this);
        shown.clear();
        shown_cursor_row = 0;
        shown_cursor_col = 0;
        open = false;
    }

    void suspend() {
        draw(true);
        leave_area();
        term.write("\x1b[?2004l");
        raw.reset();
        term.suspend();
        raw = term.raw_mode();
        term.write("\x1b[?2004h");
        std::lock_guard g(term.lock());
        open = true;
        full_redraw = true;
        term.open_area(*this);
    }

    std::string erase() override {
        if (!open) return "";
        return "\x1b[?25l" + to_top() + "\x1b[J";
    }

    std::string redraw() override {
        if (!open) return "";
        return paint_locked(Frame{shown, shown_cursor_row, shown_cursor_col}, true);
    }

    void print_above(std::string_view text) {
        std::lock_guard g(term.lock());
        if (!open) {
            term.write(text);
            return;
        }
        std::string out = erase();
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
            out += text[i];
        }
        if (!text.empty() && text.back() != '\n') out += "\r\n";
        out += redraw();
        term.write(out);
    }

    // ---------------- the prompt call ----------------

    PromptResult run(const PromptOptions& options) {
        popts = &options;
        // The editor draws only on a terminal.
        styles = std::make_unique<detail::Styles>(
            options.style, opt.color ? *opt.color : term::detect_color_depth(true));
        const TerminalSize s = term.size();
        width = s.columns > 0 ? s.columns : 80;
        height = s.rows > 0 ? s.rows : 24;
        buf.clear();
        cur = 0;
        arg.reset();
        hist_pos.reset();
        searching = false;
        cancel_completion();
        ++generation;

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
        term.take_events();
        {
            std::lock_guard g(term.lock());
            term.write("\x1b[?2004h");
            open = true;
            shown.clear();
            shown_cursor_row = 0;
            full_redraw = true;
            term.open_area(*this);
        }
        draw();

        const double interval = options.refresh_interval;
        double next_refresh =
            interval > 0 ? base::Clock::now() + interval : std::numeric_limits<double>::infinity();
        std::vector<Key> keys(leftover.begin(), leftover.end());
        leftover.clear();
        for (;;) {
            bool dirty = false;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const Outcome o = handle(keys[i]);
                dirty = true;
                if (o != Outcome::none) {
                    leftover.assign(keys.begin() + static_cast<long>(i) + 1, keys.end());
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
                    shown.clear();
                    shown_cursor_row = 0;
                    full_redraw = true;
                }
                draw();
            }
            if (!bytes) {
                decoder.timeout(keys);
                for (const auto& k : keys) handle(k);
                return finish(Outcome::end);
            }
            if (bytes->empty()) {
                const std::chrono::duration<double> quiet =
                    std::chrono::steady_clock::now() - pending_since;
                if (decoder.pending() && quiet.count() >= opt.escape_timeout) decoder.timeout(keys);
            } else {
                const bool was_pending = decoder.pending();
                decoder.feed(*bytes, keys);
                if (decoder.pending() && !was_pending)
                    pending_since = std::chrono::steady_clock::now();
            }
        }
    }

    PromptResult finish(Outcome o) {
        searching = false;
        cancel_completion();
        draw(true);
        leave_area();
        PromptResult r;
        switch (o) {
            case Outcome::accept:
                r.status = PromptResult::Status::accepted;
                r.line = base::encode_utf8(buf);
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

History& Editor::history() { return *impl_->hist; }

}  // namespace lineedit
