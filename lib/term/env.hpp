#pragma once
// How the facility reads the environment (TERM, NO_COLOR, FORCE_COLOR, COLUMNS, LINES): through
// base::env_get, so the values the program sets for itself, and a test's, are seen.

#include <optional>
#include <string>
#include <string_view>

namespace term {

std::optional<std::string> env(std::string_view name);

// Whether colour is wanted for a stream: NO_COLOR present (even empty) turns it off; otherwise
// FORCE_COLOR non-empty turns it on; otherwise only a terminal whose TERM is not "dumb" gets it.
bool detect_color(bool is_terminal);

// Width for a stream: the terminal's own (terminal_width > 0), else COLUMNS when it is a positive
// number, else 80.
int detect_width(int terminal_width);
// Height likewise: the terminal's own, else LINES, else 24.
int detect_height(int terminal_height);

}  // namespace term
