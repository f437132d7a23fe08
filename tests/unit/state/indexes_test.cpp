/*
 * Exercises the two JSON indexes in the configuration directory, one for datasets and one for
 * local uploads. The tests record, look up and remove entries, or write damaged text by hand, and
 * then compare the raw file, because what a call leaves on disk matters as much as its result. For
 * the readers, a missing or unparseable file counts as empty, while valid JSON of the wrong shape
 * and invalid UTF-8 throw.
 */
#include <gtest/gtest.h>

#include "paths/paths.hpp"
#include "state_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace paths = ostrel::paths;
using state_test::read_text;
using state_test::StateTest;
using state_test::write_text;

class Indexes : public StateTest {
  protected:
    fs::path datasets() const { return config() / "datasets.json"; }
    fs::path uploads() const { return config() / "local_uploads.json"; }
};

TEST_F(Indexes, EmptyWithoutAFile) {
    EXPECT_TRUE(paths::list_datasets().empty());
    EXPECT_TRUE(paths::list_local_uploads().empty());
    EXPECT_FALSE(paths::get_dataset_record("a/b").has_value());
    EXPECT_FALSE(paths::get_local_upload("a/b").has_value());
    EXPECT_FALSE(paths::remove_dataset_record("a/b"));
    EXPECT_FALSE(paths::remove_local_upload("a/b"));
    EXPECT_FALSE(paths::forget_local_upload("a/b"));
    EXPECT_FALSE(paths::find_upload_by_path("/x").has_value());
    // Removing from an index that does not exist must not write an empty one or create its
    // directory.
    EXPECT_FALSE(fs::exists(config()));
}

TEST_F(Indexes, RecordingKeepsPlacesAndReplacesInPlace) {
    paths::record_dataset("me/one", "/d/1");
    paths::record_dataset("me/two", "/d/2");
    paths::record_dataset("me/one", "/d/1b");
    // The exact text fixes the two-space indent, the missing final newline and the order: "me/one"
    // keeps its first place although its path was recorded again.
    EXPECT_EQ(read_text(datasets()),
              "{\n  \"me/one\": {\n    \"path\": \"/d/1b\"\n  },\n  \"me/two\": {\n    \"path\": "
              "\"/d/2\"\n  }\n}");
    const auto list = paths::list_datasets();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, "me/one");
    EXPECT_EQ(list[0].second.path, "/d/1b");
    EXPECT_EQ(paths::get_dataset_record("me/two")->path, "/d/2");
    EXPECT_TRUE(paths::remove_dataset_record("me/one"));
    // The result tells whether an entry was there, so a second removal gives false.
    EXPECT_FALSE(paths::remove_dataset_record("me/one"));
    EXPECT_EQ(paths::list_datasets().size(), 1u);
}

TEST_F(Indexes, UploadRecords) {
    paths::record_local_upload("me/set", "/w/data", "set");
    paths::record_local_upload("me/other", "/w/other", "other");
    const auto rec = paths::get_local_upload("me/set");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->local_path, "/w/data");
    EXPECT_EQ(rec->slug, "set");
    EXPECT_EQ(paths::list_local_uploads().size(), 2u);
    EXPECT_TRUE(paths::forget_local_upload("me/set"));
    EXPECT_FALSE(paths::forget_local_upload("me/set"));
    EXPECT_TRUE(paths::remove_local_upload("me/other"));
    // Removing the last entry leaves an empty object, not a missing file.
    EXPECT_EQ(read_text(uploads()), "{}");
}

TEST_F(Indexes, UnparseableIndexReadsEmptyAndIsReplacedByTheNextRecord) {
    write_text(datasets(), "{oops");
    EXPECT_TRUE(paths::list_datasets().empty());
    paths::record_dataset("me/new", "/n");
    EXPECT_EQ(read_text(datasets()), "{\n  \"me/new\": {\n    \"path\": \"/n\"\n  }\n}");
    // The unparseable text is kept under a .bad name, so recording over it does not lose it.
    EXPECT_EQ(read_text(config() / "datasets.json.bad"), "{oops");
}

TEST_F(Indexes, ForgetLeavesAMalformedFileAlone) {
    // The three forms are JSON cut short, a byte that never occurs in UTF-8, and an array where an
    // object belongs. Forgetting answers false for each, where list_datasets throws on an array.
    for (const char* content : {"{\"me/set\": ", "{\"me/set\": \"\xff\"}", "[\"me/set\"]"}) {
        write_text(uploads(), content);
        EXPECT_FALSE(paths::forget_local_upload("me/set")) << content;
        EXPECT_EQ(read_text(uploads()), content);
    }
}

TEST_F(Indexes, WrongShapesAndInvalidUtf8Fail) {
    write_text(datasets(), "[1, 2]");
    EXPECT_THROW(paths::list_datasets(), paths::StateShapeError);
    // Recording fails on the wrong shape before it writes, so the next check finds the file
    // unchanged.
    EXPECT_THROW(paths::record_dataset("a/b", "/x"), paths::StateShapeError);
    EXPECT_EQ(read_text(datasets()), "[1, 2]");
    // In UTF-8 the byte e9 opens a three-byte character, and the quote after it cannot continue
    // one.
    write_text(datasets(), "{\"a/b\": \"caf\xe9\"}");
    EXPECT_THROW(paths::get_dataset_record("a/b"), base::InvalidUtf8Error);
    // This entry has no local_path. Lookup by path has to read that field, so it throws instead of
    // passing over the entry.
    write_text(uploads(), R"({"a/b": {"slug": "b"}})");
    EXPECT_THROW(paths::find_upload_by_path("/x"), paths::StateShapeError);
}

TEST_F(Indexes, FindByPathResolvesBothSides) {
    fs::create_directories(tmp_ / "real");
    fs::create_symlink(tmp_ / "real", tmp_ / "link");
    fs::create_directories(home() / "ds");
    paths::record_local_upload("me/first", (home() / "ds").string(), "first");
    paths::record_local_upload("me/second", (home() / "ds").string(), "second");
    paths::record_local_upload("me/real", (tmp_ / "real").string(), "real");

    const auto by_tilde = paths::find_upload_by_path("~/ds");
    ASSERT_TRUE(by_tilde);
    EXPECT_EQ(by_tilde->first, "me/first");  // the earliest of two entries for one folder
    EXPECT_EQ(by_tilde->second.slug, "first");
    const auto by_link = paths::find_upload_by_path((tmp_ / "link").string());
    ASSERT_TRUE(by_link);
    EXPECT_EQ(by_link->first, "me/real");
    // The "." step and the trailing separator must not hide the match.
    const auto trailing = paths::find_upload_by_path((tmp_ / "real" / "." / "").string());
    ASSERT_TRUE(trailing);
    EXPECT_EQ(trailing->first, "me/real");
    // A folder that does not exist is simply not found; it is no error.
    EXPECT_FALSE(paths::find_upload_by_path((tmp_ / "elsewhere").string()));
}

}  // namespace
