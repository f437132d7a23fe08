#pragma once
// Cutting a Python script into the texts of notebook code cells.

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::notebook {

// A blank line outside every top-level statement ends a cell; blank lines inside a statement (a
// body, brackets, a string over several lines) never cut. Each cell is its lines joined by LF and
// trimmed. A text that is not valid Python becomes one cell, the whole text trimmed (no cell when
// nothing is left). Pure.
std::vector<std::string> script_to_cells(std::string_view text);

}  // namespace ostrel::notebook
