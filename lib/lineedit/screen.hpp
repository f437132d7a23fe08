#pragma once
// The prompt area on the screen: text laid out into rows of the terminal's width (Flow), and the
// painter that keeps what is shown and writes only the rows that differ, with explicit line ends
// rather than the terminal's automatic wrap, so the cursor position is always known.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lineedit::detail {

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

    void put(char32_t cp, const std::string& sgr);
    void put(std::string_view utf8, const std::string& sgr);
    // Starts a row when the current one is full, so the cursor can stand on it.
    void settle() {
        if (col_ >= width_) new_row();
    }
    void new_row();
    void close_style();
    // Pads the current row with blanks up to column `to`.
    void pad_to(int to);
    int row() const { return static_cast<int>(rows_.size()) - 1; }
    int col() const { return col_; }
    int width() const { return width_; }
    std::vector<Row>& rows() { return rows_; }
    std::vector<Row> take() {
        close_style();
        return std::move(rows_);
    }

  private:
    void set_style(const std::string& sgr);
    void base_append(char32_t cp);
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

// Removes control characters from outside text shown in the area.
std::string printable(std::string_view text);

// What the area shows, and the bytes that change it. Used under the terminal's lock.
class Painter {
  public:
    // Writes `next` over what is shown (or fresh after forget()), leaving the cursor where `next`
    // has it. `width` is the terminal's.
    std::string paint(Frame next, int width);
    // The area drawn again from the start of the current row, as it was last painted.
    std::string repaint(int width);
    // Takes the area off the screen from the cursor, leaving it at the start of the first row.
    std::string erase() const;
    // The screen's width changed to `width`: the rows above the cursor may have been re-wrapped
    // by the terminal, so they are counted at the new width; the bytes go to the first and clear.
    std::string resize(int width);
    // Moves the cursor to the end of the last row (at most `width` - 1), where the area is
    // handed over as ordinary output; nothing is shown afterwards.
    std::string leave(int width);
    // The screen no longer shows the area (cleared, or resumed): the next paint draws it afresh.
    void forget();

  private:
    std::string to_top() const;
    std::vector<Row> shown_;
    int cursor_row_ = 0;
    int cursor_col_ = 0;
    bool fresh_ = true;
};

}  // namespace lineedit::detail
