/*
 * Keeps two pieces of state behind one mutex, mu_: a queue of input steps that read() consumes,
 * and a grid of cells that write() updates by parsing bytes. write() passes what it parses to
 * csi(), line_feed() and put_char(), which rely on mu_ being held already. The area pointer has a
 * separate guard, lock(), which is taken before mu_ because the area methods call write() while
 * holding it. Changes that should end a blocked read() are made under mu_ and then announced
 * through cv_.
 */
#include "support/fake_terminal.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/utf8.hpp"

namespace lineedit {

// Counts itself in raw_depth_ while it lives, so nested scopes add up. It holds a reference, so
// the terminal must outlive it.
class FakeTerminal::Raw final : public ModeScope {
  public:
    explicit Raw(FakeTerminal& t) : t_(t) {
        std::lock_guard g(t_.mu_);
        ++t_.raw_depth_;
    }
    ~Raw() override {
        std::lock_guard g(t_.mu_);
        --t_.raw_depth_;
    }

  private:
    FakeTerminal& t_;
};

// grid_ starts with rows_ rows of columns_ blank cells, and the screen code indexes it directly,
// so the three must change together, as in resize().
FakeTerminal::FakeTerminal(int columns, int rows)
    : columns_(columns), rows_(rows), grid_(rows, std::vector<Cell>(columns)) {}

void FakeTerminal::feed(std::string bytes) {
    {
        std::lock_guard g(mu_);
        input_.push_back({std::move(bytes), {}, {}, {}});
    }
    cv_.notify_all();
}

void FakeTerminal::feed_until(std::function<bool()> until) {
    {
        std::lock_guard g(mu_);
        // The bytes are nullopt rather than "", because read() would return a present but empty
        // string as a chunk and never look at the condition.
        input_.push_back({std::nullopt, std::move(until), {}, {}});
    }
    cv_.notify_all();
}

void FakeTerminal::feed_call(std::function<void()> fn) {
    {
        std::lock_guard g(mu_);
        input_.push_back({std::nullopt, {}, std::move(fn), {}});
    }
    cv_.notify_all();
}

void FakeTerminal::close_input() {
    {
        std::lock_guard g(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

std::optional<std::string> FakeTerminal::read(double timeout_seconds) {
    std::unique_lock g(mu_);
    // Fixed once before the loop, so notifications that bring nothing to return do not lengthen
    // the wait. A negative timeout waits without a deadline.
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::microseconds(static_cast<long long>(std::max(0.0, timeout_seconds) * 1e6));
    for (;;) {
        // A wake goes ahead of queued input. It is a flag, not a count: it survives until the next
        // read(), and several wakes before that give a single empty string.
        if (woken_) {
            woken_ = false;
            return std::string();
        }
        if (!input_.empty()) {
            Step step = std::move(input_.front());
            input_.pop_front();
            if (step.bytes) return std::move(*step.bytes);
            if (step.call) {
                // The mutex is not recursive, and the function may call methods such as resize()
                // that lock it.
                g.unlock();
                step.call();
                return std::string();
            }
            // Wait on the condition without the lock, polling, up to 5 seconds in all.
            g.unlock();
            // Set on the first visit and kept in the step, so the 5 seconds span all the reads
            // that poll it.
            if (!step.limit)
                step.limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            if (!step.until() && std::chrono::steady_clock::now() < *step.limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                g.lock();
                // Goes back to the front so that later steps cannot overtake it. Once the
                // condition holds or the limit passes, the step is not put back and the next
                // read() moves on.
                input_.push_front(std::move(step));
                g.unlock();
            }
            return std::string();
        }
        if (closed_) return std::nullopt;
        if (timeout_seconds < 0) {
            cv_.wait(g);
        } else if (cv_.wait_until(g, deadline) == std::cv_status::timeout) {
            return std::string();
        }
    }
}

void FakeTerminal::wake() {
    {
        std::lock_guard g(mu_);
        woken_ = true;
    }
    cv_.notify_all();
}

TerminalSize FakeTerminal::size() {
    std::lock_guard g(mu_);
    return {columns_, rows_};
}

std::unique_ptr<ModeScope> FakeTerminal::raw_mode() { return std::make_unique<Raw>(*this); }

TerminalEvents FakeTerminal::take_events() {
    std::lock_guard g(mu_);
    return std::exchange(events_, TerminalEvents{});
}

void FakeTerminal::suspend() {
    std::lock_guard g(mu_);
    ++suspended_;
}

void FakeTerminal::open_area(Area& area) {
    std::lock_guard g(lock());
    area_ = &area;
}

void FakeTerminal::close_area(Area& area) {
    std::lock_guard g(lock());
    // Closing an area that is no longer the current one leaves the current one registered.
    if (area_ == &area) area_ = nullptr;
    write("\r\n");
}

void FakeTerminal::write_above(std::string_view bytes) {
    std::lock_guard g(lock());
    if (!area_) {
        write(bytes);
        return;
    }
    // Joined into one string because write() holds mu_ for the whole call, so other threads never
    // see the screen with the area erased but not redrawn.
    std::string out = area_->erase();
    out.append(bytes);
    out += area_->redraw();
    write(out);
}

bool FakeTerminal::area_open() const {
    std::lock_guard g(const_cast<FakeTerminal*>(this)->lock());
    return area_ != nullptr;
}

int FakeTerminal::raw_depth() const {
    std::lock_guard g(mu_);
    return raw_depth_;
}

int FakeTerminal::suspended_count() const {
    std::lock_guard g(mu_);
    return suspended_;
}

void FakeTerminal::resize(int columns, int rows) {
    {
        std::lock_guard g(mu_);
        columns_ = columns;
        rows_ = rows;
        grid_.resize(rows);
        // Rows added by the line above are empty vectors until this loop fills them with blank
        // cells.
        for (auto& r : grid_) r.resize(columns);
        cr_ = std::min(cr_, rows - 1);
        cc_ = std::min(cc_, columns - 1);
        pending_wrap_ = false;
        // Set together with woken_ under the same lock, so a read() that returns for this wake
        // finds the event ready for take_events().
        events_.resized = true;
        woken_ = true;
    }
    cv_.notify_all();
}

// --- the screen ---

void FakeTerminal::write(std::string_view bytes) {
    std::lock_guard g(mu_);
    out_.append(bytes);
    // Sequences may be split across calls: "\x1b[3" is held back, and a following "1m" completes
    // it as "\x1b[31m". Each break below leaves i at the start of the unfinished part, which is
    // saved again at the end.
    std::string data = std::move(partial_);
    partial_.clear();
    data.append(bytes);
    std::size_t i = 0;
    while (i < data.size()) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (b == 0x1b) {
            if (i + 1 >= data.size()) break;
            if (data[i + 1] == '[') {
                std::size_t j = i + 2;
                // Stops at the final byte: for "\x1b[2K" the parameters are "2" and data[j] is
                // 'K'.
                while (j < data.size() && static_cast<unsigned char>(data[j]) >= 0x20 &&
                       static_cast<unsigned char>(data[j]) <= 0x3f)
                    ++j;
                if (j >= data.size()) break;
                csi(std::string_view(data).substr(i + 2, j - i - 2), data[j]);
                i = j + 1;
            } else if (data[i + 1] == ']') {  // OSC, ended by BEL or ESC backslash
                std::size_t j = data.find_first_of("\x07\x1b", i + 2);
                if (j == std::string::npos) break;
                i = data[j] == '\x07' ? j + 1 : j + 2;
            } else {
                i += 2;
            }
            continue;
        }
        if (b == '\r') {
            cc_ = 0;
            pending_wrap_ = false;
            ++i;
        } else if (b == '\n') {
            // The column is kept, so only "\r\n" reaches the start of the next row.
            line_feed();
            ++i;
        } else if (b == '\b') {
            if (cc_ > 0) --cc_;
            pending_wrap_ = false;
            ++i;
        } else if (b < 0x20 || b == 0x7f) {
            ++i;
        } else {
            std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            if (i + len > data.size()) break;
            const auto cps = base::decode_utf8(std::string_view(data).substr(i, len));
            for (char32_t cp : cps) put_char(cp);
            i += len;
        }
    }
    partial_ = data.substr(i);
}

void FakeTerminal::line_feed() {
    pending_wrap_ = false;
    if (cr_ + 1 < rows_) {
        ++cr_;
        return;
    }
    // On the last row the cursor stays put and the content moves: the top row is saved to
    // scrolled_ and a blank row is added below.
    std::string top;
    for (const auto& c : grid_.front()) top += c.text;
    while (!top.empty() && top.back() == ' ') top.pop_back();
    scrolled_.push_back(top);
    grid_.erase(grid_.begin());
    grid_.emplace_back(columns_);
}

void FakeTerminal::put_char(char32_t cp) {
    const int w = base::codepoint_width(cp);
    if (w == 0) {
        // A combining mark joins the character before the cursor.
        int c = pending_wrap_ ? cc_ : cc_ - 1;
        while (c > 0 && grid_[cr_][c].text.empty()) --c;
        // At column 0 with no pending wrap there is no character to join, c is -1 and the mark is
        // dropped.
        if (c >= 0) grid_[cr_][c].text += base::encode_utf8(cp);
        return;
    }
    // A wide character does not split across rows: at column 79 of 80, 79 + 2 exceeds 80, so it
    // wraps first.
    if (pending_wrap_ || cc_ + w > columns_) {
        cc_ = 0;
        line_feed();
    }
    // Taken only after the wrap, since line_feed() may change cr_ or shift the rows.
    auto& row = grid_[cr_];
    row[cc_] = {base::encode_utf8(cp), sgr_};
    if (w == 2 && cc_ + 1 < columns_) row[cc_ + 1] = {"", sgr_};
    cc_ += w;
    // The cursor stays on the last column until another character arrives, so filling a row
    // exactly does not scroll.
    if (cc_ >= columns_) {
        cc_ = columns_ - 1;
        pending_wrap_ = true;
    }
}

void FakeTerminal::erase(int r, int from, int to) {
    // The end is exclusive, and cleared cells lose their SGR too instead of taking the current
    // one.
    for (int c = std::max(0, from); c < std::min(to, columns_); ++c) grid_[r][c] = Cell{};
}

void FakeTerminal::csi(std::string_view params, char final) {
    if (!params.empty() && params[0] == '?') return;  // private modes: cursor, paste, sync
    std::vector<int> p{0};
    bool any = false;
    for (char c : params) {
        if (c >= '0' && c <= '9') {
            p.back() = p.back() * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            p.push_back(0);
        }
    }
    // For moves, a missing or zero parameter counts as 1. K and J read p[0] itself, where 0 is a
    // mode of its own.
    const int n = std::max(1, p[0]);
    switch (final) {
        case 'A':
            cr_ = std::max(0, cr_ - n);
            break;
        case 'B':
            cr_ = std::min(rows_ - 1, cr_ + n);
            break;
        case 'C':
            cc_ = std::min(columns_ - 1, cc_ + n);
            break;
        case 'D':
            cc_ = std::max(0, cc_ - n);
            break;
        case 'G':
            cc_ = std::min(columns_ - 1, n - 1);
            break;
        case 'H':
        case 'f':
            // Parameters count from 1, cells from 0: "5;10" gives row 4, column 9.
            cr_ = std::min(rows_ - 1, std::max(1, p[0]) - 1);
            cc_ = std::min(columns_ - 1, (p.size() > 1 ? std::max(1, p[1]) : 1) - 1);
            break;
        case 'K':
            if (p[0] == 0) erase(cr_, cc_, columns_);
            if (p[0] == 1) erase(cr_, 0, cc_ + 1);
            if (p[0] == 2) erase(cr_, 0, columns_);
            break;
        case 'J':
            if (p[0] == 0) {
                erase(cr_, cc_, columns_);
                for (int r = cr_ + 1; r < rows_; ++r) erase(r, 0, columns_);
            } else if (p[0] == 2 || p[0] == 3) {
                for (int r = 0; r < rows_; ++r) erase(r, 0, columns_);
            }
            break;
        case 'm':
            if (!any || (p.size() == 1 && p[0] == 0)) {
                sgr_.clear();
            } else {
                // Attributes accumulate as text: "1" and then "31" leave "1;31".
                if (!sgr_.empty()) sgr_ += ';';
                sgr_ += std::string(params);
            }
            break;
        default:
            break;
    }
    // Any move ends the pending wrap (the cursor is then on the column it names).
    if (final != 'm') pending_wrap_ = false;
}

std::string FakeTerminal::row(int r) const {
    std::lock_guard g(mu_);
    std::string out;
    for (const auto& c : grid_.at(r)) out += c.text;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::vector<std::string> FakeTerminal::rows() const {
    std::vector<std::string> out;
    int n;
    {
        // Released before the loop, because row() locks mu_ itself.
        std::lock_guard g(mu_);
        n = rows_;
    }
    for (int r = 0; r < n; ++r) out.push_back(row(r));
    return out;
}

std::string FakeTerminal::screen() const {
    auto rs = rows();
    while (!rs.empty() && rs.back().empty()) rs.pop_back();
    std::string out;
    for (std::size_t i = 0; i < rs.size(); ++i) {
        if (i) out += '\n';
        out += rs[i];
    }
    return out;
}

std::string FakeTerminal::sgr_at(int r, int c) const {
    std::lock_guard g(mu_);
    return grid_.at(r).at(c).sgr;
}

std::vector<std::string> FakeTerminal::scrolled_off() const {
    std::lock_guard g(mu_);
    return scrolled_;
}

int FakeTerminal::cursor_row() const {
    std::lock_guard g(mu_);
    return cr_;
}

int FakeTerminal::cursor_col() const {
    std::lock_guard g(mu_);
    // With a wrap pending this is one past the last column, 80 on an 80-column screen, which tells
    // a full row from a cursor resting on column 79.
    return pending_wrap_ ? columns_ : cc_;
}

std::string FakeTerminal::output() const {
    std::lock_guard g(mu_);
    return out_;
}

void FakeTerminal::clear_output() {
    std::lock_guard g(mu_);
    // Drops only the byte record; the screen, the cursor and any unfinished sequence stay.
    out_.clear();
}

}  // namespace lineedit
