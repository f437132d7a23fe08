// The pieces of a run: project guards, kernel reference, runtime choice and drift, runtime.json
// seeding, output folder and listing names, the pull document, the per-cell report, the settle
// pause.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/exit.hpp"
#include "clikit/clikit.hpp"
#include "commands/pipeline.hpp"
#include "commands/run_cells.hpp"
#include "commands/run_guards.hpp"
#include "commands/run_outputs.hpp"
#include "commands/run_runtime.hpp"
#include "commands/runtime_files.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"
#include "ui/output.hpp"

namespace {

using support::read_text;
using support::write_text;

namespace fs = std::filesystem;
namespace commands = ostrel::commands;
namespace ui = ostrel::ui;
using Json = base::Json;

// Gives the code of a CommandExit, or nullopt if the call returned. Other exceptions pass through
// and fail the test.
std::optional<int> exit_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const base::CommandExit& e) {
        return e.code();
    }
    return std::nullopt;
}

// Gives each test its own temporary folder and captured output. The folder also serves as home,
// config and data location, so the code under test works away from the user's real settings.
class RunParts : public ::testing::Test {
  protected:
    // The variables are process-wide and must be set before a test body resolves any path. The
    // final 1 overwrites existing values, so each test replaces the paths left by the previous
    // one.
    void SetUp() override {
        ::setenv("OSTREL_CONFIG_DIR", (tmp_ / "config").c_str(), 1);
        ::setenv("OSTREL_DATA_DIR", (tmp_ / "data").c_str(), 1);
        ::setenv("HOME", (tmp_ / "home").c_str(), 1);
        fs::create_directories(tmp_ / "home");
    }
    // Writes the metadata to the same "proj" folder on every call. A second call within a test
    // therefore changes the metadata in place and leaves an existing runtime.json beside it.
    fs::path project(const Json& meta) {
        const fs::path dir = tmp_ / "proj";
        write_text(dir / "kernel-metadata.json", meta.dump(2));
        return dir;
    }
    support::TempDir tmp_{"ostrel-run-parts"};
    ui::test_hook::Capture capture_{{.width = 200}};  // lines as they are, unwrapped
};

// ---- guards --------------------------------------------------------------------------------

TEST_F(RunParts, RequireProjectNamesTheFolderAndWritesNothing) {
    fs::create_directories(tmp_ / "home" / "empty");
    // The tilde resolves through HOME, which SetUp has pointed into the temporary folder.
    const fs::path folder = commands::_resolve_folder("~/empty");
    EXPECT_EQ(folder, tmp_ / "home" / "empty");
    EXPECT_EQ(exit_of([&] { commands::_require_project(folder); }), 1);
    EXPECT_EQ(capture_.err(), "\u2717  No kernel-metadata.json in " + folder.string() + "\n");
    EXPECT_EQ(capture_.out(), "\u2139  Run  'ostrel init'  first.\n");
    // The check must refuse before anything is written; a folder that is no project stays
    // untouched.
    EXPECT_TRUE(fs::is_empty(folder));
}

struct Incoherent {
    const char* name;
    Json meta;
    // What the hint should suggest as code file: the one from the metadata, or a placeholder if
    // that is empty.
    std::string hint_code_file;
};

// The parameter comes in through WithParamInterface because RunParts already derives from
// testing::Test; TestWithParam would bring in a second copy of that base.
class Coherence : public RunParts, public ::testing::WithParamInterface<Incoherent> {};

TEST_P(Coherence, HintCarriesTheCodeFileOrPlaceholder) {
    // The folder is never created here. The check works on the metadata it is handed and uses the
    // path just for the hint.
    const fs::path dir = tmp_ / "proj";
    EXPECT_EQ(exit_of([&] { commands::_require_coherent_metadata(GetParam().meta, dir); }), 1);
    // The wording differs from fault to fault, so only the error mark is checked; the hint below
    // is compared in full.
    EXPECT_NE(capture_.err().find("\u2717  "), std::string::npos);
    EXPECT_EQ(capture_.out(),
              "\u2139  Fix kernel-metadata.json, or retarget the project with:  ostrel init " +
                  GetParam().hint_code_file + " --dir \"" + dir.string() + "\"\n");
}

