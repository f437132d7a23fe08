/*
 * Makes the TempDir of the support folder available under a second namespace, with helpers that
 * write a file, read it back and tell its permission bits.
 */
#pragma once
// A private temporary folder for one test, removed with everything in it afterwards.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "support/tmp.hpp"

namespace testing_support {

using TempDir = support::TempDir;

inline void write_text(const std::filesystem::path& p, std::string_view content) {
    // A bare file name has an empty parent path, so there is no folder to create.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::optional<std::string> read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // nullopt tells a file that cannot be opened from an empty one, which gives "".
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::filesystem::perms mode_of(const std::filesystem::path& p) {
    return std::filesystem::status(p).permissions() & std::filesystem::perms::mask;
}

}  // namespace testing_support
