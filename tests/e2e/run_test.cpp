// `execute`, `run`, `push` and `watch` of the built program against the Kaggle simulator: the
// whole road of a run (seeded runtimes, tracker cell, push, live log, ending, outputs, per-cell
// report) and every way it can end.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.hpp"
#include "support/fake_kaggle.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"

namespace {

using support::has;
using support::occurrences;
using support::read_text;
using support::write_text;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The simulator's kernel key and the project's id must be the same ref, or the program would ask
// about a kernel the simulator does not have.
const std::string REF = "alice/proj";
// The scenario serves these after the tracker's ready line. JSON mode is checked against this same
// list, so a line added here is expected there too.
const std::vector<std::string> LOG_LINES = {"step one", "step two", "step three", "step four",
                                            "step five"};

// A notebook written by hand, in a layout this program would never write itself, so that any
// rewrite of the user's file shows.
const std::string NOTEBOOK =
    "{\"cells\": [\n"
    "  {\"cell_type\": \"code\", \"execution_count\": null, \"metadata\": {}, \"outputs\": [],\n"
    "   \"source\": [\"print('step one')\"]},\n"
    "  {\"cell_type\": \"code\", \"execution_count\": null, \"metadata\": {}, \"outputs\": [],\n"
    "   \"source\": [\"print('caf\xc3\xa9')\"]},\n"
    "  {\"cell_type\": \"code\", \"execution_count\": null, \"metadata\": {}, \"outputs\": [],\n"
    "   \"source\": [\"open('/kaggle/working/r.csv', 'w').write('a')\"]}\n"
    "], \"metadata\": {}, \"nbformat\": 4, \"nbformat_minor\": 5}\n";

// A run that is seen queued once, then running at `polls` polls, then complete. The program runs on
// the fake clock, where its polls pass in moments of real time: the log stream, which keeps its own
// pace, needs a run that lasts a good many polls to attach, be cut and attach again meanwhile.
Json statuses_over(int polls) {
    // statuses_over(2) gives QUEUED, RUNNING, RUNNING, COMPLETE, so the list is two longer than
    // polls. With 0 the run goes from queued straight to complete.
    Json statuses = Json::array({"QUEUED"});
    for (int i = 0; i < polls; ++i) statuses.push_back("RUNNING");
    statuses.push_back("COMPLETE");
    return statuses;
}

// The successful run that the tests start from; each one patches only what it needs to differ.
// Changing a value here changes what many of them expect, such as the cell counts of the report
// and the number of files pulled.
Json kernel_scenario() {
    // The ready line comes first, so the attachment that is cut after three events has delivered
    // it, "step one" and "step two". The next one sends these three again, and the program must
    // drop them.
    Json logs = Json::array({"[ostrel] cell tracker ready  10:00:01"});
    for (const auto& line : LOG_LINES) logs.push_back(line);
    return Json{
        {"statuses", statuses_over(50)},  // within --timeout 60 of 1 s polls
        {"logs", logs},
        // The first attachment is cut after three events; the next one replays from the start.
        {"log_attachments", {3}},
        {"outputs",
         {{{"name", "_ostrel_progress.json"},
           {"json",
            {{"cells",
              {{{"cell", 1}, {"elapsed", 0.4}, {"ts", "10:00:02"}, {"status", "done"}},
               {{"cell", 2}, {"elapsed", 1.5}, {"ts", "10:00:03"}, {"status", "error"}}}}}}},
          {{"name", "result.csv"}, {"content", "a,b\n1,2\n"}},
          {{"name", "models/a/weights.pt"}, {"size", 100}}}},
    };
}

// Builds the scenario in two layers: kernel_patch goes into the kernel before it is filed under
// REF, top_patch into the whole afterwards. A merge patch joins objects key by key, replaces
// arrays whole and removes a key whose value is null. So {"statuses", {"RUNNING"}} replaces the
// full list of 52 statuses instead of adding to it, and {"key", nullptr} under credentials takes
// the key away but keeps the user name.
Json scenario_with(const Json& kernel_patch, const Json& top_patch) {
    Json kernel = kernel_scenario();
    kernel.merge_patch(kernel_patch);
    Json scenario{{"credentials", {{"username", "alice"}, {"key", "k"}}},
                  {"kernels", {{REF, kernel}}}};
    scenario.merge_patch(top_patch);
    return scenario;
}

// The usual order in a test is start, then a project folder, then ostrel with --dir. The simulator
// must be up before the program runs, and kaggle_ is read afterwards to see what was sent.
class RunRoad : public support::E2E {
  protected:
    RunRoad() : E2E("ostrel-run-e2e") {}

    // Both patches default to empty objects, which change nothing, so a plain start() gives the
    // successful run.
    void start(const Json& kernel_patch = Json::object(), const Json& top_patch = Json::object()) {
        start_kaggle(scenario_with(kernel_patch, top_patch));
    }

