// `init` and `convert` of the built program: a project made and merged, the code file copied in or
// scaffolded, the user name from the service or the question, and a script cut into a notebook.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.hpp"
#include "support/fake_kaggle.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"

namespace {

using support::has;
using support::read_text;
using support::write_text;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Each test here begins with the fake service already running and knowing the user alice, which is
// why expected ids start with "alice/". A test that needs another environment has to replace env_
// before it calls ostrel.
class ProjectCommands : public support::E2E {
  protected:
    ProjectCommands() : E2E("ostrel-kernels-e2e") {}
    void SetUp() override {
        start_kaggle(Json{{"credentials", {{"username", "alice"}, {"key", "k"}}}});
    }

    // Run from `cwd` (empty: the temporary root).
    support::RunResult ostrel(const std::vector<std::string>& args, fs::path cwd = {}) {
        // The options are built anew for each run, so one test can run the program several times
        // from different folders.
        return support::run(OSTREL_BINARY, args, options(cwd));
    }

    // Projects land here when a test gives no --dir; tests that pass --dir look under their own
    // path instead.
    fs::path notebooks() const { return tmp_.path() / "data" / "notebooks"; }
    // Json::parse throws on invalid text, so callers assert on the exit code first and get the
    // program's output as the failure message rather than a parse exception.
    Json metadata(const fs::path& dir) const {
        return Json::parse(read_text(dir / "kernel-metadata.json"));
    }
};

// With no file name the stem "notebook" serves everywhere: as folder, as slug after "alice/", and
// as notebook.ipynb. The defaults pinned here are GPU off and internet on.
TEST_F(ProjectCommands, InitWithNothingScaffoldsTheDefaultNotebook) {
    const auto r = ostrel({"init"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const fs::path dir = notebooks() / "notebook";
    const Json meta = metadata(dir);
    EXPECT_EQ(meta["id"], "alice/notebook");
    EXPECT_EQ(meta["code_file"], "notebook.ipynb");
    EXPECT_EQ(meta["kernel_type"], "notebook");
    EXPECT_EQ(meta["enable_gpu"], false);
    EXPECT_EQ(meta["enable_internet"], true);
    const Json nb = Json::parse(read_text(dir / "notebook.ipynb"));
    // A notebook cell's source is a list of lines, each keeping its own newline, so the first
    // element is compared with "\n" included.
    EXPECT_EQ(nb["cells"][0]["source"][0], "# ostrel scaffold\n");
    // A plain init leaves just the code file and the metadata for the user to see; a runtime.json
    // appearing here would be a change in behaviour.
    EXPECT_FALSE(fs::exists(dir / "runtime.json"));
    EXPECT_TRUE(has(r.out, "Created notebook:  " + (dir / "notebook.ipynb").string()));
    EXPECT_TRUE(has(r.out, "Created metadata:  " + (dir / "kernel-metadata.json").string()));
    EXPECT_TRUE(has(r.out, "GPU:      ✗ disabled"));
    EXPECT_TRUE(has(r.out, "Internet: ✓ enabled"));
    EXPECT_TRUE(
        has(r.out, "(override: ostrel paths set output_dir <path> --kernel alice/notebook)"));
    EXPECT_TRUE(has(r.out, "2. Run:  ostrel execute --dir \"" + dir.string() + "\""));
}

// One typed name yields three spellings. "My Model_Final.ipynb" loses its extension for the title,
// is lower-cased with the space and underscore turned into hyphens for folder and slug
// ("my-model-final"), and stays exactly as typed for the file itself.
TEST_F(ProjectCommands, InitNamesFolderSlugAndTitleFromTheNotebook) {
    const auto r = ostrel({"init", "My Model_Final.ipynb", "--gpu", "--no-internet"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const fs::path dir = notebooks() / "my-model-final";
    const Json meta = metadata(dir);
    EXPECT_EQ(meta["id"], "alice/my-model-final");
    EXPECT_EQ(meta["title"], "My Model_Final");
    EXPECT_EQ(meta["enable_gpu"], true);
    EXPECT_EQ(meta["enable_internet"], false);
    EXPECT_TRUE(fs::exists(dir / "My Model_Final.ipynb"));
    EXPECT_TRUE(has(r.out, "GPU:      ✓ enabled"));
    EXPECT_TRUE(has(r.out, "Internet: ✗ disabled"));
}

TEST_F(ProjectCommands, InitScriptGetsTheScriptScaffold) {
    const fs::path dir = tmp_ / "proj";
    const auto r = ostrel({"init", "train.py", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The expected first line is 18 characters long counting its newline, so the comparison also
    // proves that nothing follows "scaffold" on that line.
    EXPECT_EQ(read_text(dir / "train.py").substr(0, 18), "# ostrel scaffold\n");
    EXPECT_EQ(metadata(dir)["kernel_type"], "script");
    EXPECT_TRUE(has(r.out, "Created script:  "));
}

// Runs init three times on one folder. What the user typed on the latest command wins, and what
// was not typed comes from the metadata already there, including edits made by hand in between.
TEST_F(ProjectCommands, MergeKeepsWhatWasNotTyped) {
    const fs::path dir = tmp_ / "proj";
    // Starting with --gpu records enable_gpu as true, so the later --no-gpu has a real value to
    // flip.
    ASSERT_EQ(ostrel({"init", "model.ipynb", "--dir", dir.string(), "--gpu"}).exit_code, 0);
    Json meta = metadata(dir);
    meta["title"] = "Edited";
    // A braced list holding one string becomes a JSON array of one element, not a plain string;
    // the comparison after the merge relies on the same conversion.
    meta["dataset_sources"] = {"alice/data"};
    meta["machine_shape"] = "NvidiaTeslaT4";
    write_text(dir / "kernel-metadata.json", meta.dump(2));

    // No file is named here, so the code file has to come from the recorded metadata, which is
    // model.ipynb.
    auto r = ostrel({"init", "--dir", dir.string(), "--no-gpu"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    meta = metadata(dir);
    EXPECT_EQ(meta["enable_gpu"], false);
    EXPECT_EQ(meta["title"], "Edited");
    EXPECT_EQ(meta["dataset_sources"], Json({"alice/data"}));
    EXPECT_EQ(meta["machine_shape"], "NvidiaTeslaT4");
    EXPECT_TRUE(has(r.out, "Using existing file: " + (dir / "model.ipynb").string()));
    EXPECT_TRUE(has(r.out, "Merged into the existing project"));
    EXPECT_TRUE(has(r.out, "code_file:        model.ipynb"));
    EXPECT_TRUE(has(r.out, "dataset_sources:  alice/data"));
    // The merge summary lists values that were kept. GPU was typed on this run and so is left out,
    // while internet was not typed and appears with its old value.
    EXPECT_FALSE(has(r.out, "enable_gpu:"));
    EXPECT_TRUE(has(r.out, "enable_internet:  true"));
    EXPECT_FALSE(has(r.out, "Created metadata"));

    // A typed script replaces the code file and with it the kernel type.
    r = ostrel({"init", "train.py", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    meta = metadata(dir);
    EXPECT_EQ(meta["code_file"], "train.py");
    EXPECT_EQ(meta["kernel_type"], "script");
    // The kernel type follows the extension of the new code file, and the change is announced
    // because it alters a recorded value the user did not type.
    EXPECT_TRUE(has(r.out, "Kernel type:  notebook → script  (derived from train.py)"));
    EXPECT_FALSE(has(r.out, "code_file:"));
    // Now the roles are swapped: the code file was typed and drops out of the summary, while the
    // false left by the previous run's --no-gpu is carried over and listed.
    EXPECT_TRUE(has(r.out, "enable_gpu:       false"));
}

// Of the old metadata, --force still honours the code file name. The id and title are derived
// again from train.py, giving alice/train and "train", and hand edits such as the dataset and
// machine shape are lost.
TEST_F(ProjectCommands, ForceRegeneratesForTheRecordedCodeFile) {
    const fs::path dir = tmp_ / "proj";
    write_text(dir / "kernel-metadata.json", Json{{"id", "alice/old"},
                                                  {"title", "Edited"},
                                                  {"code_file", "train.py"},
                                                  {"kernel_type", "script"},
                                                  {"dataset_sources", {"alice/data"}},
                                                  {"machine_shape", "NvidiaTeslaT4"}}
                                                 .dump(2));
    // The script exists before the run so the test can show that --force rewrites metadata but
    // leaves the user's code untouched.
    write_text(dir / "train.py", "print(1)\n");
    const auto r = ostrel({"init", "--dir", dir.string(), "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const Json meta = metadata(dir);
    EXPECT_EQ(meta["id"], "alice/train");
    EXPECT_EQ(meta["title"], "train");
    EXPECT_EQ(meta["kernel_type"], "script");
    EXPECT_EQ(meta["dataset_sources"], Json::array());
    // value() supplies a null when the key is absent. Indexing a const Json with a missing key is
    // not allowed, and a regenerated file may well have no machine_shape.
    EXPECT_NE(meta.value("machine_shape", Json()), "NvidiaTeslaT4");
    EXPECT_EQ(read_text(dir / "train.py"), "print(1)\n");
    EXPECT_TRUE(has(r.out, "--force: regenerating kernel-metadata.json from scratch."));
}

TEST_F(ProjectCommands, CopiesInAFileNamedWithADirectoryPart) {
    // The distinctive content tells a copied file from a scaffolded one, which would start with
    // the scaffold line.
    write_text(tmp_ / "elsewhere" / "train.py", "print('mine')\n");
    const fs::path dir = tmp_ / "proj";
    // The folder doubles as the working directory of the run, so it must exist before the program
    // starts.
    fs::create_directories(dir);
    // Working folder and --dir are the same here, so ../elsewhere/train.py reaches the sibling
    // folder whichever of the two it is resolved against.
    auto r = ostrel({"init", "../elsewhere/train.py", "--dir", dir.string()}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read_text(dir / "train.py"), "print('mine')\n");
    EXPECT_EQ(metadata(dir)["code_file"], "train.py");
    EXPECT_TRUE(has(r.out, "Copied in:  ../elsewhere/train.py  →  " + (dir / "train.py").string()));
    EXPECT_TRUE(has(r.out, "Using existing file: "));

    // Naming the file already in the project copies nothing.
    r = ostrel({"init", (dir / "train.py").string(), "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The argument has a directory part again, but source and destination are one file; copying it
    // onto itself could destroy it.
    EXPECT_FALSE(has(r.out, "Copied in:"));
    EXPECT_EQ(metadata(dir)["code_file"], "train.py");
}

// An extension other than .ipynb or .py has no scaffold, so the same command fails while the file
// is absent and succeeds once it is there.
TEST_F(ProjectCommands, AFileWithNoKernelTypeMustExist) {
    const fs::path dir = tmp_ / "proj";
    auto r = ostrel({"init", "model.R", "--dir", dir.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(
        has(r.err, "Cannot create 'model.R' — ostrel scaffolds .ipynb notebooks or .py scripts."));
    EXPECT_TRUE(has(r.out, "Name an existing file to bring it in as-is instead."));
    // The refusal must come without leaving a new project folder behind.
    EXPECT_FALSE(fs::exists(dir));

    write_text(dir / "model.R", "x <- 1\n");
    r = ostrel({"init", "model.R", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read_text(dir / "model.R"), "x <- 1\n");
    // An extension that does not decide the kernel type falls back to "notebook".
    EXPECT_EQ(metadata(dir)["kernel_type"], "notebook");
}

TEST_F(ProjectCommands, BrokenMetadataIsLeftAloneOnAMerge) {
    const fs::path dir = tmp_ / "proj";
    write_text(dir / "kernel-metadata.json", "{not json");
    const auto r = ostrel({"init", "model.ipynb", "--dir", dir.string()});
    EXPECT_EQ(r.exit_code, 1);
    // The expected text stops after the colon because what follows is the detail of the parse
    // error, which this test does not pin.
    EXPECT_TRUE(has(r.err, "kernel-metadata.json in " + dir.string() + " is not valid JSON: "));
    EXPECT_TRUE(has(r.out, "Regenerate it with:  ostrel init --force"));
    // The comparison is byte for byte: a merge that cannot read the metadata must not replace it,
    // since the user may still repair it by hand.
    EXPECT_EQ(read_text(dir / "kernel-metadata.json"), "{not json");
}

TEST_F(ProjectCommands, EmptyIdWarnsAndDropsTheOverrideHint) {
    const fs::path dir = tmp_ / "proj";
    write_text(dir / "kernel-metadata.json",
               Json{{"id", ""}, {"code_file", "m.ipynb"}, {"kernel_type", "notebook"}}.dump(2));
    const auto r = ostrel({"init", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "kernel-metadata.json has no 'id' — pushes will fail until it does."));
    EXPECT_FALSE(has(r.out, "(override:"));
    // The newline in the expected text pins the path to end at "outputs", so without an id no
    // per-kernel folder is appended.
    EXPECT_TRUE(has(r.out, "Outputs → " + (tmp_.path() / "data" / "outputs").string() + "\n"));
}

TEST_F(ProjectCommands, NoUserNameInJsonModeEndsWithTheQuestion) {
    // SetUp has already prepared an environment that leads to alice, so it is replaced here,
    // before the run, to leave the program without a way to learn the user name.
    env_ = support::isolated_env(tmp_.path(), {.endpoint = "", .username = "", .key = ""});
    const fs::path dir = tmp_ / "proj";
    const auto r = ostrel({"--json", "init", "--dir", dir.string()});
    // JSON mode cannot wait for an answer, so the run ends with code 2 and puts the unanswered
    // question on standard error, together with the ways to avoid it.
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "Kaggle username (needed for metadata)"));
    EXPECT_TRUE(has(r.err, "Run  ostrel whoami  first, or sign in with ostrel auth --setup."));
    // The failed init takes away the folder it made, scaffold and all.
    EXPECT_FALSE(fs::exists(dir));
}

// Under --json the messages that normally go to standard output move to standard error, so a
// caller reading standard output is not handed loose text.
TEST_F(ProjectCommands, JsonModeKeepsStandardOutputEmpty) {
    const auto r = ostrel({"--json", "init", "--dir", (tmp_ / "proj").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "Created metadata:  "));
}

TEST_F(ProjectCommands, ConvertWritesOneCellPerBlock) {
    // The input has CRLF line ends and two kinds of blank line. The one after the import separates
    // two blocks; the one inside f does not, because the indented return still belongs to the
    // function. That gives two cells.
    write_text(tmp_ / "src" / "train.py",
               "import os\r\n\r\ndef f():\r\n    x = 1\r\n\r\n    return x\r\n");
    const fs::path out = tmp_ / "out" / "nb.ipynb";
    // The parent folder is made by the test because convert does not create it; ConvertEdges shows
    // the failure when it is missing.
    fs::create_directories(out.parent_path());
    // Old content at the target shows that convert replaces an existing notebook given by --out.
    write_text(out, "old");
    const auto r = ostrel({"convert", (tmp_ / "src" / "train.py").string(), "--out", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const Json nb = Json::parse(read_text(out));
    ASSERT_EQ(nb["cells"].size(), 2u);
    // Line ends are normalised to "\n", and the blank line inside the function survives as an
    // element of its own.
    EXPECT_EQ(nb["cells"][1]["source"],
              Json({"def f():\n", "    x = 1\n", "\n", "    return x\n"}));
    EXPECT_TRUE(has(r.out, "Converted  train.py  →  " + out.string()));
    EXPECT_TRUE(has(r.out, "2 cell(s).  Blank lines inside a statement were left alone."));
    // Listing the script's folder proves that --out replaces the default place beside the script
    // and that no temporary file is left there.
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(tmp_ / "src"))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"train.py"});
}

TEST_F(ProjectCommands, ConvertEdges) {
    // A script of nothing but whitespace still converts: the result is a valid notebook with an
    // empty cell list, not an error.
    write_text(tmp_ / "blank.py", "\n  \n");
    auto r = ostrel({"convert", "blank.py"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(Json::parse(read_text(tmp_ / "blank.ipynb"))["cells"], Json::array());
    EXPECT_TRUE(has(r.out, "0 cell(s)."));

    write_text(tmp_ / "uni.py", "print('caf\xc3\xa9 \xf0\x9f\x98\x80')\n");
    ASSERT_EQ(ostrel({"convert", "uni.py"}).exit_code, 0);
    const std::string text = read_text(tmp_ / "uni.ipynb");
    // Non-ASCII text is written as JSON escapes. é is U+00E9 and fits one escape. The emoji is
    // U+1F600, so 0x10000 is subtracted to leave 0xF600, whose upper ten bits 0x3D give d83d and
    // lower ten bits 0x200 give de00.
    EXPECT_TRUE(has(text, "caf\\u00e9 \\ud83d\\ude00"));
    EXPECT_NE(text.back(), '\n');

    // A missing input ends with 2, whereas an output that cannot be written, tested next, ends
    // with 1.
    EXPECT_EQ(ostrel({"convert", "missing.py"}).exit_code, 2);

    r = ostrel({"convert", "uni.py", "--out", (tmp_ / "nowhere" / "x.ipynb").string()});
    EXPECT_EQ(r.exit_code, 1);
    // The success line must not be printed before the write has really succeeded.
    EXPECT_FALSE(has(r.out, "Converted"));

    // The notebook is never written over its own script.
    write_text(tmp_ / "nb.ipynb", "{}");
    // Changing the extension of nb.ipynb to .ipynb yields the same path, so input and output
    // coincide and the command has to stop before writing.
    r = ostrel({"convert", "nb.ipynb"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_text(tmp_ / "nb.ipynb"), "{}");
}

// Unlike ProjectCommands, this fixture starts no service by itself: each test must call start with
// its own scenario before running the program.
class KernelCommands : public support::E2E {
  protected:
    KernelCommands() : E2E("ostrel-kernel-e2e") {}
    void start(const Json& scenario) {
        Json full{{"credentials", {{"username", "alice"}, {"key", "k"}}}};
        // merge_patch lays the scenario over the credentials: objects merge key by key, arrays are
        // replaced whole, and a null removes its key. A scenario that says nothing of credentials
        // therefore keeps alice signed in.
        full.merge_patch(scenario);
        start_kaggle(full);
    }
};

// The exit code tells whether the question could be answered, not how the run went, so a failed
// kernel still gives 0. The status goes to standard output and the failure to standard error.
TEST_F(KernelCommands, FailedRunReportsItsFailureAndEndsWithZero) {
    start(Json::parse(R"({"kernels": {"alice/demo": {"statuses": ["ERROR"],
                                                    "failureMessage": "CUDA out of memory"}}})"));
    const auto r = ostrel({"status", "alice/demo"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "  Status:   ")) << r.out;
    EXPECT_TRUE(has(r.err, "  Failure:  CUDA out of memory")) << r.err;
    // The scenario gives no running duration, so the elapsed line is left out rather than shown as
    // zero.
    EXPECT_FALSE(has(r.out, "Elapsed:"));
}

TEST_F(KernelCommands, TheReferenceComesFromTheProject) {
    start(Json::parse(R"({"kernels": {"alice/demo": {"statuses": ["COMPLETE"],
                                                    "runningDuration": "12.5s"}}})"));
    write_text(tmp_ / "proj" / "kernel-metadata.json", R"({"id": "alice/demo"})");
    auto r = ostrel({"--json", "status", "--dir", (tmp_ / "proj").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["command"], "status");
    Json::array_t keys;
    for (const auto& item : doc["data"].items()) keys.push_back(item.key());
    // Json is the ordered variant, so the collected keys keep their order in the output, and this
    // comparison pins the order as well as the set of keys.
    EXPECT_EQ(Json(keys), Json({"ref", "status", "failure", "run_time"}));
    EXPECT_EQ(doc["data"]["ref"], "alice/demo");
    EXPECT_EQ(doc["data"]["status"], "complete");
    EXPECT_TRUE(has(r.err, "  Elapsed:  "));

    // The folder does not exist, so there is neither a typed reference nor metadata to take one
    // from.
    r = ostrel({"status", "--dir", (tmp_ / "nowhere").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "No KERNEL_REF given and no kernel-metadata.json found."));
}

// The hours since push are the used quota now less the amount noted at push time. 40449.6 s is
// 11.236 h; less the recorded 10.0 h that leaves 1.236, shown as 1.24. The allowance of 108000 s
// is 30 h.
TEST_F(KernelCommands, DetailAddsHardwareQuotaAndHoursSincePush) {
    start(Json::parse(R"({
        "kernels": {"alice/demo": {"statuses": ["COMPLETE"],
                                   "metadata": {"machineShape": "NvidiaTeslaP100",
                                                "lastRunTime": "2026-12-20T10:00:00Z"}}},
        "quota": {"quotaRefreshTime": "2026-12-26T00:00:00Z",
                  "gpuQuota": {"timeUsed": "40449.600s", "totalTimeAllowed": "108000s"}}})"));
    // This plays the part of an earlier push: the baseline is stored in the configuration under a
    // key ending in the kernel reference.
    write_text(tmp_ / "config" / "config.json",
               R"({"quota_at_push:alice/demo": {"gpu": {"used": 10.0, "total": 30.0},
                                                "tpu": null, "resets": ""}})");
    const auto r = ostrel({"--json", "status", "alice/demo", "--detail"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json data = Json::parse(r.out)["data"];
    EXPECT_EQ(data["accelerator"], "NvidiaTeslaP100");
    // The kernel has completed, so there is no running time to report.
    EXPECT_FALSE(data.contains("running_seconds"));
    // Exact equality works because the value is already rounded to two decimals in the JSON; an
    // unrounded 1.236 would fail.
    EXPECT_EQ(data["gpu_hours_since_push"], 1.24);
    EXPECT_TRUE(has(r.err, "  Hardware:  P100 GPU"));
    EXPECT_TRUE(has(r.err, "  Last run:  "));
    EXPECT_TRUE(has(r.err, "  GPU quota: 11.2h used of 30.0h"));
    EXPECT_TRUE(has(r.err, "  This run:  1.24 GPU-hours since push"));
}

// The details are extras: when the kernel's data is hidden and the quota request fails with 400,
// their lines are left out and the command still ends with 0.
TEST_F(KernelCommands, DetailOfAnUnlistedKernelWithoutQuota) {
    start(Json::parse(R"({"kernels": {"alice/demo": {"statuses": ["RUNNING"], "hidden": true}},
                          "faults": {"GetAcceleratorQuotaStatistics": {"fail": 9, "status": 400}}})"));
    const auto r = ostrel({"status", "alice/demo", "--detail"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char* label : {"Hardware:", "Running:", "Last run:", "GPU quota:", "This run:"})
        EXPECT_FALSE(has(r.out, label)) << label;
}

// Shared by the pull tests. The three outputs have different extensions, so filters can tell them
// apart, and one sits in a subfolder. The failed status shows that outputs can be pulled from a
// run that did not succeed.
const char* OUTPUTS = R"({"kernels": {"alice/demo": {
    "statuses": ["ERROR"],
    "outputs": [{"name": "metrics.json", "content": "{}"},
                {"name": "model/ckpt.pt", "content": "weights"},
                {"name": "result.csv", "content": "a,b\n1,2\n"}],
    "source": "{\"cells\": [], \"metadata\": {}, \"nbformat\": 4, \"nbformat_minor\": 5}"}}})";

TEST_F(KernelCommands, PullFromTheProjectIntoThePerKernelFolder) {
    start(Json::parse(OUTPUTS));
    write_text(tmp_ / "proj" / "kernel-metadata.json", R"({"id": "alice/demo"})");
    const auto r = ostrel({"pull", "--dir", (tmp_ / "proj").string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The slash of the reference becomes an underscore, which makes one flat folder per kernel
    // instead of a nested pair.
    const fs::path out = tmp_ / "data" / "outputs" / "alice_demo";
    EXPECT_EQ(read_text(out / "result.csv"), "a,b\n1,2\n");
    EXPECT_EQ(read_text(out / "model" / "ckpt.pt"), "weights");
    EXPECT_TRUE(has(r.out, "Pull Output  ←  alice/demo"));
    EXPECT_TRUE(has(r.out, "Saving to:  " + out.string()));
    EXPECT_FALSE(has(r.out, "Filter:"));
}

TEST_F(KernelCommands, PullWithoutAReferenceStopsBeforeTheHeader) {
    start(Json::object());
    const auto r = ostrel({"pull", "--dir", (tmp_ / "empty").string()});
    EXPECT_EQ(r.exit_code, 1);
    // Both streams are joined so the header is ruled out wherever it might have been printed.
    EXPECT_FALSE(has(r.out + r.err, "Pull Output"));
    EXPECT_TRUE(has(r.err, "No KERNEL_REF given and no kernel-metadata.json found."));
}

TEST_F(KernelCommands, FilteredPullReportsWhatItSkipped) {
    start(Json::parse(OUTPUTS));
    const fs::path dest = tmp_ / "picked";
    // The two --only patterns widen each other: metrics.json and result.csv each match one of
    // them. model/ckpt.pt matches neither and is excluded as well, which gives a count of 2 and 1
    // skipped.
    const auto r = ostrel({"--json", "pull", "alice/demo", "--exclude", "*.pt", "--only", "*.json",
                           "--only", "*.csv", "--output-dir", dest.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The filter is reported with --only first although --exclude was typed first, so the line
    // follows a fixed order, not the command line.
    EXPECT_TRUE(has(r.err, "Filter:      --only *.json  --only *.csv  --exclude *.pt\n")) << r.err;
    // A single newline means the whole JSON document is on one line with nothing printed around
    // it.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    const Json data = Json::parse(r.out)["data"];
    EXPECT_EQ(data["output_dir"], dest.string());
    EXPECT_EQ(data["count"], 2);
    EXPECT_EQ(data["ref"], "alice/demo");
    EXPECT_EQ(data["filters"],
              Json::parse(R"({"only": ["*.json", "*.csv"], "exclude": ["*.pt"]})"));
    EXPECT_EQ(data["skipped_count"], 1);
    EXPECT_TRUE(has(r.err, "    (1 file(s) skipped by the filter)"));
    EXPECT_TRUE(fs::exists(dest / "metrics.json"));
    // The folder of a skipped file must not be created either.
    EXPECT_FALSE(fs::exists(dest / "model"));
}

TEST_F(KernelCommands, PullThatMatchedNothing) {
    start(Json::parse(OUTPUTS));
    const auto r = ostrel({"--json", "pull", "alice/demo", "--only", "*.parquet"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json data = Json::parse(r.out)["data"];
    EXPECT_EQ(data["files"], Json::array());
    EXPECT_EQ(data["skipped_count"], 3);
    EXPECT_TRUE(
        has(r.err, "No files matched the filter.  Drop --only/--exclude to see everything."));
    // All three files were skipped, and the hint about dropping the filters takes the place of the
    // usual skip count. The count is still in the JSON.
    EXPECT_FALSE(has(r.err, "skipped by the filter"));
}

// Keys about filtering appear when a filter was given. Without one they are absent rather than
// empty, and the message asks about the run instead of the filter.
TEST_F(KernelCommands, UnfilteredEmptyPullCarriesNoFilterKeys) {
    start(Json::parse(R"({"kernels": {"alice/demo": {"outputs": []}}})"));
    const auto r = ostrel({"--json", "pull", "alice/demo"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json data = Json::parse(r.out)["data"];
    EXPECT_FALSE(data.contains("filters"));
    EXPECT_FALSE(data.contains("skipped_count"));
    EXPECT_TRUE(has(r.err, "No output files found.  Has the run completed?"));
}

TEST_F(KernelCommands, PullTheSourceWithTheDeprecatedFlag) {
    start(Json::parse(OUTPUTS));
    const auto r = ostrel({"pull", "alice/demo", "--notebook"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The source goes to a subfolder of its own, apart from the kernel's output files.
    const fs::path nb = tmp_ / "data" / "outputs" / "alice_demo" / "_notebook";
    EXPECT_TRUE(has(r.out, "Notebook →  " + nb.string())) << r.out;
    EXPECT_TRUE(has(r.err, "DeprecationWarning: The option '--notebook' is deprecated")) << r.err;
}

}  // namespace

namespace {

// What Kaggle really answers, and how the built program reads it: defaults left out, a kernel that
// cannot be seen, a service that cannot be reached, hostile file names.
struct ServiceCase {
    // Becomes part of the test's name, so it must be unique among the cases and hold just letters,
    // digits and underscores.
    const char* name;
    const char* scenario;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> shown;      // in standard output or error
    std::vector<std::string> not_shown;  // in neither
};

// WithParamInterface adds the parameter without bringing in a second test base class, since
// KernelCommands already has one.
class ServiceAnswers : public KernelCommands, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(ServiceAnswers, AreReadAsKaggleMeansThem) {
    const ServiceCase& c = GetParam();
    start(Json::parse(c.scenario));
    const auto r = ostrel(c.args);
    // The cases say what is shown, not on which stream, so both are searched as one text.
    const std::string both = r.out + r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << both;
    for (const std::string& text : c.shown) EXPECT_TRUE(has(both, text)) << text << "\n" << both;
    for (const std::string& text : c.not_shown)
        EXPECT_FALSE(has(both, text)) << text << "\n" << both;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceAnswers,
    ::testing::Values(
        // The status answer of a queued run is {}: every field at its default.
        ServiceCase{"queued_run",
                    R"({"kernels": {"alice/demo": {"statuses": [""]}}})",
                    {"status", "alice/demo"},
                    0,
                    {"queued"},
                    {"unknown"}},
        ServiceCase{"kernel_not_visible",
                    "{}",
                    {"status", "nobody/nothing"},
                    1,
                    {"Kernel nobody/nothing does not exist or is not visible to this account "
                     "(alice)."},
                    {"HttpError", "OSTREL_TRACEBACK", "403"}},
        ServiceCase{"control_characters_in_output_names",
                    R"({"kernels": {"alice/demo": {"outputs": [
                        {"name": "ok.csv", "content": "a"},
                        {"name": "evil\u001b[2J\u0007.txt", "content": "x"}]}}})",
                    {"pull", "alice/demo"},
                    0,
                    {"ok.csv", "Refused an unsafe output file name"},
                    {"\x1b[2J", "\x07"}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(KernelCommands, AServiceThatCannotBeReachedIsNotCalledACredentialsProblem) {
    start(Json::object());
    int dead_port;
    {
        // A server is started just to obtain a port and destroyed at the end of the block, so that
        // a connection to that port is refused.
        support::FakeKaggle gone(Json::object());
        dead_port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
    }
    const std::string address = "http://127.0.0.1:" + std::to_string(dead_port);
    // Set after start, which prepares the usual service, so that the run goes to the dead port
    // instead.
    env_["KAGGLE_API_ENDPOINT"] = address;
    const auto r = ostrel({"status", "alice/demo"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "Cannot reach Kaggle at " + address + ": connection refused")) << r.err;
    EXPECT_FALSE(has(r.err, "auth failed")) << r.err;
    EXPECT_FALSE(has(r.err, "token")) << r.err;
}

}  // namespace
