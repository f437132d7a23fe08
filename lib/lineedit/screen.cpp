/*
 * Lays styled text out into rows and produces the escape sequences that turn the rows on the
 * screen into the next ones. Flow closes the style at each row's end, so a row can be rewritten
 * without its neighbours. Painter returns bytes and writes nothing itself, but records the new
 * state at once, so its results must reach the terminal in the order they were made. Its upward
 * moves start from the remembered cursor row, which other output would put out of step unless
 * forget() is called.
 */
#include "lineedit/screen.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "term/style.hpp"

namespace lineedit::detail {

namespace {

// `rows` must be at least 1, since terminals take a count of 0 as 1.
std::string up(int rows) { return "\x1b[" + std::to_string(rows) + "A"; }

}  // namespace

void Flow::put(char32_t cp, const std::string& sgr) {
    if (cp == '\n') {
        new_row();
        return;
    }
    if (cp < 0x20 || cp == 0x7f) {  // control characters are shown in caret form
        put('^', sgr);
        // Adding 0x40 gives the caret letter: 0x01 becomes ^A and 0x1b becomes ^[.
        put(cp == 0x7f ? U'?' : static_cast<char32_t>(cp + 0x40), sgr);
        return;
    }
    const int w = base::codepoint_width(cp);
    if (w == 0) {
        // Combining marks stay with the character before them (none at a row's start).
        if (rows_.back().width > 0) base_append(cp);
        return;
    }
    // A double-width character with one cell left moves whole to the next row. A row that is
    // exactly full wraps only when another character comes, or through settle().
    if (col_ + w > width_) new_row();
    set_style(sgr);
    base_append(cp);
    rows_.back().width += w;
    col_ += w;
}

void Flow::put(std::string_view utf8, const std::string& sgr) {
    for (char32_t cp : base::decode_utf8(utf8)) put(cp, sgr);
}

void Flow::new_row() {
    close_style();
    rows_.emplace_back();
    col_ = 0;
}

void Flow::set_style(const std::string& sgr) {
    if (sgr == style_ && open_) return;
    // Resetting first keeps attributes of the old style, such as bold, from leaking into the new
    // one.
    if (!style_.empty() && open_) rows_.back().bytes += term::SGR_RESET;
    style_ = sgr;
    rows_.back().bytes += sgr;
    open_ = true;
}

void Flow::close_style() {
    if (open_ && !style_.empty()) rows_.back().bytes += term::SGR_RESET;
    open_ = false;
}

void Flow::pad_to(int to) {
    // The style is closed first so that the blanks carry no background or underline.
    close_style();
    while (col_ < to) {
        rows_.back().bytes += ' ';
        ++rows_.back().width;
        ++col_;
    }
}

void Flow::base_append(char32_t cp) {
    // Only a combining mark can arrive with the style closed, for instance after pad_to(); the
    // last style is then opened again.
    if (!open_) set_style(style_);
    rows_.back().bytes += base::encode_utf8(cp);
}

std::string printable(std::string_view text) {
    std::string out;
    for (char32_t cp : base::decode_utf8(text)) {
        // Tested on decoded code points, so the bytes 0x80 to 0x9f inside a longer UTF-8 sequence
        // are left alone.
        if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) continue;
        out += base::encode_utf8(cp);
    }
    return out;
}

std::string Painter::to_top() const {
    std::string out;
    if (cursor_row_ > 0) out += up(cursor_row_);
    out += '\r';
    return out;
}

std::string Painter::paint(Frame next, int width) {
    std::string out = "\x1b[?25l";
    // When fresh, the current row is taken as the first and the screen is cleared from there down;
    // with `shown_` empty, each new row is then written.
    if (std::exchange(fresh_, false)) {
        out += "\r\x1b[J";
        shown_.clear();
    } else {
        out += to_top();
    }
    const std::size_t total = std::max(next.rows.size(), shown_.size());
    for (std::size_t i = 0; i < total; ++i) {
        if (i > 0) out += "\r\n";
        if (i < next.rows.size()) {
            if (i >= shown_.size() || shown_[i] != next.rows[i]) {
                out += '\r';
                out += next.rows[i].bytes;
                // A full row leaves the cursor on its last cell, which erasing to the line's end
                // would wipe.
                if (next.rows[i].width < width) out += "\x1b[K";
            }
        } else {
            out += "\r\x1b[K";
        }
    }
    // The loop ends on the last row of the taller frame. Going from 5 rows to 3 with the cursor in
    // row 1, it moves up 4 - 1 = 3.
    const int last = static_cast<int>(total) - 1;
    if (last > next.cursor_row) out += up(last - next.cursor_row);
    out += '\r';
    if (next.cursor_col > 0) out += "\x1b[" + std::to_string(next.cursor_col) + "C";
    out += "\x1b[?25h";
    shown_ = std::move(next.rows);
    cursor_row_ = next.cursor_row;
    cursor_col_ = next.cursor_col;
    return out;
}

std::string Painter::repaint(int width) {
    // Forces a full drawing just this once and then restores the flag, so an earlier forget()
    // still counts for the next paint.
    const bool pending = std::exchange(fresh_, true);
    std::string out = paint(Frame{shown_, cursor_row_, cursor_col_}, width);
    fresh_ = pending;
    return out;
}

std::string Painter::erase() const { return "\x1b[?25l" + to_top() + "\x1b[J"; }

std::string Painter::resize(int width) {
    int rows = 0;
    // A row of 100 cells takes (100 + 79) / 80 = 2 rows at width 80, and an empty one still takes
    // 1. `width` must not be 0.
    for (int i = 0; i < cursor_row_ && i < static_cast<int>(shown_.size()); ++i)
        rows += std::max(1, (shown_[static_cast<std::size_t>(i)].width + width - 1) / width);
    rows += cursor_col_ / width;
    std::string out;
    if (rows > 0) out += up(rows);
    out += "\r\x1b[J";
    forget();
    return out;
}

std::string Painter::leave(int width) {
    std::string out;
    const int last = static_cast<int>(shown_.size()) - 1;
    if (last >= 0) {
        if (last > cursor_row_) out += "\x1b[" + std::to_string(last - cursor_row_) + "B";
        out += '\r';
        const int w = std::min(shown_.back().width, width - 1);
        if (w > 0) out += "\x1b[" + std::to_string(w) + "C";
        cursor_row_ = last;
        cursor_col_ = w;
    }
    return out;
}

void Painter::forget() {
    shown_.clear();
    cursor_row_ = 0;
    cursor_col_ = 0;
    fresh_ = true;
}

}  // namespace lineedit::detail
