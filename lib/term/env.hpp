#pragma once
// How the facility reads the environment (TERM, COLORTERM, NO_COLOR, FORCE_COLOR, COLUMNS, LINES):
// through base::env_get, so the values the program sets for itself, and a test's, are seen.

#include <optional>
#include <string>
#include <string_view>

#include "term/style.hpp"

namespace term {

std::optional<std::string> env(std::string_view name);

// The program's one colour decision, for a stream that is a terminal or not:
// - NO_COLOR present (even empty): none;
// - otherwise, unless FORCE_COLOR is non-empty, a stream that is not a terminal: none;
// - otherwise the terminal's own depth: TERM "dumb" none; COLORTERM "truecolor" or "24bit", or a
//   TERM ending in "-direct", 24-bit; a TERM holding "256color" the 256-colour palette; any other
//   TERM (vt100, xterm, linux, screen, ...), or none, the 16 standard colours;
// - FORCE_COLOR non-empty never gives less than the 16 standard colours.
ColorDepth detect_color_depth(bool is_terminal);

// Width for a stream: the terminal's own (terminal_width > 0), else COLUMNS when it is a positive
// number, else 80.
int detect_width(int terminal_width);
// Height likewise: the terminal's own, else LINES, else 24.
int detect_height(int terminal_height);

}  // namespace term
