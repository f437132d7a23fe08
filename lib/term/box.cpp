/*
 * Each style is built once, on first use, and shared by reference for the rest of the program.
 */
#include "term/box.hpp"

namespace term {

const Box& box_default() {
    // The strings follow Box's member order: top edge, rows, header line, bottom edge, then
    // has_frame.
    static const Box box{"\u250c", "\u2500", "\u252c", "\u2510",  //
                         "\u2502", "\u2502", "\u2502",            //
                         "\u251c", "\u2500", "\u253c", "\u2524",  //
                         "\u2514", "\u2500", "\u2534", "\u2518", true};
    return box;
}

const Box& box_rounded() {
    static const Box box{"\u256d", "\u2500", "\u252c", "\u256e",  //
                         "\u2502", "\u2502", "\u2502",            //
                         "\u251c", "\u2500", "\u253c", "\u2524",  //
                         "\u2570", "\u2500", "\u2534", "\u256f", true};
    return box;
}

const Box& box_simple() {
    // Unused parts are blanks, not empty strings, so each still fills one column.
    static const Box box{" ", " ",      " ",      " ",  //
                         " ", " ",      " ",            //
                         " ", "\u2500", "\u2500", " ",  //
                         " ", " ",      " ",      " ", false};
    return box;
}

}  // namespace term
