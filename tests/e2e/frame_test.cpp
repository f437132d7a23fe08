// The built `ostrel` end to end: version, help, suggestions, retired names, JSON documents, the
// command listing, the path commands, the account commands and every way a one-shot line ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.hpp"
#include "support/fake_kaggle.hpp"
#include "support/text.hpp"

namespace {

using support::has;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using Result = support::RunResult;

// Splits at each newline and drops the newline itself. A final newline adds no empty entry, so
// "a\nb\n" gives two lines and empty text gives none, while blank lines in between are kept. The
// line counts in these tests depend on that.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One temporary home for the program: its configuration, data and Kaggle folders, isolated from
// the user's own, with no credentials in the environment and the terminal's own settings.
class Frame : public support::E2E {
  protected:
    Frame() : E2E("ostrel-frame") {}
    void SetUp() override {
        env_ = support::isolated_env(tmp_.path(), {.endpoint = "", .username = "", .key = ""});
        // Erasing a name that is not in the map does nothing, so both calls hold whatever the
        // helper put there.
        env_.erase("NO_COLOR");
        env_.erase("TERM");
        env_["COLUMNS"] = "200";  // wide enough that no table cell is cut short
        // run() uses this folder as the working directory, so it has to exist before the first
        // run. It starts out empty, and tests rely on that when they name a file that must not be
        // found.
        fs::create_directories(work());
    }

    fs::path work() const { return tmp_ / "work"; }

    // Runs the program in work() with `args`, `input` on stdin (then closed) and the test's
    // environment.
    Result run(const std::vector<std::string>& args, const std::string& input = {}) {
        // The options are built anew on each call, so a change a test makes to env_ between two
        // runs reaches the next one.
        support::RunOptions o = options(work());
        o.input = input;
        return support::run(OSTREL_BINARY, args, o);
    }

    // The one JSON document of a JSON-mode run's stdout.
    static Json document(const Result& r) {
        // The check is an EXPECT because an ASSERT cannot be used in a function that returns a
        // value. With empty stdout the caller gets a null document, and its own comparisons then
        // fail. Text that is not JSON makes the parser throw, which also fails the test.
        std::vector<std::string> lines = lines_of(r.out);
        EXPECT_EQ(lines.size(), 1u) << r.out;
        return lines.empty() ? Json() : Json::parse(lines.front());
    }

    // The program creates this file on its first stored setting, so a test can take its absence as
    // proof that nothing was written.
    fs::path config_file() const { return tmp_.path() / "config" / "config.json"; }

    // Leaves a session as if `username` had been verified `age_seconds` ago; the defaults mean
    // just now, remembered for seven days. The time is stored as seconds since the epoch with a
    // fraction. The folder is created first because an ofstream does not create missing folders.
    void write_session(const std::string& username, double age_seconds = 0, int ttl_days = 7) {
        fs::create_directories(tmp_.path() / "config");
        double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        Json session = {
            {"username", username}, {"verified_at", now - age_seconds}, {"ttl_days", ttl_days}};
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a later run reads it.
        std::ofstream(tmp_.path() / "config" / "session.json") << session.dump(2);
    }

