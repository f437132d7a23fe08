// References, the folder census and the readable form of a stored log: no service involved.

#include <gtest/gtest.h>

#include <fstream>

#include "api/api.hpp"
#include "api_fixture.hpp"

namespace api = ostrel::api;
namespace fs = std::filesystem;
using api::Json;

TEST(KernelSlug, LastPartOfTheReference) {
    EXPECT_EQ(api::kernel_slug("owner/my-model"), "my-model");
    EXPECT_EQ(api::kernel_slug("owner/my-model/"), "my-model");
    EXPECT_EQ(api::kernel_slug("my-model"), "my-model");
    EXPECT_EQ(api::kernel_slug(""), "");
}

TEST(SplitDatasetRef, Shapes) {
    using Ref = api::DatasetRef;
    struct Case {
        const char* text;
        std::optional<Ref> expected;
    };
    const Case cases[] = {
        {"owner/slug", Ref{"owner", "slug", std::nullopt}},
        {"owner/slug/3", Ref{"owner", "slug", "3"}},
        {"owner/slug/versions/3", Ref{"owner", "slug", "3"}},
        {"owner/versions/3", Ref{"owner", "versions", "3"}},
        {"  owner/slug  ", Ref{"owner", "slug", std::nullopt}},
        {"Owner/My.Data-1", Ref{"Owner", "My.Data-1", std::nullopt}},
        {"o/s", Ref{"o", "s", std::nullopt}},
        {"owner/slug/", std::nullopt},
        {"/owner/slug", std::nullopt},
        {"owner//slug", std::nullopt},
        {"owner/slug/Versions/3", std::nullopt},
        {"owner/slug/v/3", std::nullopt},
        {"owner/slug/versions/x", std::nullopt},
        {"owner/slug/versions/", std::nullopt},
        {"owner/.slug", std::nullopt},
        {"_owner/slug", std::nullopt},
        {"owner/-slug", std::nullopt},
        {"owner/sl ug", std::nullopt},
        {"word", std::nullopt},
        {"a/b/c/d/e", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(api::split_dataset_ref(c.text), c.expected) << c.text;
}

TEST(DatasetMountSlug, ParsedOrLastPart) {
    EXPECT_EQ(api::dataset_mount_slug("owner/slug/versions/2"), "slug");
    EXPECT_EQ(api::dataset_mount_slug("owner/slug/"), "slug");
    EXPECT_EQ(api::dataset_mount_slug("word"), "word");
}

namespace {
void write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}
}  // namespace

TEST(DatasetCensus, FilesTopFoldersAndBytes) {
    apitest::TempDir tmp;
    fs::path root = tmp.path() / "data";
    write(root / "a.csv", "0123456789");
    write(root / "images/x/y.png", "12345");
    fs::create_directories(root / "labels");
    write(root / "dataset-metadata.json", "{}");
    write(root / "images/dataset-metadata.json", "{\"nested\": true}");
    write(root / ".hidden", "abc");

    api::DatasetCensus census = api::dataset_census(root);
    EXPECT_EQ(census.files, 3);
    EXPECT_EQ(census.dirs, (std::vector<std::string>{"images", "labels"}));
    EXPECT_EQ(census.bytes, 18);
    EXPECT_EQ(base::dump_line(census.to_json()),
              R"({"files": 3, "dirs": ["images", "labels"], "bytes": 18})");
}

TEST(DatasetCensus, LinksCountAsWhatTheyPointTo) {
    apitest::TempDir tmp;
    fs::path root = tmp.path() / "data";
    write(tmp.path() / "outside/big.bin", std::string(100, 'x'));
    write(tmp.path() / "outside/inner/deep.bin", "1");
    fs::create_directories(root);
    fs::create_symlink(tmp.path() / "outside/big.bin", root / "link.bin");
    fs::create_directory_symlink(tmp.path() / "outside", root / "linked");

    api::DatasetCensus census = api::dataset_census(root);
    EXPECT_EQ(census.files, 1);  // the linked folder is not walked into
    EXPECT_EQ(census.bytes, 100);
    EXPECT_EQ(census.dirs, (std::vector<std::string>{"linked"}));
}

TEST(ReadableLog, JoinsDataOfRecordArrays) {
    struct Case {
        Json blob;
        std::string expected;
    };
    const Case cases[] = {
        {R"([{"stream_name": "stdout", "data": "a\n"}, {"data": "b\n"}])", "a\nb\n"},
        {"  \n [{\"data\": \"x\"}]", "x"},
        {"[]", "[]"},
        {"[1, 2]", "[1, 2]"},
        {R"([{"stream_name": "stdout", "time": 1.0}])",
         R"([{"stream_name": "stdout", "time": 1.0}])"},
        {R"([{"data": "x"}, {"time": 2}])", "x"},
        {R"([{"data": null}, {"data": "y"}])", "y"},
        {"[not json", "[not json"},
        {"plain text log\n", "plain text log\n"},
        {nullptr, ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(api::_readable_log(c.blob), c.expected) << c.blob.dump();
}
