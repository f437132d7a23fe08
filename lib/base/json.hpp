#pragma once
// The JSON forms the program reads and writes.
//
// State files keep their keys in insertion order and are written as Python's
// json.dumps(value, indent=2) writes them: two-space indent, "," at line ends, ": " between key and
// value, every non-ASCII character as \uXXXX, no final newline.
// JSON-mode documents are one line, as json.dumps(value) writes them.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace base {

using Json = nlohmann::ordered_json;

// A state file whose bytes are not valid UTF-8. Reading such a file is an ordinary failure, unlike
// a missing file or one that does not parse as JSON, which read as the defaults.
class InvalidUtf8Error : public std::runtime_error {
  public:
    explicit InvalidUtf8Error(const std::string& what) : std::runtime_error(what) {}
};

// How a state-file read went.
enum class StateRead {
    ok,          // the file parsed; `value` holds it (any JSON type: the caller checks the type)
    missing,     // no such file; `value` holds the defaults
    unreadable,  // the file exists but could not be read; `value` holds the defaults
    invalid,     // the file exists but is not JSON; `value` holds the defaults
};

struct StateReadResult {
    Json value;
    StateRead how = StateRead::missing;
};

// Reads a state file tolerantly: a missing, unreadable or unparseable file yields `defaults`.
// Throws InvalidUtf8Error when the file's bytes are not valid UTF-8.
StateReadResult read_state(const std::filesystem::path& path, Json defaults);

// Parses `text` as JSON into `out`; returns false when it does not parse. Throws
// InvalidUtf8Error when `text` is not valid UTF-8.
bool parse_json(std::string_view text, Json& out);

// Writes a state file: creates its folder (with missing parents), keeps an existing file that does
// not read as JSON beside it as `<name>.bad`, then replaces the file atomically with
// dump_state(value). `mode`, when given, is the file's permission (see base::atomic_replace).
// Throws std::filesystem::filesystem_error on failure.
void write_state(const std::filesystem::path& path, const Json& value);
void write_state(const std::filesystem::path& path, const Json& value, std::filesystem::perms mode);

// json.dumps(value, indent=2): the state-file form (no final newline).
std::string dump_state(const Json& value);

// json.dumps(value): one line, separators ", " and ": ", non-ASCII as \uXXXX (surrogate pairs above
// U+FFFF). Empty containers are "[]" and "{}". Floats are written in the shortest form that reads
// back (1.0, 0.1, 1e+16).
std::string dump_line(const Json& value);

// The pieces of those forms that the program's other JSON writer (a project's files) shares:
// a string as json.dumps writes it, quoted, with \" \\ \b \f \n \r \t and every other character
// outside printable ASCII as \u and four lower-case hex digits (a surrogate pair above U+FFFF);
// bytes that are not UTF-8 are written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);
// A float as Python's repr writes it: the shortest digits that read back, positional for decimal
// exponents from -4 to 15 ("0.5", "2.0", "1e-05", "1e+16"); "null" for a NaN or an infinity,
// which JSON cannot hold.
std::string float_repr(double value);

}  // namespace base
