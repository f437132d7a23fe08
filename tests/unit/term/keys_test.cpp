/*
 * Tests the decoder that turns terminal input bytes into keys, and the names given to those keys.
 * Bytes go in through feed, which appends finished keys to a vector and holds back an unfinished
 * sequence; pending tells whether something is held, and timeout settles it when no more bytes
 * come. The tests therefore cover whole sequences, sequences cut at every point, and input that
 * never finishes. Pasted text follows its own rule, since a time-out must not end it.
 */
#include "term/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace term {
namespace {

// Makes control bytes visible in failure messages, so that ESC appears as \x1b and is not acted on
// by the terminal showing the report.
std::string escaped(std::string_view s) {
    std::string out;
    // Unsigned matters here: where char is signed, UTF-8 bytes such as 0xC3 would be negative and
    // pass the test for being below 0x20.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Works on a copy and sets all three modifiers, so a flag already on the given key is overwritten.
Key with(Key k, bool ctrl, bool alt, bool shift) {
    k.ctrl = ctrl;
    k.alt = alt;
    k.shift = shift;
    return k;
}

// The number of a function key travels in ch, so F5 is the function code with ch equal to 5.
Key fkey(int n) {
    Key k = special_key(KeyCode::function);
    k.ch = static_cast<char32_t>(n);
    return k;
}

TEST(KeyDecoder, KnownSequences) {
    // Some inputs below are split into two literals because a hex escape takes in every hex digit
    // that follows: "\x1b" directly followed by b would be read as one longer escape.
    struct Case {
        std::string_view in;
        Key want;
    };
    // The modifier parameter is one more than a sum of shift 1, alt 2 and control 4, so 5 is
    // control, 3 is alt and 2 is shift. An ESC before a complete key adds alt, even before an
    // arrow sequence. Control letters count from 1, which makes 0x17 the 23rd letter, w; tab, line
    // feed, carriage return and 0x08 keep their own keys instead. Terminal replies and reports
    // must be consumed whole as a single unknown key, or their letters would appear as typing.
    const Case cases[] = {
        {"a", char_key(U'a')},
        {"\r", special_key(KeyCode::enter)},
        {"\n", special_key(KeyCode::enter)},
        {"\t", special_key(KeyCode::tab)},
        {"\x7f", special_key(KeyCode::backspace)},
        {"\x08", special_key(KeyCode::backspace)},
        {"\x01", ctrl_key('a')},
        {"\x17", ctrl_key('w')},
        {"\x1a", ctrl_key('z')},
        {"\x1b[A", special_key(KeyCode::up)},
        {"\x1b[B", special_key(KeyCode::down)},
        {"\x1b[C", special_key(KeyCode::right)},
        {"\x1b[D", special_key(KeyCode::left)},
        {"\x1bOA", special_key(KeyCode::up)},
        {"\x1bOD", special_key(KeyCode::left)},
        {"\x1b[H", special_key(KeyCode::home)},
        {"\x1b[F", special_key(KeyCode::end)},
        {"\x1bOH", special_key(KeyCode::home)},
        {"\x1bOF", special_key(KeyCode::end)},
        {"\x1b[1~", special_key(KeyCode::home)},
        {"\x1b[7~", special_key(KeyCode::home)},
        {"\x1b[4~", special_key(KeyCode::end)},
        {"\x1b[8~", special_key(KeyCode::end)},
        {"\x1b[2~", special_key(KeyCode::insert)},
        {"\x1b[3~", special_key(KeyCode::del)},
        {"\x1b[5~", special_key(KeyCode::page_up)},
        {"\x1b[6~", special_key(KeyCode::page_down)},
        {"\x1b[Z", special_key(KeyCode::backtab)},
        {"\x1bOP", fkey(1)},
        {"\x1b[15~", fkey(5)},
        {"\x1b[24~", fkey(12)},
        {"\x1bOM", special_key(KeyCode::enter)},
        {"\x1b[1;5C", with(special_key(KeyCode::right), true, false, false)},
        {"\x1b[1;3D", with(special_key(KeyCode::left), false, true, false)},
        {"\x1b[1;2A", with(special_key(KeyCode::up), false, false, true)},
        {"\x1b[3;5~", with(special_key(KeyCode::del), true, false, false)},
        {"\x1b"
         "b",
         char_key(U'b', true)},
        {"\x1b"
         "f",
         char_key(U'f', true)},
        {"\x1b"
         "d",
         char_key(U'd', true)},
        {"\x1b\x7f", special_key(KeyCode::backspace, true)},
        {"\x1b\r", special_key(KeyCode::enter, true)},
        {"\x1b\x1b[A", special_key(KeyCode::up, true)},
        {"\x1b"
         "3",
         char_key(U'3', true)},
        {"\xc3\xa9", char_key(U'\u00e9')},
        {"\xe6\x97\xa5", char_key(U'\u65e5')},
        {"\xf0\x9f\x98\x80", char_key(U'\U0001F600')},
        {"\x1b\xc3\xa9", char_key(U'\u00e9', true)},
        {"\x1b[I", special_key(KeyCode::unknown)},
        {"\x1b[<0;3;4M", special_key(KeyCode::unknown)},
        {"\x1b[1;5A", with(special_key(KeyCode::up), true, false, false)},
        {"\x1b[1;5B", with(special_key(KeyCode::down), true, false, false)},
        {"\x1bOB", special_key(KeyCode::down)},
        {"\x1b[?1;2c", special_key(KeyCode::unknown)},
        {"\x1b[12;40R", special_key(KeyCode::unknown)},
        {"\x1b]11;rgb:0000/0000/0000\x07", special_key(KeyCode::unknown)},
        {"\x1b]11;rgb:ffff/ffff/ffff\x1b\\", special_key(KeyCode::unknown)},
        {"\x1bP1$r0m\x1b\\", special_key(KeyCode::unknown)},
    };
    for (const auto& c : cases) {
        // A new decoder for each row keeps bytes held back by a failing case from spoiling the
        // next.
        KeyDecoder d;
        std::vector<Key> got;
        d.feed(c.in, got);
        ASSERT_EQ(got.size(), 1u) << escaped(c.in);
        EXPECT_EQ(got[0], c.want) << escaped(c.in) << " gave " << key_name(got[0]);
        EXPECT_FALSE(d.pending()) << escaped(c.in);
    }
}

TEST(KeyDecoder, SequencesSplitAcrossReadsWaitForTheirRest) {
    // Each entry must decode to one key that is complete only at its last byte. Something like
    // "ab" would not fit, as its first half yields a key at once.
    const std::string_view cases[] = {"\x1b[A",
                                      "\x1b[1;5C",
                                      "\x1b[1;5A",
                                      "\x1b]11;rgb:0000/0000/0000\x1b\\",
                                      "\x1bOA",
                                      "\xe6\x97\xa5",
                                      "\x1b[200~x\ny\x1b[201~",
                                      "\x1b"
                                      "b"};
    for (const auto in : cases) {
        KeyDecoder whole;
        std::vector<Key> want;
        whole.feed(in, want);
        // Both parts are non-empty at every cut. The three bytes of U+65E5, for example, are tried
        // as 1 + 2 and as 2 + 1.
        for (std::size_t cut = 1; cut < in.size(); ++cut) {
            KeyDecoder d;
            std::vector<Key> got;
            d.feed(in.substr(0, cut), got);
            EXPECT_TRUE(got.empty()) << escaped(in) << " cut at " << cut;
            d.feed(in.substr(cut), got);
            EXPECT_EQ(got, want) << escaped(in) << " cut at " << cut;
        }
    }
}

TEST(KeyDecoder, LoneEscapeWaitsForTheTimeOut) {
    KeyDecoder d;
    std::vector<Key> got;
    d.feed("\x1b", got);
    EXPECT_TRUE(got.empty());
    // A single ESC may be the escape key or the start of a sequence, so the decoder reports it as
    // pending and leaves the decision to the time-out.
    EXPECT_TRUE(d.pending());
    d.timeout(got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], special_key(KeyCode::escape));
    EXPECT_FALSE(d.pending());
}

TEST(KeyDecoder, UnfinishedSequenceAtTimeOutBecomesWhatWasTyped) {
    KeyDecoder d;
    std::vector<Key> got;
    // ESC and a bracket begin a longer sequence, but they are also what alt with that bracket
    // sends, and the time-out settles on the latter.
    d.feed("\x1b[", got);
    d.timeout(got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], char_key(U'[', true));

