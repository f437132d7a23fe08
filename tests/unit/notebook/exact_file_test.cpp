/*
 * Checks that notebook files are read and written byte for byte, and what a write does to the file
 * it replaces. The round trip sends awkward contents through _read_exact and _write_exact. The
 * write tests then look at what is left in a temporary folder: content, permission bits, links,
 * and the number of entries, which would give away a leftover temporary file. Failures must arrive
 * as exceptions with the old target intact.
 */
#include "notebook/exact_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "notebook/json_form.hpp"
#include "support/tmp.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel::notebook::_read_exact;
using ostrel::notebook::_write_exact;
using support::TempDir;

struct Bytes {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::string content;
};

class ExactRoundTrip : public ::testing::TestWithParam<Bytes> {};

TEST_P(ExactRoundTrip, ReadThenWriteReproducesTheBytes) {
    TempDir dir;
    fs::path p = dir.write("nb.ipynb", GetParam().content);
    std::string text = _read_exact(p);
    // Checked before writing, so that a change made in reading cannot be hidden by an opposite one
    // in writing.
    EXPECT_EQ(text, GetParam().content);
    _write_exact(p, text);
    EXPECT_EQ(dir.read("nb.ipynb"), GetParam().content);
    EXPECT_EQ(dir.entries(), 1u);
}

// Each content would suffer from some tidying step: unifying mixed line breaks, adding a final
// one, dropping the byte order mark, or recoding characters of two to four bytes. The empty file
// must stay empty.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ExactRoundTrip,
    ::testing::Values(Bytes{"crlf_lone_cr_no_final_break", "{\r\n  \"a\": 1,\r  \"b\": 2\r\n}"},
                      Bytes{"byte_order_mark", "\xef\xbb\xbf{\"cells\": []}\n"},
                      Bytes{"non_ascii", "{\"t\": \"\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80\"}"},
                      Bytes{"empty", ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ExactRead, RefusesBytesThatAreNotUtf8AndMissingFiles) {
    TempDir dir;
    // \xc3 opens a two-byte sequence, but \x28 is a plain "(" and no continuation byte.
    EXPECT_THROW(_read_exact(dir.write("bad.ipynb", "{\"a\": \"\xc3\x28\"}")),
                 ostrel::notebook::DecodeError);
    EXPECT_THROW(_read_exact(dir / "missing.ipynb"), fs::filesystem_error);
    EXPECT_THROW(_read_exact(dir.path()), fs::filesystem_error);
}

TEST(ExactWrite, CreatesAMissingFileOwnerOnly) {
    TempDir dir;
    _write_exact(dir / "new.ipynb", "x");
    EXPECT_EQ(dir.read("new.ipynb"), "x");
    // Masking with perms::all leaves the read, write and execute bits and drops set-id and sticky
    // bits.
    EXPECT_EQ(fs::status(dir / "new.ipynb").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ExactWrite, KeepsTheTargetsPermissionBits) {
    TempDir dir;
    fs::path p = dir.write("shared.ipynb", "old");
    // 0644 differs from the 0600 a new file gets, so the check below proves that the bits come
    // from the old target.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);
    _write_exact(p, "new");
    EXPECT_EQ(dir.read("shared.ipynb"), "new");
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST(ExactWrite, ReplacesALinkAndLeavesTheFileItPointedTo) {
    TempDir dir;
    fs::path real = dir.write("real.ipynb", "real");
    // 0640 is neither the mode of a new file nor that of a link, so the result shows that the bits
    // are taken through the link, from the file behind it.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, dir / "link.ipynb");
    _write_exact(dir / "link.ipynb", "through link");
    EXPECT_FALSE(fs::is_symlink(dir / "link.ipynb"));
    EXPECT_EQ(dir.read("link.ipynb"), "through link");
    EXPECT_EQ(dir.read("real.ipynb"), "real");
    EXPECT_EQ(fs::status(dir / "link.ipynb").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(ExactWrite, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
    TempDir dir;
    // A non-empty folder cannot be replaced by a file: the rename fails after the data is written.
    fs::create_directory(dir / "target.ipynb");
    dir.write("target.ipynb/keep", "kept");
    EXPECT_THROW(_write_exact(dir / "target.ipynb", "new"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(dir / "target.ipynb"));
    EXPECT_EQ(dir.read("target.ipynb/keep"), "kept");
    // The one entry is the folder target.ipynb; "keep" inside it is not counted.
    EXPECT_EQ(dir.entries(), 1u);
}

TEST(ExactWrite, AFolderThatCannotBeWrittenFailsBeforeAnythingChanges) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    TempDir dir;
    fs::path p = dir.write("nb.ipynb", "old");
    // Without write permission on the folder no new name can be made in it, although nb.ipynb
    // itself could still be written.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(_write_exact(p, "new"), fs::filesystem_error);
    // Given back before the folder is cleaned up, as entries cannot be removed from it without
    // write permission.
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(dir.read("nb.ipynb"), "old");
    EXPECT_EQ(dir.entries(), 1u);
}

TEST(ExactWrite, AMissingFolderFails) {
    TempDir dir;
    // The missing parent "no" is not created on the way.
    EXPECT_THROW(_write_exact(dir / "no" / "nb.ipynb", "x"), fs::filesystem_error);
}

}  // namespace
