#pragma once
// The completion menu: the state of one completion request (the line as typed, the entries that
// arrived, the highlight, the scroll), the highlight's moves, and the menu's rows on the screen.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "lineedit/internal.hpp"
#include "lineedit/lineedit.hpp"
#include "lineedit/screen.hpp"

namespace lineedit::detail {

struct Menu {
    CompletionState state;
    std::u32string orig;  // the line as it was typed, and its cursor
    std::size_t orig_cursor = 0;
    std::uint64_t generation = 0;
    bool select_first = false;
    bool apply_unique = false;  // Tab: a single entry is applied at once
    std::size_t scroll = 0;
    // The widest text and meta over the entries measured so far (entries only ever arrive).
    int text_width = 1;
    int meta_width = 0;
    std::size_t measured = 0;

    bool open() const { return !state.entries.empty(); }
    // Where in `orig` the word that the entries replace starts.
    std::size_t anchor() const;
    // The line with entry `index` in place of the typed word, and the cursor after it.
    std::pair<std::u32string, std::size_t> applied(std::size_t index) const;
    // The rows the menu takes: at most `max_rows` and the terminal's `height` less 2.
    int visible_rows(int max_rows, int height) const;
    // The entry `delta` away from the highlight: single steps wrap, page steps stop at the ends.
    std::optional<std::size_t> step(int delta) const;
    // Scrolls so that the highlight is among the `rows` shown.
    void keep_selected_visible(int rows);
    // Lays out the menu's `rows` rows below what `flow` holds, starting at `anchor_col` when it
    // fits in `width`; a list longer than the rows ends in a row that says how many more it
    // holds.
    void layout(Flow& flow, int anchor_col, int rows, int width, Styles& styles);
};

}  // namespace lineedit::detail
