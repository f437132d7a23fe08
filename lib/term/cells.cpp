/*
 * Turns styled UTF-8 text into rows of cells, reshapes those rows and writes them out as text or
 * escape codes. Layouter fills a Line; cutting, padding and wrapping then work on cell counts
 * alone, since one cell is one column. They rely on a cell of width 2 being followed by its
 * continuation cell, so a cut between the two leaves a blank in place of the remaining half.
 * Canvas keeps the same rule when one row is drawn over another.
 */
#include "term/cells.hpp"

#include <utf8proc.h>

#include "base/utf8.hpp"

namespace term {
namespace {

bool _is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

// Lays out text into `line`, keeping grapheme clusters together across calls.
struct Layouter {
    Line& line;
    char32_t prev = 0;
    bool have_prev = false;
    utf8proc_int32_t state = 0;
    std::ptrdiff_t last_head = -1;  // index of the last cluster's first cell

    void add(std::string_view text, const Style& style) {
        // Fast path for printable ASCII: every byte is its own cluster of width 1.
        for (std::size_t i = 0; i < text.size();) {
            const unsigned char b = static_cast<unsigned char>(text[i]);
            if (b >= 0x20 && b < 0x7F) {
                // ASCII never extends a previous cluster except after a ZWJ/prepend; treat the
                // common case directly and let the generic path handle the rest.
                if (!have_prev || prev < 0x80) {
                    push_cell(std::string(1, static_cast<char>(b)), style, 1);
                    prev = b;
                    have_prev = true;
                    state = 0;
                    ++i;
                    continue;
                }
            }
            std::size_t len = 1;
            if (b >= 0xF0)
                len = 4;
            else if (b >= 0xE0)
                len = 3;
            else if (b >= 0xC0)
                len = 2;
            if (i + len > text.size()) len = text.size() - i;
            std::u32string cps = base::decode_utf8(text.substr(i, len));
            if (cps.size() != 1) {
                // Ill-formed: decode byte by byte so each bad byte becomes U+FFFD.
                cps = base::decode_utf8(text.substr(i, 1));
                len = 1;
            }
            add_codepoint(cps[0], style);
            i += len;
        }
    }

    // Remembers an index rather than a pointer, because growing the Line can move its cells. The
    // continuation cell carries the style too, so either half can later become a blank in the
    // right style.
    void push_cell(std::string text, const Style& style, int width) {
        last_head = static_cast<std::ptrdiff_t>(line.size());
        line.push_back(Cell{std::move(text), style, width});
        if (width == 2) line.push_back(Cell{std::string(), style, 0});
    }

    void add_codepoint(char32_t cp, const Style& style) {
        if (cp == '\t') {
            push_cell(" ", style, 1);
            prev = ' ';
            have_prev = true;
            state = 0;
            return;
        }
        // Returns before prev and state change, so a combining mark after a dropped line break
        // still joins the cluster before the break.
        if (_is_control(cp)) return;
        const bool joins =
            have_prev && last_head >= 0 &&
            !utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                              static_cast<utf8proc_int32_t>(cp), &state);
        const int w = base::codepoint_width(cp);
        // A joining code point adds to the last head's text and leaves its style and width alone:
        // e followed by U+0301 stays one cell of width 1. With no cluster before it, a zero-width
        // code point is dropped.
        if (joins || w == 0) {
            if (last_head >= 0) {
                line[static_cast<std::size_t>(last_head)].text += base::encode_utf8(cp);
                prev = cp;
                have_prev = true;
            }
            return;
        }
        push_cell(base::encode_utf8(cp), style, w);
        prev = cp;
        have_prev = true;
    }
};

bool _is_wide_head(const Line& line, std::size_t i) { return line[i].width == 2; }

}  // namespace

int text_width(std::string_view text) { return width_of(cells(text)); }

Line cells(const Spans& spans) {
    Line line;
    std::size_t bytes = 0;
    for (const Span& s : spans) bytes += s.text.size();
    line.reserve(bytes);
    // One Layouter runs over all the spans, so a combining mark that opens a span joins the last
    // cluster of the span before and takes that cluster's style.
    Layouter lay{line};
    for (const Span& s : spans) lay.add(s.text, s.style);
    return line;
}

