/*
 * Runs the text helpers over inputs with known results: white space, stripping, splitting, lower
 * case and line ends. Two rules run through the cases: white space and line boundaries are whole
 * code points found within UTF-8 bytes, and bytes that do not form valid UTF-8 stay in the text as
 * they are.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

namespace {

// Python's str.isspace() set, listed out.
const char32_t SPACES[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,
                           0x1F,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002,
                           0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                           0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

TEST(Text, IsSpaceIsExactlyPythonsSet) {
    for (char32_t cp : SPACES) EXPECT_TRUE(base::is_space(cp)) << std::hex << unsigned(cp);
    // Neighbours and look-alikes that are not white space.
    for (char32_t cp :
         {char32_t{0x00}, char32_t{0x08}, char32_t{0x0E}, char32_t{0x1B}, char32_t{0x21},
          char32_t{0x200B}, char32_t{0x180E}, char32_t{0xFEFF}, char32_t{0x200C}, char32_t{'a'}}) {
        EXPECT_FALSE(base::is_space(cp)) << std::hex << unsigned(cp);
    }
}

TEST(Text, StripRemovesEveryWhiteSpaceCodePoint) {
    std::string all;
    // The set has code points of one, two and three bytes, so stripping must move by whole code
    // points from both ends.
    for (char32_t cp : SPACES) all += base::encode_utf8(cp);
    EXPECT_EQ(base::strip(all + "x y" + all), "x y");
    EXPECT_EQ(base::lstrip(all + "x "), "x ");
    EXPECT_EQ(base::rstrip(" x" + all), " x");
    EXPECT_EQ(base::strip(all), "");
    EXPECT_TRUE(base::is_blank(all));
    EXPECT_FALSE(base::is_blank(all + "."));
}

TEST(Text, StripKeepsBytesThatAreNotText) {
    // The invalid byte stops the stripping on both sides and is neither dropped nor replaced.
    EXPECT_EQ(base::strip(" \xff "), "\xff");
    // A zero-width space is not white space: it stays.
    EXPECT_EQ(base::strip("\xe2\x80\x8b"
                          "a"),
              "\xe2\x80\x8b"
              "a");
}

TEST(Text, RstripFindsCodePointBoundariesFromTheEnd) {
    // Going backwards, rstrip has to find where the last code point starts. In the second row it
    // removes the space, then the three bytes of U+2028, and stops at the lone \xe2, which begins
    // no complete sequence. In the last row the character before U+3000 also takes three bytes and
    // must survive whole.
    const std::pair<std::string, std::string> cases[] = {
        {"a\xe2\x80\xa8", "a"},            // U+2028 at the end
        {"\xe2\xe2\x80\xa8 ", "\xe2"},     // a stray lead byte before it stays
        {"\x80\x80 ", "\x80\x80"},         // stray continuation bytes are kept
        {"a\xe2\x80", "a\xe2\x80"},        // a cut-off sequence is not white space
        {"x\xe3\x80\x80\xc2\xa0\t", "x"},  // U+3000, U+00A0, tab
        {"\xe4\xb8\xad\xe3\x80\x80", "\xe4\xb8\xad"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base::rstrip(in), out);
}

TEST(Text, SplitOnRunsOfWhiteSpace) {
    using V = std::vector<std::string>;
    // A mixed run, such as the newline and U+3000 before c, counts as one separator, and white
    // space at either end gives no empty piece.
    EXPECT_EQ(base::split_ws("  a \t b\n\u3000c  "), (V{"a", "b", "c"}));
    EXPECT_EQ(base::split_ws(""), V{});
    EXPECT_EQ(base::split_ws(" \n "), V{});
    EXPECT_EQ(base::split_ws("one"), V{"one"});
}

TEST(Text, SplitOnOneSeparatorKeepsEmptyPieces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(base::split("alice/demo", '/'), (V{"alice", "demo"}));
    // There is always one piece more than there are separators: four slashes give five pieces,
    // three of them empty. By the same rule an empty text gives one empty piece, where split_ws
    // gives none.
    EXPECT_EQ(base::split("/a//b/", '/'), (V{"", "a", "", "b", ""}));
    EXPECT_EQ(base::split("plain", '/'), V{"plain"});
    EXPECT_EQ(base::split("", '/'), V{""});
}

TEST(Text, LowerCasing) {
    // Only A to Z change here, so the two bytes of É stay; lower() in the next check turns É into
    // é and Σ into σ.
    EXPECT_EQ(base::lower_ascii("ProJECT \xc3\x89"), "project \xc3\x89");
    EXPECT_EQ(base::lower("ProJECT \xc3\x89\xce\xa3"), "project \xc3\xa9\xcf\x83");
    // An invalid byte must not keep the letters after it from being lowered.
    EXPECT_EQ(base::lower("A\xffZ"), "a\xffz");
}

TEST(Text, LineEndsBecomeLineFeeds) {
    // "\r\n" counts as one line end, so "\r\r\n\n" reads as "\r", "\r\n", "\n" and gives three
    // line feeds. In the order "\n\r" the two are no pair and give two.
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb\rc\nd", "a\nb\nc\nd"},
        {"\r\r\n\n", "\n\n\n"},
        {"end\r", "end\n"},
        {"\n\r", "\n\n"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base::normalize_line_ends(in), out) << in;
}

TEST(Text, SplitLinesCutsAtEveryLineBoundaryPythonKnows) {
    using Lines = std::vector<std::string>;
    // "\r\n" is one boundary, while "\n\n" is two, each ending an empty line. In the last row
    // \xe2\x80 begins like U+2028 but the newline cuts it short: the two bytes stay in the line
    // and the newline still ends it.
    const std::pair<std::string, Lines> cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"a\nb\n", {"a", "b"}},  // no last line after a final boundary
        {"a\r\nb\rc", {"a", "b", "c"}},
        {"\n\n", {"", ""}},
        {"a\vb\fc\x1c"
         "d\x1d"
         "e\x1eg",
         {"a", "b", "c", "d", "e", "g"}},
        {"a\xc2\x85"
         "b\xe2\x80\xa8"
         "c\xe2\x80\xa9"
         "d",
         {"a", "b", "c", "d"}},
        {"a\tb\x1f"
         "c",
         {"a\tb\x1f"
          "c"}},                                     // a tab and U+001F end no line
        {"\xff\xe2\x80\nz", {"\xff\xe2\x80", "z"}},  // bytes that are not text stay
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base::split_lines(in), out) << in;
}

TEST(Text, FirstLineIsTheStrippedTextUpToItsFirstLineEnd) {
    // Stripping comes first: in the second row, cutting first would give the empty line before
    // "first". The piece is trimmed once more after the cut, which removes the space between
    // "first" and the newline.
    const std::pair<std::string, std::string> cases[] = {
        {"  Not found  ", "Not found"},
        {"\n  first \n second", "first"},
        {"first\r second", "first"},
        {" \n\t", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base::first_line(in), out) << in;
}

}  // namespace
