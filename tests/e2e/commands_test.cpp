// What a user reads from the built program: refusals before anything is made, messages that name
// the file and the fault, references checked before any call, one list of what a pull wrote,
// tables that keep every character at 60 to 200 columns, aligned status lines and the documented
// help texts.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.hpp"
#include "support/fake_kaggle.hpp"
#include "support/process.hpp"
#include "support/terminal.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"

namespace {

using support::has;
using support::occurrences;
using support::read_text;
using support::write_text;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string REF = "alice/proj";
// The reference has 33 characters, the title 41 and the date 24. That is 98 before borders and the
// other columns, so a listing at 60 or 80 columns cannot hold them on one line.
const std::string LONG_REF = "alice/titanic-feature-engineering";
const std::string LONG_TITLE = "A rather long title made of several words";
const std::string DATE = "2026-12-20T10:11:12.123Z";

// A final line break adds no entry: "a\n\nb\n" gives "a", an empty line and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Columns a line takes on the terminal: one per code point (the program's own lines here hold no
// wide characters).
int display_width(const std::string& line) {
    int width = 0;
    // Bytes whose top bits are 10 continue a UTF-8 character and are skipped, so an em dash of
    // three bytes counts as one column.
    for (unsigned char c : line)
        if ((c & 0xC0) != 0x80) ++width;
    return width;
}

// The text with every line break of a message wrapped to the terminal taken out again.
std::string unwrapped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a break followed by a space counts as wrapping. It is folded with its indentation
        // into one space: "a\n  b" becomes "a b", while "a\nb" keeps its break.
        if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == ' ') {
            while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
            out += ' ';
            continue;
        }
        out += text[i];
    }
    return out;
}

// Removes spaces only. When both sides of a comparison go through it, text that was wrapped at a
// space or padded in a cell still matches.
std::string without_blanks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

// Each column's text of the framed table in `text`, read down its lines with the blanks left out.
std::vector<std::string> column_texts(const std::string& text, std::size_t columns) {
    std::vector<std::string> out(columns);
    const std::string bar = "\u2502";
    for (const auto& l : lines_of(text)) {
        // Only lines that start with the vertical bar hold cells; a title or any other line adds
        // nothing.
        if (l.rfind(bar, 0) != 0) continue;
        // Positions are in bytes, and the bar takes three. For "│ab │c │" the first cell is read
        // from byte 3 up to the bar at 6, giving "ab", and the next starts at 9.
        std::size_t at = bar.size();
        for (std::size_t c = 0; c < columns; ++c) {
            const std::size_t next = l.find(bar, at);
            if (next == std::string::npos) break;
            // Appending is what rejoins a wrapped cell: its pieces lie on successive lines of the
            // same column. Rows run together as well, so callers can only search the result for a
            // part.
            out[c] += without_blanks(l.substr(at, next - at));
            at = next + bar.size();
        }
    }
    return out;
}

// Gives each test a fake Kaggle holding two kernels, and runs the built program against it. SetUp
// starts the server with the default kernels, so a test can go straight to ostrel(),
// init_project() or output_dir() and then inspect kaggle_ for the requests that were made.
class Commands : public support::E2E {
  protected:
    Commands() : E2E("ostrel-commands-e2e") {}
    void SetUp() override { start(Json::object()); }

    void start(const Json& kernel_patch) {
        // One log and one output file: together they are the "2 file(s)" that the pull and execute
        // tests expect.
        Json kernel = {
            {"statuses", {"COMPLETE"}},
            {"logs", {"step one"}},
            {"outputs", {{{"name", "result.csv"}, {"content", "a,b\n1,2\n"}}}},
        };
        // A merge patch joins objects key by key but replaces lists whole, so a patch with "logs"
        // takes the place of the default line rather than adding to it. A null removes the key.
        kernel.merge_patch(kernel_patch);
        start_kaggle(
            Json{{"credentials", {{"username", "alice"}, {"key", "k"}}},
                 {"kernels",
                  {{REF, kernel},
                   {LONG_REF, {{"metadata", {{"title", LONG_TITLE}, {"lastRunTime", DATE}}}}}}}});
    }

