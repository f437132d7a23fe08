#pragma once
// A terminal in memory for tests: scripted input, and a small screen that interprets what the
// editor writes (text with display widths and combining marks, line ends, automatic wrapping with
// the pending-wrap rule of real terminals, cursor moves, erasing, SGR), so that tests compare the
// screen a user would see rather than the bytes.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lineedit/lineedit.hpp"

namespace lineedit {

class FakeTerminal final : public Terminal {
  public:
    explicit FakeTerminal(int columns = 80, int rows = 24);

    // --- input, consumed by read() in order ---
    // One chunk that read() returns whole. An empty chunk reads as a quiet moment (a time-out).
    void feed(std::string bytes);
    // A step that read() waits on (returning quiet moments) until `until` holds or 5 seconds
    // have passed, so a test can let an asynchronous result reach the screen before typing on.
    void feed_until(std::function<bool()> until);
    // A step that runs `fn` on the reading thread when reached (e.g. a resize or a print).
    void feed_call(std::function<void()> fn);
    // After the queued input, read() reports end of input (instead of waiting).
    void close_input();

    // --- screen ---
    std::string row(int r) const;            // without trailing blanks
    std::vector<std::string> rows() const;   // every row, without trailing blanks
    std::string screen() const;              // the rows joined by "\n", trailing empty rows cut
    std::string sgr_at(int r, int c) const;  // the SGR parameters a cell was written with
    std::vector<std::string> scrolled_off() const;  // rows scrolled off the top, oldest first
    int cursor_row() const;
    int cursor_col() const;
    std::string output() const;  // every byte written
    void clear_output();
    // Changes the size (the content stays, cut or padded) and reports a resize.
    void resize(int columns, int rows);

    // --- Terminal ---
    std::optional<std::string> read(double timeout_seconds) override;
    void write(std::string_view bytes) override;
    TerminalSize size() override;
    void wake() override;
    std::unique_ptr<ModeScope> raw_mode() override;
    TerminalEvents take_events() override;
    void suspend() override;

    void open_area(Area& area) override;
    void close_area(Area& area) override;

    // Writes `bytes` as another writer sharing this terminal would: above the open prompt's area
    // (erased, the bytes written, drawn again, in one write under lock()). Any thread.
    void write_above(std::string_view bytes);
    bool area_open() const;

    int raw_depth() const;        // raw-mode scopes alive now
    int suspended_count() const;  // how many times suspend() was called

  private:
    struct Cell {
        std::string text = " ";  // "" for the right half of a wide character
        std::string sgr;
    };
    struct Step {
        std::optional<std::string> bytes;
        std::function<bool()> until;
        std::function<void()> call;
        std::optional<std::chrono::steady_clock::time_point> limit;
    };
    class Raw;

    void put_char(char32_t cp);
    void line_feed();
    void csi(std::string_view params, char final);
    void erase(int r, int from, int to);

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Step> input_;
    bool closed_ = false;
    bool woken_ = false;
    TerminalEvents events_;
    int raw_depth_ = 0;
    Area* area_ = nullptr;  // guarded by lock()
    int suspended_ = 0;

    int columns_, rows_;
    std::vector<std::vector<Cell>> grid_;
    std::vector<std::string> scrolled_;
    int cr_ = 0, cc_ = 0;
    bool pending_wrap_ = false;
    std::string sgr_;
    std::string out_;
    std::string partial_;  // bytes of an unfinished sequence between writes
};

}  // namespace lineedit
