#pragma once
// Byte-exact reading and atomic replacing of a user's file.
//
// _read_exact followed by _write_exact of the same text reproduces the file's bytes: line ends,
// a byte-order mark and the presence or absence of a final line break included. _write_exact never
// opens the target for writing: at every instant the target holds its previous bytes or the whole
// new text, so no crash, full disk or interrupt leaves it empty or half written.

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::notebook {

// The whole file as stored. Throws std::filesystem::filesystem_error when it cannot be read and
// DecodeError (json_form.hpp) when it is not valid UTF-8.
std::string _read_exact(const std::filesystem::path& path);

// Replaces the file's content with `text`: an exclusive sibling temporary file
// ("<name>.<random>.tmp", owner-only), written, flushed and fsynced, given the target's permission
// bits (when the target exists), then renamed onto the target. On any failure the temporary file
// is removed and the target is untouched; the failure propagates unchanged. A symbolic link
// target is replaced by a regular file; the file it pointed to is left alone.
void _write_exact(const std::filesystem::path& path, std::string_view text);

}  // namespace ostrel::notebook
