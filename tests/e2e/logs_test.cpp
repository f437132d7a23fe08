// `logs` of the built program against the Kaggle simulator: the whole log once, cut by --since and
// --tail, copied with --output, as JSON documents, and followed live until the run ends.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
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

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Each test first loads the simulator through start, then runs the program with ostrel and checks
// standard output, standard error and the exit code apart from each other. That split matters
// here: the log itself goes to standard output, the cursor and the notes to standard error.
class LogsCommand : public support::E2E {
  protected:
    LogsCommand() : E2E("ostrel-logs-e2e") {}

    // Puts one kernel, alice/demo, into the simulator with the given log. The default status list
    // holds COMPLETE alone, so a test that says nothing about statuses works on a run that is
    // already over.
    void start(const Json& logs, const Json& statuses = Json::array({"COMPLETE"})) {
        Json scenario = {{"credentials", {{"username", "alice"}, {"key", "k"}}},
                         {"kernels", {{"alice/demo", {{"statuses", statuses}, {"logs", logs}}}}}};
        start_kaggle(scenario);
    }

    static Json five_lines() { return Json::array({"l1", "l2", "l3", "l4", "l5"}); }
};

// The two streams are checked differently: out must equal the whole of standard output, note need
// only occur somewhere in standard error.
struct SelectCase {
    std::vector<std::string> options;
    std::string out;
    std::string note;  // a piece of standard error
};

