/*
 * Checks how a project's kernel-metadata.json is created, edited and read, and which combinations
 * of its fields are accepted. Tables of cases drive the checks on file names and parsed JSON,
 * while the tests that touch the disk work in a fresh TempDir and call the operations on that
 * folder. Raw file text is compared where layout, escapes or an untouched file matter, and parsed
 * values where just the content does. No state passes from one test to the next, so they may run
 * in any order.
 */
#include "kernel_metadata/kernel_metadata.hpp"

#include <gtest/gtest.h>

#include "support/tmp.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::kernel_metadata;
using ostrel::notebook::parse_json;
using support::TempDir;

// One file name and the type expected for it; nullopt means the name gives no type.
struct TypeCase {
    const char* name;
    std::optional<std::string> kind;
};

class KernelTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(KernelTypes, FollowTheSuffixOfTheLastComponent) {
    EXPECT_EQ(kernel_type_for(GetParam().name), GetParam().kind) << GetParam().name;
}

// The suffix is matched without regard to case and as a whole, so "x.pyc" does not count as ".py".
// Just the last suffix of the last path component decides: "archive.tar.py" is a script, while
// "data.ipynb/readme" has no suffix in its last component. A name that is nothing but ".ipynb" is
// a dotfile without a suffix and gives no type.
INSTANTIATE_TEST_SUITE_P(
    Table, KernelTypes,
    ::testing::Values(TypeCase{"Train.IPYNB", "notebook"}, TypeCase{"run.Py", "script"},
                      TypeCase{"archive.tar.py", "script"}, TypeCase{"dir/sub/a.ipynb", "notebook"},
                      TypeCase{".ipynb", std::nullopt}, TypeCase{"notebook.", std::nullopt},
                      TypeCase{"model.R", std::nullopt},
                      TypeCase{"data.ipynb/readme", std::nullopt}, TypeCase{"", std::nullopt},
                      TypeCase{"x.pyc", std::nullopt}));

// A metadata text and the complaint expected for it, with nullopt for metadata that is coherent.
// The name becomes part of the test's name, so it must be unique and hold just letters, digits and
// underscores.
struct Coherence {
    const char* name;
    const char* meta;
    std::optional<std::string> reason;
};

class Incoherence : public ::testing::TestWithParam<Coherence> {};

TEST_P(Incoherence, GivesTheFirstReason) {
    EXPECT_EQ(metadata_incoherence(parse_json(GetParam().meta)), GetParam().reason);
}

// Shared by the rows with an empty, an absent and a null id, which must all give the same message.
const std::string NO_ID =
    "kernel-metadata.json has no 'id' \u2014 Kaggle needs '<username>/<slug>' to know which kernel "
    "this is.";

