#pragma once
// Going through the history from the line: Up/Down over the entries that start with what was
// typed, and the incremental search (Ctrl-R) with its query, its match and its way back.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lineedit/line_buffer.hpp"
#include "lineedit/lineedit.hpp"
#include "term/keys.hpp"

namespace lineedit::detail {

// Up/Down through the entries that start with the line as it was when the walk began.
class HistoryWalk {
  public:
    // Each writes the entry found into `line`; returns true when the line changed.
    bool up(LineBuffer& line, const History& history);
    bool down(LineBuffer& line, const History& history);
    // The line was edited: the next Up starts a new walk from it.
    void reset() { pos_.reset(); }

  private:
    std::optional<std::size_t> pos_;
    std::u32string prefix_;
    std::u32string saved_;
};

class HistorySearch {
  public:
    bool active() const { return active_; }
    bool failed() const { return failed_; }
    const std::u32string& query() const { return query_; }

    void start(const LineBuffer& line);
    void stop() { active_ = false; }
    // Handles a key while the search is active, showing the match in `line`. Returns false when
    // the key ended the search on the line found and is to act as usual (Enter ends it and is
    // spent: the line found stays for editing).
    bool key(const Key& k, LineBuffer& line, const History& history);

  private:
    void find(std::optional<std::size_t> from, LineBuffer& line, const History& history);
    void show(LineBuffer& line, const History& history) const;

    bool active_ = false;
    std::u32string query_;
    std::optional<std::size_t> pos_;
    bool failed_ = false;
    // Where the search stood before each character of the query, for Backspace.
    std::vector<std::pair<std::optional<std::size_t>, bool>> steps_;
    std::u32string saved_;
    std::size_t saved_cursor_ = 0;
};

}  // namespace lineedit::detail