// The kernel type is case-sensitive, so "Notebook" is refused although "notebook" is a known type.
// In the second case each value is fine alone, but a .py file does not fit a notebook kernel.
INSTANTIATE_TEST_SUITE_P(
    Faults, Coherence,
    ::testing::Values(Incoherent{"WrongCaseNoCodeFile",
                                 {{"id", "a/b"}, {"kernel_type", "Notebook"}, {"code_file", ""}},
                                 "<code_file>"},
                      Incoherent{
                          "ScriptUnderNotebook",
                          {{"id", "a/b"}, {"kernel_type", "notebook"}, {"code_file", "train.py"}},
                          "train.py"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(RunParts, ResolveRef) {
    // A typed reference wins; the folder is not looked at.
    EXPECT_EQ(commands::_resolve_ref("x/y", (tmp_ / "missing").string()), "x/y");
    // Giving the reference explicitly prints nothing, even though the folder passed along does not
    // exist.
    EXPECT_EQ(capture_.out() + capture_.err(), "");
    // Empty counts as not typed; the project's id is taken as it stands.
    const fs::path dir = project({{"id", "not-a-ref"}});
    EXPECT_EQ(commands::_resolve_ref(std::string(), dir.string()), "not-a-ref");
    EXPECT_EQ(commands::_resolve_ref(std::nullopt, dir.string()), "not-a-ref");
    // No project: the two messages and 1.
    EXPECT_EQ(exit_of([&] { commands::_resolve_ref(std::nullopt, (tmp_ / "none").string()); }), 1);
    EXPECT_EQ(capture_.err(), "\u2717  No KERNEL_REF given and no kernel-metadata.json found.\n");
    EXPECT_EQ(capture_.out(), "\u2139  Pass the ref explicitly:  username/notebook-slug\n");
}

// ---- runtime choice and drift ---------------------------------------------------------------

TEST(RuntimeChoice, Table) {
    using commands::_runtime_choice;
    // The second argument has three states: unset, --gpu and --no-gpu. With neither option the
    // result is nullopt, which _select_runtime takes as "use the project's active runtime". An
    // empty name counts as not given, and --no-gpu selects "default".
    EXPECT_EQ(_runtime_choice(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(_runtime_choice(std::string(), std::nullopt), std::nullopt);
    EXPECT_EQ(_runtime_choice(std::nullopt, true), "gpu");
    EXPECT_EQ(_runtime_choice(std::nullopt, false), "default");
    EXPECT_EQ(_runtime_choice("tpu", std::nullopt), "tpu");
    EXPECT_EQ(_runtime_choice(std::string(), true), "gpu");
    // Both flag values clash with a named runtime, so --no-gpu together with "tpu" is refused as
    // well.
    for (bool gpu : {true, false}) {
        try {
            _runtime_choice("tpu", gpu);
            // Reached only if nothing was thrown. It records the failure and lets the loop go on
            // to the other flag value.
            ADD_FAILURE() << "no usage error";
        } catch (const clikit::UsageError& e) {
            // Usage errors end with 2, which keeps them apart from the 1 of a command that failed.
            EXPECT_EQ(e.exit_code(), 2);
            EXPECT_EQ(e.message(),
                      "--gpu/--no-gpu and --runtime tpu both choose a runtime; pass only one.  "
                      "--gpu is shorthand for --runtime gpu.");
        }
    }
}

TEST_F(RunParts, SelectRuntimeUnknownNameListsTheDocument) {
    const fs::path dir = project({{"id", "a/b"}});
    // The project has no runtime.json yet, so loading writes the seeded one before the name is
    // looked up. The names offered in the hint come from that document, and the file stays
    // although the command fails.
    EXPECT_EQ(exit_of([&] { commands::_select_runtime(dir, std::string("a100")); }), 1);
    EXPECT_EQ(capture_.err(), "\u2717  Runtime 'a100' not found.\n");
    EXPECT_EQ(capture_.out(),
              "\u2139  Available: default, gpu, gpu-p100, tpu\n"
              "Add one with:  ostrel runtime add <name> --gpu\n");
    EXPECT_TRUE(fs::exists(dir / "runtime.json")) << "loading seeded it";
}

TEST_F(RunParts, SelectRuntimeActiveMissingFallsBackToDefaultSettings) {
    const fs::path dir = project({{"id", "a/b"}});
    // The active name "fast" has no entry of its own. The label "mine" marks the file's default
    // entry, so the test can tell it from a built-in one.
    write_text(
        dir / "runtime.json",
        R"({"active": "fast", "runtimes": {"default": {"label": "mine", "enable_gpu": false}}})");
    const auto [name, cfg] = commands::_select_runtime(dir, std::nullopt);
    // The name is still reported as "fast" while the settings come from "default". A stale active
    // name is tolerated here, whereas an unknown name typed by the user ends with 1.
    EXPECT_EQ(name, "fast");
    EXPECT_EQ(cfg["label"], "mine");
}

TEST_F(RunParts, DriftLines) {
    const fs::path dir = project({{"id", "a/b"},
                                  {"enable_gpu", true},
                                  {"enable_tpu", false},
                                  {"machine_shape", "NvidiaTeslaT4"}});
    const Json tpu = {{"label", "TPU VM v3-8"},
                      {"enable_gpu", false},
                      {"enable_tpu", true},
                      {"machine_shape", "Tpu1VmV38"},
                      {"enable_internet", true}};
    // Values appear in Python notation: True, None and quoted strings. The runtime's
    // enable_internet gives no line because the metadata has no such key, and the label is not
    // compared at all.
    EXPECT_EQ(commands::_runtime_drift(dir, tpu),
              (std::vector<std::string>{
                  "enable_gpu:  metadata True  \u2192  runtime False",
                  "enable_tpu:  metadata False  \u2192  runtime True",
                  "machine_shape:  metadata 'NvidiaTeslaT4'  \u2192  runtime 'Tpu1VmV38'"}));

    // A stored 1 equals true and is no drift. An empty machine_shape differs from a runtime that
    // has none, so it is reported as '' against None.
    project({{"id", "a/b"}, {"enable_gpu", 1}, {"machine_shape", ""}});
    EXPECT_EQ(commands::_runtime_drift(dir, {{"enable_gpu", true}}),
              (std::vector<std::string>{"machine_shape:  metadata ''  \u2192  runtime None"}));

    // Metadata that cannot be parsed gives an empty list instead of an exception.
    write_text(dir / "kernel-metadata.json", "{not json");
    EXPECT_TRUE(commands::_runtime_drift(dir, tpu).empty());
}

// What `init --gpu` writes carries no machine shape: the GPU runtime's shape fills a gap there,
// it does not overrule anything the user wrote.
TEST_F(RunParts, DriftIgnoresKeysTheMetadataDoesNotCarry) {
    const Json gpu = {{"label", "GPU (T4)"},
                      {"enable_gpu", true},
                      {"enable_tpu", false},
                      {"machine_shape", "NvidiaTeslaT4"},
                      {"enable_internet", true}};
    const fs::path dir = project({{"id", "a/b"}, {"enable_gpu", true}, {"enable_internet", true}});
    EXPECT_TRUE(commands::_runtime_drift(dir, gpu).empty());
    project({{"id", "a/b"}});
    EXPECT_TRUE(commands::_runtime_drift(dir, gpu).empty());
    // The counterpart to the two empty results: once the metadata carries enable_gpu with another
    // value, exactly that key is reported, and the missing machine_shape still is not.
    project({{"id", "a/b"}, {"enable_gpu", false}});
    EXPECT_EQ(commands::_runtime_drift(dir, gpu),
              (std::vector<std::string>{"enable_gpu:  metadata False  \u2192  runtime True"}));
}

// ---- runtime.json seeding and reading --------------------------------------------------------

TEST_F(RunParts, ReadRuntimesNeverCreatesAndEnsureInitSeeds) {
    // With both accelerators switched on in the metadata, the TPU decides the active runtime.
    const fs::path dir = project({{"id", "a/b"}, {"enable_gpu", true}, {"enable_tpu", true}});
    auto [doc, on_disk] = commands::_read_runtimes(dir);
    EXPECT_EQ(doc["active"], "tpu");
    // The flag tells whether the document came from a valid file. Here it was built from the
    // metadata, and reading must not save it.
    EXPECT_FALSE(on_disk);
    EXPECT_FALSE(fs::exists(dir / "runtime.json"));
    commands::_ensure_init(dir);
    EXPECT_EQ(Json::parse(read_text(dir / "runtime.json"))["active"], "tpu");
    EXPECT_TRUE(commands::_read_runtimes(dir).second);

    // A valid file is left alone even when the metadata says otherwise.
    write_text(dir / "runtime.json", R"({"active": "default", "runtimes": {"default": {}}})");
    // The raw text is compared, so even rewriting the file with the same content in another layout
    // would fail. The metadata still asks for "tpu" while the file says "default".
    const std::string before = read_text(dir / "runtime.json");
    commands::_ensure_init(dir);
    EXPECT_EQ(read_text(dir / "runtime.json"), before);

    // An invalid one is reported as the seeded document, then replaced.
    write_text(dir / "runtime.json", R"({"active": "x"})");
    // A document without "runtimes" counts as invalid. Reading returns false and leaves the broken
    // text on disk; only _ensure_init replaces it.
    EXPECT_FALSE(commands::_read_runtimes(dir).second);
    EXPECT_EQ(read_text(dir / "runtime.json"), R"({"active": "x"})");
    commands::_ensure_init(dir);
    EXPECT_TRUE(commands::_read_runtimes(dir).second);

    // Not a project: nothing is created.
    fs::create_directories(tmp_ / "bare");
    // Without kernel-metadata.json the folder is no project, so seeding does nothing.
    commands::_ensure_init(tmp_ / "bare");
    EXPECT_TRUE(fs::is_empty(tmp_ / "bare"));
}

// ---- output folder, listing names, the pull document ----------------------------------------

TEST_F(RunParts, OutputPath) {
    // The default folder lies under OSTREL_DATA_DIR, with the slash of the reference replaced:
    // "alice/demo" becomes the single folder "alice_demo".
    const fs::path per_kernel = tmp_ / "data" / "outputs" / "alice_demo";
    EXPECT_EQ(commands::_output_path("alice/demo", std::nullopt), per_kernel);
    EXPECT_EQ(commands::_output_path("alice/demo", std::string()), per_kernel);
    EXPECT_EQ(commands::_output_path("alice/demo", std::string("~/out")), tmp_ / "home" / "out");
    EXPECT_FALSE(fs::exists(tmp_ / "home" / "out")) << "nothing is created";
    // A relative output folder is made absolute against the current directory, so the result does
    // not change meaning if that directory changes later.
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(commands::_output_path("alice/demo", std::string("rel")), cwd / "rel");
}

TEST(DisplayName, RelativeUnderTheFolderElseWhole) {
    using commands::_display_name;
    // Keeping the subfolders is what distinguishes the two weights.pt files; the bare file name
    // would be the same for both.
    EXPECT_EQ(_display_name("/o/models/a/weights.pt", "/o"), "models/a/weights.pt");
    EXPECT_EQ(_display_name("/o/models/b/weights.pt", "/o/"), "models/b/weights.pt");
    EXPECT_EQ(_display_name("/other/x.csv", "/o"), "/other/x.csv");
    // "/ob" starts with the text "/o" but is another folder, so a plain prefix test would wrongly
    // shorten it.
    EXPECT_EQ(_display_name("/ob/x.csv", "/o"), "/ob/x.csv") << "components, not text";
    // An absolute file cannot be expressed relative to a relative folder without more knowledge,
    // so it stays whole.
    EXPECT_EQ(_display_name("/abs/x.csv", "rel"), "/abs/x.csv");
}

TEST_F(RunParts, ReportOutputFilesDocumentAndLines) {
    // The JSON switch is global, so it is turned off again at the end; otherwise later tests in
    // the same process would print documents too. While it is on, the lines for people go to
    // standard error and standard output holds just the document.
    ui::set_json(true);
    commands::_report_output_files({"/o/a.csv", "/o/m/b.pt"}, "/o", "none!", "execute",
                                   Json{{"ref", "alice/demo"}});
    // Compares from the "data" key on and so skips what precedes it. If the key were missing,
    // substr would throw and the test would fail. The extra member "ref" follows the three
    // standard ones.
    EXPECT_EQ(capture_.out().substr(capture_.out().find("\"data\"")),
              "\"data\": {\"output_dir\": \"/o\", \"files\": [\"/o/a.csv\", \"/o/m/b.pt\"], "
              "\"count\": 2, \"ref\": \"alice/demo\"}}\n");
    EXPECT_EQ(capture_.err(), "\u2713  2 file(s) \u2192  /o\n    a.csv\n    m/b.pt\n");

    capture_.clear();
    // An empty result still yields a document with count 0, so a program reading it needs no
    // special case, while people see the given warning.
    commands::_report_output_files({}, "/o", "none!", "pull", Json{{"ref", "alice/demo"}});
    EXPECT_NE(capture_.out().find("\"files\": [], \"count\": 0"), std::string::npos);
    EXPECT_EQ(capture_.err(), "\u26a0  none!\n");

    capture_.clear();
    // The JSON switch is still on here, so the empty output comes from leaving out the command
    // name.
    commands::_report_output_files({"/o/a.csv"}, "/o", "none!");
    EXPECT_EQ(capture_.out(), "") << "no command, no document";
    ui::set_json(false);
}

// ---- per-cell report -------------------------------------------------------------------------

const std::string EXECUTED = R"nb({"cells": [
  {"cell_type": "code", "execution_count": null, "metadata": {}, "outputs": [],
   "source": "# \u2500\u2500 ostrel cell tracker\nprint(1)\n"},
  {"cell_type": "markdown", "metadata": {}, "source": "# hi"},
  {"cell_type": "code", "execution_count": 3, "metadata": {},
   "outputs": [{"output_type": "stream", "name": "stdout", "text": "a\nlast line\n"}],
   "source": "print('a')"},
  {"cell_type": "code", "execution_count": null, "metadata": {}, "outputs": [], "source": "x"}
], "metadata": {}, "nbformat": 4, "nbformat_minor": 5})nb";

struct CellCase {
    const char* name;
    // With none, no progress file is written and the report has to come from the executed
    // notebook.
    std::optional<std::string> progress;  // the progress file's text, or none
    std::vector<std::string> expected;    // pieces of standard output; empty: nothing printed
    // Pieces that must not appear. They prove which source was used, as "Elapsed" belongs to the
    // progress file and "Last output" to the notebook.
    std::vector<std::string> absent;
};

class CellReport : public RunParts, public ::testing::WithParamInterface<CellCase> {};

// Both sources can be present at once: the notebook is written every time, the progress file only
// if the case has one. The notebook must then serve as fallback, not as an addition.
TEST_P(CellReport, PrefersTheProgressFile) {
    const CellCase& c = GetParam();
    const fs::path out = tmp_ / "out";
    fs::create_directories(out);
    write_text(out / "_notebook" / "nb.ipynb", EXECUTED);
    if (c.progress) write_text(out / "_ostrel_progress.json", *c.progress);
    commands::_show_cell_report(out / "_notebook" / "nb.ipynb", out);
    if (c.expected.empty()) {
        EXPECT_EQ(capture_.out(), "");
    }
    for (const auto& piece : c.expected)
        EXPECT_NE(capture_.out().find(piece), std::string::npos) << piece << "\n" << capture_.out();
    for (const auto& piece : c.absent)
        EXPECT_EQ(capture_.out().find(piece), std::string::npos) << piece << "\n" << capture_.out();
    EXPECT_EQ(capture_.err(), "");
}

// Progress that is empty, no JSON or a list instead of an object is passed over in favour of the
// notebook. There the tracker and markdown cells do not count, leaving two: one done with number 3
// and its last output line, one never executed and shown as skipped. In the progress file a cell
// without status is skipped too, an unfamiliar status gets a question mark, and 13 seconds print
// as 13.0s.
INSTANTIATE_TEST_SUITE_P(
    Sources, CellReport,
    ::testing::Values(CellCase{"Progress",
                               R"({"cells": [{"cell": 1, "elapsed": 12.5, "status": "done"},
                               {"cell": 2, "elapsed": 13, "status": "error"},
                               {"cell": 3, "status": "cancelled"},
                               {"cell": 4, "elapsed": 14.0}]})",
                               {"Cell Execution Report", "Elapsed", "#1", "\u2713 done", "12.5s",
                                "\u2717 error", "13.0s", "? cancelled", "\u2014 skipped",
                                "4 cell(s)  \u2014  1 done"},
                               {"Last output"}},
                      CellCase{"EmptyProgressFallsBack",
                               R"({"cells": []})",
                               {"Last output", "#3", "last line", "#\u2014", "\u2014 skipped"},
                               {"tracker", "Elapsed"}},
                      CellCase{"ProgressNotJson", "{oops", {"Last output"}, {}},
                      CellCase{"ProgressAList", "[1, 2]", {"Last output"}, {}},
                      CellCase{"NoProgress", std::nullopt, {"2 cell(s)  \u2014  1 done"}, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(RunParts, CellReportOfAFolderWithoutProgressPrintsNothing) {
    fs::create_directories(tmp_ / "src");
    // Neither a folder in place of the notebook nor a missing file is an error; with no progress
    // to read, the report stays silent.
    commands::_show_cell_report(tmp_ / "src", tmp_ / "nothing-here");
    commands::_show_cell_report(tmp_ / "missing.ipynb");
    EXPECT_EQ(capture_.out() + capture_.err(), "");
}

// ---- settle pause ----------------------------------------------------------------------------

TEST(SettleAfterPush, AtMostFiveSecondsAndHalfOfWhatIsLeft) {
    struct Case {
        double left;
        double slept;
    };
    // The pause is half the remaining time, at most 5 seconds and never negative. With 3600 left,
    // half is 1800 and the cap gives 5; with 9 left it is 4.5. A deadline 3 seconds in the past
    // gives no pause.
    for (const Case& c : {Case{3600, 5}, Case{2, 1}, Case{0, 0}, Case{-3, 0}, Case{9, 4.5}}) {
        // A new clock for each case starts the slept total at zero. It must exist before the
        // deadline is computed, since Clock::now() has to read the fake time that the pause is
        // measured against.
        base::ScopedFakeClock clock;
        commands::_settle_after_push(base::Clock::now() + c.left);
        EXPECT_DOUBLE_EQ(clock.slept(), c.slept) << c.left;
    }
}

}  // namespace
