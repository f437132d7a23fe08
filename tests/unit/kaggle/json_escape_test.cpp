// The one decoder of JSON string escapes: what each escape stands for, surrogate pairs joined,
// lone surrogates shown as U+FFFD and told apart, broken escapes refused.

#include "kaggle/json_escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using kaggle::EscapeResult;

// The bytes after a backslash, from a string.
class TextInput {
  public:
    explicit TextInput(std::string_view text) : text_(text) {}
    // The cast keeps bytes from 0x80 up positive. Where char is signed, 0xff would otherwise
    // become -1, the usual value of EOF, and look like the end of the text.
    int peek() { return text_.empty() ? EOF : static_cast<unsigned char>(text_.front()); }
    int get() {
        // Built on peek, so at the end it returns EOF as often as asked and leaves the view alone;
        // remove_prefix on an empty view would be undefined.
        const int c = peek();
        if (c != EOF) text_.remove_prefix(1);
        return c;
    }
    // What the decoder has not consumed, which lets a test check that it stopped at the right
    // byte.
    std::string_view rest() const { return text_; }

  private:
    std::string_view text_;
};

struct EscapeCase {
    const char* name;
    // Starts behind the backslash, since the decoder expects its caller to have read that byte.
    std::string_view after_backslash;
    EscapeResult result;
    std::string text;  // what is appended (checked on ok and lone_surrogate)
    std::string_view rest;
};

// U+FFFD in UTF-8. It is a std::string so that the table can join it to other text with +.
const std::string REPLACEMENT = "\xef\xbf\xbd";

TEST(JsonEscape, DecodesEachCase) {
    const EscapeCase cases[] = {
        {"quote", "\"x", EscapeResult::ok, "\"", "x"},
        {"backslash", "\\", EscapeResult::ok, "\\", ""},
        {"slash", "/", EscapeResult::ok, "/", ""},
        {"backspace", "b", EscapeResult::ok, "\b", ""},
        {"form feed", "f", EscapeResult::ok, "\f", ""},
        {"line end", "n\\n", EscapeResult::ok, "\n", "\\n"},
        {"return", "r", EscapeResult::ok, "\r", ""},
        {"tab", "t", EscapeResult::ok, "\t", ""},
        {"ascii", "u0041B", EscapeResult::ok, "A", "B"},
        {"nul", std::string_view("u0000", 5), EscapeResult::ok, std::string(1, '\0'), ""},
        {"two bytes, upper-case hex", "u00E9", EscapeResult::ok, "\xc3\xa9", ""},
        {"three bytes", "u20ac", EscapeResult::ok, "\xe2\x82\xac", ""},
        {"surrogate pair", "ud83d\\ude00!", EscapeResult::ok, "\xf0\x9f\x98\x80", "!"},
        {"highest pair", "udbff\\udfff", EscapeResult::ok, "\xf4\x8f\xbf\xbf", ""},
        {"high surrogate then text", "ud800b", EscapeResult::lone_surrogate, REPLACEMENT, "b"},
        {"high surrogate at the end", "ud800", EscapeResult::lone_surrogate, REPLACEMENT, ""},
        {"high surrogate then a plain \\u", "ud800\\u0041", EscapeResult::lone_surrogate,
         REPLACEMENT + "A", ""},
        {"high surrogate then a letter escape", "ud800\\n", EscapeResult::lone_surrogate,
         REPLACEMENT + "\n", ""},
        {"high surrogate then a pair", "ud800\\ud83d\\ude00", EscapeResult::lone_surrogate,
         REPLACEMENT + "\xf0\x9f\x98\x80", ""},
        {"two high surrogates", "ud800\\ud800x", EscapeResult::lone_surrogate,
         REPLACEMENT + REPLACEMENT, "x"},
        {"high surrogate then a low one alone", "ud800\\u0041\\udc00", EscapeResult::lone_surrogate,
         REPLACEMENT + "A", "\\udc00"},
        {"low surrogate alone", "udc00\\ud800", EscapeResult::lone_surrogate, REPLACEMENT,
         "\\ud800"},
        {"unknown letter", "x", EscapeResult::unknown, "", ""},
        {"upper-case U", "U0041", EscapeResult::unknown, "", ""},
        {"a byte not a letter", "\xc3\xa9", EscapeResult::unknown, "", ""},
        {"high surrogate then an unknown escape", "ud800\\q", EscapeResult::unknown, "", ""},
        {"bad hex", "u12G4", EscapeResult::bad_hex, "", ""},
        {"a quote inside the hex", "u12\"", EscapeResult::bad_hex, "", ""},
        {"bad hex of the low half", "ud83d\\ude0z", EscapeResult::bad_hex, "", ""},
        {"nothing after the backslash", "", EscapeResult::truncated, "", ""},
        {"short hex", "u12", EscapeResult::truncated, "", ""},
        {"end after the high half's backslash", "ud83d\\", EscapeResult::truncated, "", ""},
        {"short hex of the low half", "ud83d\\ude0", EscapeResult::truncated, "", ""},
    };
    for (const EscapeCase& c : cases) {
        TextInput in(c.after_backslash);
        // Starts non-empty to prove that the decoder appends to the caller's text and does not
        // replace it.
        std::string out = "<";
        const EscapeResult result = kaggle::decode_json_escape(in, out);
        EXPECT_EQ(result, c.result) << c.name;
        // For refused escapes only the result is checked; what is then in the text or left in the
        // input is no part of the contract tested here.
        if (result == EscapeResult::ok || result == EscapeResult::lone_surrogate) {
            EXPECT_EQ(out, "<" + c.text) << c.name;
            EXPECT_EQ(in.rest(), c.rest) << c.name;
        }
    }
}

}  // namespace

// The plain run ends at the first byte that is not printable ASCII or is a quote or backslash,
// wherever it stands in the word it is read in, and a byte after it changes nothing.
TEST(JsonPlainRun, EndsAtTheFirstByteAStringCannotHoldAsItStands) {
    // Bytes from 0x80 up end the run although a JSON string may hold them, as they are not ASCII.
    // Among the keepers, 0x7f stays in the run: JSON asks for escapes only below 0x20 and for the
    // quote and backslash.
    const char enders[] = {'"', '\\', '\0', '\x01', '\x1f', '\x80', '\xc3', '\xff'};
    const char keepers[] = {' ', '!', '#', '[', ']', '~', '\x7f', 'a'};
    // Lengths up to 24 cover three whole eight-byte words and every shorter remainder, and the
    // inner loop puts the byte at each position in them.
    for (std::size_t size = 0; size <= 24; ++size) {
        // The temporary string lives until the full expression ends, so its pointer holds for the
        // call. With size 0 the run is 0 and there is no byte to look at.
        EXPECT_EQ(kaggle::json_plain_run(std::string(size, 'x').data(), size), size);
        for (std::size_t at = 0; at < size; ++at) {
            for (const char c : enders) {
                std::string text(size, 'x');
                text[at] = c;
                // A second ender right behind the first: the answer must still be the first
                // position, also when both are in one word. The guard keeps the write inside the
                // text.
                if (at + 1 < size) text[at + 1] = '"';
                EXPECT_EQ(kaggle::json_plain_run(text.data(), size), at)
                    << "size " << size << ", byte " << int(static_cast<unsigned char>(c)) << " at "
                    << at;
            }
            for (const char c : keepers) {
                std::string text(size, 'x');
                text[at] = c;
                // A keeper at any position must leave the run at full length, so testing too many
                // bytes as enders fails here.
                EXPECT_EQ(kaggle::json_plain_run(text.data(), size), size);
            }
        }
    }
}
