#pragma once
// What the shell's terminal tests read off its screen: the legend of its header and the row that
// holds the prompt's input.

#include <string>

#include "support/tmux.hpp"

namespace tty {

inline const std::string LEGEND = "/  commands    ^C  cancel    ^D  exit";

// The last row that holds the prompt's input ("│ > ..."), or "".
inline std::string input_row(support::Terminal& term) {
    const auto rows = term.rows();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (it->rfind("\u2502 > ", 0) == 0 || *it == "\u2502 >") return *it;
    }
    return "";
}

// Waits for an open prompt whose input row shows `typed`.
inline bool wait_prompt(support::Terminal& term, const std::string& typed) {
    return term.wait_until(
        [&](const std::string&) {
            // The screen drops the blanks at the end of a row.
            std::string expected = "\u2502 > " + typed;
            while (expected.back() == ' ') expected.pop_back();
            const std::string row = input_row(term);
            return !row.empty() && row.rfind(expected, 0) == 0;
        },
        "the prompt showing \"" + typed + "\"");
}

// Types a line, presses Enter and waits for the next prompt.
inline void run_line(support::Terminal& term, const std::string& line) {
    const std::size_t boxes = support::occurrences(term.history(), "\u256d");
    term.line(line);
    term.wait_count("\u256d", boxes + 1);
    wait_prompt(term, "");
}

}  // namespace tty