    // Run on a terminal `columns` wide.
    support::RunResult ostrel(const std::vector<std::string>& args, int columns = 200) {
        support::RunOptions o = options();
        // The width reaches the program through its environment. The wide default makes wrapping
        // less likely in tests that compare whole lines.
        o.env["COLUMNS"] = std::to_string(columns);
        return support::run(OSTREL_BINARY, args, o);
    }

    // A notebook project made by the program itself, as a new user would make it.
    fs::path init_project(const std::vector<std::string>& extra = {}) {
        const fs::path dir = tmp_ / "proj";
        std::vector<std::string> args = {"init", "proj.ipynb", "--dir", dir.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = ostrel(args);
        // ASSERT macros return without a value and cannot be used in a function that returns a
        // path. A failed init is therefore recorded here, and the calling test goes on.
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        return dir;
    }

    // Where a pull of alice/proj lands: owner and slug are joined by an underscore.
    fs::path output_dir() const { return tmp_.path() / "data" / "outputs" / "alice_proj"; }
};

// ---- init -------------------------------------------------------------------------------------

TEST_F(Commands, InitRefusesANewCodeFileOutsideTheProjectBeforeMakingAnything) {
    // The test itself never creates this folder, so finding it after a refusal would mean that the
    // program did.
    const fs::path project = tmp_ / "P";
    struct Case {
        std::string notebook;
        std::string error;
        std::string leaf;
    };
    // An absolute path elsewhere, a relative path that climbs out, and a subfolder that does not
    // exist. The expected texts show that a relative name is looked up from the working folder:
    // "sub/model.ipynb" is sought under tmp_, while the place to create it is under the project.
    const std::vector<Case> cases = {
        {(tmp_ / "elsewhere" / "x.ipynb").string(),
         "No file at " + (tmp_ / "elsewhere" / "x.ipynb").string() +
             " to copy in, and init creates a new notebook only inside the project folder " +
             project.string() + ".",
         "x.ipynb"},
        {"../missing/train.py",
         "No file at " + (tmp_.path().parent_path() / "missing" / "train.py").string() +
             " to copy in, and init creates a new script only inside the project folder " +
             project.string() + ".",
         "train.py"},
        {"sub/model.ipynb",
         "No file at " + (tmp_ / "sub" / "model.ipynb").string() + " to copy in, and the folder " +
             (project / "sub").string() + " does not exist to create it in.",
         "model.ipynb"},
    };
    for (const auto& c : cases) {
        const auto r = ostrel({"init", c.notebook, "--dir", project.string()});
        EXPECT_EQ(r.exit_code, 1) << c.notebook << r.out << r.err;
        EXPECT_TRUE(has(r.err, c.error)) << r.err;
        EXPECT_TRUE(has(r.out, "To create it in the project:  ostrel init " + c.leaf + " --dir \"" +
                                   project.string() + "\""))
            << r.out;
        // Checked after each case, so a folder left behind is tied to the command that made it.
        EXPECT_FALSE(fs::exists(project)) << c.notebook;
        EXPECT_FALSE(fs::exists(tmp_ / "elsewhere"));
    }
    // No requests over all three runs: the refusals came without any contact with the server.
    EXPECT_TRUE(kaggle_->requests().empty());
}

TEST_F(Commands, InitPrintsCleanPathsAndNoLoneGlyphLines) {
    // The argument has a leading dot and a trailing slash, and the expected path shows neither.
    const auto r = ostrel({"init", "train.py", "--dir", "./mm/"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string dir = (tmp_ / "mm").string();
    EXPECT_FALSE(has(r.out, "/./")) << r.out;
    EXPECT_TRUE(has(r.out, "Project folder:  " + dir + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "2. Run:  ostrel execute --dir \"" + dir + "\"")) << r.out;
    // Fails on a line that holds the information sign alone, whatever spaces surround it, since
    // its text would then have slipped to another line.
    for (const auto& line : lines_of(r.out)) EXPECT_NE(without_blanks(line), "\u2139") << r.out;
    EXPECT_TRUE(has(r.out, "\n\n\u2139  Next steps:")) << r.out;
}

// ---- the run: one list of what the pull wrote, a fresh progress file, no false drift ----------

TEST_F(Commands, ExecuteAfterInitGpuListsEachFileOnceAndReportsOnlyThisRunsCells) {
    const fs::path dir = init_project({"--gpu"});
    // A progress file an earlier pull left behind: it must not become this run's report.
    write_text(output_dir() / "_ostrel_progress.json",
               R"({"cells": [{"cell": 1, "elapsed": 99.9, "ts": "09:00:00", "status": "error"}]})");
    const auto r =
        ostrel({"execute", "--interval", "1", "--timeout", "60", "--dir", dir.string()}, 60);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    // init --gpu wrote no machine shape: that is no disagreement with the gpu runtime.
    EXPECT_FALSE(has(r.out, "disagreed")) << r.out;
    EXPECT_FALSE(has(r.out, "machine_shape")) << r.out;

    // One list, the log included; the client's own lines are not a second list.
    EXPECT_TRUE(has(r.out, "2 file(s) \u2192")) << r.out;
    // Counting is stricter than has(), which would also pass if a second list repeated the name.
    EXPECT_EQ(occurrences(r.out, "result.csv"), 1u) << r.out;
    EXPECT_EQ(occurrences(r.out, "proj.log"), 1u) << r.out;
    EXPECT_FALSE(has(r.out, "downloaded to")) << r.out;

    // The report comes from the pulled notebook, not the stale progress file, and its title
    // stays on one line at 60 columns.
    EXPECT_TRUE(has(r.out, "Last output")) << r.out;
    // This is the elapsed time planted above, so finding it would mean that the old file had been
    // reported.
    EXPECT_FALSE(has(r.out, "99.9s")) << r.out;
    // The planted cell had the status "error"; a count of 0 errors shows that it was not taken
    // over. The line break in the expected text pins the title to a single line.
    EXPECT_TRUE(has(r.out, "1 cell(s)  \u2014  0 done  0 error(s)\n")) << r.out;

    // No doubled empty line anywhere.
    EXPECT_FALSE(has(r.out, "\n\n\n")) << r.out;
}

// The pause after the push is silent on Kaggle's side: on a terminal a spinner shows it.
TEST_F(Commands, ThePauseAfterThePushShowsASpinnerOnATerminal) {
    const fs::path dir = init_project();
    // Works on a copy, so the terminal type and the fake clock apply to this run only.
    auto env = env_;
    env["TERM"] = "xterm";
    env.insert(support::fake_clock_variable());
    const auto r = support::run_in_terminal(
        OSTREL_BINARY, {"execute", "--interval", "1", "--timeout", "60", "--dir", dir.string()},
        env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto pushed = r.out.find("Pushed");
    // Must hold before the next search, which starts at this position. Starting there also proves
    // the order: spinner text shown before the push would not count.
    ASSERT_NE(pushed, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Waiting for Kaggle to queue the run", pushed), std::string::npos)
        << r.out;
}

TEST_F(Commands, PullListsTheLogWithTheOutputsOnce) {
    const auto r = ostrel({"pull", REF});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "2 file(s) \u2192  " + output_dir().string())) << r.out;
    // One string for both names fixes their order and indentation and leaves no room for a heading
    // between them.
    EXPECT_TRUE(has(r.out, "    proj.log\n    result.csv\n")) << r.out;
    EXPECT_FALSE(has(r.out, "downloaded to")) << r.out;

    const auto j = ostrel({"--json", "pull", REF});
    ASSERT_EQ(j.exit_code, 0) << j.err;
    // Parsing fails on trailing text, so this also shows that standard output held one JSON
    // document and nothing else.
    const Json doc = Json::parse(j.out);
    // The same pull is "2 file(s)" in the text above, where the log is counted too.
    EXPECT_EQ(doc["data"]["count"], 1) << "the document lists the output files";
}

// ---- configuration of the wrong type ----------------------------------------------------------

TEST_F(Commands, AConfigValueOfTheWrongTypeIsReportedAndTheDefaultUsed) {
    const fs::path config = tmp_.path() / "config" / "config.json";
    // This is valid JSON, so the fault under test is the type of the value and not the syntax of
    // the file.
    write_text(config, R"({"output_dir": [1]})");
    const auto r = ostrel({"pull", REF});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, config.string() +
                               ": \"output_dir\" should be a folder path in double "
                               "quotes, but it holds a list ([1]); using the default " +
                               (tmp_.path() / "data" / "outputs").string()))
        << r.out;
    // The pull must carry on into the default folder, not merely print the warning.
    EXPECT_TRUE(fs::exists(output_dir() / "result.csv"));
    // Guards against the list being turned into text and used as a folder name in the working
    // folder.
    EXPECT_FALSE(fs::exists(tmp_ / "[1]"));
    EXPECT_EQ(read_text(config), R"({"output_dir": [1]})") << "the user's file is left alone";
}

// ---- files that do not parse, and a destination that cannot be written -------------------------

TEST_F(Commands, AFileThatDoesNotParseIsNamedWithLineColumnAndWhatWasExpected) {
    const fs::path dir = init_project();
    const fs::path meta = dir / "kernel-metadata.json";
    // Kept so the metadata can be repaired below; otherwise execute would stop there and never
    // reach the broken notebook.
    const std::string good = read_text(meta);
    const std::string expected_meta =
        meta.string() +
        " is not valid JSON: line 3, column 12: expected a value (a text in "
        "double quotes, a number, true, false, null, a list or an object), found "
        "'x'";
    // The fault is on the third line: two spaces, seven characters of "title" with its quotes, a
    // colon and a space fill columns 1 to 11, which puts the x at column 12.
    write_text(meta, "{\n  \"id\": \"alice/proj\",\n  \"title\": x\n}");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The first four commands share one message, while init words its own, with the file name
    // before the folder. Both must give the same line and column.
    const std::vector<Case> cases = {
        {{"push", "--dir", dir.string()}, expected_meta},
        {{"execute", "--dir", dir.string()}, expected_meta},
        {{"status", "--dir", dir.string()}, expected_meta},
        {{"runtime", "use", "gpu", "--dir", dir.string()}, expected_meta},
        {{"init", "--dir", dir.string()},
         "kernel-metadata.json in " + dir.string() + " is not valid JSON: line 3, column 12"},
    };
    for (const auto& c : cases) {
        const auto r = ostrel(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
        // Messages wrap to the terminal width and temporary paths can be long, so the breaks are
        // taken out before searching.
        EXPECT_TRUE(has(unwrapped(r.err), c.message)) << c.args[0] << "\n" << r.err;
        // This is how the JSON library's own exception texts begin; a user should read the
        // program's wording instead.
        EXPECT_FALSE(has(r.err, "json.exception")) << r.err;
    }

    // The notebook to instrument is named the same way.
    write_text(meta, good);
    // The text stops after 11 characters, so the missing value is reported at column 12, one past
    // the end.
    write_text(dir / "proj.ipynb", "{\"cells\": [");
    const auto r = ostrel({"execute", "--dir", dir.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(
        unwrapped(r.err),
        (dir / "proj.ipynb").string() + " is not valid JSON: line 1, column 12: expected a value"))
        << r.err;
    // Looks back over the whole test: neither the broken metadata nor the broken notebook let a
    // save through.
    EXPECT_TRUE(kaggle_->requests("SaveKernel").empty());
}

TEST_F(Commands, ConvertNamesTheDestinationItCannotWrite) {
    // The source exists and is readable, which leaves the destination as the only fault.
    write_text(tmp_ / "s.py", "x = 1\n");
    const fs::path dest = tmp_ / "missing" / "x.ipynb";
    const auto r = ostrel({"convert", (tmp_ / "s.py").string(), "--out", dest.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "Cannot write the notebook to " + dest.string() + ": the folder " +
                               dest.parent_path().string() + " does not exist"))
        << r.err;
    // The message must speak of the path the user gave, not of a temporary name beside it.
    EXPECT_FALSE(has(r.err, ".tmp")) << r.err;
}

// ---- references are checked before any call ----------------------------------------------------

TEST_F(Commands, AMalformedKernelReferenceIsAUsageErrorBeforeAnyCall) {
    // Between them these have no slash, too many parts, a space, an empty owner or dots for a
    // name. They arrive both as plain arguments and through --kernel, so the two routes must apply
    // the same rule.
    const std::vector<std::vector<std::string>> lines = {
        {"status", "alice"},        {"pull", ".."},
        {"logs", "a/b/c"},          {"watch", "alice/my model"},
        {"status", "/slug"},        {"paths", "show", "--kernel", "nobody"},
        {"paths", "unset", "../x"}, {"paths", "set", "output_dir", "/o", "--kernel", "x"},
    };
    for (const auto& args : lines) {
        const auto r = ostrel(args);
        // A malformed reference is a usage error with code 2, unlike the 1 expected for a file
        // that does not parse.
        EXPECT_EQ(r.exit_code, 2) << args[0] << " " << args[1] << "\n" << r.err;
        EXPECT_TRUE(has(r.err,
                        "is not a kernel reference: expected OWNER/SLUG, such as "
                        "alice/my-notebook."))
            << r.err;
    }
    EXPECT_TRUE(kaggle_->requests().empty());
    // The list includes "paths set" and "paths unset"; with no config file present, neither got as
    // far as writing one.
    EXPECT_FALSE(fs::exists(tmp_.path() / "config" / "config.json"));
}

// ---- tables at every width ---------------------------------------------------------------------

TEST_F(Commands, TablesWrapPathsReferencesAndDatesInsteadOfCuttingThem) {
    for (int columns : {60, 80, 100, 200}) {
        const auto paths = ostrel({"paths", "show"}, columns);
        ASSERT_EQ(paths.exit_code, 0) << paths.err;
        // The ellipsis is the mark of a shortened cell, so its absence shows that nothing was cut.
        EXPECT_FALSE(has(paths.out, "\u2026")) << columns << "\n" << paths.out;
        const auto cells = column_texts(paths.out, 3);
        for (const char* key : {"outputs", "datasets", "notebooks"}) {
            // A path may be split over several lines at 60 columns, so it is sought in the
            // rejoined column, with its own blanks removed to match.
            EXPECT_TRUE(has(cells[1], without_blanks((tmp_.path() / "data" / key).string())))
                << columns << "\n"
                << paths.out;
        }

        const auto listing = ostrel({"notebooks"}, columns);
        ASSERT_EQ(listing.exit_code, 0) << listing.err;
        EXPECT_FALSE(has(listing.out, "\u2026")) << columns << "\n" << listing.out;
        const auto rows = column_texts(listing.out, 5);
        EXPECT_TRUE(has(rows[0], LONG_REF)) << columns << "\n" << listing.out;
        // Only the title needs its blanks removed here; the reference and the date contain none.
        EXPECT_TRUE(has(rows[1], without_blanks(LONG_TITLE))) << columns << "\n" << listing.out;
        EXPECT_TRUE(has(rows[4], DATE)) << columns << "\n" << listing.out;
        for (const auto& line : lines_of(listing.out)) {
            // Measured in columns rather than bytes, because each frame character takes three
            // bytes and would make a fitting line look too long.
            EXPECT_LE(display_width(line), columns) << line;
        }
        // The reference and the date need 33 + 24 = 57 columns, which leaves 43 of 100 for the
        // borders, the title and the two other columns.
        if (columns >= 100) {
            // Wide enough for the reference and the date whole on one line: only free text wraps.
            EXPECT_TRUE(has(listing.out, LONG_REF)) << columns << "\n" << listing.out;
            EXPECT_TRUE(has(listing.out, DATE)) << columns << "\n" << listing.out;
        }
    }
}

// ---- status lines, and --json in the wrong place ------------------------------------------------

TEST_F(Commands, StatusDetailLabelsStartInOneColumn) {
    const auto r = ostrel({"status", REF, "--detail"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    int labels = 0;
    for (const auto& line : lines_of(r.out)) {
        if (line.empty()) continue;
        // Together with the next check this fixes the start of each label at the third column:
        // exactly two spaces, no more.
        EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
        EXPECT_NE(line[2], ' ') << line;
        ++labels;
    }
    // With fewer than two lines the loop would pass without any alignment having been compared.
    EXPECT_GE(labels, 2) << r.out;
}

TEST_F(Commands, JsonAfterTheCommandSaysWhereItGoes) {
    const auto r = ostrel({"status", "--json"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(has(r.err, "No such option: --json")) << r.err;
    // The hint repeats the user's own command in the right order, so it can be typed as shown.
    EXPECT_TRUE(has(r.err,
                    "--json is an option of 'ostrel' itself and goes before the command: "
                    "ostrel --json status"))
        << r.err;
}

TEST_F(Commands, MessageLinesBreakBetweenWordsAt60Columns) {
    const auto r = ostrel({"init", (tmp_ / "elsewhere" / "x.ipynb").string(), "--dir", "P"}, 60);
    ASSERT_EQ(r.exit_code, 1);
    const auto lines = lines_of(r.err);
    // A message on a single line would not have been wrapped, and the loop below would prove
    // nothing.
    ASSERT_GT(lines.size(), 1u) << r.err;
    for (const auto& line : lines) {
        // Only a single word wider than the terminal may reach past it.
        const std::string text = line.substr(line.find_first_not_of(' '));
        if (display_width(line) > 60) {
            EXPECT_EQ(text.find(' '), std::string::npos) << line;
        }
    }
    // The sentence is broken across lines at this width, so it can be found whole only after
    // unwrapping.
    EXPECT_TRUE(has(unwrapped(r.err), "creates a new notebook only inside the project folder " +
                                          (tmp_ / "P").string() + "."))
        << r.err;
}

// ---- help texts --------------------------------------------------------------------------------

TEST_F(Commands, HelpTextsAreTheDocumentedOnes) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    // Each entry lists sample lines rather than the full help text, so other lines may change
    // freely. args holds the command path, which may be two words, as in "runtime use".
    const std::vector<Case> cases = {
        {{"execute"},
         {"This is the main day-to-day command.  It:",
          "  1. Optionally copies a local notebook or script into the project folder",
          "A script project (ostrel init train.py) runs the .py directly \u2014 the",
          "  ostrel execute                              # run the project in this folder",
          "  ostrel execute --runtime gpu               # override runtime for this run only"}},
        {{"run"},
         {"DEPRECATED \u2014 'ostrel execute' does the same thing and more.  This is the",
          "  * no per-cell report, so your .ipynb is never written to",
          "  ostrel run --dir ~/notebooks/exp # specify folder",
          "Everything here works identically under 'ostrel execute --no-cell-report'."}},
        {{"pull"},
         {"Works on ANY run, including one that errored out -- whatever the kernel",
          "  ostrel pull --only \"metrics*.json\"          # just the numbers",
          "Files land in  <output_dir>/<owner>_<slug>/  (see 'ostrel paths show'),",
          "that meant \"download one\" could not be read the same way twice."}},
        {{"logs"},
         {"follow-up after a timeout: 'ostrel execute' stops watching, the kernel does",
          "  ostrel logs tessaly/my-model --tail 50     # the last 50 lines",
          "'tail -f'.  Ctrl-C stops watching; it does not stop the kernel.",
          "\"the run was fine\" \u2014 use 'ostrel status' for that."}},
        {{"convert"},
         {"OPTIONAL since 0.10.0:  ostrel init train.py  runs a script as-is, no",
          "then retarget the project with  ostrel init train.ipynb --dir <folder>,",
          "silently truncated function."}},
        {{"init"},
         {"Re-running init on an existing project MERGES: only the flags you actually",
          "  --gpu / --no-gpu            --internet / --no-internet",
          "conversion, no cells.  An .ipynb makes a notebook kernel, as always."}},
        // The one paragraph the framework re-flows.
        {{"notebooks"},
         {"Was 'ostrel list', which said nothing about what it listed \u2014 this tool also "
          "lists datasets, runtimes, local uploads and paths.  The old spelling still works and "
          "prints a deprecation notice on stderr."}},
        {{"runtime"},
         {"A runtime is a named accelerator config stored in runtime.json",
          "alongside your notebook.  Switch between them with 'ostrel runtime use'.",
          "Built-in runtimes:  default (CPU)  |  gpu  |  tpu"}},
        {{"runtime", "use"},
         {"  ostrel runtime use default    # CPU (no accelerator)",
          "  ostrel runtime use my-config  # any custom runtime you've added"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--help");
        const auto r = ostrel(args);
        // A failure here ends the whole test, so the commands after it are not checked in that
        // run.
        ASSERT_EQ(r.exit_code, 0) << c.args[0];
        for (const auto& line : c.lines) {
            // The printed form is tried first because unwrapping would fold the indentation of a
            // line such as "  1. Optionally" into one space. The unwrapped form serves the
            // re-flowed paragraph. The added line break means that the text must end where the
            // expected line does.
            EXPECT_TRUE(has(r.out, line + "\n") || has(unwrapped(r.out), line + "\n"))
                << c.args[0] << ": " << line << "\n"
                << r.out;
        }
    }
}

}  // namespace
