#include "notebook/script_cells.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "pysyntax/statements.hpp"

namespace ostrel::notebook {

std::vector<std::string> script_to_cells(std::string_view text) {
    std::vector<std::string> cells;
    pysyntax::ModuleParse parsed = pysyntax::parse_module(text);
    if (!parsed.ok()) {
        std::string whole = base::strip(text);
        if (!whole.empty()) cells.push_back(std::move(whole));
        return cells;
    }

    // inside[n]: line n (from 1) lies within some top-level statement. Spans come in order.
    std::vector<bool> inside;
    for (const pysyntax::StatementSpan& span : parsed.statements) {
        if (inside.size() <= span.last_line) inside.resize(span.last_line + 1, false);
        std::fill(inside.begin() + static_cast<std::ptrdiff_t>(span.first_line),
                  inside.begin() + static_cast<std::ptrdiff_t>(span.last_line) + 1, true);
    }
    auto is_inside = [&](std::size_t n) { return n < inside.size() && inside[n]; };

    std::string current;        // the gathered lines joined by LF
    bool current_used = false;  // at least one line gathered
    bool current_has_text = false;
    auto flush = [&] {
        if (current_has_text) cells.push_back(base::strip(current));
        current.clear();
        current_used = false;
        current_has_text = false;
    };

    // Lines end at LF, CR LF or a lone CR, exactly as the parser counts them.
    std::size_t number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        ++number;
        bool blank = base::is_blank(line);
        if (blank && !is_inside(number)) {
            flush();
        } else {
            if (current_used) current += '\n';
            current.append(line);
            current_used = true;
            current_has_text = current_has_text || !blank;
        }
        if (end == text.size()) break;
        pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    flush();
    return cells;
}

}  // namespace ostrel::notebook