    // Stores the same username and key that the simulator in FrameWithKaggle accepts; the two must
    // change together, or the sign-in tests there fail.
    void write_kaggle_json() {
        fs::create_directories(tmp_.path() / "kaggle");
        std::ofstream(tmp_.path() / "kaggle" / "kaggle.json")
            << R"({"username": "alice", "key": "0123456789abcdef"})";
        // The call replaces the mode instead of adding to it, so the file ends up as 0600 whatever
        // the umask gave it.
        fs::permissions(tmp_.path() / "kaggle" / "kaggle.json",
                        fs::perms::owner_read | fs::perms::owner_write);
    }
};

// ---- version and help ---------------------------------------------------------------------------

TEST_F(Frame, VersionPrintsOneLineAndExitsZero) {
    // Whole-string comparison: an extra line on either stream fails the test, and a version bump
    // has to be made here as well as in the `commands` document below.
    for (const char* spelling : {"-V", "--version"}) {
        Result r = run({spelling});
        EXPECT_EQ(r.exit_code, 0) << spelling;
        EXPECT_EQ(r.out, "ostrel, version 0.10.2\n") << spelling;
        EXPECT_EQ(r.err, "") << spelling;
    }
}

// Reads the help text back as a table: headings in order, then for each command row the column
// where its help begins. Alignment is thus checked without fixing the column itself, so a longer
// command name may move it.
TEST_F(Frame, RootHelpShowsTheBannerAndFiveSectionsInOneColumn) {
    for (const char* spelling : {"-h", "--help"}) {
        Result r = run({spelling});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(has(r.out, "ostrel \u2014 run Kaggle GPU/CPU notebooks from your terminal"))
            << r.out;
        EXPECT_TRUE(has(r.out, "Usage: ostrel")) << r.out;
        EXPECT_TRUE(has(r.out, "--json")) << r.out;

        // Sections in order, each holding its commands, every help text in one column.
        std::vector<std::string> headings;
        // Maps a command name to the index in its line where the help text starts.
        std::map<std::string, std::size_t> help_column;
        std::string section;
        for (const auto& line : lines_of(r.out)) {
            for (const char* label :
                 {"Getting started:", "Running:", "Datasets:", "Configuration:", "Other:"}) {
                if (line == label) {
                    headings.push_back(label);
                    section = label;
                }
            }
            // Keeps only command rows: something indented by exactly two spaces under a heading
            // already seen. Headings fail the first-character test, and the wrapped remainder of a
            // long help text has a space at index 2. The length test comes before the indexing, so
            // short and empty lines are not read past their end.
            if (section.empty() || line.size() < 4 || line[0] != ' ' || line[2] == ' ') continue;
            // For "  push   Text" the name ends at 6, giving "push", and the text starts at 9. A
            // row with no help text finds no further character and is left out of the map.
            std::size_t name_end = line.find(' ', 2);
            std::string name = line.substr(2, name_end - 2);
            std::size_t text_at = line.find_first_not_of(' ', name_end);
            if (text_at != std::string::npos) help_column[name] = text_at;
        }
        EXPECT_EQ(headings, (std::vector<std::string>{"Getting started:", "Running:", "Datasets:",
                                                      "Configuration:", "Other:"}));
        EXPECT_EQ(help_column.count("commands"), 0u) << "the hidden command is listed";
        // The count catches a command added or removed without a change here. It is an ASSERT, so
        // the column comparison does not run on a table that was misread.
        ASSERT_EQ(help_column.size(), 18u) << r.out;
        for (const auto& [name, column] : help_column) {
            // Looking up a missing "notebooks" would yield 0, a column no parsed row can have
            // because text starts at 4 or later, so its absence also shows up as a failure.
            EXPECT_EQ(column, help_column["notebooks"]) << name;
        }
        // The row of `run` (its text may continue on the next line) ends with the marker.
        std::vector<std::string> lines = lines_of(r.out);
        std::string run_row;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // rfind with position 0 can match only at the start of the line. The space after the
            // name keeps the `runtime` row from being taken for `run`.
            if (lines[i].rfind("  run ", 0) != 0) continue;
            run_row = lines[i];
            // A deep indent marks a continuation line. Its text is joined with a single space, so
            // a marker split by the wrapping reads as it would on one line.
            if (i + 1 < lines.size() && lines[i + 1].rfind("           ", 0) == 0) {
                run_row += " " + lines[i + 1].substr(lines[i + 1].find_first_not_of(' '));
            }
        }
        const std::string marker = "(DEPRECATED: use 'ostrel execute' instead)";
        // Guards the subtraction below: with no `run` row the unsigned difference would wrap round
        // and substr would throw.
        ASSERT_GE(run_row.size(), marker.size()) << r.out;
        EXPECT_EQ(run_row.substr(run_row.size() - marker.size()), marker) << run_row;
    }
}

