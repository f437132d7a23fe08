/*
 * Checks how names that come from outside turn into files on disk: which relative names are
 * accepted, where a name lands once links are resolved, when a written file takes the place of an
 * older one, and how zip archives are unpacked and packed. The tests that touch the disk work in a
 * TempDir of their own and read the outcome back with slurp for bytes and tree for the names in a
 * folder. make_zip builds archives entry by entry with libzip, so that extract_zip can be given
 * climbing names and link entries.
 */
#include "kaggle/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kaggle/archive.hpp"
#include "support/tmp.hpp"

namespace fs = std::filesystem;
using support::TempDir;

namespace {

std::string slurp(const fs::path& p) {
    // Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string,
    // so a check against non-empty text also fails when the file does not exist.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path under `root`, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    // Folders are listed as well as files, so one file cats/b.png gives both "cats" and
    // "cats/b.png". Links to folders are listed but not entered, which is the iterator's default.
    for (auto& e : fs::recursive_directory_iterator(root))
        out.push_back(e.path().lexically_relative(root).generic_string());
    // The iterator promises no order, so only a sorted list can be compared with a fixed one.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SafeRelativeName, RefusesEverythingThatCanLeaveTheFolder) {
    struct Row {
        const char* name;
        bool safe;
    };
    // A ".." counts only as a whole path component: "a..b" and "..a" are plain names. "a/.." stays
    // inside but names the folder itself, not a file, and is refused like "." and the empty name.
    // Backslash paths and drive prefixes are refused on every platform, even where they would be
    // ordinary characters.
    const Row rows[] = {
        {"a.csv", true},
        {"sub/dir/a.csv", true},
        {"./a", true},
        {"a..b", true},
        {"..a", true},
        {"", false},
        {"/etc/passwd", false},
        {"..", false},
        {"../a", false},
        {"a/../../b", false},
        {"a/..", false},
        {"\\\\server\\x", false},
        {"a\\..\\..\\b", false},
        {"C:\\x", false},
        {"c:x", false},
        {".", false},
        {"/", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(kaggle::files::safe_relative_name(row.name), row.safe) << row.name;
    }
    // Stands outside the table because Row holds a C string, which would end at the NUL and be
    // tested as plain "a". The length 3 keeps the NUL and the "b" in the name.
    EXPECT_FALSE(kaggle::files::safe_relative_name(std::string("a\0b", 3)));
}

TEST(ConfinedTarget, CreatesFoldersInsideAndRefusesLinksThatLeadOut) {
    TempDir tmp;
    const fs::path dest = tmp.path() / "dest";
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(dest / "inner");
    fs::create_directories(outside);
    // Two links that differ only in where they lead: "escape" out of dest, "stay" to a folder
    // within it. The checks below show that the link's destination decides, not the fact that it
    // is a link.
    fs::create_directory_symlink(outside, dest / "escape");
    fs::create_directory_symlink(dest / "inner", dest / "stay");

    auto ok = kaggle::files::confined_target(dest, "a/b/c.txt");
    ASSERT_TRUE(ok);
    // The answer is a resolved path, so the expected one starts from the canonical form of dest.
    // Comparing with dest itself would fail wherever the temporary folder is reached through a
    // link.
    EXPECT_EQ(*ok, fs::canonical(dest) / "a" / "b" / "c.txt");
    EXPECT_TRUE(fs::is_directory(dest / "a" / "b"));

    auto via_inner_link = kaggle::files::confined_target(dest, "stay/x.txt");
    ASSERT_TRUE(via_inner_link);
    EXPECT_EQ(*via_inner_link, fs::canonical(dest / "inner") / "x.txt");

    EXPECT_FALSE(kaggle::files::confined_target(dest, "escape/x.txt"));
    EXPECT_FALSE(kaggle::files::confined_target(dest, "escape/deeper/x.txt"));
    // The refusal has to come before any folder is made: creating "escape/deeper" first would
    // follow the link and leave "deeper" in the outside folder.
    EXPECT_FALSE(fs::exists(outside / "deeper"));
    EXPECT_FALSE(kaggle::files::confined_target(dest, "../outside/x.txt"));
    EXPECT_FALSE(kaggle::files::confined_target(dest, "inner"));  // a folder is no file
}

TEST(PartFile, OnlyACommittedFileAppearsUnderItsName) {
    TempDir tmp;
    const fs::path target = tmp.path() / "out.bin";
    {
        // The unnamed stream is destroyed at the semicolon, so the earlier copy is flushed and
        // closed before PartFile starts on the same target.
        std::ofstream(target) << "earlier good copy";
        kaggle::files::PartFile part(target);
        part.write("half of it");
        // no commit: a failed or interrupted download
    }
    EXPECT_EQ(slurp(target), "earlier good copy");
    EXPECT_EQ(tree(tmp.path()), std::vector<std::string>{"out.bin"});  // no part file left

    {
        // The same target as above, now with commit: the two writes join into one content and the
        // earlier copy is replaced as a whole.
        kaggle::files::PartFile part(target);
        part.write("new ");
        part.write("content");
        part.commit();
    }
    EXPECT_EQ(slurp(target), "new content");
    EXPECT_EQ(tree(tmp.path()), std::vector<std::string>{"out.bin"});
}

TEST(PartFile, ReplacesALinkRatherThanWritingThroughIt) {
    TempDir tmp;
    const fs::path victim = tmp.path() / "victim.txt";
    std::ofstream(victim) << "keep me";
    fs::create_directory(tmp.path() / "dest");
    fs::create_symlink(victim, tmp.path() / "dest" / "out.txt");
    // The name already exists as a link to victim.txt. Opening it for writing would follow the
    // link and overwrite the victim, so the link itself has to give way to a regular file.
    kaggle::files::write_whole(tmp.path() / "dest" / "out.txt", "service bytes");
    EXPECT_EQ(slurp(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(tmp.path() / "dest" / "out.txt"));
    EXPECT_EQ(slurp(tmp.path() / "dest" / "out.txt"), "service bytes");
}

// Writes a zip whose entries are given as (name, content, is_link).
void make_zip(const fs::path& path,
              const std::vector<std::tuple<std::string, std::string, bool>>& entries) {
    // The ASSERT macros return from the function they stand in without a value, which is why this
    // helper returns void.
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, content, is_link] : entries) {
        // libzip keeps no buffer for an empty entry, so an empty one is handed over as nothing.
        char* copy = nullptr;
        if (!content.empty()) {
            // libzip reads the buffer only when the archive is closed, after this loop, so each
            // entry needs a copy that lives on. It takes over the copy and releases it with
            // free(), hence malloc and not new.
            copy = static_cast<char*>(malloc(content.size()));
            memcpy(copy, content.data(), content.size());
        }
        zip_source_t* src = zip_source_buffer(z, copy, content.size(), copy != nullptr ? 1 : 0);
        ASSERT_NE(src, nullptr);
        const zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << name;
        if (is_link) {
            // The Unix mode sits in the upper 16 bits of the external attributes: S_IFLNK | 0777
            // is 0xA1FF, shifted to 0xA1FF0000. The entry's content then serves as the link's
            // target.
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
        }
    }
    ASSERT_EQ(zip_close(z), 0);
}

TEST(ExtractZip, WritesSafeEntriesAndRefusesEscapingOnes) {
    TempDir tmp;
    const fs::path dest = tmp.path() / "dest";
    fs::create_directories(dest);
    const fs::path zip = tmp.path() / "data.zip";
    make_zip(zip, {
                      {"train.csv", "a,b\n1,2\n", false},
                      {"nested/deep/test.csv", "x\n", false},
                      {"../evil.txt", "escaped", false},
                      {"/abs.txt", "absolute", false},
                      {"nested/../../evil2.txt", "escaped", false},
                      {"link", "/etc/passwd", true},
                      {"empty-dir/", "", false},
                  });
    auto result = kaggle::archive::extract_zip(zip, dest);
    const fs::path real = fs::canonical(dest);
    EXPECT_EQ(result.written,
              (std::vector<fs::path>{real / "train.csv", real / "nested" / "deep" / "test.csv"}));
    // Refused entries keep their names as the archive spells them, in archive order, and do not
    // stop the entries after them. The folder entry is in neither list, though its folder is
    // created.
    EXPECT_EQ(result.refused, (std::vector<std::string>{"../evil.txt", "/abs.txt",
                                                        "nested/../../evil2.txt", "link"}));
    EXPECT_EQ(slurp(dest / "train.csv"), "a,b\n1,2\n");
    EXPECT_TRUE(fs::is_directory(dest / "empty-dir"));
    // Both climbing names would land one level above dest: "nested/../../evil2.txt" goes down one
    // folder and up two.
    EXPECT_FALSE(fs::exists(tmp.path() / "evil.txt"));
    EXPECT_FALSE(fs::exists(tmp.path() / "evil2.txt"));
    EXPECT_FALSE(fs::exists(dest / "link"));
}

TEST(ExtractZip, NotAnArchiveFails) {
    TempDir tmp;
    std::ofstream(tmp.path() / "x.zip") << "not a zip";
    EXPECT_THROW(kaggle::archive::extract_zip(tmp.path() / "x.zip", tmp.path()),
                 std::runtime_error);
}

TEST(ZipFolder, PacksFilesRelativeToTheFolderAndSkipsLinks) {
    TempDir tmp;
    const fs::path src = tmp.path() / "images";
    fs::create_directories(src / "cats");
    std::ofstream(src / "a.png") << "A";
    std::ofstream(src / "cats" / "b.png") << "BB";
    std::ofstream(tmp.path() / "secret") << "S";
    // The link leads to a file outside the folder. Following it would pack the secret's content
    // under the name "link", and the listing of the unpacked folder would show it.
    fs::create_symlink(tmp.path() / "secret", src / "link");
    kaggle::archive::zip_folder(src, tmp.path() / "images.zip");

    const fs::path out = tmp.path() / "unpacked";
    fs::create_directories(out);
    auto result = kaggle::archive::extract_zip(tmp.path() / "images.zip", out);
    EXPECT_TRUE(result.refused.empty());
    EXPECT_EQ(tree(out), (std::vector<std::string>{"a.png", "cats", "cats/b.png"}));
    EXPECT_EQ(slurp(out / "cats" / "b.png"), "BB");
}

}  // namespace