    // A notebook project in tmp/proj: metadata with an id, a notebook, no runtime.json.
    fs::path notebook_project() {
        const fs::path dir = tmp_ / "proj";
        // enable_gpu is false so that a runtime.json seeded from this file has the CPU runtime
        // active. dump adds no newline at the end, and a later test checks that the program adds
        // none when it rewrites the file.
        write_text(dir / "kernel-metadata.json", Json{{"id", REF},
                                                      {"title", "proj"},
                                                      {"code_file", "proj.ipynb"},
                                                      {"language", "python"},
                                                      {"kernel_type", "notebook"},
                                                      {"is_private", true},
                                                      {"enable_gpu", false}}
                                                     .dump(4));
        write_text(dir / "proj.ipynb", NOTEBOOK);
        return dir;
    }

    // Uses the same folder and ref as notebook_project, so a test calls one or the other. There is
    // no notebook in it, and the metadata has no enable_gpu key at all.
    fs::path script_project() {
        const fs::path dir = tmp_ / "proj";
        write_text(dir / "kernel-metadata.json", Json{{"id", REF},
                                                      {"title", "proj"},
                                                      {"code_file", "proj.py"},
                                                      {"language", "python"},
                                                      {"kernel_type", "script"}}
                                                     .dump(2));
        write_text(dir / "proj.py", "print('step one')\n");
        return dir;
    }

