/*
 * Checks how a project's runtime.json and kernel-metadata.json are kept in step. The tests work on
 * real files in a temporary folder and compare the exact text or key order, since users may edit
 * both files by hand. Reading with peek or defaults leaves the disk alone, while load and
 * set_active seed a missing runtime.json from the presets. Choosing a runtime also copies its
 * accelerator settings into the metadata, whereas editing a stored runtime does not. The
 * table-driven parts cover the fallbacks for missing, empty or malformed input.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include "kernel_metadata/kernel_metadata.hpp"
#include "support/tmp.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::runtime;
using ostrel::notebook::parse_json;
using support::TempDir;

// What load writes for a project without accelerator settings.
const std::string SEEDED =
    "{\n"
    "  \"active\": \"default\",\n"
    "  \"runtimes\": {\n"
    "    \"default\": {\n"
    "      \"label\": \"CPU (default)\",\n"
    "      \"enable_gpu\": false,\n"
    "      \"enable_tpu\": false,\n"
    "      \"machine_shape\": null,\n"
    "      \"enable_internet\": true\n"
    "    },\n"
    "    \"gpu\": {\n"
    "      \"label\": \"GPU (T4)\",\n"
    "      \"enable_gpu\": true,\n"
    "      \"enable_tpu\": false,\n"
    "      \"machine_shape\": \"NvidiaTeslaT4\",\n"
    "      \"enable_internet\": true\n"
    "    },\n"
    "    \"gpu-p100\": {\n"
    "      \"label\": \"GPU (P100)\",\n"
    "      \"enable_gpu\": true,\n"
    "      \"enable_tpu\": false,\n"
    "      \"machine_shape\": \"NvidiaTeslaP100\",\n"
    "      \"enable_internet\": true\n"
    "    },\n"
    "    \"tpu\": {\n"
    "      \"label\": \"TPU VM v3-8\",\n"
    "      \"enable_gpu\": false,\n"
    "      \"enable_tpu\": true,\n"
    "      \"machine_shape\": \"Tpu1VmV38\",\n"
    "      \"enable_internet\": true\n"
    "    }\n"
    "  }\n"
    "}";

std::string meta_text(const TempDir& dir) { return dir.read("kernel-metadata.json"); }
// Goes through the metadata reader, so tests can compare keys and their order without depending on
// the file's spacing; meta_text is for checks that the bytes did not change.
Json meta(const TempDir& dir) { return ostrel::kernel_metadata::read_kernel_metadata(dir.path()); }

// The order matters: peek and defaults run first so that the absence of runtime.json can still be
// seen, and load then creates it with the same content defaults returned.
TEST(Runtime, WithoutTheFilePeekAndDefaultsWriteNothingAndLoadSeeds) {
    TempDir dir;
    EXPECT_EQ(peek(dir.path()), std::nullopt);
    Json d = defaults(dir.path());
    EXPECT_EQ(d["active"], "default");
    EXPECT_EQ(d["runtimes"], PRESETS());
    EXPECT_FALSE(fs::exists(dir / "runtime.json"));
    Json loaded = load(dir.path());
    EXPECT_EQ(loaded, d);
    EXPECT_EQ(dir.read("runtime.json"), SEEDED);
    // Changing the returned document must not reach the shared presets, or one caller's edit would
    // show up in later seeds.
    d["runtimes"]["default"]["label"] = "changed";
    EXPECT_EQ(PRESETS()["default"]["label"], "CPU (default)");
}

struct DefaultCase {
    const char* name;
    const char* metadata;  // nullptr: no kernel-metadata.json
    const char* active;
};

class Defaults : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(Defaults, TakeTheActiveRuntimeFromTheMetadata) {
    TempDir dir;
    if (GetParam().metadata) dir.write("kernel-metadata.json", GetParam().metadata);
    // The metadata alone decides here, as the folder holds no runtime.json.
    EXPECT_EQ(defaults(dir.path())["active"], GetParam().active);
}

// TPU is looked at before GPU, so a project with both flags gets "tpu". The machine shape is not
// consulted: a P100 project still starts on "gpu", whose preset is a T4. Text that does not parse
// counts as no metadata, and a byte order mark is enough for that, so enable_gpu being true behind
// it has no effect.
INSTANTIATE_TEST_SUITE_P(
    Table, Defaults,
    ::testing::Values(
        DefaultCase{"no_metadata", nullptr, "default"},
        DefaultCase{"tpu_wins", R"({"enable_tpu": true, "enable_gpu": true})", "tpu"},
        DefaultCase{"p100_is_gpu", R"({"enable_gpu": true, "machine_shape": "NvidiaTeslaP100"})",
                    "gpu"},
        DefaultCase{"cpu", R"({"enable_gpu": false})", "default"},
        DefaultCase{"broken_json", "{", "default"},
        DefaultCase{"byte_order_mark", "\xef\xbb\xbf{\"enable_gpu\": true}", "default"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Unlike broken JSON, which falls back to "default", well-formed JSON that is not an object and
// bytes that are not UTF-8 are passed on as errors.
TEST(Runtime, DefaultsFailForMetadataThatIsNoObjectOrNoUtf8) {
    TempDir dir;
    dir.write("kernel-metadata.json", "[]");
    EXPECT_ANY_THROW(defaults(dir.path()));
    dir.write("kernel-metadata.json", "{\"a\": \"\xff\"}");
    EXPECT_THROW(defaults(dir.path()), ostrel::notebook::DecodeError);
}

class Unacceptable : public ::testing::TestWithParam<const char*> {};

// peek reports an unusable file as absent without changing it. load copies the user's text to
// runtime.json.bad and starts afresh from the presets, so a hand edit with a slip in it can still
// be recovered.
TEST_P(Unacceptable, PeekGivesNoneAndLoadKeepsTheFileAsBad) {
    TempDir dir;
    dir.write("runtime.json", GetParam());
    EXPECT_EQ(peek(dir.path()), std::nullopt);
    Json loaded = load(dir.path());
    EXPECT_EQ(loaded["active"], "default");
    EXPECT_EQ(dir.read("runtime.json.bad"), GetParam());
    EXPECT_EQ(dir.read("runtime.json"), SEEDED);
}

// In turn: not an object, runtimes that is a list, no runtimes at all, no JSON, and a sound
// document behind a byte order mark.
INSTANTIATE_TEST_SUITE_P(Table, Unacceptable,
                         ::testing::Values("[1, 2]", "{\"runtimes\": []}", "{\"active\": \"gpu\"}",
                                           "not json", "\xef\xbb\xbf{\"runtimes\": {}}"));

// An encoding error takes a different path from a syntax error: both readers throw, and load
// neither sets the file aside nor replaces it.
TEST(Runtime, BytesThatAreNotUtf8AreAnError) {
    TempDir dir;
    dir.write("runtime.json", "{\"runtimes\": {\"\xff\": {}}}");
    EXPECT_THROW(peek(dir.path()), ostrel::notebook::DecodeError);
    EXPECT_THROW(load(dir.path()), ostrel::notebook::DecodeError);
    EXPECT_FALSE(fs::exists(dir / "runtime.json.bad"));
}

TEST(Runtime, LoadLeavesAnAcceptableFileUntouched) {
    TempDir dir;
    // A map under runtimes is enough to be accepted. There is no active name and no default
    // runtime, yet load adds neither, and it keeps the unknown key and the tight spacing.
    const std::string hand = "{\"runtimes\":{\"x\":{}},\"extra\":1}";
    dir.write("runtime.json", hand);
    EXPECT_EQ(load(dir.path())["extra"], 1);
    EXPECT_EQ(dir.read("runtime.json"), hand);
}

struct ResolveCase {
    const char* name;
    const char* document;
    const char* active;
    const char* label;
};

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

// The returned name and the returned settings can come from different places: the name stays as
// the document has it while the settings fall back.
TEST_P(Resolve, FallsBackToTheDocumentsDefaultThenTheBuiltIn) {
    auto [name, config] = resolve_active(parse_json(GetParam().document));
    EXPECT_EQ(name, GetParam().active);
    EXPECT_EQ(config["label"], GetParam().label);
}

// With active "fast" and no such runtime, the name stays "fast" but the settings are the
// document's own default, label "D". Where the document has no default either, the built-in CPU
// preset is used. Empty settings count as missing, and an active value that is not text is read as
// "default".
INSTANTIATE_TEST_SUITE_P(
    Table, Resolve,
    ::testing::Values(
        ResolveCase{"named", R"({"active": "b", "runtimes": {"b": {"label": "B"}}})", "b", "B"},
        ResolveCase{"missing_name_uses_document_default",
                    R"({"active": "fast", "runtimes": {"default": {"label": "D"}}})", "fast", "D"},
        ResolveCase{"no_active_no_default", R"({"runtimes": {"x": {"label": "X"}}})", "default",
                    "CPU (default)"},
        ResolveCase{"empty_settings_fall_back",
                    R"({"active": "e", "runtimes": {"e": {}, "default": {"label": "D"}}})", "e",
                    "D"},
        ResolveCase{"active_not_text",
                    R"({"active": null, "runtimes": {"default": {"label": "D"}}})", "default",
                    "D"}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct LabelCase {
    const char* config;
    const char* label;
};

class Labels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(Labels, NameTheAccelerator) {
    EXPECT_EQ(accel_label(parse_json(GetParam().config)), GetParam().label) << GetParam().config;
}

// TPU wins over GPU when both flags are set. The shape is shown in brackets just for a GPU that is
// switched on and has a non-empty shape; with enable_gpu false the T4 shape is ignored and the
// label is "CPU".
INSTANTIATE_TEST_SUITE_P(
    Table, Labels,
    ::testing::Values(LabelCase{"{}", "CPU"}, LabelCase{R"({"enable_gpu": true})", "GPU"},
                      LabelCase{R"({"enable_gpu": true, "machine_shape": ""})", "GPU"},
                      LabelCase{R"({"enable_gpu": true, "enable_tpu": true})", "TPU"},
                      LabelCase{R"({"enable_gpu": true, "machine_shape": "NvidiaTeslaT4"})",
                                "GPU (NvidiaTeslaT4)"},
                      LabelCase{R"({"enable_gpu": false, "machine_shape": "NvidiaTeslaT4"})",
                                "CPU"}));

TEST(Runtime, PresetLabels) {
    // The labels follow the order of the presets, which is also the order in the seeded file and
    // in the "Available" messages. The final count catches a preset that was dropped.
    const char* expected[] = {"CPU", "GPU (NvidiaTeslaT4)", "GPU (NvidiaTeslaP100)", "TPU"};
    int i = 0;
    // begin and end come from separate calls, so PRESETS has to hand out the same object each
    // time.
    for (auto it = PRESETS().begin(); it != PRESETS().end(); ++it) {
        EXPECT_EQ(accel_label(*it), expected[i++]) << it.key();
    }
    EXPECT_EQ(i, 4);
}

// No runtime.json exists at the start, so set_active has to seed it before it can look up "gpu".
// In the metadata, enable_gpu is changed where it stands, and the keys that were not there are
// appended after "tail".
TEST(SetActive, SeedsAppliesAndAppendsTheShape) {
    TempDir dir;
    dir.write("kernel-metadata.json", R"({"id": "o/s", "enable_gpu": false, "tail": 1})");
    Json settings = set_active(dir.path(), "gpu");
    EXPECT_EQ(settings["label"], "GPU (T4)");
    EXPECT_EQ(peek(dir.path()).value()["active"], "gpu");
    EXPECT_EQ(
        meta(dir).dump(),
        R"({"id":"o/s","enable_gpu":true,"tail":1,"enable_tpu":false,"enable_internet":true,"machine_shape":"NvidiaTeslaT4"})");

    // The CPU preset has a null machine_shape. Going back to it removes the key, so no T4 shape is
    // left behind on a CPU project.
    set_active(dir.path(), "default");
    EXPECT_EQ(
        meta(dir).dump(),
        R"({"id":"o/s","enable_gpu":false,"tail":1,"enable_tpu":false,"enable_internet":true})");
}

TEST(SetActive, NamesAreExactAndAnUnknownOneChangesNothing) {
    TempDir dir;
    dir.write("kernel-metadata.json", R"({"id": "o/s"})");
    // Seeds the file first, so that there is a text to compare after the refused call.
    load(dir.path());
    std::string before = dir.read("runtime.json");
    try {
        set_active(dir.path(), "GPU");
        // FAIL returns from the test, so the checks after the catch run just when the expected
        // error was thrown.
        FAIL() << "expected ValueError";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Runtime 'GPU' not found.  Available: default, gpu, gpu-p100, tpu");
    }
    EXPECT_EQ(dir.read("runtime.json"), before);
    EXPECT_EQ(meta_text(dir), R"({"id": "o/s"})");
}

// Missing metadata is no error for set_active: the choice is stored and no metadata file is made
// up. Calling apply_to_metadata directly in the same situation throws.
TEST(SetActive, WorksWithoutMetadata) {
    TempDir dir;
    set_active(dir.path(), "tpu");
    EXPECT_EQ(peek(dir.path()).value()["active"], "tpu");
    EXPECT_FALSE(fs::exists(dir / "kernel-metadata.json"));
}

TEST(AddOrUpdate, NewNamesGoLastAndExistingOnesAreReplacedInPlace) {
    TempDir dir;
    dir.write("kernel-metadata.json", R"({"id": "o/s"})");
    Json fast = {{"label", "fast"}, {"enable_gpu", true}};
    add_or_update(dir.path(), "fast", fast);
    // The given settings replace the old ones as a whole. Nothing is merged, so afterwards "gpu"
    // holds the label and no accelerator flags, but keeps its second place.
    add_or_update(dir.path(), "gpu", Json{{"label", "mine"}});
    Json doc = peek(dir.path()).value();
    std::vector<std::string> names;
    for (auto it = doc["runtimes"].begin(); it != doc["runtimes"].end(); ++it)
        names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"default", "gpu", "gpu-p100", "tpu", "fast"}));
    EXPECT_EQ(doc["runtimes"]["gpu"], (Json{{"label", "mine"}}));
    EXPECT_EQ(meta_text(dir), R"({"id": "o/s"})");

    set_active(dir.path(), "fast");
    std::string applied = meta_text(dir);
    // The stored runtime now asks for a TPU while the metadata still carries the settings applied
    // by set_active. Another set_active is what would copy the edit over.
    add_or_update(dir.path(), "fast", Json{{"label", "faster"}, {"enable_tpu", true}});
    EXPECT_EQ(meta_text(dir), applied) << "editing the active runtime leaves the metadata alone";
}

// The check on the name comes before any loading, so the refusal does not even seed runtime.json.
TEST(Remove, DefaultIsRefusedBeforeAnyFileIsTouched) {
    TempDir dir;
    try {
        remove(dir.path(), "default");
        FAIL() << "expected ValueError";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "The 'default' runtime cannot be removed.");
    }
    EXPECT_FALSE(fs::exists(dir / "runtime.json"));
}

TEST(Remove, TheActiveRuntimeFallsBackToTheBuiltInDefault) {
    TempDir dir;
    dir.write("kernel-metadata.json", R"({"id": "o/s"})");
    set_active(dir.path(), "tpu");
    // Gives the document a default that differs from the built-in one, so the checks below can
    // tell which of the two was applied.
    add_or_update(dir.path(), "default", Json{{"label", "GPU default"}, {"enable_gpu", true}});
    remove(dir.path(), "tpu");
    Json doc = peek(dir.path()).value();
    EXPECT_EQ(doc["active"], "default");
    EXPECT_FALSE(doc["runtimes"].contains("tpu"));
    // Removing the active "tpu" writes the built-in CPU settings to the metadata: enable_gpu is
    // false although the document's own default has it true. The document keeps that default, and
    // resolve_active returns it.
    Json m = meta(dir);
    EXPECT_EQ(m["enable_gpu"], false);
    EXPECT_EQ(m["enable_tpu"], false);
    EXPECT_EQ(m["enable_internet"], true);
    EXPECT_FALSE(m.contains("machine_shape"));
    EXPECT_EQ(resolve_active(doc).second["label"], "GPU default");
}

TEST(Remove, AnUnknownNameIsRefusedAndNothingIsWritten) {
    TempDir dir;
    try {
        remove(dir.path(), "nothing");
        FAIL() << "expected ValueError";
    } catch (const ValueError& e) {
        // The message lists the preset names although no runtime.json exists, so the lookup works
        // on unsaved defaults.
        EXPECT_STREQ(e.what(),
                     "Runtime 'nothing' not found.  Available: default, gpu, gpu-p100, tpu");
    }
    EXPECT_FALSE(fs::exists(dir / "runtime.json")) << "nothing is seeded for a refused name";
    // The same refusal with a file present: its odd spacing and extra key would change if it were
    // written back.
    const std::string stored = "{\"runtimes\": {\"a\": {}}, \"x\": [1]}";
    dir.write("runtime.json", stored);
    EXPECT_THROW(remove(dir.path(), "nothing"), ValueError);
    EXPECT_EQ(dir.read("runtime.json"), stored);
}

// "runtime" is the settings object to apply, and "result" the whole metadata afterwards in compact
// form, so a stray, lost or moved key shows up.
struct ApplyCase {
    const char* name;
    const char* runtime;
    const char* result;  // metadata after applying to {"id", "kernel_type", "code_file",
                         // "machine_shape", "x"}
};

class Apply : public ::testing::TestWithParam<ApplyCase> {};

// The starting metadata has a machine_shape and keys that have nothing to do with accelerators, to
// show what is replaced, removed and left alone.
TEST_P(Apply, WritesOnlyTheAcceleratorKeys) {
    TempDir dir;
    dir.write(
        "kernel-metadata.json",
        R"({"id": "o/s", "kernel_type": "notebook", "code_file": "a.ipynb", "machine_shape": "Old", "dataset_sources": ["d/e"], "x": 1})");
    apply_to_metadata(dir.path(), parse_json(GetParam().runtime));
    EXPECT_EQ(meta(dir).dump(), GetParam().result);
}

// Missing flags are written with defaults, false for GPU and TPU and true for internet. A missing
// or empty shape removes "Old", while a real one replaces it in place. A flag that is present but
// null is copied as null, so presence decides rather than value. The runtime's kernel_type
// "script" is ignored, as it is not an accelerator key.
INSTANTIATE_TEST_SUITE_P(
    Table, Apply,
    ::testing::Values(
        ApplyCase{
            "empty", "{}",
            R"({"id":"o/s","kernel_type":"notebook","code_file":"a.ipynb","dataset_sources":["d/e"],"x":1,"enable_gpu":false,"enable_tpu":false,"enable_internet":true})"},
        ApplyCase{
            "gpu",
            R"({"enable_gpu": true, "machine_shape": "NvidiaTeslaT4", "enable_internet": false})",
            R"({"id":"o/s","kernel_type":"notebook","code_file":"a.ipynb","machine_shape":"NvidiaTeslaT4","dataset_sources":["d/e"],"x":1,"enable_gpu":true,"enable_tpu":false,"enable_internet":false})"},
        ApplyCase{
            "empty_shape_removes", R"({"machine_shape": ""})",
            R"({"id":"o/s","kernel_type":"notebook","code_file":"a.ipynb","dataset_sources":["d/e"],"x":1,"enable_gpu":false,"enable_tpu":false,"enable_internet":true})"},
        ApplyCase{
            "null_copied_as_null", R"({"enable_gpu": null, "kernel_type": "script"})",
            R"({"id":"o/s","kernel_type":"notebook","code_file":"a.ipynb","dataset_sources":["d/e"],"x":1,"enable_gpu":null,"enable_tpu":false,"enable_internet":true})"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(Apply, FailsWithoutMetadataAndOnBrokenMetadata) {
    TempDir dir;
    try {
        apply_to_metadata(dir.path(), Json::object());
        FAIL() << "expected NotFoundError";
    } catch (const ostrel::kernel_metadata::NotFoundError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "kernel-metadata.json not found in " + dir.path().string());
    }
    // Broken metadata must raise an error before anything is written, so the user's text is still
    // there to repair.
    dir.write("kernel-metadata.json", "{oops");
    EXPECT_ANY_THROW(apply_to_metadata(dir.path(), Json::object()));
    EXPECT_EQ(meta_text(dir), "{oops");
}

}  // namespace
