#pragma once
// The one JSON form of the files this program writes in a project, and the strict reading of them.
//
// Written form (kernel-metadata.json, runtime.json, a rewritten notebook): two spaces per level,
// one member or element per line, ": " after a key, "," at the end of every line but the last of
// a container, "{}" and "[]" for empty containers, keys in insertion order, pure ASCII (every
// character outside U+0020..U+007E escaped, \b \f \n \r \t short, the rest as \u followed by four
// lower-case hex digits, surrogate pairs above U+FFFF), no line break after the closing brace.
// Integers are written digit for digit, however long; other numbers in the shortest form that reads
// back as the same double, laid out as Python's repr lays them out (0.5, 2.0, 1e-05, 1e+16).

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::notebook {

using Json = nlohmann::ordered_json;

// Bytes that are not valid UTF-8 (a decoding error, as opposed to a JSON syntax error).
class DecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Text that is not JSON (a leading byte-order mark included). The message says, in the program's
// own words, where ("line 3, column 12") and what was expected there; once a file is known it is
// named in front ("<path> is not valid JSON: line 3, ..."), and detail() keeps the part after it.
class JsonSyntaxError : public std::runtime_error {
  public:
    explicit JsonSyntaxError(const std::string& detail)
        : std::runtime_error(detail), detail_(detail) {}
    JsonSyntaxError(const std::filesystem::path& file, const std::string& detail)
        : std::runtime_error(file.string() + " is not valid JSON: " + detail), detail_(detail) {}
    const std::string& detail() const { return detail_; }

  private:
    std::string detail_;
};

// Throws DecodeError when `text` is not valid UTF-8 (overlong forms and surrogates included).
void require_utf8(std::string_view text, std::string_view what = "text");

// Parses one JSON document. A leading byte-order mark is a syntax error. Integers too long for 64
// bits keep their digits (they are written back unchanged by dump_json). Throws JsonSyntaxError.
Json parse_json(std::string_view text);
// The same for the text of `file`, which a syntax error then names.
Json parse_json(std::string_view text, const std::filesystem::path& file);

// The written form above. `line_end` separates lines: "\n" for notebooks, platform_line_end() for
// kernel-metadata.json and runtime.json.
std::string dump_json(const Json& value, std::string_view line_end = "\n");

// "\r\n" on Windows, "\n" elsewhere: the text line end of files the user edits by hand.
std::string_view platform_line_end();

// Reads a project JSON file (kernel-metadata.json, runtime.json): UTF-8, any line ends.
// Throws std::filesystem::filesystem_error, DecodeError or JsonSyntaxError.
Json read_json_file(const std::filesystem::path& path);

// Writes `value` in the written form with platform line ends, replacing the file atomically
// (base::atomic_replace: permission bits kept, a linked file stays linked).
void write_json_file(const std::filesystem::path& path, const Json& value);

// True when a value counts as set: anything but false, null, zero, "", [] and {}.
bool is_set(const Json& value);

// A member of an object, or null when absent (an absent key counts as null).
const Json& member(const Json& object, std::string_view key);

}  // namespace ostrel::notebook