// Some rows break two rules at once to pin the order of the checks. "empty_id_first" also has a
// wrongly cased kernel_type, yet the id is reported; "script_under_notebook" also has language
// "r", yet the clash of type and suffix is reported. A null kernel_type or language counts as not
// given and raises no complaint, and the language is compared for Python scripts but not for
// notebooks.
INSTANTIATE_TEST_SUITE_P(
    Table, Incoherence,
    ::testing::Values(
        Coherence{"empty_id_first", R"({"id": "", "kernel_type": "Notebook"})", NO_ID},
        Coherence{"absent_id", R"({})", NO_ID}, Coherence{"null_id", R"({"id": null})", NO_ID},
        Coherence{"kernel_type_case", R"({"id": "o/s", "kernel_type": "Notebook"})",
                  "kernel_type is 'Notebook' \u2014 Kaggle accepts exactly 'notebook' or 'script' "
                  "(case matters)."},
        Coherence{"kernel_type_number", R"({"id": "o/s", "kernel_type": 3})",
                  "kernel_type is '3' \u2014 Kaggle accepts exactly 'notebook' or 'script' (case "
                  "matters)."},
        Coherence{
            "script_under_notebook",
            R"({"id": "o/s", "kernel_type": "notebook", "code_file": "train.py", "language": "r"})",
            "code_file 'train.py' is a Python script, but kernel_type says 'notebook' \u2014 "
            "Kaggle would try to parse it as notebook JSON and fail."},
        Coherence{"notebook_under_script",
                  R"({"id": "o/s", "kernel_type": "script", "code_file": "a.ipynb"})",
                  "code_file 'a.ipynb' is a notebook, but kernel_type says 'script' \u2014 Kaggle "
                  "would run the raw notebook JSON as a Python script."},
        Coherence{
            "wrong_language",
            R"({"id": "o/s", "kernel_type": "script", "code_file": "train.py", "language": "Python"})",
            "code_file 'train.py' is a Python script, but language says 'Python' \u2014 "
            "Kaggle would hand the file to the wrong interpreter."},
        Coherence{
            "language_null",
            R"({"id": "o/s", "kernel_type": "script", "code_file": "train.py", "language": null})",
            std::nullopt},
        Coherence{"language_absent",
                  R"({"id": "o/s", "kernel_type": "script", "code_file": "t.py"})", std::nullopt},
        Coherence{
            "notebook_language_ignored",
            R"({"id": "o/s", "kernel_type": "notebook", "code_file": "a.ipynb", "language": "r"})",
            std::nullopt},
        Coherence{"kernel_type_null", R"({"id": "o/s", "kernel_type": null, "code_file": "a.py"})",
                  std::nullopt},
        Coherence{"code_file_empty", R"({"id": "o/s", "kernel_type": "script", "code_file": ""})",
                  std::nullopt},
        Coherence{
            "r_script_pushes",
            R"({"id": "o/s", "kernel_type": "script", "code_file": "model.R", "language": "r"})",
            std::nullopt}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Compares the whole text, so key order, the two-space indent and the missing newline at the end
// are all part of what is fixed here. The call leaves out the last two arguments, which shows
// their defaults: GPU off, internet on.
TEST(InitKernelMetadata, WritesTheThirteenKeysInTheStandardForm) {
    TempDir dir;
    fs::path written = init_kernel_metadata(dir.path(), "My Model_final.ipynb", "owner");
    EXPECT_EQ(written, dir / "kernel-metadata.json");
    EXPECT_EQ(dir.read("kernel-metadata.json"),
              "{\n"
              "  \"id\": \"owner/my-model-final\",\n"
              "  \"title\": \"My Model_final\",\n"
              "  \"code_file\": \"My Model_final.ipynb\",\n"
              "  \"language\": \"python\",\n"
              "  \"kernel_type\": \"notebook\",\n"
              "  \"is_private\": true,\n"
              "  \"enable_gpu\": false,\n"
              "  \"enable_tpu\": false,\n"
              "  \"enable_internet\": true,\n"
              "  \"dataset_sources\": [],\n"
              "  \"competition_sources\": [],\n"
              "  \"kernel_sources\": [],\n"
              "  \"model_sources\": []\n"
              "}");
}

// The notebook file name handed to init, and the id, title and type it must lead to.
struct InitCase {
    const char* notebook;
    const char* id;
    const char* title;
    const char* kernel_type;
};

class InitNames : public ::testing::TestWithParam<InitCase> {};

// The file is read back through read_kernel_metadata, so writer and reader are checked together.
// The two flags are passed as the opposite of their defaults; with the default values, a writer
// that ignored its arguments would go unnoticed.
TEST_P(InitNames, GiveSlugTitleAndKind) {
    TempDir dir;
    init_kernel_metadata(dir.path(), GetParam().notebook, "me", true, false);
    auto meta = read_kernel_metadata(dir.path());
    EXPECT_EQ(meta["id"], GetParam().id);
    EXPECT_EQ(meta["title"], GetParam().title);
    EXPECT_EQ(meta["kernel_type"], GetParam().kernel_type);
    EXPECT_EQ(meta["enable_gpu"], true);
    EXPECT_EQ(meta["enable_internet"], false);
    // A newly written file must pass the coherence check, also for "train.R", whose suffix gives
    // no type.
    EXPECT_EQ(metadata_incoherence(meta), std::nullopt);
}

// The title is the file name without its last suffix, and the slug is that title in lower case
// with blanks and underscores turned into hyphens. Dots stay, so "a.b c.ipynb" gives "a.b-c".
// Lowering works beyond ASCII too: the capital É becomes é. A name without a known type, such as
// "train.R", falls back to "notebook".
INSTANTIATE_TEST_SUITE_P(Table, InitNames,
                         ::testing::Values(InitCase{"a.b c.ipynb", "me/a.b-c", "a.b c", "notebook"},
                                           InitCase{"train.R", "me/train", "train", "notebook"},
                                           InitCase{"Run_Me.py", "me/run-me", "Run_Me", "script"},
                                           InitCase{"\xc3\x89t\xc3\xa9.ipynb",
                                                    "me/\xc3\xa9t\xc3\xa9", "\xc3\x89t\xc3\xa9",
                                                    "notebook"}));

TEST(InitKernelMetadata, StoresNonAsciiAsEscapesAndReadsItBack) {
    TempDir dir;
    init_kernel_metadata(dir.path(), "caf\xc3\xa9.ipynb", "me");
    std::string text = dir.read("kernel-metadata.json");
    EXPECT_NE(text.find("\"title\": \"caf\\u00e9\""), std::string::npos);
    EXPECT_EQ(read_kernel_metadata(dir.path())["title"], "caf\xc3\xa9");
}

// Init starts over instead of merging: an unknown key disappears and a filled list goes back to
// empty. Keeping hand-made entries is the job of update_kernel_metadata.
TEST(InitKernelMetadata, ResetsEverythingOfAnOldFile) {
    TempDir dir;
    dir.write("kernel-metadata.json",
              R"({"id": "x/y", "machine_shape": "T4", "dataset_sources": ["a/b"]})");
    init_kernel_metadata(dir.path(), "n.ipynb", "me");
    auto meta = read_kernel_metadata(dir.path());
    EXPECT_FALSE(meta.contains("machine_shape"));
    EXPECT_EQ(meta["dataset_sources"], ostrel::notebook::Json::array());
}

// A call without changes still writes the file. The compact input comes out indented, with each
// array element on its own line, while the unknown key "custom" and the order of the keys survive.
TEST(UpdateKernelMetadata, WithNothingGivenRewritesInTheStandardForm) {
    TempDir dir;
    dir.write("kernel-metadata.json", "{\"id\":\"o/s\",\"custom\":[1,2],\"enable_gpu\":true}");
    update_kernel_metadata(dir.path());
    EXPECT_EQ(
        dir.read("kernel-metadata.json"),
        "{\n  \"id\": \"o/s\",\n  \"custom\": [\n    1,\n    2\n  ],\n  \"enable_gpu\": true\n}");
}

TEST(UpdateKernelMetadata, SetsOnlyWhatIsGivenAndAppendsNewKeysInOrder) {
    TempDir dir;
    dir.write("kernel-metadata.json",
              R"({"id": "o/s", "kernel_type": "notebook", "enable_gpu": true, "hand": "kept"})");
    // The arguments after the folder are code file, title, GPU and internet. nullopt leaves a key
    // alone, whereas false is a value to store. "analysis.R" gives no type, so kernel_type stays
    // "notebook", and code_file, which was not there before, goes to the end.
    update_kernel_metadata(dir.path(), std::string("analysis.R"), std::nullopt, false,
                           std::nullopt);
    auto meta = read_kernel_metadata(dir.path());
    EXPECT_EQ(
        meta.dump(),
        R"({"id":"o/s","kernel_type":"notebook","enable_gpu":false,"hand":"kept","code_file":"analysis.R"})");

    // "run.py" does give a type, so kernel_type changes to "script" in its old place. code_file is
    // now replaced where it stands, and the new title and enable_internet follow it.
    update_kernel_metadata(dir.path(), std::string("run.py"), std::string("T"), std::nullopt, true);
    meta = read_kernel_metadata(dir.path());
    EXPECT_EQ(
        meta.dump(),
        R"({"id":"o/s","kernel_type":"script","enable_gpu":false,"hand":"kept","code_file":"run.py","title":"T","enable_internet":true})");
}

// Three ways to fail, each of which must leave the disk as it was: no file, text that is not JSON,
// and valid JSON that is not an object. After each one the test looks at the folder again, because
// an update that wrote before checking would create or destroy a file.
TEST(UpdateKernelMetadata, FailsWithoutTheFileOrOnBrokenJson) {
    TempDir dir;
    try {
        update_kernel_metadata(dir.path(), std::string("a.ipynb"));
        FAIL() << "expected NotFoundError";
    } catch (const NotFoundError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "kernel-metadata.json not found in " + dir.path().string());
    }
    EXPECT_FALSE(fs::exists(dir / "kernel-metadata.json"));
    dir.write("kernel-metadata.json", "{broken");
    EXPECT_THROW(update_kernel_metadata(dir.path(), std::string("a.ipynb")),
                 ostrel::notebook::JsonSyntaxError);
    EXPECT_EQ(dir.read("kernel-metadata.json"), "{broken");
    dir.write("kernel-metadata.json", "[]");
    EXPECT_ANY_THROW(update_kernel_metadata(dir.path()));
    EXPECT_EQ(dir.read("kernel-metadata.json"), "[]");
}

// Adding a source that is already listed keeps the list but still rewrites the file in the
// standard layout. Sources are compared exactly, so "Owner/Data" counts as different from
// "owner/data" and is appended.
TEST(DatasetSources, AddKeepsOneCopyAndAlwaysRewrites) {
    TempDir dir;
    dir.write("kernel-metadata.json", R"({"id":"o/s","dataset_sources":["owner/data"],"z":1})");
    add_dataset_to_kernel(dir.path(), "owner/data");
    EXPECT_EQ(
        dir.read("kernel-metadata.json"),
        "{\n  \"id\": \"o/s\",\n  \"dataset_sources\": [\n    \"owner/data\"\n  ],\n  \"z\": 1\n}");
    add_dataset_to_kernel(dir.path(), "Owner/Data");
    EXPECT_EQ(list_kernel_datasets(dir.path()),
              (std::vector<std::string>{"owner/data", "Owner/Data"}));
}

TEST(DatasetSources, AddCreatesTheKeyLast) {
    TempDir dir;
    dir.write("kernel-metadata.json", R"({"id":"o/s","title":"t"})");
    add_dataset_to_kernel(dir.path(), "a/b");
    EXPECT_EQ(read_kernel_metadata(dir.path()).dump(),
              R"({"id":"o/s","title":"t","dataset_sources":["a/b"]})");
}

// Of "a/b", "c/d", "a/b" the leading entry goes and the later duplicate stays, leaving "c/d",
// "a/b".
TEST(DatasetSources, RemoveTakesTheFirstOccurrenceOnly) {
    TempDir dir;
    dir.write("kernel-metadata.json", R"({"dataset_sources":["a/b","c/d","a/b"]})");
    EXPECT_TRUE(remove_dataset_from_kernel(dir.path(), "a/b"));
    EXPECT_EQ(list_kernel_datasets(dir.path()), (std::vector<std::string>{"c/d", "a/b"}));
}

TEST(DatasetSources, RemovingWhatIsNotThereWritesNothing) {
    TempDir dir;
    // The odd spacing is deliberate: any rewrite would normalise it, so equal text afterwards
    // proves that nothing was written.
    const std::string hand = "{ \"dataset_sources\" : [\"a/b\"] }";
    dir.write("kernel-metadata.json", hand);
    EXPECT_FALSE(remove_dataset_from_kernel(dir.path(), "x/y"));
    EXPECT_EQ(dir.read("kernel-metadata.json"), hand);
    dir.write("kernel-metadata.json", "{\"id\": \"o/s\"}");
    EXPECT_FALSE(remove_dataset_from_kernel(dir.path(), "x/y"));
    EXPECT_EQ(dir.read("kernel-metadata.json"), "{\"id\": \"o/s\"}");
}

// Listing treats a missing file or key as an empty list, but edits need the file and must not
// create it. Broken JSON is an error for listing as well, so a damaged file is not mistaken for
// one without datasets.
TEST(DatasetSources, ListWithoutMetadataOrKeyIsEmptyAndMissingFilesFailEdits) {
    TempDir dir;
    EXPECT_TRUE(list_kernel_datasets(dir.path()).empty());
    EXPECT_THROW(add_dataset_to_kernel(dir.path(), "a/b"), fs::filesystem_error);
    EXPECT_THROW(remove_dataset_from_kernel(dir.path(), "a/b"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir / "kernel-metadata.json"));
    dir.write("kernel-metadata.json", "{}");
    EXPECT_TRUE(list_kernel_datasets(dir.path()).empty());
    dir.write("kernel-metadata.json", "{");
    EXPECT_THROW(list_kernel_datasets(dir.path()), ostrel::notebook::JsonSyntaxError);
}

TEST(KernelMetadataFile, KeepsItsPermissionBits) {
    TempDir dir;
    fs::path p = dir.write("kernel-metadata.json", "{}");
    // Owner-only access is narrower than what a newly created file usually gets, so an edit that
    // replaced the file without copying its mode would show here.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    add_dataset_to_kernel(dir.path(), "a/b");
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// The edit has to go through the link to its target. Renaming a new file over the link's path
// would turn the link into a plain file and leave the shared one unchanged.
TEST(KernelMetadataFile, ALinkedFileStaysLinked) {
    TempDir dir;
    fs::path real = dir.write("shared-metadata.json", "{\"id\": \"o/s\"}");
    fs::create_directory(dir / "project");
    fs::create_symlink(real, dir / "project" / "kernel-metadata.json");
    add_dataset_to_kernel(dir / "project", "a/b");
    EXPECT_TRUE(fs::is_symlink(dir / "project" / "kernel-metadata.json"));
    EXPECT_EQ(dir.read("shared-metadata.json"),
              "{\n  \"id\": \"o/s\",\n  \"dataset_sources\": [\n    \"a/b\"\n  ]\n}");
}

struct CodeFileCase {
    const char* code_file;
    bool allowed;
};

class CodeFiles : public ::testing::TestWithParam<CodeFileCase> {};

TEST_P(CodeFiles, StayInsideTheProjectFolder) {
    TempDir dir;
    fs::create_directory(dir / "project");
    fs::create_directory(dir / "project" / "sub");
    // "up" is a link inside the project that leads to its parent folder. It makes an escape
    // possible without any ".." in the path, which a check of the text alone would miss.
    fs::create_directory_symlink(dir.path(), dir / "project" / "up");
    ostrel::notebook::Json meta = {{"code_file", GetParam().code_file}};
    if (GetParam().allowed) {
        auto p = code_file_path(dir / "project", meta);
        ASSERT_TRUE(p.has_value());
        // The code files are not created, so a path is accepted before its file exists. The result
        // is the plain join: "./a.ipynb" keeps its "." component, as path equality compares
        // component by component.
        EXPECT_EQ(*p, dir / "project" / GetParam().code_file);
    } else {
        EXPECT_THROW(code_file_path(dir / "project", meta), UnsafePathError)
            << GetParam().code_file;
    }
}

// "sub/../../x.py" enters one folder and climbs two, ending beside the project. An absolute path
// is refused too, since joining it to a folder would discard the folder.
INSTANTIATE_TEST_SUITE_P(
    Table, CodeFiles,
    ::testing::Values(CodeFileCase{"train.ipynb", true}, CodeFileCase{"sub/train.py", true},
                      CodeFileCase{"./a.ipynb", true}, CodeFileCase{"../outside.ipynb", false},
                      CodeFileCase{"sub/../../x.py", false}, CodeFileCase{"/etc/passwd", false},
                      CodeFileCase{"up/secret.ipynb", false}));

// Metadata that names no code file gives no path instead of an error.
TEST(CodeFilePath, NothingWhenUnset) {
    EXPECT_EQ(code_file_path(".", ostrel::notebook::Json::object()), std::nullopt);
    EXPECT_EQ(code_file_path(".", ostrel::notebook::Json{{"code_file", ""}}), std::nullopt);
}

}  // namespace
