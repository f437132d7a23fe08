#pragma once
// Box drawings for tables and panels.

#include <string>

namespace term {

// The characters of one box style. Vertical parts may be a blank (no visible line).
struct Box {
    // top edge: left corner, horizontal, column divider, right corner
    std::string top_left, top, top_divider, top_right;
    // header row and body rows: left edge, column divider, right edge
    std::string left, divider, right;
    // line under the header: left, horizontal, crossing, right
    std::string head_left, head, head_cross, head_right;
    // bottom edge
    std::string bottom_left, bottom, bottom_divider, bottom_right;
    // true when the box has a top and bottom edge drawn (false: no frame lines above and below)
    bool has_frame = true;
};

// The default box: light lines all round, a divider between columns, a line under the header.
const Box& box_default();
// Light lines with rounded corners (panels).
const Box& box_rounded();
// No frame and no vertical lines: one horizontal line under the header.
const Box& box_simple();

}  // namespace term