    // The program names the folder after the ref with the slash replaced: alice/proj becomes
    // alice_proj. It lies in the test's own data folder, not in the project.
    fs::path output_dir() const { return tmp_.path() / "data" / "outputs" / "alice_proj"; }
};

TEST_F(RunRoad, ExecuteRunsTheWholeRoad) {
    start();
    const fs::path dir = notebook_project();
    const auto r = ostrel({"execute", "--interval", "1", "--timeout", "60", "--dir", dir.string()});
    // An ASSERT, as the checks below read files that exist only after a successful run.
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    // runtime.json seeded from the metadata (no GPU: the default runtime).
    const Json runtimes = Json::parse(read_text(dir / "runtime.json"));
    EXPECT_EQ(runtimes["active"], "default");

    // The banner, the tracker, the push.
    EXPECT_TRUE(has(r.out, "Kernel:    alice/proj")) << r.out;
    EXPECT_TRUE(has(r.out, "Runtime:   default  (CPU)")) << r.out;
    EXPECT_TRUE(has(r.out, "Cell tracker injected")) << r.out;
    EXPECT_TRUE(has(r.out, "Pushed \u2014 kernel is queued.")) << r.out;

    // The user's notebook is back byte for byte; what was sent had the tracker cell first.
    EXPECT_EQ(read_text(dir / "proj.ipynb"), NOTEBOOK);
    // The simulator keeps the text it was sent. This is the one place where the tracker cell can
    // be seen, because the file on disk has already been put back.
    const Json pushed = kaggle_->state()["kernels"][REF]["push"];
    const Json sent = Json::parse(pushed["text"].get<std::string>());
    // The notebook format allows a cell's source to be one string or a list of lines, so both
    // forms are accepted; an empty list counts as empty text.
    const Json& first = sent["cells"][0]["source"];
    const std::string first_source = first.is_array()
                                         ? (first.empty() ? "" : first[0].get<std::string>())
                                         : first.get<std::string>();
    // rfind with position 0 tries the start of the text alone, so this means "begins with" and not
    // "contains".
    EXPECT_EQ(first_source.rfind("# \u2500\u2500 ostrel cell tracker", 0), 0u) << first_source;
    // The three cells of NOTEBOOK and the tracker cell.
    EXPECT_EQ(sent["cells"].size(), 4u);

    // Every log line exactly once, although the first attachment was cut and replayed.
    for (const auto& line : LOG_LINES) EXPECT_EQ(occurrences(r.out, line + "\n"), 1u) << line;
    EXPECT_EQ(occurrences(r.out, "[ostrel] cell tracker ready"), 1u);
    // Proves that the stream really was attached again; without a second request the count of one
    // for each line would say nothing about replay. More than two are allowed, since the number
    // depends on timing.
    EXPECT_GE(kaggle_->requests("logs").size(), 2u);
    EXPECT_TRUE(has(r.out, "\u2713 complete")) << r.out;
    EXPECT_TRUE(has(r.out, "Execution complete!"));

    // One list of everything the pull wrote, by place in the folder, the run's log included; the
    // client's own announcements of the same files are not shown a second time.
    EXPECT_EQ(read_text(output_dir() / "result.csv"), "a,b\n1,2\n");
    // The number in the title covers the log as well, so a new output in kernel_scenario changes
    // it.
    EXPECT_TRUE(has(r.out, "4 file(s) \u2192  " + output_dir().string())) << r.out;
    EXPECT_TRUE(has(r.out, "    models/a/weights.pt\n"));
    EXPECT_TRUE(has(r.out, "    result.csv\n"));
    EXPECT_EQ(occurrences(r.out, "proj.log"), 1u) << r.out;
    EXPECT_FALSE(has(r.out, "downloaded to")) << r.out;
    EXPECT_FALSE(has(r.out, "written to")) << r.out;
    EXPECT_TRUE(fs::is_directory(output_dir() / "_notebook"));
    EXPECT_TRUE(has(r.out, "Executed notebook \u2192  " + (output_dir() / "_notebook").string()));

    // The per-cell report from the progress file.
    EXPECT_TRUE(has(r.out, "Cell Execution Report"));
    // The whole title on one line, although it is wider than the table's columns.
    EXPECT_TRUE(has(r.out, "2 cell(s)  \u2014  1 done  1 error(s)")) << r.out;
    EXPECT_TRUE(has(r.out, "\u2717 error"));
    EXPECT_TRUE(has(r.out, "Elapsed"));
    EXPECT_TRUE(has(r.out, "All done."));

    // The quota at push is remembered.
    const Json config = Json::parse(read_text(tmp_.path() / "config" / "config.json"));
    // The key holds the ref, which keeps the figures of different kernels apart.
    EXPECT_TRUE(config.contains("quota_at_push:alice/proj")) << config.dump();
}

TEST_F(RunRoad, JsonModeKeepsStandardOutputForDocuments) {
    start();
    const fs::path dir = notebook_project();
    const auto r =
        ostrel({"--json", "execute", "--interval", "1", "--timeout", "60", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<Json> docs;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // With exceptions turned off, bad input gives a discarded value. The failure can then show
        // the offending line, where a throw would end the test without it.
        Json doc = Json::parse(line, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << "not JSON on stdout: " << line;
        docs.push_back(doc);
    }
    // Needed before docs.back() below, which has no meaning on an empty vector.
    ASSERT_FALSE(docs.empty());
    std::vector<std::string> lines;
    // Goes over every document but the last, which is the closing envelope. Writing i + 1 < size
    // avoids size - 1, which would wrap round for an empty vector.
    for (std::size_t i = 0; i + 1 < docs.size(); ++i) {
        // Exactly one key, so a line document carries nothing beside the line. This is checked
        // before "line" is read from it.
        ASSERT_EQ(docs[i].size(), 1u) << docs[i].dump();
        lines.push_back(docs[i]["line"].get<std::string>());
    }
    EXPECT_EQ(lines, LOG_LINES);  // the tracker's ready line is human output, not a document
    const Json& envelope = docs.back();
    EXPECT_EQ(envelope["command"], "execute");
    EXPECT_EQ(envelope["ok"], true);
    std::vector<std::string> keys;
    // ordered_json keeps the keys as they were written, so the comparison below also fixes their
    // order.
    for (const auto& [key, value] : envelope["data"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"output_dir", "files", "count", "ref"}));
    EXPECT_EQ(envelope["data"]["count"], 3);
    EXPECT_EQ(envelope["data"]["ref"], REF);
    // The text meant for people is still written, but to standard error, the tracker's ready line
    // included.
    EXPECT_TRUE(has(r.err, "Execution complete!"));
    EXPECT_TRUE(has(r.err, "[ostrel] cell tracker ready"));
}

// One way for a run to end. kernel_patch shapes the simulated run, and extra_args are added after
// the arguments common to all cases. The pieces in expected_err may appear on either stream,
// whatever the field's name suggests.
struct Ending {
    const char* name;
    Json kernel_patch;
    std::vector<std::string> extra_args;
    int exit_code;
    std::vector<std::string> expected_err;
};

// Takes the project and simulator helpers from RunRoad and one Ending for each test.
class RunEndings : public RunRoad, public ::testing::WithParamInterface<Ending> {};

TEST_P(RunEndings, EndsByTheRunsOutcome) {
    const Ending& e = GetParam();
    start(e.kernel_patch);
    const fs::path dir = notebook_project();
    std::vector<std::string> args = {"execute", "--interval", "1", "--dir", dir.string()};
    args.insert(args.end(), e.extra_args.begin(), e.extra_args.end());
    const auto r = ostrel(args);
    EXPECT_EQ(r.exit_code, e.exit_code) << r.out << r.err;
    // The streams are joined because the messages are spread over both: the timeout notice, for
    // one, is ordinary output, while errors go to standard error.
    const std::string all = r.out + r.err;
    for (const auto& piece : e.expected_err) EXPECT_TRUE(has(all, piece)) << piece << "\n" << all;
    EXPECT_EQ(read_text(dir / "proj.ipynb"), NOTEBOOK);
    // A run that did not succeed must leave no output folder and must not ask for a single file.
    // The endings with code 0 are left out, as most of them do pull.
    if (e.exit_code != 0) {
        EXPECT_TRUE(kaggle_->requests("storage").empty()) << "nothing is downloaded";
        EXPECT_FALSE(fs::exists(output_dir()));
    }
}

// Exit codes: 1 for a failed or cancelled run, 124 for a timeout with or without a cancel, 0 for a
// completed one. A list with RUNNING alone never completes, so the timeout ends it. In the two
// stream cases six refusals cover the first attachment and five retries; 200 running polls give
// them time to happen, and the timeout of 3600 lies well above. Losing the log stream does not
// fail the run. The names become parts of test names, so they must be unique and have no spaces.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunEndings,
    ::testing::Values(Ending{"Failed",
                             {{"statuses",
                               {"RUNNING", {{"status", "ERROR"}, {"failureMessage", "boom"}}}}},
                             {"--timeout", "60"},
                             1,
                             {"Run failed: boom"}},
                      Ending{"Cancelled",
                             {{"statuses", {"RUNNING", "CANCEL_ACKNOWLEDGED"}}},
                             {"--timeout", "60"},
                             1,
                             {"Run did not complete \u2014 last status: cancelled",
                              "Check status:   ostrel status alice/proj"}},
                      Ending{"TimedOutAndCancelled",
                             {{"statuses", {"RUNNING"}}, {"kernelSessionId", 4711}},
                             {"--timeout", "3", "--on-timeout", "cancel"},
                             124,
                             {"Timed out after 3s \u2014 ostrel stopped waiting.",
                              "The kernel alice/proj is STILL RUNNING on Kaggle.",
                              "Cancel requested \u2014 Kaggle should stop the session shortly.",
                              "Stop it here:   https://www.kaggle.com/code/alice/proj"}},
                      Ending{"TimedOutWarnOnly",
                             {{"statuses", {"RUNNING"}}},
                             {"--timeout", "2"},
                             124,
                             {"Timed out after 2s"}},
                      Ending{"NoPull",
                             Json::object(),
                             {"--timeout", "60", "--no-pull", "--pull-notebook"},
                             0,
                             {"Skipping pull (--no-pull)."}},
                      Ending{"StreamKeepsFailing",
                             {{"statuses", statuses_over(200)},
                              {"log_attachments",
                               {{{"status", 503}},
                                {{"status", 503}},
                                {{"status", 503}},
                                {{"status", 503}},
                                {{"status", 503}},
                                {{"status", 503}}}}},
                             {"--timeout", "3600"},
                             0,
                             {"Log stream reconnecting\u2026 (attempt 2)",
                              "Log stream lost after 5 retries \u2014 continuing status poll.",
                              "Execution complete!"}},
                      Ending{"StreamEndpointMissing",
                             {{"statuses", statuses_over(200)},
                              {"log_attachments",
                               {{{"status", 404}},
                                {{"status", 404}},
                                {{"status", 404}},
                                {{"status", 404}},
                                {{"status", 404}},
                                {{"status", 404}}}}},
                             {"--timeout", "3600"},
                             0,
                             {"Log stream lost after 5 retries", "Execution complete!"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(RunRoad, NoPullIsTheLastLine) {
    start();
    const fs::path dir = notebook_project();
    const auto r = ostrel(
        {"execute", "--interval", "1", "--timeout", "60", "--no-pull", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Without the newlines at the end, the last \n is the one before the last line, and the text
    // after it is that line. If there is just one line, rfind gives npos, and npos + 1 is 0, so
    // the whole text is taken.
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), "\u2139  Skipping pull (--no-pull).");
    // Besides the message, no file may have been asked for.
    EXPECT_TRUE(kaggle_->requests("storage").empty());
}

TEST_F(RunRoad, RefusedPushLeavesTheNotebookAndPollsNothing) {
    // The push is answered, but with an error inside the answer, so the program has to read the
    // answer to notice the refusal.
    start({{"push", {{"error", "Notebook not found"}}}});
    const fs::path dir = notebook_project();
    const auto r = ostrel({"execute", "--interval", "1", "--timeout", "60", "--dir", dir.string()});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "Kaggle rejected the push.")) << r.err;
    EXPECT_TRUE(has(r.err, "Notebook not found")) << r.err;
    EXPECT_EQ(read_text(dir / "proj.ipynb"), NOTEBOOK);
    // No status was asked for: after a refused push there is no new run to wait for, and polling
    // could report an older one.
    EXPECT_TRUE(kaggle_->requests("GetKernelSessionStatus").empty());
}

TEST_F(RunRoad, GpuWithRuntimeIsAUsageErrorBeforeAnyFile) {
    start();
    const fs::path dir = notebook_project();
    // Kept so that the check below can show the metadata untouched; execute otherwise writes the
    // runtime's settings into it.
    const std::string meta_before = read_text(dir / "kernel-metadata.json");
    const auto r = ostrel({"execute", "--runtime", "tpu", "--gpu", "--dir", dir.string()});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "--gpu/--no-gpu and --runtime tpu both choose a runtime")) << r.err;
    // A normal execute seeds this file, so its absence shows that the options are checked before
    // the project is prepared.
    EXPECT_FALSE(fs::exists(dir / "runtime.json"));
    EXPECT_EQ(read_text(dir / "kernel-metadata.json"), meta_before);
    // Asked without a name, requests gives the calls of every kind: nothing at all reached the
    // simulator.
    EXPECT_TRUE(kaggle_->requests().empty());

    // Also in a folder that is not a project: the usage error comes first.
    const auto bare =
        ostrel({"execute", "--runtime", "gpu", "--no-gpu", "--dir", (tmp_ / "nothing").string()});
    // Exit code 2, not the 1 that a folder without metadata gives, tells which of the two errors
    // was found first.
    EXPECT_EQ(bare.exit_code, 2) << bare.err;
}

TEST_F(RunRoad, ScriptProjectRunsWithoutTrackerOrReport) {
    start();
    const fs::path dir = script_project();
    const auto r = ostrel({"execute", "--interval", "1", "--timeout", "60", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Script kernel \u2014 no per-cell report")) << r.out;
    EXPECT_TRUE(has(r.out, "Script:    proj.py")) << r.out;
    EXPECT_FALSE(has(r.out, "Cell tracker injected"));
    EXPECT_FALSE(has(r.out, "Cell Execution Report"));
    // A script has no executed notebook to fetch, so the pull must not create the folder for one.
    EXPECT_FALSE(fs::exists(output_dir() / "_notebook"));
    // The script is sent exactly as it stands on disk, with nothing put in front.
    EXPECT_EQ(kaggle_->state()["kernels"][REF]["push"]["text"], "print('step one')\n");
}

TEST_F(RunRoad, NotebookArgumentOfTheOtherKindIsRefused) {
    start();
    const fs::path dir = notebook_project();
    // These lie outside the project folder, so an unwanted copy would have to overwrite
    // proj.ipynb, which is compared at the end.
    write_text(tmp_ / "train.py", "print(1)\n");
    write_text(tmp_ / "notes.txt", "x");
    struct Case {
        std::string arg;
        std::string error;
    };
    // Three reasons to refuse: a script for a notebook project, a file of a kind that cannot be
    // pushed at all, and a path that does not exist. All end with 1, as the command line itself is
    // well formed.
    for (const Case& c :
         {Case{(tmp_ / "train.py").string(),
               "train.py is a script, but this project runs proj.ipynb (notebook)."},
          Case{(tmp_ / "notes.txt").string(),
               "notes.txt is a file ostrel cannot push, but this project runs proj.ipynb "
               "(notebook)."},
          Case{(tmp_ / "missing.ipynb").string(),
               "Notebook not found: " + (tmp_ / "missing.ipynb").string()}}) {
        const auto r = ostrel({"execute", c.arg, "--dir", dir.string()});
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.err, c.error)) << r.err;
    }
    // Run once more for its standard output: the error goes to standard error, the hint on how to
    // switch the project to standard output. The hint quotes the folder, so the command still
    // works when the path has blanks.
    const auto r = ostrel({"execute", (tmp_ / "train.py").string(), "--dir", dir.string()});
    EXPECT_TRUE(has(r.out, "Switch the project's format with:  ostrel init train.py --dir \"" +
                               dir.string() + "\""))
        << r.out;
    EXPECT_EQ(read_text(dir / "proj.ipynb"), NOTEBOOK) << "nothing copied";
    EXPECT_TRUE(kaggle_->requests("SaveKernel").empty()) << "nothing pushed";
}

TEST_F(RunRoad, NotebookArgumentIsCopiedOntoTheCodeFile) {
    start();
    const fs::path dir = notebook_project();
    // A blank at the end leaves the JSON valid but makes the bytes differ from NOTEBOOK, enough to
    // tell the copy from the project's first notebook.
    const std::string other = NOTEBOOK + " ";
    write_text(tmp_ / "draft.ipynb", other);
    const auto r = ostrel({"execute", (tmp_ / "draft.ipynb").string(), "--interval", "1",
                           "--timeout", "60", "--no-pull", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Copied  draft.ipynb  \u2192  " + (dir / "proj.ipynb").string()))
        << r.out;
    // The tracker is put into the copy and taken out again, so what is restored must be the new
    // text and not the one it replaced.
    EXPECT_EQ(read_text(dir / "proj.ipynb"), other) << "the copy, put back after the push";

    // The project's own code file named as NOTEBOOK: no copy.
    const auto same = ostrel({"execute", (dir / "proj.ipynb").string(), "--interval", "1",
                              "--timeout", "60", "--no-pull", "--dir", dir.string()});
    ASSERT_EQ(same.exit_code, 0) << same.err;
    // Source and target are the same file here, which must be noticed before anything is copied.
    EXPECT_FALSE(has(same.out, "Copied"));
}

TEST_F(RunRoad, DriftFromTheActiveRuntimeIsShownAndTheRuntimeWins) {
    start();
    const fs::path dir = notebook_project();
    // With a runtime.json already present nothing is seeded, so the choice of runtime comes from
    // this file and not from the metadata.
    write_text(
        dir / "runtime.json",
        Json{
            {"active", "default"},
            {"runtimes",
             {{"default", {{"label", "CPU (default)"}, {"enable_gpu", false}}},
              {"gpu",
               {{"label", "GPU (T4)"}, {"enable_gpu", true}, {"machine_shape", "NvidiaTeslaT4"}}}}}}
            .dump(2));
    Json meta = Json::parse(read_text(dir / "kernel-metadata.json"));
    // The metadata now asks for a GPU while the active runtime has none. This one difference is
    // the drift that the program must report.
    meta["enable_gpu"] = true;
    meta["dataset_sources"] = {"alice/train", "bob/extra"};
    write_text(dir / "kernel-metadata.json", meta.dump(2));
    const auto r = ostrel(
        {"execute", "--interval", "1", "--timeout", "60", "--no-pull", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Runtime:   default  (CPU)")) << r.out;
    EXPECT_TRUE(has(r.out, "Datasets:  alice/train, bob/extra")) << r.out;
    EXPECT_TRUE(has(r.out, "kernel-metadata.json disagreed with the active runtime 'default'"));
    EXPECT_TRUE(has(r.out, "    enable_gpu:  metadata True  \u2192  runtime False")) << r.out;
    EXPECT_TRUE(has(r.out, "    Change it with:  ostrel runtime use <name>"));
    // The runtime's value is written into the metadata and stays there after the run, so the two
    // files agree from then on.
    EXPECT_FALSE(Json::parse(read_text(dir / "kernel-metadata.json"))["enable_gpu"].get<bool>());

    // A runtime named on the command line: no drift warning.
    const auto named = ostrel({"execute", "--runtime", "gpu", "--interval", "1", "--timeout", "60",
                               "--no-pull", "--dir", dir.string()});
    ASSERT_EQ(named.exit_code, 0) << named.err;
    // The metadata, now false, differs from the gpu runtime as well. No warning is due, since the
    // difference was asked for on the command line.
    EXPECT_FALSE(has(named.out, "disagreed"));
    // The banner shows the machine shape, not the label "GPU (T4)" from runtime.json.
    EXPECT_TRUE(has(named.out, "Runtime:   gpu  (GPU (NvidiaTeslaT4))")) << named.out;
}

TEST_F(RunRoad, RunPollsWithoutTrackerOrStream) {
    start();
    const fs::path dir = notebook_project();
    // With --json the report for people goes to standard error, so its texts are looked for in
    // r.err, and standard output must parse as one single document.
    const auto r =
        ostrel({"--json", "run", "--interval", "1", "--timeout", "60", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "Full Run"));
    EXPECT_TRUE(has(r.err, "Run complete!"));
    EXPECT_TRUE(has(r.err, "running")) << "tick lines while polling";
    EXPECT_FALSE(has(r.err, "Cell tracker injected"));
    EXPECT_FALSE(has(r.err, "Cell Execution Report"));
    // `run` learns the state by polling alone; the scenario does offer a log, so an attachment
    // would show up here.
    EXPECT_TRUE(kaggle_->requests("logs").empty());
    const Json doc = Json::parse(r.out);
    // The document of `run` names the command "execute", so a reader of the JSON cannot tell the
    // two apart by this field.
    EXPECT_EQ(doc["command"], "execute");
    const Json sent =
        Json::parse(kaggle_->state()["kernels"][REF]["push"]["text"].get<std::string>());
    // Just the three cells of NOTEBOOK, where `execute` sends four.
    EXPECT_EQ(sent["cells"].size(), 3u) << "no tracker cell was sent";
    const auto modified = fs::last_write_time(dir / "proj.ipynb");
    EXPECT_EQ(read_text(dir / "proj.ipynb"), NOTEBOOK);
    EXPECT_EQ(fs::last_write_time(dir / "proj.ipynb"), modified);
}

TEST_F(RunRoad, NotAProjectEndsBeforeAnyWrite) {
    start();
    const fs::path dir = tmp_ / "empty";
    // The folder exists but has nothing in it, so the missing metadata is the sole reason to stop,
    // and any file written before the check would be seen below.
    fs::create_directories(dir);
    const auto r = ostrel({"execute", "--dir", dir.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "No kernel-metadata.json in " + dir.string())) << r.err;
    EXPECT_TRUE(fs::is_empty(dir));
}

// Kaggle saves and runs a version whose answer lists refused sources: the commands warn and go on
// as after any push, whichever shape the answer takes (defaults sent, numbers as text).
TEST_F(RunRoad, PushAcceptedWithRefusedSourcesWarnsAndGoesOn) {
    // The first patch makes the push answer list a refused dataset; the second changes the form of
    // the simulator's answers in general.
    start({{"push", {{"invalidDatasetSources", {"alice/missing"}}}}},
          {{"send_defaults", true}, {"int64_as_strings", true}});
    const fs::path dir = notebook_project();

    const auto pushed = ostrel({"--json", "push", "--dir", dir.string()});
    ASSERT_EQ(pushed.exit_code, 0) << pushed.err;
    EXPECT_TRUE(has(pushed.err, "invalid dataset: alice/missing")) << pushed.err;
    EXPECT_TRUE(has(pushed.err, "the run goes on without it.")) << pushed.err;
    EXPECT_FALSE(has(pushed.err, "Nothing was started")) << pushed.err;
    // Refused sources are also given as data, each with its kind and name, so a script need not
    // read the warning.
    EXPECT_EQ(Json::parse(pushed.out)["data"]["refused"],
              (Json::array({{{"kind", "dataset"}, {"name", "alice/missing"}}})));

    const auto executed =
        ostrel({"execute", "--interval", "1", "--timeout", "60", "--dir", dir.string()});
    ASSERT_EQ(executed.exit_code, 0) << executed.out << executed.err;
    EXPECT_TRUE(has(executed.out + executed.err, "invalid dataset: alice/missing"));
    // The status was asked for, which shows that execute went on to wait for the run in spite of
    // the refused dataset.
    EXPECT_FALSE(kaggle_->requests("GetKernelSessionStatus").empty());
}

// An account with only an API token: no kaggle.json, no user name or key, KAGGLE_API_TOKEN alone.
// Every command that checks for credentials finds it, and Kaggle names the account.
TEST_F(RunRoad, ATokenOnlyHomeRunsEveryCommand) {
    // The null removes the key from the simulator's credentials, leaving the user name and the
    // token. The name has to stay, because the whoami check below expects the simulator to answer
    // with it.
    start(Json::object(), {{"credentials", {{"key", nullptr}, {"token", "KGAT_0123abcd"}}}});
    // Both variables must be gone from the program's environment; with either left in place this
    // would not be a home with just a token.
    env_.erase("KAGGLE_USERNAME");
    env_.erase("KAGGLE_KEY");
    env_["KAGGLE_API_TOKEN"] = "KGAT_0123abcd";
    const fs::path dir = notebook_project();

    const auto status = ostrel({"auth", "--status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    // The status names the variable the token came from, not its value.
    EXPECT_TRUE(has(status.out, "Credentials:  API token from KAGGLE_API_TOKEN")) << status.out;
    EXPECT_FALSE(has(status.out, "No credentials found")) << status.out;

    const auto who = ostrel({"--json", "whoami"});
    ASSERT_EQ(who.exit_code, 0) << who.err;
    // No user name is configured on the program's side, so "alice" can only have come from the
    // simulator.
    EXPECT_EQ(Json::parse(who.out)["data"]["username"], "alice");

    const auto quota = ostrel({"--json", "quota"});
    EXPECT_EQ(quota.exit_code, 0) << quota.err;

    const auto executed =
        ostrel({"execute", "--interval", "1", "--timeout", "60", "--dir", dir.string()});
    EXPECT_EQ(executed.exit_code, 0) << executed.out << executed.err;
    // Goes over the calls of all the commands above. Storage and upload calls carry the files
    // themselves and are left out; every other call must have used the token.
    for (const auto& call : kaggle_->requests()) {
        if (call["rpc"] == "storage" || call["rpc"] == "upload") continue;
        EXPECT_EQ(call["auth"], "bearer") << call.dump();
    }
    // The token must not turn up in what these commands print, not even as part of an error
    // message.
    EXPECT_FALSE(has(executed.out + executed.err + status.out + who.err, "KGAT_0123abcd"))
        << "the token was shown";
}

TEST_F(RunRoad, PullOfAnOutputListingThatIsNotJsonNamesIt) {
    // The answer has status 200 but an HTML body, so nothing looks wrong until the body is parsed.
    // This is a different path from a refused request, which is known by its status.
    start(Json::object(), {{"faults",
                            {{"ListKernelSessionOutput",
                              {{"fail", 50},
                               {"status", 200},
                               {"body", "<html><body>Bad gateway</body></html>"},
                               {"content_type", "text/html"}}}}}});
    // The ref is given on the command line, so no project folder is needed.
    const auto r = ostrel({"pull", REF});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err,
                    "Kaggle's answer to the output listing was not JSON (first bytes: "
                    "<html><body>Bad gateway</body></html>)"))
        << r.err;
    // The message must be the program's own; the text of the JSON library's exception would mean
    // nothing to the user.
    EXPECT_FALSE(has(r.out + r.err, "json.exception")) << r.err;
}

TEST_F(RunRoad, PushWithBothGpuFlagsWritesFalseAndReports) {
    start();
    const fs::path dir = notebook_project();
    // Unlike --gpu with --runtime, these two together are no usage error: --no-gpu wins, and false
    // is written.
    const auto r = ostrel({"--json", "push", "--gpu", "--no-gpu", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["command"], "push");
    // "refused" is present as an empty list when nothing was refused, so a reader of the document
    // need not test for the key.
    EXPECT_EQ(doc["data"], (Json{{"ref", REF}, {"gpu", false}, {"refused", Json::array()}}));
    EXPECT_TRUE(has(r.err, "GPU:     \u2717"));
    EXPECT_TRUE(has(r.err, "Watch:  ostrel watch"));
    const std::string meta = read_text(dir / "kernel-metadata.json");
    EXPECT_TRUE(has(meta, "\"enable_gpu\": false"));
    // The metadata file had no newline at its end, and rewriting it must not add one.
    EXPECT_NE(meta.back(), '\n');
    EXPECT_EQ(read_text(dir / "proj.ipynb"), NOTEBOOK) << "push puts no tracker in";
    // `push` seeds no runtimes, where `execute` would have written this file.
    EXPECT_FALSE(fs::exists(dir / "runtime.json"));
}

TEST_F(RunRoad, WatchTicksEachStateAndNamesThePullFolder) {
    // QUEUED is given twice in a row, yet "queued" must be printed once: a tick marks a change of
    // state, not a poll.
    start({{"statuses", {"QUEUED", "QUEUED", "RUNNING", "COMPLETE"}}});
    const fs::path dir = notebook_project();
    ASSERT_EQ(ostrel({"push", "--dir", dir.string()}).exit_code, 0);
    // No ref is given, so the kernel to watch comes from the metadata in --dir.
    const auto r = ostrel({"watch", "--interval", "1", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Watching  alice/proj"));
    EXPECT_EQ(occurrences(r.out, "queued"), 1u) << r.out;
    EXPECT_EQ(occurrences(r.out, "running"), 1u) << r.out;
    EXPECT_TRUE(has(r.out, "Run complete!"));
    // `watch` does not pull. It names the command and the folder the files would go to.
    EXPECT_TRUE(has(r.out, "Pull:  ostrel pull  (\u2192 " + output_dir().string() + ")")) << r.out;
}

TEST_F(RunRoad, WatchTimeoutZeroCancels) {
    // The run never leaves RUNNING, so the timeout is the sole way out. The session id is there
    // for the cancel request.
    start({{"statuses", {"RUNNING"}}, {"kernelSessionId", 7}});
    const fs::path dir = notebook_project();
    ASSERT_EQ(ostrel({"push", "--dir", dir.string()}).exit_code, 0);
    // A timeout of 0 is taken as a real limit that is over at once, not as "no limit". Here the
    // ref is given and --dir is not.
    const auto r = ostrel({"watch", REF, "--timeout", "0", "--on-timeout", "cancel"});
    EXPECT_EQ(r.exit_code, 124) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Timed out after 0s")) << r.out;
    // Exactly one cancel request: none would leave the run going, and a second would have no use.
    EXPECT_EQ(kaggle_->requests("CancelKernelSession").size(), 1u);
}

// Ctrl-C while the push is in flight, and while the run is watched: the notebook is put back and
// the program ends at once with the frame's code for an interrupt.
struct Interrupt {
    const char* name;
    Json kernel_patch;
    Json top_patch;
    std::string wait_for;  // a line of standard output after which SIGINT is sent
};

// Built like RunEndings, with an Interrupt for each test; it needs a Child of its own, as a signal
// has to be sent while the program runs.
class RunInterrupts : public RunRoad, public ::testing::WithParamInterface<Interrupt> {};

TEST_P(RunInterrupts, PutsTheNotebookBack) {
    const Interrupt& c = GetParam();
    start(c.kernel_patch, c.top_patch);
    const fs::path dir = notebook_project();
    // On the fake clock a day of polls passes in moments of real time: the run is still watched
    // when the interrupt comes.
    support::Child child(
        OSTREL_BINARY, {"execute", "--interval", "1", "--timeout", "86400", "--dir", dir.string()},
        options());
    bool seen = false;
    // Reads until the awaited text appears. The loop also ends when no line comes within 30 s or
    // the output is over; seen then stays false and the test fails below.
    while (auto line = child.read_line(std::chrono::seconds(30))) {
        if (line->find(c.wait_for) != std::string::npos) {
            seen = true;
            break;
        }
    }
    ASSERT_TRUE(seen) << child.stderr_text();
    // The awaited line is printed a little before the state it announces. The pause lets the
    // program get into the push or the watch, and is short beside the 8000 ms for which the push
    // is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    const auto start_time = std::chrono::steady_clock::now();
    // Reads away what is still printed until no more comes, so that the program is not kept from
    // ending by output nobody takes.
    while (child.read_line(std::chrono::seconds(20))) {
    }
    const auto r = child.stop(std::chrono::seconds(10));
    // An upper limit for the whole way out, with room for a slow machine; the run itself would go
    // on for far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start_time, std::chrono::seconds(15));
    // Code 1 with "Aborted" shows that the program handled the signal and left by itself. A
    // process killed by SIGINT would have had no chance to put the notebook back.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "Aborted")) << r.err;
    // At both moments the tracker had already been put into the file, so equal bytes mean that it
    // was restored.
    EXPECT_EQ(read_text(dir / "proj.ipynb"), NOTEBOOK);
}

// DuringPush holds back the answer to SaveKernel for 8000 ms and waits for the tracker message,
// which is printed before the push. DuringWatch never leaves RUNNING and waits for "step two", a
// line from the live log, so the stream is known to have been attached; it is the third event, the
// last one before the first attachment is cut.
INSTANTIATE_TEST_SUITE_P(
    CtrlC, RunInterrupts,
    ::testing::Values(Interrupt{"DuringPush",
                                Json::object(),
                                {{"faults", {{"SaveKernel", {{"delay_ms", 8000}}}}}},
                                "Cell tracker injected"},
                      Interrupt{
                          "DuringWatch", {{"statuses", {"RUNNING"}}}, Json::object(), "step two"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