    KeyDecoder u;
    // The decoder appends, so the key from the first half has to go before the count is checked.
    got.clear();
    // Two bytes of a three-byte character are held back. At the time-out they give two keys, one
    // for each byte.
    u.feed("\xe6\x97", got);
    EXPECT_TRUE(got.empty());
    u.timeout(got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], char_key(U'\uFFFD'));
}

TEST(KeyDecoder, InvalidUtf8BecomesReplacementPerByte) {
    KeyDecoder d;
    std::vector<Key> got;
    // 0xFF cannot start a character and is replaced by itself. 0xC3 expects a continuation byte,
    // so it alone is replaced and the bracket after it survives as a key of its own.
    d.feed(
        "\xff"
        "a\xc3(",
        got);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], char_key(U'\uFFFD'));
    EXPECT_EQ(got[1], char_key(U'a'));
    EXPECT_EQ(got[2], char_key(U'\uFFFD'));
    EXPECT_EQ(got[3], char_key(U'('));
}

TEST(KeyDecoder, BracketedPasteIsOneKeyWithLineEndsNormalised) {
    KeyDecoder d;
    std::vector<Key> got;
    // Inside the paste marks, CR LF and a lone CR both become one LF, and the arrow sequence stays
    // as text. The x and y outside the marks are ordinary keys.
    d.feed("x\x1b[200~one\r\ntwo\rthree\n\x1b[A\x1b[201~y", got);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], char_key(U'x'));
    EXPECT_EQ(got[1].code, KeyCode::paste);
    EXPECT_EQ(got[1].text, "one\ntwo\nthree\n\x1b[A");
    EXPECT_EQ(got[2], char_key(U'y'));
}