TEST_F(LogsCommand, SelectsLinesAndReportsCursor) {
    start(five_lines());
    // The cursor counts the lines of the whole log, not those printed: --tail 2 prints l4 and l5
    // and still reports 5. --since is applied before --tail: --since 3 leaves l4 and l5, of which
    // --tail 1 keeps l5. A --since past the end, 10 of 5, prints nothing and reports 5, not 10.
    // The blank after "Cursor: 5 " keeps a longer number such as 50 from matching.
    const std::vector<SelectCase> cases = {
        {{}, "l1\nl2\nl3\nl4\nl5\n", ""},
        {{"--tail", "2", "--cursor"},
         "l4\nl5\n",
         "Cursor: 5  (next time:  --since 5  for only what is new)"},
        {{"--tail", "10"}, "l1\nl2\nl3\nl4\nl5\n", ""},
        {{"--since", "3", "--tail", "1"}, "l5\n", ""},
        {{"--since", "5", "--cursor"}, "", "Nothing new since line 5 of alice/demo."},
        {{"--since", "10", "--cursor"}, "", "Cursor: 5 "},
    };
    // The simulator is started once for all cases, and each case is a new run of the program, so
    // no cursor is carried from one to the next except through --since.
    for (const SelectCase& c : cases) {
        std::vector<std::string> args = {"logs", "alice/demo"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const support::RunResult r = ostrel(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.options);
        EXPECT_TRUE(has(r.err, c.note)) << r.err;
    }
}

TEST_F(LogsCommand, EmptyLogSaysSo) {
    start(Json::array());
    // An empty log is no failure: the exit code stays 0, standard output stays empty, and the
    // cursor is 0, a value that --since accepts.
    const support::RunResult r = ostrel({"logs", "alice/demo", "--since", "0", "--cursor"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "No logs available yet for alice/demo.")) << r.err;
    EXPECT_TRUE(has(r.err, "Cursor: 0 ")) << r.err;
}

TEST_F(LogsCommand, OutputFileGetsACopyOfEveryLine) {
    // One line brings its own \r\n and the other has no line end. Both must come out with a single
    // \n, on standard output and in the copy alike.
    start(Json::array({"a\r\n", "b"}));
    const support::RunResult r = ostrel({"logs", "alice/demo", "--output", "run.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "a\nb\n");
    // The option was given a bare file name, so the copy is expected in tmp_, where the program
    // runs.
    EXPECT_EQ(read_text(tmp_.path() / "run.txt"), "a\nb\n");
    EXPECT_TRUE(has(r.err, "Log written to  run.txt")) << r.err;
}

TEST_F(LogsCommand, UnopenableOutputFetchesNothing) {
    start(five_lines());
    // The parent folders do not exist, so the file cannot be opened. The simulator has five lines
    // ready, so the empty standard output shows that the program stopped before printing them.
    const support::RunResult r = ostrel({"logs", "alice/demo", "--output", "missing/dir/run.txt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "Cannot write to missing/dir/run.txt: ")) << r.err;
}

TEST_F(LogsCommand, JsonModeWritesOpeningLinesAndClosing) {
    start(Json::array({"x", "y"}));
    const support::RunResult r = ostrel({"--json", "logs", "alice/demo", "--cursor"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<Json> docs;
    std::istringstream in(r.out);
    // Each line must parse by itself; parsing the whole output at once would fail, as it holds
    // several documents.
    for (std::string line; std::getline(in, line);) docs.push_back(Json::parse(line));
    // An opening document, one for each of the two log lines and a closing one make four. The
    // check is an ASSERT because the lines below index into docs.
    ASSERT_EQ(docs.size(), 4U) << r.out;
    // Objects of ordered_json compare in order, so these checks fix the order of the keys as well
    // as their values.
    EXPECT_EQ(docs[0]["data"],
              Json({{"ref", "alice/demo"}, {"stream", "ndjson"}, {"follow", false}}));
    // A log line is a bare object with one key, without the "data" that wraps the opening and
    // closing documents.
    EXPECT_EQ(docs[1], Json({{"line", "x"}}));
    EXPECT_EQ(docs[2], Json({{"line", "y"}}));
    EXPECT_EQ(docs[3]["data"], Json({{"ref", "alice/demo"}, {"cursor", 2}}));
    EXPECT_TRUE(has(r.err, "Cursor: 2 ")) << r.err;
}

TEST_F(LogsCommand, FollowPrintsUntilTheRunFinishes) {
    // The default COMPLETE status is what lets the follow end. The \r\n shows that followed lines
    // get the same line ends as fetched ones.
    start(Json::array({"first", "second\r\n"}));
    const support::RunResult r = ostrel({"logs", "alice/demo", "--follow"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "first\nsecond\n");
    EXPECT_TRUE(has(r.err, "Run finished.  The complete log:  ostrel logs alice/demo")) << r.err;
}

// Lines are written out in runs, but a followed line shows as soon as it has come: here while the
// stream still waits for the next one, long before the follow asks whether the run has ended.
TEST_F(LogsCommand, AFollowedLineShowsBeforeTheNextHasCome) {
    start_kaggle({{"credentials", {{"username", "alice"}, {"key", "k"}}},
                  {"kernels",
                   {{"alice/demo",
                     {{"statuses", {"RUNNING", "COMPLETE"}},
                      {"logs", {"first", "second"}},
                      {"log_delay_ms", 600}}}}}});
    // A Child is read while it still runs; ostrel hands back its output along with the exit code,
    // too late to tell when a line came.
    support::Child child(OSTREL_BINARY, {"logs", "alice/demo", "--follow"}, options());
    const std::optional<std::string> line = child.read_line(std::chrono::seconds(10));
    ASSERT_TRUE(line.has_value()) << child.stderr_text();
    EXPECT_EQ(*line, "first");
    // With no status asked for yet, the first line cannot have been held back until the end of the
    // run.
    EXPECT_TRUE(kaggle_->requests("GetKernelSessionStatus").empty());
    EXPECT_EQ(child.read_line(std::chrono::seconds(10)), "second");
}

TEST_F(LogsCommand, UsageErrorsExitTwo) {
    start(five_lines());
    // -f stands for --follow, as the message shows. The conflict is a usage error, with exit code
    // 2 instead of the 1 of a failed fetch.
    const support::RunResult r = ostrel({"logs", "alice/demo", "-f", "--tail", "5"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(has(r.err, "--tail cannot be combined with --follow")) << r.err;
}

// A fetch that fails writes no copy: no empty file, an earlier copy left as it was, and the note
// says so rather than "Log written to".
struct FailedFetchCase {
    const char* name;
    int status;          // of every ListKernelSessionOutput answer
    const char* reason;  // what standard error says
};

TEST_F(LogsCommand, AFailedFetchWritesNoCopyAndSaysSo) {
    const FailedFetchCase cases[] = {
        {"service failure", 503, "Could not fetch logs for alice/demo: 503 Service Unavailable"},
        {"kernel not visible", 404,
         "Kernel alice/demo does not exist or is not visible to this account (alice)."},
    };
    for (const FailedFetchCase& c : cases) {
        // The kernel has five lines to give, so it is the fault, not an empty log, that keeps them
        // from coming.
        Json scenario = {
            {"credentials", {{"username", "alice"}, {"key", "k"}}},
            {"kernels", {{"alice/demo", {{"logs", five_lines()}}}}},
            {"faults", {{"ListKernelSessionOutput", {{"fail", 50}, {"status", c.status}}}}}};
        start_kaggle(scenario);
        env_.erase("COLUMNS");
        const fs::path fresh = tmp_.path() / "run.txt";
        const fs::path earlier = tmp_.path() / "earlier.txt";
        // The cases share one folder. Removing run.txt and rewriting the earlier copy gives each
        // case the same start, whatever the one before left behind; removing a file that is not
        // there is no error.
        fs::remove(fresh);
        support::write_text(earlier, "the copy of yesterday\n");
        // The new name would show an empty file being left behind, the existing one a copy cut
        // short when it was opened too early.
        for (const fs::path& target : {fresh, earlier}) {
            const support::RunResult r =
                ostrel({"logs", "alice/demo", "--output", target.filename().string()});
            EXPECT_EQ(r.exit_code, 1) << c.name;
            EXPECT_EQ(r.out, "") << c.name;
            EXPECT_TRUE(has(r.err, c.reason)) << c.name << ": " << r.err;
            EXPECT_TRUE(has(
                r.err, "Log not written to  " + target.filename().string() + ": the fetch failed."))
                << c.name << ": " << r.err;
            EXPECT_FALSE(has(r.err, "Log written to")) << c.name << ": " << r.err;
            EXPECT_FALSE(has(r.err, "HttpError")) << c.name << ": " << r.err;
        }
        EXPECT_FALSE(fs::exists(fresh)) << c.name;
        EXPECT_EQ(read_text(earlier), "the copy of yesterday\n") << c.name;
    }
}

class NotebooksCommand : public support::E2E {
  protected:
    NotebooksCommand() : E2E("ostrel-notebooks-e2e") {}
};

TEST_F(NotebooksCommand, ListsKernelsWithTheirStates) {
    start_kaggle(
        {{"credentials", {{"username", "alice"}, {"key", "k"}}},
         {"kernels",
          {{"alice/demo",
            {{"statuses", Json::array({"RUNNING"})}, {"metadata", {{"title", "Demo"}}}}}}}});
    // With --json the document has standard output to itself, so the count for the reader is
    // looked for on standard error.
    const support::RunResult r = ostrel({"--json", "notebooks", "--status"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json doc = Json::parse(r.out);
    ASSERT_EQ(doc["data"]["notebooks"].size(), 1U) << r.out;
    const Json& row = doc["data"]["notebooks"][0];
    EXPECT_EQ(row["ref"], "alice/demo");
    EXPECT_EQ(row["title"], "Demo");
    // The simulator's RUNNING is reported in lower case.
    EXPECT_EQ(row["status"], "running");
    EXPECT_TRUE(has(r.err, "1 notebook(s)")) << r.err;
}

}  // namespace
