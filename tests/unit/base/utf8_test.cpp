/*
 * Pins down how the UTF-8 helpers validate, decode, encode, measure and cut text, using fixed byte
 * strings only. Three of the tests loop over a local table and add the case name to a failed
 * check, so one bad row does not hide the rest. Decoding ill-formed input yields U+FFFD rather
 * than a failure, and the width test counts that replacement as one cell.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace {

struct ValidCase {
    const char* name;
    std::string bytes;
    bool valid;
};

TEST(Utf8, ValidityFollowsTheStandard) {
    const ValidCase cases[] = {
        {"ascii", "plain", true},
        {"two-byte", "\xc3\xa9", true},
        {"three-byte", "\xe4\xb8\xad", true},
        {"four-byte", "\xf0\x9f\x98\x80", true},
        {"lone continuation", "\x80", false},
        {"truncated", "\xe4\xb8", false},
        {"overlong slash", "\xc0\xaf", false},
        {"overlong three-byte", "\xe0\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"latin-1 byte", "caf\xe9", false},
        {"empty", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(base::valid_utf8(c.bytes), c.valid) << c.name;
}

TEST(Utf8, DecodingReplacesEachIllFormedSubpart) {
    EXPECT_EQ(base::decode_utf8("a\xc3\xa9"), U"a\u00e9");
    // A truncated sequence is one replacement, the byte after it decodes on its own.
    EXPECT_EQ(base::decode_utf8("\xe4\xb8z"), U"\uFFFDz");
    EXPECT_EQ(base::decode_utf8("\xff\xfe"), U"\uFFFD\uFFFD");
    // ED may only be followed by 80 to 9F, so A0 cannot continue it: the three bytes become three
    // replacements, while the valid prefix E4 B8 above becomes one.
    EXPECT_EQ(base::decode_utf8("\xed\xa0\x80"), U"\uFFFD\uFFFD\uFFFD");
}

TEST(Utf8, EncodingRoundTripsAndRefusesSurrogates) {
    const std::u32string text = U"a\u00e9\u4e2d\U0001F600";
    EXPECT_EQ(base::decode_utf8(base::encode_utf8(text)), text);
    // EF BF BD is U+FFFD, so a surrogate or a value past U+10FFFF is encoded as the replacement
    // character.
    EXPECT_EQ(base::encode_utf8(char32_t{0xD800}), "\xef\xbf\xbd");
    EXPECT_EQ(base::encode_utf8(char32_t{0x110000}), "\xef\xbf\xbd");
}

struct WidthCase {
    const char* name;
    std::string text;
    int width;
};

TEST(Utf8, DisplayWidthCountsTerminalCells) {
    // Some literals are split before a "b" because it is a hex digit and would be read as part of
    // the escape.
    const WidthCase cases[] = {
        {"ascii", "hello", 5},
        {"cjk", "\xe4\xb8\xad\xe6\x96\x87", 4},
        {"emoji", "\xf0\x9f\x98\x80", 2},
        {"combining acute", "e\xcc\x81", 1},
        {"zero-width space",
         "a\xe2\x80\x8b"
         "b",
         2},
        {"control characters",
         "a\x07\x1b"
         "b",
         2},
        {"fullwidth letter", "\xef\xbc\xa1", 2},
        {"block and box glyphs", "\xe2\x96\x88\xe2\x95\x97", 2},
        {"invalid byte shows as one replacement", "a\xff", 2},
        {"empty", "", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(base::display_width(c.text), c.width) << c.name;
}

struct TruncateCase {
    const char* name;
    std::string text;
    int width;
    std::string expected;
};

TEST(Utf8, TruncateCutsOnCodePointBoundaries) {
    // The letter a takes one cell and the ideograph two, so width 2 keeps only the a and width 3
    // keeps both.
    const TruncateCase cases[] = {
        {"fits", "abc", 5, "abc"},
        {"ascii cut", "abcdef", 3, "abc"},
        {"wide character not split",
         "a\xe4\xb8\xad"
         "b",
         2, "a"},
        {"wide character fits exactly",
         "a\xe4\xb8\xad"
         "b",
         3, "a\xe4\xb8\xad"},
        {"combining mark stays with its letter", "e\xcc\x81x", 1, "e\xcc\x81"},
        {"zero width", "abc", 0, ""},
        {"negative width", "abc", -3, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::truncate_to_width(c.text, c.width), c.expected) << c.name;
    }
}

}  // namespace
