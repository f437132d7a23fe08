#pragma once
// `logs`: a kernel's log on standard output, fetched once or followed live until the run ends.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::commands {

namespace detail {
// Failures in a row at which a follow stops treating errors as passing.
inline constexpr int FOLLOW_MAX_FAILURES = 5;
// Unanswered run-state questions in a row that a follow still tolerates.
inline constexpr int FOLLOW_STATUS_GRACE = 3;
}  // namespace detail

using LineWriter = std::function<void(std::string_view)>;

namespace detail {
// Cuts text that arrives in pieces at every line boundary (LF, CR, CRLF, VT, FF, FS, GS, RS, NEL,
// LS, PS), the boundaries dropped, handing each line on as soon as it is whole; a boundary at the
// very end makes no empty last line. A boundary may be split between two pieces.
class LogLineSplitter {
  public:
    explicit LogLineSplitter(LineWriter on_line) : on_line_(std::move(on_line)) {}
    void feed(std::string_view bytes);
    // The end of the text: hands on a last line that has no boundary after it.
    void finish();

  private:
    // Hands on the line: what is gathered of it, then `tail`.
    void cut(std::string_view tail);
    LineWriter on_line_;
    std::string current_;
    std::string carry_;      // the start of a boundary of several bytes, cut by the piece's end
    bool pending_ = false;   // text since the last boundary (possibly empty) awaits a boundary
    bool after_cr_ = false;  // the last piece ended with CR: a LF first is the same boundary
};
}  // namespace detail

// The text cut at every line boundary, as detail::LogLineSplitter does.
std::vector<std::string> _split_log_lines(std::string_view text);

// One question of the run state: true while not terminal, false when terminal, nullopt when the
// request failed with an ordinary error. A failure that ends the command passes through.
std::optional<bool> _kernel_running(std::string_view kernel_ref);

// Prints the kernel's live log from its first line through `write` until the run reaches a
// terminal state, the follow gives up, the client cannot stream (after a one-shot fetch), or a
// line cannot be written. Failures that end the command and interrupts pass through.
void _follow_logs(std::string_view kernel_ref, const LineWriter& write,
                  const std::function<void()>& flush);

}  // namespace ostrel::commands