Line cells(std::string_view plain, const Style& style) {
    Line line;
    line.reserve(plain.size());
    Layouter lay{line};
    lay.add(plain, style);
    return line;
}

Line markup_cells(std::string_view markup, const Style& base) {
    return cells(parse_markup(markup, base));
}

// Collects pieces in `current` until a line break, so one line may mix styles from several spans.
// There is one Line more than there are line breaks: "a\n" gives "a" and an empty Line, and empty
// markup gives one empty Line.
std::vector<Line> markup_lines(std::string_view markup, const Style& base) {
    std::vector<Line> lines;
    Spans current;
    for (Span& span : parse_markup(markup, base)) {
        std::string_view text = span.text;
        std::size_t start = 0;
        while (true) {
            std::size_t nl = text.find('\n', start);
            std::string_view piece =
                text.substr(start, nl == std::string_view::npos ? nl : nl - start);
            if (!piece.empty()) current.push_back({std::string(piece), span.style});
            if (nl == std::string_view::npos) break;
            lines.push_back(cells(current));
            current.clear();
            start = nl + 1;
        }
    }
    lines.push_back(cells(current));
    return lines;
}

Line truncate(Line line, int width, bool ellipsis) {
    if (width_of(line) <= width) return line;
    if (width <= 0) return {};
    // One column is held back for the ellipsis. For two wide clusters (four cells) at width 2,
    // keep is 1; the cell kept is a wide head without its other half, so it turns into a blank,
    // and blank plus ellipsis still make two columns.
    const std::size_t keep = static_cast<std::size_t>(ellipsis ? width - 1 : width);
    Style tail_style = keep > 0 ? line[keep - 1].style : line[0].style;
    line.resize(keep);
    if (keep > 0 && _is_wide_head(line, keep - 1))
        line[keep - 1] = Cell{" ", line[keep - 1].style, 1};
    if (ellipsis) line.push_back(Cell{"\u2026", tail_style, 1});
    return line;
}

Line fit(Line line, int width, Justify justify, const Style& fill) {
    line = truncate(std::move(line), width, true);
    const int gap = width - width_of(line);
    if (gap <= 0) return line;
    // When centring, an odd gap puts the extra blank on the right: 3 cells in width 8 leave a gap
    // of 5, split into 2 left and 3 right.
    int left = 0;
    if (justify == Justify::right) left = gap;
    if (justify == Justify::center) left = gap / 2;
    const int right = gap - left;
    if (left > 0) line.insert(line.begin(), static_cast<std::size_t>(left), Cell{" ", fill, 1});
    line.insert(line.end(), static_cast<std::size_t>(right), Cell{" ", fill, 1});
    return line;
}

void append(Line& line, const Line& tail) { line.insert(line.end(), tail.begin(), tail.end()); }

std::string to_text(const Line& line, ColorDepth depth, bool trim_right) {
    std::size_t end = line.size();
    if (trim_right) {
        while (end > 0) {
            const Cell& c = line[end - 1];
            // A blank with a background, reverse or underline is visible, so it stays; one with
            // just a foreground colour is dropped.
            const bool blank_looking = c.text == " " && c.style.bg.kind == Color::Kind::none &&
                                       !c.style.reverse && !c.style.underline;
            if (!blank_looking) break;
            --end;
        }
    }
    std::string out;
    out.reserve(end + 16);
    const Style none{};
    const Style* active = &none;
    const bool color = depth != ColorDepth::none;
    for (std::size_t i = 0; i < end; ++i) {
        const Cell& c = line[i];
        if (c.width == 0 && c.text.empty()) continue;
        if (color && !(c.style == *active)) {
            // The reset clears the old style first, so attributes the new one lacks do not carry
            // over.
            if (!active->empty()) out += SGR_RESET;
            out += sgr(c.style, depth);
            active = &c.style;
        }
        out += c.text;
    }
    if (color && !active->empty()) out += SGR_RESET;
    return out;
}

Canvas::Canvas(int width, int height)
    : width_(width < 0 ? 0 : width),
      height_(height < 0 ? 0 : height),
      rows_(static_cast<std::size_t>(height_),
            Line(static_cast<std::size_t>(width_), Cell{" ", Style{}, 1})) {}

