/*
 * Pins down the exact text in which JSON is written, indented for state files and on one line
 * otherwise, and the way state files are read and replaced. One sample goes through both writers
 * and is compared byte by byte, so escapes, spaces, key order and number format all count. Reading
 * a state file falls back on the given defaults when it is missing, broken or unreadable, but
 * invalid UTF-8 throws.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include "support/text.hpp"
#include "support/tmp.hpp"

namespace {

using base::Json;
using support::read_text;
using support::TempDir;
using support::write_text;

// Gathers the cases where JSON writers differ: text beyond ASCII, empty containers, control
// characters and keys out of alphabetical order. The keys have to stay in the order they are added
// here, or neither expected text matches.
Json sample() {
    Json j = Json::object();
    j["zeta"] = "caf\xc3\xa9 \xf0\x9f\x98\x80";
    j["alpha"] = Json::array({1, 2.5, nullptr, true});
    j["empty_map"] = Json::object();
    j["empty_list"] = Json::array();
    j["nested"] = {{"b", 1}, {"a", "\x7f\"\\/\n\t\x01"}};
    return j;
}

// What Python's json.dumps writes for sample() (generated once with CPython 3).
constexpr const char* INDENTED =
    "{\n"
    "  \"zeta\": \"caf\\u00e9 \\ud83d\\ude00\",\n"
    "  \"alpha\": [\n"
    "    1,\n"
    "    2.5,\n"
    "    null,\n"
    "    true\n"
    "  ],\n"
    "  \"empty_map\": {},\n"
    "  \"empty_list\": [],\n"
    "  \"nested\": {\n"
    "    \"b\": 1,\n"
    "    \"a\": \"\\u007f\\\"\\\\/\\n\\t\\u0001\"\n"
    "  }\n"
    "}";
constexpr const char* ONE_LINE =
    "{\"zeta\": \"caf\\u00e9 \\ud83d\\ude00\", \"alpha\": [1, 2.5, null, true], "
    "\"empty_map\": {}, \"empty_list\": [], \"nested\": {\"b\": 1, \"a\": "
    "\"\\u007f\\\"\\\\/\\n\\t\\u0001\"}}";

TEST(Json, StateFormIsPythonsIndentedDump) { EXPECT_EQ(base::dump_state(sample()), INDENTED); }

TEST(Json, LineFormIsPythonsDefaultDump) { EXPECT_EQ(base::dump_line(sample()), ONE_LINE); }

TEST(Json, FloatsAreWrittenAsPythonWritesThem) {
    // Plain digits are used from 1e-4 up to just below 1e16, and an exponent outside that range:
    // 9999999999999998.0 stays plain while 1e16 becomes 1e+16, and 1e-5 becomes 1e-05 with at
    // least two exponent digits. Whole numbers keep ".0", so they read back as floats, and zero
    // keeps its sign.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.8, "1234567890123456.8"},
        {-2.5e15, "-2500000000000000.0"},
        {1e16, "1e+16"},
        {1.5e-7, "1.5e-07"},
        {1e-5, "1e-05"},
        {0.0001, "0.0001"},
        {1781234567.123456, "1781234567.123456"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e-4, "0.0001"},
        {1.25e-3, "0.00125"},
        {1e300, "1e+300"},
        {-1.5e-300, "-1.5e-300"},
        {123.456, "123.456"},
        {9999999999999998.0, "9999999999999998.0"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(base::dump_line(Json(value)), text) << text;
        EXPECT_EQ(base::dump_state(Json(value)), text) << text;
    }
}

TEST(Json, BytesThatAreNotTextAreWrittenAsReplacementCharacters) {
    // The literal is split because a hex escape swallows all hex digits after it: "\xffb" would be
    // one escape, too large for a char.
    EXPECT_EQ(base::dump_line(Json{{"line",
                                    "a\xff"
                                    "b"}}),
              "{\"line\": \"a\\ufffdb\"}");
    EXPECT_EQ(base::dump_line(Json("\x08\x0c\r")), "\"\\b\\f\\r\"");
}

TEST(Json, ParsingKeepsKeyOrder) {
    Json j;
    ASSERT_TRUE(base::parse_json(R"({"b": 1, "a": 2, "c": {"z": 0, "y": 1}})", j));
    EXPECT_EQ(base::dump_line(j), R"({"b": 1, "a": 2, "c": {"z": 0, "y": 1}})");
}

TEST(Json, ParseRefusesNonJsonAndFailsOnInvalidUtf8) {
    Json j;
    // The last text is a byte order mark before a valid {}; it is refused just like the trailing
    // comma.
    for (const char* text : {"", "{", "nope", "{\"a\": 1,}", "\xEF\xBB\xBF{}"}) {
        EXPECT_FALSE(base::parse_json(text, j)) << text;
    }
    // Invalid UTF-8 throws instead of returning false, so a caller cannot take it for ordinary
    // broken syntax.
    EXPECT_THROW(base::parse_json("{\"a\": \"\xff\"}", j), base::InvalidUtf8Error);
}

TEST(Json, ReadStateIsTolerant) {
    TempDir dir;
    const Json defaults = {{"d", 1}};
    write_text(dir / "broken.json", "{not json");
    write_text(dir / "list.json", "[1, 2]");
    // A folder under that name exists but cannot be read as a file, which must give unreadable and
    // not missing.
    std::filesystem::create_directory(dir / "folder.json");

    struct Case {
        const char* name;
        base::StateRead how;
        Json value;
    };
    // The shape of the value is not checked: list.json holds an array while the defaults are an
    // object, and it still counts as ok. A caller that needs an object has to test for it.
    const Case cases[] = {
        {"missing.json", base::StateRead::missing, defaults},
        {"broken.json", base::StateRead::invalid, defaults},
        {"folder.json", base::StateRead::unreadable, defaults},
        {"list.json", base::StateRead::ok, Json::array({1, 2})},
    };
    for (const auto& c : cases) {
        const auto read = base::read_state(dir / c.name, defaults);
        EXPECT_EQ(read.how, c.how) << c.name;
        EXPECT_EQ(read.value, c.value) << c.name;
    }
}

TEST(Json, ReadStateFailsOnInvalidUtf8) {
    TempDir dir;
    write_text(dir / "latin1.json", "{\"name\": \"caf\xe9\"}");
    EXPECT_THROW(base::read_state(dir / "latin1.json", Json::object()), base::InvalidUtf8Error);
}

TEST(Json, WriteStateCreatesFoldersAndWritesTheStateForm) {
    TempDir dir;
    const auto file = dir / "a" / "b" / "state.json";
    // Neither a nor a/b exists yet. With no old file there is nothing to keep, so no .bad copy may
    // appear.
    base::write_state(file, sample());
    EXPECT_EQ(read_text(file), INDENTED);
    EXPECT_FALSE(std::filesystem::exists(dir / "a" / "b" / "state.json.bad"));
}

TEST(Json, WriteStateKeepsAnUnparseableFileAsBad) {
    TempDir dir;
    const auto file = dir / "config.json";
    // The first text breaks the syntax, the second only the UTF-8. Both must end alike, kept as
    // .bad and then replaced, with no exception getting out. The second round also overwrites the
    // .bad copy of the first.
    for (const char* old : {"{\"hand\": \"edited\",,}", "{\"x\": \"\xff\"}"}) {
        write_text(file, old);
        base::write_state(file, Json{{"new", true}});
        EXPECT_EQ(read_text(dir / "config.json.bad"), old);
        EXPECT_EQ(read_text(file), "{\n  \"new\": true\n}");
    }
    // A file that parses is simply replaced; the earlier copy stays as it was.
    base::write_state(file, Json{{"newer", 1}});
    EXPECT_EQ(read_text(dir / "config.json.bad"), "{\"x\": \"\xff\"}");
}

}  // namespace