TEST(KeyDecoder, PasteIsNeverCutByTheTimeOut) {
    KeyDecoder d;
    std::vector<Key> got;
    // The input stops within the closing mark. The time-out must neither deliver the paste early
    // nor turn the partial mark into text, so that the last two bytes can still complete it.
    d.feed("\x1b[200~part one \x1b[20", got);
    d.timeout(got);
    EXPECT_TRUE(got.empty());
    d.feed("1~", got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "part one ");
}

TEST(KeyDecoder, ManyKeysInOneRead) {
    KeyDecoder d;
    std::vector<Key> got;
    // Five keys come out in order: a, b, left, backspace and enter. None of them needs a time-out,
    // because the next byte or the sequence's own end completes it.
    d.feed("ab\x1b[D\x7f\r", got);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[2], special_key(KeyCode::left));
    EXPECT_EQ(got[4], special_key(KeyCode::enter));
}

TEST(KeyName, NamesUsedByBindings) {
    struct Case {
        Key key;
        std::string_view name;
    };
    // Modifiers are written as prefixes: c- for control, m- for alt and s- for shift. Backtab has
    // a code of its own but is named as shifted tab, and a function key takes its number from ch.
    const Case cases[] = {
        {char_key(U'/'), "/"},
        {char_key(U'a'), "a"},
        {ctrl_key('r'), "c-r"},
        {char_key(U'b', true), "m-b"},
        {special_key(KeyCode::backspace, true), "m-backspace"},
        {special_key(KeyCode::enter), "enter"},
        {special_key(KeyCode::backtab), "s-tab"},
        {with(special_key(KeyCode::left), true, false, false), "c-left"},
        {fkey(3), "f3"},
        {special_key(KeyCode::del), "delete"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_name(c.key), c.name);
}

}  // namespace
}  // namespace term
