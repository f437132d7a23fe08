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

}  // namespace tty
