/*
 * Checks cursor motions, edits and the kill ring of the editable line by writing each state as a
 * string with a bar at the cursor. at() parses such a string into a buffer and marked() turns a
 * buffer back into one, so one comparison covers both text and cursor. Positions are code point
 * indexes into the UTF-32 text, while a cluster motion may step over several code points at once.
 * Motions return a target position, which the test then hands to move_to().
 */
#include "lineedit/line_buffer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace lineedit::detail {
namespace {

// A line written with "|" where the cursor stands.
LineBuffer at(std::string_view marked) {
    // The string must hold a bar: without one find() gives npos and erase() throws
    // std::out_of_range.
    const auto bar = marked.find('|');
    std::string text(marked);
    text.erase(bar, 1);
    LineBuffer b;
    // Decoding the part before the bar turns a byte offset into a code point index: "e\xcc\x81|x"
    // has three bytes before the bar but its cursor is 2.
    b.assign(base::decode_utf8(text), base::decode_utf8(marked.substr(0, bar)).size());
    return b;
}

std::string marked(const LineBuffer& b) {
    std::u32string t = b.text();
    // The bar goes in before encoding, because the cursor would be a wrong offset in UTF-8 after a
    // non-ASCII character.
    t.insert(b.cursor(), 1, U'|');
    return base::encode_utf8(t);
}

TEST(LineBuffer, MotionsStopAtWholeCharactersAndWords) {
    enum Motion { cluster_left, cluster_right, word_left, word_right, blank_word_left };
    struct Case {
        std::string_view before;
        Motion motion;
        std::string_view after;
    };
    // word_left stops behind a hyphen, while blank_word_left takes "two-three" whole after
    // skipping the blanks behind it. An underscore and the CJK characters count as parts of a
    // word. word_right stops at the end of a word, not at the start of the next, so from 3 in "foo
    // bar" it goes to 7.
    const Case cases[] = {
        {"ab|c", cluster_left, "a|bc"},
        {"|abc", cluster_left, "|abc"},
        {"e\xcc\x81|x", cluster_left, "|e\xcc\x81x"},  // the mark goes with its base
        {"|e\xcc\x81x", cluster_right, "e\xcc\x81|x"},
        {"abc|", cluster_right, "abc|"},
        {"foo bar baz|", word_left, "foo bar |baz"},
        {"foo bar |baz", word_left, "foo |bar baz"},
        {"foo-bar|", word_left, "foo-|bar"},
        {"|foo bar", word_right, "foo| bar"},
        {"foo| bar", word_right, "foo bar|"},
        {"snake_case| x", word_left, "|snake_case x"},
        {"\xe6\x97\xa5\xe6\x9c\xac |x", word_left, "|\xe6\x97\xa5\xe6\x9c\xac x"},
        {"one two-three  |", blank_word_left, "one |two-three  "},
        {"|one", blank_word_left, "|one"},
    };
    for (const auto& c : cases) {
        LineBuffer b = at(c.before);
        const std::size_t p = b.cursor();
        std::size_t to = 0;
        switch (c.motion) {
            case cluster_left:
                to = b.cluster_left(p);
                break;
            case cluster_right:
                to = b.cluster_right(p);
                break;
            case word_left:
                to = b.word_left(p);
                break;
            case word_right:
                to = b.word_right(p);
                break;
            case blank_word_left:
                to = b.blank_word_left(p);
                break;
        }
        b.move_to(to);
        // An unscoped enum prints as its number, so cluster_left shows as 0 in a failure.
        EXPECT_EQ(marked(b), c.after) << c.before << " motion " << c.motion;
    }
}

TEST(LineBuffer, EditsChangeTheTextAndSayWhenNothingChanged) {
    enum Edit { backspace, delete_forward, transpose, insert_xy };
    struct Case {
        std::string_view before;
        Edit edit;
        std::string_view after;
        bool changed;
    };
    // transpose swaps the characters on either side of the cursor and steps past both; at the end
    // of the line it swaps the last two instead. At the start, or with a single character, it does
    // nothing and returns false. Both deletions take a letter together with its combining mark.
    const Case cases[] = {
        {"ab|c", backspace, "a|c", true},        {"|abc", backspace, "|abc", false},
        {"ae\xcc\x81|", backspace, "a|", true},  {"a|bc", delete_forward, "a|c", true},
        {"abc|", delete_forward, "abc|", false}, {"|e\xcc\x81x", delete_forward, "|x", true},
        {"ab|", transpose, "ba|", true},         {"a|bc", transpose, "ba|c", true},
        {"|ab", transpose, "|ab", false},        {"a|", transpose, "a|", false},
        {"a|b", insert_xy, "axy|b", true},
    };
    for (const auto& c : cases) {
        LineBuffer b = at(c.before);
        bool changed = false;
        switch (c.edit) {
            case backspace:
                changed = b.backspace();
                break;
            case delete_forward:
                changed = b.delete_forward();
                break;
            case transpose:
                changed = b.transpose();
                break;
            case insert_xy:
                changed = b.insert(U"xy");
                break;
        }
        EXPECT_EQ(marked(b), c.after) << c.before << " edit " << c.edit;
        EXPECT_EQ(changed, c.changed) << c.before << " edit " << c.edit;
    }
}

TEST(LineBuffer, KillsInARowAddUpInTheRingOnTheSideTheyCameFrom) {
    LineBuffer b = at("one two three|");
    // The last argument says whether this kill continues the one before. This one takes "three"
    // and leaves the cursor at 8; the next takes "two " from 4 to 8 and puts it in front, giving
    // "two three".
    b.kill(b.blank_word_left(b.cursor()), b.cursor(), false);
    b.kill(b.blank_word_left(b.cursor()), b.cursor(), true);  // before the cursor: in front
    EXPECT_EQ(marked(b), "one |");
    EXPECT_EQ(base::encode_utf8(b.kill_ring()), "two three");

    b = at("|one two three");
    // Takes "one" and leaves " two three" with the cursor at 0. The next word_right passes the
    // blank and stops at 4, so " two" joins the ring with its blank.
    b.kill(b.cursor(), b.word_right(b.cursor()), false);
    b.kill(b.cursor(), b.word_right(b.cursor()), true);  // after the cursor: behind
    EXPECT_EQ(base::encode_utf8(b.kill_ring()), "one two");

    b.kill(0, b.size(), false);  // a kill after another key starts the ring afresh
    EXPECT_EQ(base::encode_utf8(b.kill_ring()), " three");
    // A yank leaves the ring as it is, so a second one inserts the same text again behind the
    // first.
    EXPECT_TRUE(b.yank());
    EXPECT_TRUE(b.yank());
    EXPECT_EQ(marked(b), " three three|");
    // An empty range kills nothing and reports that.
    EXPECT_FALSE(b.kill(3, 3, false));
}

}  // namespace
}  // namespace lineedit::detail