// Works out the visible piece first, then copies it. A line of 5 cells at x = -2 has skip 2 and
// puts its last 3 cells at column 0. max_width counts from the original x, so skip comes off it as
// well.
void Canvas::draw(int x, int y, const Line& line, int max_width) {
    if (y < 0 || y >= height_ || x >= width_) return;
    int skip = 0;
    if (x < 0) {
        skip = -x;
        x = 0;
    }
    int limit = width_ - x;
    if (max_width >= 0 && max_width - skip < limit) limit = max_width - skip;
    const int avail = width_of(line) - skip;
    if (avail < limit) limit = avail;
    if (limit <= 0) return;
    Line& row = rows_[static_cast<std::size_t>(y)];
    for (int i = 0; i < limit; ++i) {
        row[static_cast<std::size_t>(x + i)] = line[static_cast<std::size_t>(skip + i)];
    }
    // Keeps the style of the cell it replaces, so a background has no hole.
    auto blank = [&](int at) {
        Cell& c = row[static_cast<std::size_t>(at)];
        c = Cell{" ", c.style, 1};
    };
    // A wide cluster cut at either edge of the drawn piece becomes a blank.
    if (row[static_cast<std::size_t>(x)].width == 0) blank(x);
    if (row[static_cast<std::size_t>(x + limit - 1)].width == 2) blank(x + limit - 1);
    // Repair neighbours whose other half was overwritten.
    if (x > 0 && row[static_cast<std::size_t>(x - 1)].width == 2) blank(x - 1);
    // By now a wide head in the last drawn column is already a blank, so a continuation cell here
    // can only be left over from the old row.
    if (x + limit < width_ && row[static_cast<std::size_t>(x + limit)].width == 0) blank(x + limit);
}

void Canvas::draw(int x, int y, const std::vector<Line>& lines, int max_width, int max_height) {
    int count = static_cast<int>(lines.size());
    if (max_height >= 0 && max_height < count) count = max_height;
    for (int i = 0; i < count; ++i) draw(x, y + i, lines[static_cast<std::size_t>(i)], max_width);
}

// Goes through draw() for clipping and for repairing wide clusters at the border; a negative w
// gives an empty Line, which draws nothing.
void Canvas::fill(int x, int y, int w, int h, const Style& style) {
    Line blanks(static_cast<std::size_t>(w < 0 ? 0 : w), Cell{" ", style, 1});
    for (int r = 0; r < h; ++r) draw(x, y + r, blanks, w);
}

std::vector<std::string> Canvas::to_text(ColorDepth depth, bool trim_right) const {
    std::vector<std::string> out;
    out.reserve(rows_.size());
    for (const Line& row : rows_) out.push_back(term::to_text(row, depth, trim_right));
    return out;
}

// Takes one word per turn with the blanks before it; i is the end of the last word. For "aa bb cc"
// at width 5, aa and bb make 2 + 1 + 2 = 5 and fit, while cc would make 8 and starts a new Line.
std::vector<Line> wrap_words(const Line& line, int width) {
    std::vector<Line> out;
    Line current;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t word_start = i;
        while (word_start < line.size() && line[word_start].text == " ") ++word_start;
        if (word_start == line.size()) break;  // trailing blanks are dropped
        std::size_t word_end = word_start;
        while (word_end < line.size() && line[word_end].text != " ") ++word_end;
        const int gap = static_cast<int>(word_start - i);
        const int word = static_cast<int>(word_end - word_start);
        if (!current.empty() && width_of(current) + gap + word > width) {
            out.push_back(std::move(current));
            current.clear();
        }
        // The first word on a Line loses the blanks before it, at the very start of the text too.
        const std::size_t from = current.empty() ? word_start : i;
        current.insert(current.end(), line.begin() + static_cast<std::ptrdiff_t>(from),
                       line.begin() + static_cast<std::ptrdiff_t>(word_end));
        i = word_end;
    }
    if (!current.empty() || out.empty()) out.push_back(std::move(current));
    return out;
}

}  // namespace term
