/*
 * Checks that JSON is parsed and written back in one fixed form: two-space layout, ASCII strings,
 * keys in the order they first appeared and numbers spelled as Python spells them. Tables of small
 * inputs drive parse_json, dump_json and is_set. read_json_file must tell a missing file, bad
 * UTF-8 and bad syntax apart by the type of exception it throws.
 */
#include "notebook/json_form.hpp"

#include <gtest/gtest.h>

#include "support/tmp.hpp"

namespace {

using ostrel::notebook::dump_json;
using ostrel::notebook::Json;
using ostrel::notebook::parse_json;

struct RoundTrip {
    const char* input;
    const char* written;
};

class Numbers : public ::testing::TestWithParam<RoundTrip> {};

// Numbers come back as Python's json module writes them after reading the same text.
TEST_P(Numbers, AreWrittenAsPythonWritesThem) {
    // Compares the written text, not the values, since 1 and 1.0 are equal as numbers but must
    // stay different in the file.
    EXPECT_EQ(dump_json(parse_json(GetParam().input)), GetParam().written);
}

// A float keeps a point or an exponent, so 1e5 becomes 100000.0. Plain digits reach up to 1e15 and
// down to 0.0001; beyond that an exponent of at least two digits is used, as in 1e-05. The integer
// -0 loses its sign while the float -0.0 keeps it. Integers too large for 64 bits keep every digit
// instead of being rounded to a double.
INSTANTIATE_TEST_SUITE_P(
    Table, Numbers,
    ::testing::Values(RoundTrip{"1", "1"}, RoundTrip{"-0", "0"}, RoundTrip{"1.0", "1.0"},
                      RoundTrip{"2.50", "2.5"}, RoundTrip{"0.1", "0.1"}, RoundTrip{"-0.0", "-0.0"},
                      RoundTrip{"1e5", "100000.0"}, RoundTrip{"1e-5", "1e-05"},
                      RoundTrip{"0.0001", "0.0001"}, RoundTrip{"1e15", "1000000000000000.0"},
                      RoundTrip{"1e16", "1e+16"}, RoundTrip{"1.5e300", "1.5e+300"},
                      RoundTrip{"123456789.125", "123456789.125"},
                      RoundTrip{"0.30000000000000004", "0.30000000000000004"},
                      RoundTrip{"18446744073709551615", "18446744073709551615"},
                      RoundTrip{"-9223372036854775808", "-9223372036854775808"},
                      RoundTrip{"123456789012345678901234567890", "123456789012345678901234567890"},
                      RoundTrip{"-123456789012345678901234567890",
                                "-123456789012345678901234567890"}));

TEST(JsonForm, LayoutIsTwoSpacesPerLevelWithoutFinalLineBreak) {
    // The keys are out of alphabetical order on purpose: sorting them would fail the test. Empty
    // arrays and objects stay on one line.
    Json v = parse_json(R"({"b": [1, {"c": []}], "a": {}, "t": true, "n": null})");
    EXPECT_EQ(dump_json(v),
              "{\n  \"b\": [\n    1,\n    {\n      \"c\": []\n    }\n  ],\n  \"a\": {},\n"
              "  \"t\": true,\n  \"n\": null\n}");
    std::string crlf = dump_json(v, "\r\n");
    EXPECT_NE(crlf.find("],\r\n  \"a\": {},\r\n"), std::string::npos);
    // Looks at each line feed in turn. The text opens with a brace, so i is at least 1 and i - 1
    // stays in range.
    for (std::size_t i = crlf.find('\n'); i != std::string::npos; i = crlf.find('\n', i + 1)) {
        EXPECT_EQ(crlf[i - 1], '\r') << "every line ends with CR LF";
    }
}

struct Escape {
    const char* text;     // UTF-8
    const char* written;  // JSON string as written
};

class Strings : public ::testing::TestWithParam<Escape> {};

TEST_P(Strings, AreWrittenInPureAscii) {
    // The value is built straight from the string, so the parser's own handling of escapes plays
    // no part.
    EXPECT_EQ(dump_json(Json(GetParam().text)), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Table, Strings,
                         ::testing::Values(Escape{"plain / slash", "\"plain / slash\""},
                                           Escape{"q\"b\\", "\"q\\\"b\\\\\""},
                                           Escape{"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
                                           Escape{"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
                                           Escape{"caf\xc3\xa9", "\"caf\\u00e9\""},
                                           Escape{"\xe2\x80\x94\xe2\x94\x80", "\"\\u2014\\u2500\""},
                                           Escape{"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""}));

TEST(JsonForm, KeysKeepTheirOrderAndDuplicatesKeepTheLastValueInTheFirstPlace) {
    Json v = parse_json(R"({"z": 1, "a": 2, "z": 3})");
    EXPECT_EQ(dump_json(v), "{\n  \"z\": 3,\n  \"a\": 2\n}");
}

TEST(JsonForm, RefusesAByteOrderMarkAndBrokenText) {
    // The mark is refused, not skipped, and empty text below is an error, not null.
    EXPECT_THROW(parse_json("\xef\xbb\xbf{}"), ostrel::notebook::JsonSyntaxError);
    EXPECT_THROW(parse_json("{\"a\": }"), ostrel::notebook::JsonSyntaxError);
    EXPECT_THROW(parse_json(""), ostrel::notebook::JsonSyntaxError);
}

TEST(JsonForm, ReadingAFileTellsDecodingFromSyntaxFromMissing) {
    support::TempDir dir;
    // \xff cannot occur in UTF-8. The text around it is well-formed JSON, so the failure must come
    // from decoding.
    EXPECT_THROW(ostrel::notebook::read_json_file(dir.write("bad.json", "{\"a\": \"\xff\"}")),
                 ostrel::notebook::DecodeError);
    EXPECT_THROW(ostrel::notebook::read_json_file(dir.write("syntax.json", "{")),
                 ostrel::notebook::JsonSyntaxError);
    EXPECT_THROW(ostrel::notebook::read_json_file(dir / "missing.json"),
                 std::filesystem::filesystem_error);
    // CR LF between tokens is plain white space to the parser.
    EXPECT_EQ(ostrel::notebook::read_json_file(dir.write("crlf.json", "{\r\n\"a\": 1\r\n}")),
              Json({{"a", 1}}));
}

struct Truth {
    const char* json;
    bool set;
};

class SetValues : public ::testing::TestWithParam<Truth> {};

TEST_P(SetValues, FollowTheProgramsRule) {
    EXPECT_EQ(ostrel::notebook::is_set(parse_json(GetParam().json)), GetParam().set)
        << GetParam().json;
}

// Null, false, zero and anything empty count as not set. Content is not looked into: a string of
// one blank, a list holding 0 and an object whose one value is null are all set.
INSTANTIATE_TEST_SUITE_P(Table, SetValues,
                         ::testing::Values(Truth{"null", false}, Truth{"false", false},
                                           Truth{"0", false}, Truth{"0.0", false},
                                           Truth{"\"\"", false}, Truth{"[]", false},
                                           Truth{"{}", false}, Truth{"true", true},
                                           Truth{"-1", true}, Truth{"0.5", true},
                                           Truth{"\" \"", true}, Truth{"[0]", true},
                                           Truth{"{\"a\": null}", true}));

}  // namespace
