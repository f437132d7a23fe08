/*
 * Works out what choosing a completion entry would do to the typed line, which entry a key press
 * moves to, and how the list is drawn. step() and applied() only compute a result, so storing the
 * new highlight is left to the caller. keep_selected_visible() and layout() share the scroll
 * offset: the first moves it to reach the highlight, the second pulls it back from the list's end
 * and draws from there. Both should get the same row count, which visible_rows() keeps within the
 * number of entries.
 */
#include "lineedit/menu.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace lineedit::detail {

std::size_t Menu::anchor() const {
    // Start positions count back from the cursor as negative numbers. A positive one is taken as 0
    // and one that reaches too far is cut to the cursor, so the unsigned subtraction cannot wrap:
    // with the cursor at 5, -3 gives 2 and -9 gives 0. At least one entry must exist, since
    // front() is read unchecked.
    return orig_cursor -
           std::min<std::size_t>(orig_cursor, static_cast<std::size_t>(std::max(
                                                  0, -state.entries.front().start_position)));
}

std::pair<std::u32string, std::size_t> Menu::applied(std::size_t index) const {
    const auto& e = state.entries[index];
    const std::size_t back = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(0, -e.start_position)), orig_cursor);
    // Decoded before joining, because the cursor counts code points and not bytes. For "git ch"
    // with the cursor at 6, a start of -2 and the text "checkout", the cursor ends at 6 - 2 + 8 =
    // 12.
    const std::u32string text = base::decode_utf8(e.text);
    return {orig.substr(0, orig_cursor - back) + text + orig.substr(orig_cursor),
            orig_cursor - back + text.size()};
}

int Menu::visible_rows(int max_rows, int height) const {
    // Even a terminal of one or two rows gets one menu row, while an empty list gets 0.
    const int rows = std::max(1, std::min(max_rows, height - 2));
    return std::min<int>(rows, static_cast<int>(state.entries.size()));
}

std::optional<std::size_t> Menu::step(int delta) const {
    const auto n = static_cast<long>(state.entries.size());
    if (n == 0) return std::nullopt;
    long next;
    if (!state.selected) {
        // With no highlight yet, a forward move of whatever size enters at the first entry and a
        // backward one at the last.
        next = delta > 0 ? 0 : n - 1;
    } else {
        next = static_cast<long>(*state.selected) + delta;
        if (std::abs(delta) == 1) {
            // The remainder of a negative number is negative in C++, so n is added before the
            // second one: from entry 0 of 5, a step of -1 gives -1, then 4.
            next = (next % n + n) % n;
        } else {
            next = std::clamp(next, 0L, n - 1);
        }
    }
    return static_cast<std::size_t>(next);
}

void Menu::keep_selected_visible(int rows) {
    if (!state.selected) return;
    const auto shown = static_cast<std::size_t>(std::max(1, rows));
    const std::size_t sel = *state.selected;
    // Scrolls by the least that is needed: with 5 rows and scroll 0, entry 7 sets the scroll to 3,
    // which shows 3 to 7.
    if (sel < scroll) scroll = sel;
    if (sel >= scroll + shown) scroll = sel + 1 - shown;
}

void Menu::layout(Flow& flow, int anchor_col, int rows, int width, Styles& styles) {
    const auto& entries = state.entries;
    const bool scrollbar = static_cast<int>(entries.size()) > rows;
    // Keeps the drawing loop inside the list, as it indexes entries unchecked. `rows` must not
    // exceed the number of entries, or the unsigned subtraction would wrap.
    if (scroll + static_cast<std::size_t>(rows) > entries.size())
        scroll = entries.size() - static_cast<std::size_t>(rows);
    // Column widths over the whole list, so the menu keeps its shape while scrolling; each entry
    // is measured once, however often the menu is drawn. (The characters `printable` drops take
    // no cell: the width is measured on the text itself, with no copy.)
    for (; measured < entries.size(); ++measured) {
        const auto& e = entries[measured];
        text_width =
            std::max(text_width, base::display_width(e.display.empty() ? e.text : e.display));
        meta_width = std::max(meta_width, base::display_width(e.meta));
    }
    int text_w = text_width;
    const int meta_w = meta_width;
    const int avail = std::max(4, width - 1 - (scrollbar ? 1 : 0));
    text_w = std::min(text_w, std::max(1, avail - 2));
    int meta_cols = meta_w > 0 ? meta_w + 2 : 0;
    // The meta column gives way before the text does, and is dropped below 4 cells because two of
    // them are blanks. With 38 cells available, a text of 30 and a meta of 12, the 14 wanted cells
    // shrink to 6, leaving 4 for the meta.
    if (text_w + 2 + meta_cols > avail) meta_cols = std::max(0, avail - text_w - 2);
    if (meta_cols > 0 && meta_cols < 4) meta_cols = 0;
    const int menu_w = text_w + 2 + meta_cols + (scrollbar ? 1 : 0);
    const int x = std::max(0, std::min(anchor_col, width - 1 - menu_w));

    const auto fit = [](std::string text, int w) {
        // The cut leaves one cell for the ellipsis, and the padding is measured after it so that
        // the columns stay aligned.
        if (base::display_width(text) > w)
            text = base::truncate_to_width(text, std::max(0, w - 1)) + "…";
        return text +
               std::string(static_cast<std::size_t>(std::max(0, w - base::display_width(text))),
                           ' ');
    };
    // The scrollbar's button: its length and position in proportion to the list.
    const double total = static_cast<double>(entries.size());
    // For 10 rows of 50 entries the button is 100 / 50 = 2 rows long, and at scroll 20 it starts
    // at row 8 * 20 / 40 = 4.
    const int button = std::max(1, static_cast<int>(std::lround(rows * rows / total)));
    const int button_at = static_cast<int>(
        std::lround((rows - button) * (static_cast<double>(scroll) / std::max(1.0, total - rows))));
    for (int r = 0; r < rows; ++r) {
        const std::size_t i = scroll + static_cast<std::size_t>(r);
        const auto& e = entries[i];
        const bool current = state.selected && *state.selected == i;
        flow.new_row();
        flow.pad_to(x);
        const std::string text = printable(e.display.empty() ? e.text : e.display);
        flow.put(" " + fit(text, text_w) + " ",
                 styles.sgr_for(current ? "class:completion-menu.completion.current"
                                        : "class:completion-menu.completion"));
        if (meta_cols > 0) {
            flow.put(" " + fit(printable(e.meta), meta_cols - 2) + " ",
                     styles.sgr_for(current ? "class:completion-menu.meta.completion.current"
                                            : "class:completion-menu.meta.completion"));
        }
        if (scrollbar) {
            const bool on = r >= button_at && r < button_at + button;
            flow.put(" ",
                     styles.sgr_for(on ? "class:scrollbar.button" : "class:scrollbar.background"));
        }
        flow.close_style();
    }
    // This row comes on top of `rows`. Its number covers entries hidden above as well as below, so
    // it stays the same while scrolling.
    if (scrollbar) {
        flow.new_row();
        flow.pad_to(x);
        flow.put(" " + std::to_string(entries.size() - static_cast<std::size_t>(rows)) + " more ",
                 styles.sgr_for("class:completion-menu.meta.completion"));
        flow.close_style();
    }
}

}  // namespace lineedit::detail