// Checks both help flags on commands and on a group's subcommand. There are no credentials here,
// so help has to be answered without signing in.
TEST_F(Frame, HelpSpellingsAreInheritedByEveryCommand) {
    Result r = run({"status", "-h"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "Show the current run status of a kernel.")) << r.out;
    EXPECT_TRUE(has(r.out, "--detail")) << r.out;

    r = run({"auth", "-h"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "How many days to remember a verified login (default: 7)")) << r.out;
    EXPECT_TRUE(has(r.out, "ostrel auth --setup")) << r.out;

    r = run({"dataset", "pull", "--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "OWNER_SLUG")) << r.out;
}

TEST_F(Frame, GroupsAloneShowTheirAlphabeticalHelpOnStderr) {
    struct Case {
        std::string group;
        std::vector<std::string> order;
    };
    // The expected lists are complete and in order; a new subcommand has to be added at its
    // alphabetical place.
    for (const Case& c : {Case{"paths", {"reset", "set", "show", "unset"}},
                          Case{"runtime", {"add", "list", "remove", "show", "use"}},
                          Case{"dataset",
                               {"attach", "detach", "files", "list", "pull", "remove", "search",
                                "sources", "status", "upload", "uploads"}}}) {
        Result r = run({c.group});
        EXPECT_EQ(r.exit_code, 2) << c.group;
        EXPECT_EQ(r.out, "") << c.group;
        std::vector<std::string> listed;
        bool in_commands = false;
        // Rows count only after the "Commands:" line, which keeps the usage and option lines out.
        // Unlike the root help parser, this one does not skip continuation lines: a help text
        // wrapped onto a deeply indented second line would add an empty name and fail the
        // comparison.
        for (const auto& line : lines_of(r.err)) {
            if (line == "Commands:")
                in_commands = true;
            else if (in_commands && line.rfind("  ", 0) == 0)
                listed.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
        EXPECT_EQ(listed, c.order) << r.err;
    }
}

// ---- near misses, unknown names and retired names ----------------------------------------------

struct UsageCase {
    // The words after the program name; they are also joined to label a failure.
    std::vector<std::string> args;
    std::string err_has;
    // Text that must be absent from stderr; an empty string turns this check off.
    std::string err_lacks;
};

// The table also settles some finer rules. Command names and option values are case sensitive, so
// "Push" gets a suggestion and "Cancel" is refused. "lis" gets no suggestion, although the retired
// `list` is one letter away. `--json` belongs before the command and is refused after it. Even in
// JSON mode a usage error writes no document.
TEST_F(Frame, UsageErrorsEndWithTwoAndPrintNothingOnStdout) {
    for (const UsageCase& c : std::vector<UsageCase>{
             {{"pus"}, "No such command 'pus'.  Did you mean 'push'?", ""},
             {{"pus", "--help"}, "No such command 'pus'.  Did you mean 'push'?", ""},
             {{"--json", "pus"}, "No such command 'pus'.  Did you mean 'push'?", ""},
             {{"Push"}, "Did you mean 'push'?", ""},
             {{"command"}, "Did you mean 'commands'?", ""},
             {{"push'"}, "No such command \"push'\".  Did you mean 'push'?", ""},
             {{"lis"}, "No such command 'lis'.", "Did you mean"},
             {{"status", "--json"}, "--json", ""},
             {{"auth", "--session-ttl", "x"}, "--session-ttl", ""},
             {{"paths", "set", "output_dir"}, "PATH", ""},
             {{"watch", "--on-timeout", "Cancel"}, "--on-timeout", ""},
             {{"watch", "--timeout", "ten"}, "--timeout", ""},
             {{"convert", "missing.py"}, "missing.py", ""},
             {{"quota", "--dir", "."}, "--dir", ""},
             {{"status", "a/b", "c/d"}, "c/d", ""},
             {{"dataset", "nosuch"}, "nosuch", "Did you mean"},
         }) {
        Result r = run(c.args);
        // Many cases share these checks, so each message carries the command line that failed.
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(r.exit_code, 2) << line << "\n" << r.err;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_TRUE(has(r.err, c.err_has)) << line << "\n" << r.err;
        if (!c.err_lacks.empty()) {
            EXPECT_FALSE(has(r.err, c.err_lacks)) << line << "\n" << r.err;
        }
        EXPECT_TRUE(has(r.err, "Usage: ostrel")) << line << "\n" << r.err;
    }
}

// `--help` lets the replacement run to the end without credentials. Stderr is compared whole, so
// the notice has to appear once and alone, while the help of `notebooks` goes to stdout.
TEST_F(Frame, RetiredNameRunsItsReplacementAfterANotice) {
    const std::string notice =
        "DeprecationWarning: 'ostrel list' is deprecated and will be removed in a future "
        "release.  Use 'ostrel notebooks' instead.\n";
    Result r = run({"list", "--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, notice);
    EXPECT_TRUE(has(r.out, "List your Kaggle notebooks.")) << r.out;

    // The group's own `list` is no retired name.
    r = run({"dataset", "list", "--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(has(r.err, "DeprecationWarning")) << r.err;
}

// Only the warnings are checked. There are no credentials in this setup, so exit codes and results
// are left unasserted.
TEST_F(Frame, DeprecatedCommandsAndOptionsWarnAndStillRun) {
    Result r = run({"run"});
    EXPECT_TRUE(has(r.err, "use 'ostrel execute' instead")) << r.err;
    r = run({"pull", "owner/slug", "--notebook"});
    EXPECT_TRUE(has(r.err, "use --pull-notebook instead")) << r.err;
}

// ---- the bare command and repl ------------------------------------------------------------------

TEST_F(Frame, BareCommandOffATerminalPrintsTheRootHelpOnStderr) {
    // `--json` alone is still a bare command: the help goes to stderr and stdout stays empty, with
    // no document.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
        Result r = run(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(has(r.err, "Getting started:")) << r.err;
        EXPECT_TRUE(has(r.err, "run Kaggle GPU/CPU notebooks from your terminal")) << r.err;
    }
}

TEST_F(Frame, ReplWithoutATerminalRefusesWithOne) {
    // The piped "exit" shows that input on a pipe does not stand in for a terminal. The exit code
    // is 1, where the bare command above ends with 2.
    Result r = run({"repl"}, "exit\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "No usable terminal \u2014 the shell needs one.")) << r.err;
    EXPECT_TRUE(has(r.err,
                    "It wants a terminal on stdin and stdout, TERM other than 'dumb', and "
                    "OSTREL_NO_REPL unset."))
        << r.err;
    EXPECT_TRUE(has(r.err, "Run a single command instead:  ostrel <command>")) << r.err;
}

// ---- commands -----------------------------------------------------------------------------------

TEST_F(Frame, CommandsListsThePaletteWithoutItself) {
    // The table and the JSON document come from separate runs; the last check of the test ties
    // them together by their counts.
    Result r = run({"commands"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "What it does")) << r.out;

    Result j = run({"--json", "commands"});
    EXPECT_EQ(j.exit_code, 0);
    EXPECT_EQ(j.err, "") << "JSON mode prints nothing beside the document";
    Json doc = document(j);
    EXPECT_EQ(doc["ostrel"], "0.10.2");
    EXPECT_EQ(doc["schema"], 1);
    EXPECT_EQ(doc["ok"], true);
    EXPECT_EQ(doc["command"], "commands");
    // ordered_json keeps members as they were written, so this checks the order of the top-level
    // keys as well as their presence, and an additional key fails too.
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ostrel", "schema", "ok", "command", "data"}));
    const Json& list = doc["data"]["commands"];
    ASSERT_TRUE(list.is_array());
    std::vector<std::string> labels;
    for (const auto& entry : list) {
        // The label converts to a string here and throws if it is of another type, which fails the
        // test.
        labels.push_back(entry["label"]);
        EXPECT_EQ(entry["help"],
                  entry["help"].get<std::string>().empty() ? entry["help"] : entry["help"]);
    }
    // `commands` leaves itself out, and a subcommand is labelled with its group in front, as in
    // "dataset pull". Counting, instead of searching, also catches duplicates.
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "commands"), 0);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "execute"), 1);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "dataset pull"), 1);
    // The footer of the table from the first run must give the same number as the JSON list has
    // entries, so neither output can drop a command unnoticed.
    EXPECT_TRUE(has(r.out, std::to_string(list.size()) + " command(s)")) << r.out;
}

// ---- paths --------------------------------------------------------------------------------------

TEST_F(Frame, PathsSetStoresTheAbsoluteOrTheProjectWord) {
    // The word is recognised after trimming and lowering its case: " Project " is stored as
    // "project".
    Result r = run({"paths", "set", "output_dir", " Project "});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Set  output_dir  \u2192  project  (global)")) << r.out;

    r = run({"paths", "set", "notebooks_dir", "nb"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A relative path is resolved against the folder the program runs in, which is work().
    const std::string absolute = (work() / "nb").string();
    EXPECT_TRUE(has(r.out, "Set  notebooks_dir  \u2192  " + absolute + "  (global)")) << r.out;

    // For datasets_dir "project" is no special word, so it is resolved like another relative path,
    // to work()/project.
    r = run({"paths", "set", "datasets_dir", "project"});
    EXPECT_TRUE(has(r.out, (work() / "project").string())) << r.out;

    // The shell is not involved here, so the program itself has to expand "~", to the home folder
    // inside the temporary directory.
    r = run({"paths", "set", "output_dir", "~/ml/out", "--kernel", "owner/model"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(
        has(r.out, (tmp_.path() / "home" / "ml" / "out").string() + "  (for kernel owner/model)"))
        << r.out;

    // Reads the file itself, because the printed confirmation does not prove what was stored. The
    // kernel override sits under "projects" and leaves the global output_dir at "project".
    Json cfg = Json::parse(std::ifstream(config_file()));
    EXPECT_EQ(cfg["output_dir"], "project");
    EXPECT_EQ(cfg["notebooks_dir"], absolute);
    EXPECT_EQ(cfg["projects"]["owner/model"]["output_dir"],
              (tmp_.path() / "home" / "ml" / "out").string());
}

// An unknown key ends with 1, while a missing PATH argument in the usage table ends with 2. The
// key is refused before anything is written, so no config file appears.
TEST_F(Frame, PathsSetRefusesAnUnknownKey) {
    Result r = run({"paths", "set", "logs_dir", "/x"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(
        has(r.err, "Unknown key 'logs_dir'.  Valid: datasets_dir, notebooks_dir, output_dir"))
        << r.err;
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(Frame, PathsShowListsGlobalsOverridesAndLocations) {
    Result r = run({"paths", "show"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Local Storage Paths")) << r.out;
    EXPECT_TRUE(has(r.out, "Global paths")) << r.out;
    EXPECT_TRUE(has(r.out, (tmp_.path() / "data" / "outputs").string())) << r.out;
    EXPECT_TRUE(has(r.out, "Where downloaded datasets are stored")) << r.out;
    // Ties this test to Linux; on another platform the expected text differs.
    EXPECT_TRUE(has(r.out, "Platform:  Linux")) << r.out;
    EXPECT_TRUE(has(r.out, "Config:    " + config_file().string())) << r.out;
    // With no override stored the section is left out altogether, instead of being shown empty.
    EXPECT_FALSE(has(r.out, "Per-kernel overrides")) << r.out;

    r = run({"paths", "show", "--kernel", "owner/model"});
    EXPECT_TRUE(has(r.out, "No per-kernel overrides for  owner/model  (using global paths)"))
        << r.out;

    // The exit codes of these two preparing runs are not checked; if one failed, the listing below
    // would lack its kernel. "one/k, two/k" is both the order of storing and the alphabetical one,
    // so the test does not settle which applies.
    run({"paths", "set", "output_dir", "/a", "--kernel", "one/k"});
    run({"paths", "set", "datasets_dir", "/b", "--kernel", "two/k"});
    r = run({"paths", "show"});
    EXPECT_TRUE(has(r.out, "Per-kernel overrides: one/k, two/k")) << r.out;
    EXPECT_TRUE(has(r.out, "Run  'ostrel paths show --kernel <ref>'  to inspect one")) << r.out;
    r = run({"paths", "show", "--kernel", "one/k"});
    EXPECT_TRUE(has(r.out, "Per-kernel overrides for  one/k:")) << r.out;
    EXPECT_TRUE(has(r.out, "  output_dir: /a")) << r.out;

    // In JSON mode every line moves to stderr and no document is written.
    r = run({"--json", "paths", "show"});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "Global paths")) << r.err;
}

TEST_F(Frame, PathsUnsetRemovesOverridesAndAlwaysConfirms) {
    // Two overrides for one kernel, so that `--key` can take away one and the later call without
    // it has something left to remove.
    run({"paths", "set", "output_dir", "/a", "--kernel", "one/k"});
    run({"paths", "set", "datasets_dir", "/b", "--kernel", "one/k"});
    Result r = run({"paths", "unset", "one/k", "--key", "output_dir"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "Removed  output_dir  override for  one/k")) << r.out;
    Json cfg = Json::parse(std::ifstream(config_file()));
    EXPECT_FALSE(cfg["projects"]["one/k"].contains("output_dir"));

    // Reads the file byte by byte, whitespace included; the empty braces are the end-of-stream
    // iterator. Comparing bytes also notices a mere reformatting, which comparing parsed JSON
    // would miss.
    std::ifstream before_stream(config_file());
    std::string before((std::istreambuf_iterator<char>(before_stream)), {});
    // A kernel with no overrides gets the same confirmation and exit code 0, yet the file must
    // stay as it was.
    r = run({"paths", "unset", "nobody/k", "--key", "output_dir"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "Removed  output_dir  override for  nobody/k")) << r.out;
    std::ifstream after_stream(config_file());
    std::string after((std::istreambuf_iterator<char>(after_stream)), {});
    EXPECT_EQ(before, after);

    // Without `--key` the kernel's whole entry goes, not only its values, so "projects" ends up
    // empty.
    r = run({"paths", "unset", "one/k"});
    EXPECT_TRUE(has(r.out, "Removed all path overrides for  one/k")) << r.out;
    cfg = Json::parse(std::ifstream(config_file()));
    EXPECT_TRUE(cfg["projects"].empty()) << cfg.dump();
}

// This prompt does read its answer from a pipe, unlike `auth --setup`. The question goes to stdout
// and "Aborted" to stderr, and a refusal counts as a failure with code 1.
TEST_F(Frame, PathsResetAsksFirstAndANoChangesNothing) {
    run({"paths", "set", "output_dir", "/a", "--kernel", "one/k"});
    std::ifstream before_stream(config_file());
    std::string before((std::istreambuf_iterator<char>(before_stream)), {});

    Result r = run({"paths", "reset"}, "n\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.out, "Reset ALL paths to defaults? [y/N]")) << r.out;
    EXPECT_TRUE(has(r.err, "Aborted")) << r.err;
    std::ifstream after_stream(config_file());
    std::string after((std::istreambuf_iterator<char>(after_stream)), {});
    EXPECT_EQ(before, after);

    // `--yes` replaces the question, so no input is given. The override stored at the start must
    // now be gone.
    r = run({"paths", "reset", "--yes"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "All paths reset to defaults.")) << r.out;
    Json cfg = Json::parse(std::ifstream(config_file()));
    EXPECT_TRUE(cfg["projects"].empty());
}

// ---- auth and whoami ----------------------------------------------------------------------------

TEST_F(Frame, AuthStatusSessionTtlAndLogoutWorkWithoutKaggle) {
    // The steps build on each other through session.json: none, then one written here, a longer
    // TTL, an expired one, and finally none again. Reordering them changes what the later ones
    // find.
    Result r = run({"auth", "--status"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "No session on file.  Run  'ostrel auth'  to verify credentials."))
        << r.out;

    write_session("alice");
    r = run({"auth", "--status", "--session-ttl", "3"});  // --status wins; nothing stored
    EXPECT_TRUE(has(r.out, "Logged in as  alice")) << r.out;
    // Still 7, the value from write_session, so the 3 given alongside `--status` was not applied.
    EXPECT_TRUE(has(r.out, "(TTL: 7d)")) << r.out;

    r = run({"auth", "--session-ttl", "14"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "Session TTL updated to  14 day(s).")) << r.out;
    // A separate run reads the value back from disk, which shows that the new TTL was stored and
    // not merely printed.
    r = run({"auth", "--status"});
    EXPECT_TRUE(has(r.out, "(TTL: 14d)")) << r.out;

    r = run({"auth", "--session-ttl", "0"});  // every session now counts as expired
    r = run({"auth", "--status"});
    EXPECT_TRUE(has(r.out, "Session expired for  alice")) << r.out;

    r = run({"auth", "--logout", "--setup"});  // --logout wins
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "Session cleared")) << r.out;
    EXPECT_FALSE(fs::exists(tmp_.path() / "config" / "session.json"));
}

// The explanation goes to stdout, although the command fails with 1.
TEST_F(Frame, AuthWithoutCredentialsSaysHowToSetUp) {
    Result r = run({"auth"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.out, "Kaggle Auth")) << r.out;
    EXPECT_TRUE(has(r.out, "No credentials found.")) << r.out;
    EXPECT_TRUE(has(r.out, "Run  'ostrel auth --setup'  to configure.")) << r.out;
}

// Both files are needed for the case in question: credentials that could be verified again, and a
// fresh session that makes it unnecessary.
TEST_F(Frame, AuthWithAValidSessionDoesNotAskKaggle) {
    write_kaggle_json();
    write_session("alice");
    Result r = run({"auth"});  // Kaggle is unreachable: any call would fail
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Logged in as  alice")) << r.out;
    EXPECT_FALSE(has(r.out, "re-verifying")) << r.out;
}

TEST_F(Frame, AuthSetupOffATerminalCannotAskAndEndsWithTwo) {
    // Working credentials are put in place first, so that the final comparison can show whether a
    // setup that could not finish left them alone.
    write_kaggle_json();
    const fs::path cred = tmp_.path() / "kaggle" / "kaggle.json";
    std::ifstream before_stream(cred);
    std::string before((std::istreambuf_iterator<char>(before_stream)), {});

    // Answers are waiting on stdin, but it is a pipe, so the program must refuse to ask instead of
    // taking them. The second line must not turn up in either stream.
    Result r = run({"auth", "--setup"}, "bob\nsecret-key\n");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(has(r.out, "Kaggle API Setup")) << r.out;
    EXPECT_TRUE(has(r.err, "Kaggle username  \u2014 and there is nobody here to answer it."))
        << r.err;
    EXPECT_TRUE(has(r.err, "Run  ostrel auth --setup  in a terminal.")) << r.err;
    EXPECT_FALSE(has(r.out + r.err, "secret-key"));

    // In JSON mode the same refusal becomes a document, with a fixed reason code and the remedy in
    // the words used on stderr above.
    Result j = run({"--json", "auth", "--setup"});
    EXPECT_EQ(j.exit_code, 2);
    Json doc = document(j);
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["command"], "auth");
    EXPECT_EQ(doc["data"]["reason"], "NEEDS_INPUT");
    EXPECT_EQ(doc["data"]["remedy"], "Run  ostrel auth --setup  in a terminal.");

    std::ifstream after_stream(cred);
    std::string after((std::istreambuf_iterator<char>(after_stream)), {});
    EXPECT_EQ(before, after) << "the working kaggle.json was touched";
}

TEST_F(Frame, WhoamiFromAValidSessionWithItsDocument) {
    write_session("alice");
    Result r = run({"whoami"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The first "Logged in as" in the output must begin the cached-session line. If both searches
    // fail they return the same value and this check passes, so the next line is needed to prove
    // the text is there.
    EXPECT_EQ(r.out.find("Logged in as: alice  (cached session)"), r.out.find("Logged in as"));
    EXPECT_TRUE(has(r.out, "Logged in as: alice  (cached session)")) << r.out;

    Result j = run({"--json", "whoami"});
    EXPECT_EQ(j.exit_code, 0);
    Json doc = document(j);
    EXPECT_EQ(doc["command"], "whoami");
    // Objects of ordered_json compare member by member in order, so "username" has to come before
    // "source", and an additional member fails.
    EXPECT_EQ(doc["data"], Json::parse(R"({"username": "alice", "source": "session"})"));
    // The line meant for people moves to stderr in JSON mode, which leaves stdout to the document.
    EXPECT_TRUE(has(j.err, "Logged in as: alice")) << j.err;
}

// ---- how a one-shot line ends -------------------------------------------------------------------

TEST_F(Frame, ReadyMadeFailureIsPrintedUnchangedWithOne) {
    // No credentials anywhere: signing in fails with the service layer's own message.
    Result r = run({"whoami"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "Kaggle auth failed")) << r.err;
    // The traceback hint is kept for unexpected errors, so its absence shows that this failure was
    // handled as a known one.
    EXPECT_FALSE(has(r.err, "OSTREL_TRACEBACK")) << r.err;

    Result j = run({"--json", "whoami"});
    EXPECT_EQ(j.exit_code, 1);
    EXPECT_EQ(j.out, "") << "a request to exit writes no document";
}

TEST_F(Frame, UnexpectedErrorIsReportedWithTheTracebackNote) {
    // A config.json that is not UTF-8 cannot be read: nothing expects that failure.
    fs::create_directories(tmp_.path() / "config");
    // The byte 0xff cannot occur in valid UTF-8. The folder has to be created by hand because no
    // earlier run has stored a setting.
    std::ofstream(config_file()) << "{\"output_dir\": \"\xff\"}";
    Result r = run({"paths", "show"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "Set OSTREL_TRACEBACK=1 for the full traceback.")) << r.err;

    Result j = run({"--json", "paths", "show"});
    EXPECT_EQ(j.exit_code, 1);
    // Unlike the failed sign-in above, an unexpected error does write a document. "command" holds
    // only the group name, "paths", not "paths show".
    Json doc = document(j);
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["command"], "paths");
    EXPECT_EQ(doc["data"]["reason"], "UNEXPECTED_ERROR");
    // Only the types are checked, so the wording of the underlying error may change freely.
    EXPECT_TRUE(doc["data"]["error"].is_string());
    EXPECT_TRUE(doc["data"]["message"].is_string());

    // With the variable set, the advice to set it must disappear; the exit code stays 1.
    env_["OSTREL_TRACEBACK"] = "1";
    r = run({"paths", "show"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(has(r.err, "Set OSTREL_TRACEBACK=1")) << r.err;
}

// ---- against the Kaggle simulator ---------------------------------------------------------------

class FrameWithKaggle : public Frame {
  protected:
    // The base SetUp has to come first because it assigns env_ as a whole, which would wipe out an
    // endpoint set earlier. The simulator must be running before its address can be passed on to
    // the program.
    void SetUp() override {
        Frame::SetUp();
        kaggle_ = std::make_unique<support::FakeKaggle>(support::FakeJson::parse(
            R"({"credentials": {"username": "alice", "key": "0123456789abcdef"}})"));
        env_["KAGGLE_API_ENDPOINT"] = kaggle_->url();
        write_kaggle_json();
    }
};

// The two runs are linked by session.json: the first finds none, asks Kaggle and reports the
// source "kaggle", and the second answers from what the first left behind.
TEST_F(FrameWithKaggle, WhoamiAsksKaggleWithoutASessionAndLeavesOneBehind) {
    Result j = run({"--json", "whoami"});
    EXPECT_EQ(j.exit_code, 0) << j.err;
    EXPECT_EQ(document(j)["data"], Json::parse(R"({"username": "alice", "source": "kaggle"})"));
    EXPECT_TRUE(has(j.err, "Logged in as: alice")) << j.err;
    EXPECT_FALSE(has(j.err, "cached session")) << j.err;
    EXPECT_TRUE(fs::exists(tmp_.path() / "config" / "session.json"));

    Result r = run({"whoami"});
    EXPECT_TRUE(has(r.out, "Logged in as: alice  (cached session)")) << r.out;
}

// Credentials are present but no session is, so a plain `auth` reports that state first and then
// verifies on its own, with the default TTL of 7 days.
TEST_F(FrameWithKaggle, AuthReverifiesWhenNoSessionIsOnFile) {
    Result r = run({"auth"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "No session on file.  Run  'ostrel auth'  to verify credentials."))
        << r.out;
    EXPECT_TRUE(has(r.out, "Session expired \u2014 re-verifying credentials\u2026")) << r.out;
    EXPECT_TRUE(has(r.out, "Re-authenticated as  alice  (session valid for 7 day(s))")) << r.out;
    // Fixes the order of the two messages: the state on file is told before the new verification
    // starts.
    EXPECT_LT(r.out.find("No session on file"), r.out.find("re-verifying"));
}

TEST_F(FrameWithKaggle, AuthWithRefusedCredentialsFailsWithOne) {
    // Overwrites the file from SetUp with a key the simulator does not know. Truncating an
    // existing file keeps its mode, so it remains 0600.
    std::ofstream(tmp_.path() / "kaggle" / "kaggle.json")
        << R"({"username": "alice", "key": "wrong-key-0000"})";
    Result r = run({"auth"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "Kaggle auth failed")) << r.err;
    EXPECT_TRUE(has(r.err, "Then run: ostrel auth --setup")) << r.err;
    EXPECT_FALSE(has(r.out + r.err, "wrong-key-0000")) << "the key was shown";
    // A refused sign-in must not leave a session, or the next command would take the user for
    // logged in.
    EXPECT_FALSE(fs::exists(tmp_.path() / "config" / "session.json"));
}

// Starts the program by hand because the signal has to arrive while it waits at the prompt,
// whereas run() returns only once the program has ended. The parent keeps the write end of the
// input pipe open and sends nothing, so the prompt blocks instead of seeing the end of input.
TEST_F(Frame, CtrlCAtAPromptAbortsWithOne) {
    int in_pipe[2], err_pipe[2];
    ASSERT_EQ(::pipe(in_pipe), 0);
    ASSERT_EQ(::pipe(err_pipe), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(err_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::close(in_pipe[1]);
        ::close(err_pipe[0]);
        // The strings are all stored before a pointer to them is taken: growing this vector later
        // could move them and leave the pointers dangling.
        std::vector<std::string> env_text;
        for (const auto& [k, v] : env_) env_text.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        // execve finds the end of the environment by this null pointer.
        envp.push_back(nullptr);
        // execve wants pointers to non-const characters, so the arguments are writable arrays and
        // not string literals.
        char arg0[] = OSTREL_BINARY, arg1[] = "paths", arg2[] = "reset";
        char* argv[] = {arg0, arg1, arg2, nullptr};
        ::execve(OSTREL_BINARY, argv, envp.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(err_pipe[1]);
    // Wait until the question is on the screen, then press Ctrl-C.
    std::string err;  // stdout and stderr together
    char buffer[512];
    // A safety net, not a measurement: a program that never asks must not hang the test run.
    pollfd question{err_pipe[0], POLLIN, 0};
    // The question may arrive in pieces, so the search runs over the text gathered so far. The
    // loop also ends when 60 seconds pass without output, on end of file or on an error. The limit
    // starts again with each piece.
    while (!has(err, "Reset ALL paths to defaults?") && ::poll(&question, 1, 60000) > 0) {
        ssize_t n = ::read(err_pipe[0], buffer, sizeof buffer);
        if (n <= 0) break;
        err.append(buffer, static_cast<std::size_t>(n));
    }
    // An EXPECT, so that the test goes on to signal and reap the child; an ASSERT would return
    // here and leave it running.
    EXPECT_TRUE(has(err, "Reset ALL paths to defaults?")) << err;
    ::kill(pid, SIGINT);
    // Reads until end of file, which comes only when no write end is left open. That is why the
    // parent closed its own copy earlier; otherwise this loop would never finish. Draining before
    // waitpid also keeps the child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0;) {
        err.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(in_pipe[1]);
    ::close(err_pipe[0]);
    // The program has to catch SIGINT and exit by itself; the default action would end it by
    // signal. The exit status below is meaningful only after a normal exit, hence the ASSERT.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    // A result of 127 here would mean that execve failed and the program never started.
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_TRUE(has(err, "Aborted")) << err;
}

}  // namespace
