// The `dataset` group of the built program against the Kaggle simulator: what each command prints
// and where, the questions (answered on a terminal, refused without one), the local indexes and
// project files they write, and the folders they may and may not touch.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.hpp"
#include "support/fake_kaggle.hpp"
#include "support/process.hpp"
#include "support/terminal.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using support::has;
using support::read_text;
using support::write_text;

// The same name and content pair serves for a dataset's "files" and for "zip_extra", so one helper
// feeds both lists. A name may hold slashes: "extra/notes.txt" stands for a file in a subfolder.
Json file(const std::string& name, const std::string& content) {
    return Json{{"name", name}, {"content", content}};
}

// Two datasets of alice's (one with a subfolder), one whose archive holds escaping entries.
Json catalogue() {
    // Lists are built with Json::array because nlohmann turns a braced list of pairs that start
    // with a string into an object. Several tests count on these contents: titanic's three files
    // give "3 file(s) saved", and one title matching "titanic" gives "1 result(s)". A test that
    // needs more datasets appends to its own copy before starting the simulator.
    return Json{
        {"datasets",
         Json::array(
             {Json{{"ref", "alice/titanic"},
                   {"title", "Titanic passengers"},
                   {"files",
                    Json::array({file("train.csv", "a,b\n1,2\n"), file("test.csv", "a\n3\n"),
                                 file("extra/notes.txt", "notes")})}},
              Json{{"ref", "alice/weather"},
                   {"title", "Weather"},
                   {"files", Json::array({file("w.csv", "t\n1\n")})}},
              Json{{"ref", "bob/evil"},
                   {"files", Json::array({file("ok.txt", "ok")})},
                   {"zip_extra",
                    Json::array({file("../evil.txt", "gotcha"), file("../../outside.txt", "gotcha"),
                                 file("/tmp/absolute-evil.txt", "gotcha")})}}})}};
}

// Shared ground for the tests that run the built program. A test starts the simulator with a
// scenario, runs commands through ostrel() or on_terminal(), then compares three things: the
// output, the files under tmp_, and the requests the simulator saw. googletest builds a new
// fixture for each test, so changes to env_ end with the test that made them.
class Datasets : public support::E2E {
  protected:
    Datasets() : E2E("ostrel-datasets-e2e") {}

    // The default argument is evaluated at each call, so every test gets a newly built catalogue.
    // It has to run before calls() or other uses of kaggle_, which it sets up.
    void start(Json scenario = catalogue()) { start_kaggle(scenario); }

    // On a terminal, typing each reply once its prompt has shown.
    support::RunResult on_terminal(const std::vector<std::string>& args,
                                   const std::vector<support::TerminalStep>& steps) {
        // env_ is handed over as it stands at the moment of the call, so a variable set or erased
        // earlier in the test applies here too. Tests that use this look for questions, notices
        // and errors alike in r.out.
        return support::run_in_terminal(OSTREL_BINARY, args, env_, steps);
    }

    // Where a pull without --dest lands, as owner/slug below this folder. No helper creates it, so
    // a test can take its absence as proof that a refused command wrote nothing.
    fs::path datasets_dir() const { return tmp_.path() / "data" / "datasets"; }
    fs::path config(const std::string& name) const { return tmp_.path() / "config" / name; }
    // A file that does not exist reads as an empty object, so "nothing was recorded" can be
    // compared with Json::object() whether or not the file was ever written. The result is a copy:
    // indexing it with an unknown key yields null and a failed comparison, and leaves the file on
    // disk alone. Malformed text makes the parse throw, which fails the test.
    Json index(const std::string& name = "datasets.json") const {
        return fs::exists(config(name)) ? Json::parse(read_text(config(name))) : Json::object();
    }
    // Counts the requests recorded for one RPC since the simulator started or since the last
    // clear_requests(). The number is cumulative within a test, so a later check has to include
    // the calls of earlier commands.
    std::size_t calls(const std::string& rpc) const { return kaggle_->requests(rpc).size(); }
};

// ---- search, list, files ------------------------------------------------------------------------

TEST_F(Datasets, SearchShowsTheTableAndTheHintOrOnlyTheWarning) {
    start();
    auto r = ostrel({"dataset", "search", "titanic"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Dataset Search: titanic")) << r.out;
    EXPECT_TRUE(has(r.out, "1 result(s)")) << r.out;
    // Headings and cells are looked up one at a time, so the check does not depend on column
    // widths or on the order of the columns.
    for (const std::string piece : {"Ref", "Title", "Size", "Last Updated", "alice/titanic",
                                    "Titanic passengers", "2026-12-20T12:00:00Z"})
        EXPECT_TRUE(has(r.out, piece)) << piece << "\n" << r.out;
    // The two leading line ends pin a blank line between the table and the hint.
    EXPECT_TRUE(has(r.out, "\n\nDownload with:  ostrel dataset pull <owner/slug>")) << r.out;

    r = ostrel({"dataset", "search", "no-such-thing"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Dataset Search: no-such-thing")) << r.out;
    EXPECT_TRUE(has(r.out, "No results found.")) << r.out;
    // With no match the warning replaces the whole table, count and hint included; a "0 result(s)"
    // line would fail here.
    EXPECT_FALSE(has(r.out, "result(s)")) << r.out;
    EXPECT_FALSE(has(r.out, "Download with:")) << r.out;

    // --limit 0 asks for nothing; JSON mode keeps stdout empty.
    r = ostrel({"--json", "dataset", "search", "titanic", "--limit", "0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "No results found.")) << r.err;

    // Exit code 2 marks a command line that cannot be used as typed, here a limit that is not a
    // number and then a query left out. Failures met while carrying out a well-formed command give
    // 1 in the tests below.
    r = ostrel({"dataset", "search", "titanic", "--limit", "many"});
    EXPECT_EQ(r.exit_code, 2);
    r = ostrel({"dataset", "search"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(has(r.err, "Missing argument 'QUERY'")) << r.err;
}

TEST_F(Datasets, ListShowsTheAccountsOwnAtMostTwenty) {
    Json scenario = catalogue();
    // Together with titanic and weather this makes 25 datasets of alice's. The expected "20
    // dataset(s)" can therefore come only from the cap, and bob/evil must stay out because it
    // belongs to another account.
    for (int i = 0; i < 23; ++i)
        scenario["datasets"].push_back(
            Json{{"ref", "alice/set-" + std::to_string(i)}, {"files", Json::array()}});
    start(scenario);
    const auto r = ostrel({"dataset", "list"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Your Kaggle Datasets")) << r.out;
    EXPECT_TRUE(has(r.out, "20 dataset(s)")) << r.out;
    EXPECT_FALSE(has(r.out, "bob/evil")) << r.out;

    // The next run signs in under a name that owns nothing in the catalogue. An empty account is a
    // normal answer, so the exit code stays 0.
    env_["KAGGLE_USERNAME"] = "carol";
    const auto none = ostrel({"dataset", "list"});
    ASSERT_EQ(none.exit_code, 0) << none.err;
    EXPECT_TRUE(has(none.out, "No datasets found on your account.")) << none.out;
}

TEST_F(Datasets, ListLocalReadsTheIndexAndTheFoldersOnDisk) {
    start();
    auto r = ostrel({"dataset", "list", "--local"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Locally Downloaded Datasets")) << r.out;
    EXPECT_TRUE(has(r.out, "No datasets recorded locally.")) << r.out;
    EXPECT_TRUE(has(r.out, "Download one with:  ostrel dataset pull <owner/slug>")) << r.out;

    const fs::path here = tmp_.path() / "here";
    // The sizes add up to a round figure: 1536 + 512 = 2048 bytes, shown as "2.0 KB". The second
    // file is hidden and two folders down, so the total is right only if the walk is recursive and
    // counts dot files.
    write_text(here / "a.bin", std::string(1536, 'x'));
    write_text(here / "deep" / "er" / ".hidden", std::string(512, 'y'));
    const fs::path gone = tmp_.path() / "gone";
    // The entries are written with "o/here" before "o/gone", the reverse of alphabetical order.
    // ordered_json keeps that order in the file, which lets the position check below tell file
    // order from sorted order.
    const std::string text =
        Json{{"o/here", {{"path", here.string()}}}, {"o/gone", {{"path", gone.string()}}}}.dump(2);
    write_text(config("datasets.json"), text);
    r = ostrel({"dataset", "list", "--local"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "2 local dataset(s)")) << r.out;
    EXPECT_TRUE(has(r.out, "2.0 KB")) << r.out;
    EXPECT_LT(r.out.find("o/here"), r.out.find("o/gone"));
    // Cut from the missing entry's row onwards, so that the dash and the "missing" mark cannot be
    // matched in the row of the folder that exists, which comes earlier.
    const std::string gone_row = r.out.substr(r.out.find("o/gone"));
    EXPECT_TRUE(has(gone_row, "—")) << gone_row;
    EXPECT_TRUE(has(gone_row, "✗ missing")) << gone_row;
    EXPECT_TRUE(has(r.out, "✓")) << r.out;
    // Listing is read-only: the index must come back byte for byte, with the entry of the vanished
    // folder still in it.
    EXPECT_EQ(read_text(config("datasets.json")), text);
}

TEST_F(Datasets, FilesFollowsEveryPageAndReportsARefusal) {
    Json scenario = catalogue();
    Json many = Json::array();
    // 25 files do not fit one answer of the simulator. The last name, part-24.csv, shows up only
    // if the program asks for the following page as well, which is why exactly two requests are
    // expected.
    for (int i = 0; i < 25; ++i) many.push_back(file("part-" + std::to_string(i) + ".csv", "x"));
    scenario["datasets"].push_back(Json{{"ref", "alice/many"}, {"files", many}});
    scenario["datasets"].push_back(
        Json{{"ref", "alice/busy"}, {"files_error", "Dataset is being processed"}});
    scenario["datasets"].push_back(Json{{"ref", "alice/empty"}, {"files", Json::array()}});
    start(scenario);

    auto r = ostrel({"dataset", "files", "alice/many"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Files in  alice/many")) << r.out;
    EXPECT_TRUE(has(r.out, "25 file(s)")) << r.out;
    EXPECT_TRUE(has(r.out, "part-24.csv")) << r.out;
    // Checked before the other two datasets are listed, since their requests would add to the same
    // count.
    EXPECT_EQ(calls("ListDatasetFiles"), 2u);

    r = ostrel({"dataset", "files", "alice/busy"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(
        has(r.err, "Kaggle could not list files for alice/busy:\n    Dataset is being processed"))
        << r.err;

    // A dataset without files is no failure: the exit code is 0 and the message leaves open
    // whether the dataset exists. Compare the refusal above, which carries Kaggle's own text and
    // exits with 1.
    r = ostrel({"dataset", "files", "alice/empty"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "No files found (or dataset does not exist).")) << r.out;
}

// ---- pull ---------------------------------------------------------------------------------------

TEST_F(Datasets, PullUnzipsIntoTheDatasetsFolderAndRecordsIt) {
    start();
    const auto r = ostrel({"dataset", "pull", "alice/titanic"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path dest = datasets_dir() / "alice" / "titanic";
    EXPECT_TRUE(has(r.out, "Download Dataset  ←  alice/titanic")) << r.out;
    EXPECT_TRUE(has(r.out, "Saving to:  " + dest.string())) << r.out;
    EXPECT_TRUE(has(r.out, "3 file(s) saved to  " + dest.string())) << r.out;
    // The indent and the line end are part of the match, so the name has to stand alone on its
    // line, with its subfolder in front.
    EXPECT_TRUE(has(r.out, "    extra/notes.txt\n")) << r.out;
    EXPECT_EQ(read_text(dest / "train.csv"), "a,b\n1,2\n");
    // The archive is a means of transport: after unpacking it must be gone, or it would sit among
    // the data and could be counted as a fourth file.
    EXPECT_FALSE(fs::exists(dest / "titanic.zip"));
    // The index holds the absolute folder as text. Later pulls and removals go by this entry, so
    // it must name the folder that was really written.
    EXPECT_EQ(index()["alice/titanic"]["path"], dest.string());
}

TEST_F(Datasets, PullWithoutUnzipKeepsTheArchive) {
    start();
    const auto r = ostrel({"dataset", "pull", "alice/titanic", "--no-unzip"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path dest = datasets_dir() / "alice" / "titanic";
    // Here the count is of what lies on disk, one archive, and not of the three files inside it.
    EXPECT_TRUE(has(r.out, "1 file(s) saved to")) << r.out;
    EXPECT_TRUE(has(r.out, "    titanic.zip\n")) << r.out;
    EXPECT_TRUE(fs::exists(dest / "titanic.zip"));
    EXPECT_FALSE(fs::exists(dest / "train.csv"));
}

TEST_F(Datasets, APullOverAnEarlierOneAsksAndCountsOnlyWhatItWrote) {
    start();
    ASSERT_EQ(ostrel({"dataset", "pull", "alice/titanic"}).exit_code, 0);
    const fs::path dest = datasets_dir() / "alice" / "titanic";
    // A file of the user's inside the dataset folder. It must survive every later pull and must
    // not enter the count: the folder then holds four files, while a pull reports the three it
    // wrote.
    write_text(dest / "mine.txt", "kept");
    // Drops the request of the first pull, so the download counts below start from zero.
    kaggle_->clear_requests();

    // Nobody to answer: nothing is downloaded, in JSON mode with the document first.
    auto r = ostrel({"--json", "dataset", "pull", "alice/titanic"});
    EXPECT_EQ(r.exit_code, 2);
    // Parsing the whole of stdout is a check in itself: a stray line before or after the document
    // would make it throw. The wording meant for people is looked for on stderr instead.
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["command"], "dataset");
    EXPECT_EQ(doc["data"]["reason"], "NEEDS_CONFIRMATION");
    EXPECT_EQ(doc["data"]["question"], "Re-download / update?");
    EXPECT_EQ(doc["data"]["remedy"], "Pass  --force  to download it again.");
    EXPECT_TRUE(has(r.err, "Already downloaded to  " + dest.string())) << r.err;
    EXPECT_TRUE(has(r.err, "Re-download / update?  — and there is nobody here to answer it."))
        << r.err;
    EXPECT_EQ(calls("DownloadDataset"), 0u);

    // On a terminal: an empty answer is no.
    r = on_terminal({"dataset", "pull", "alice/titanic"}, {{"[y/N]: ", "\r"}});
    // The "\r" in the reply is what the Enter key sends. The capital N in the prompt names the
    // default, and declining is an ordinary outcome, so the exit code is 0, unlike the 2 of an
    // unanswerable question.
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Re-download / update? [y/N]: ")) << r.out;
    EXPECT_TRUE(has(r.out, "Skipped.")) << r.out;
    EXPECT_EQ(calls("DownloadDataset"), 0u);

    // Yes, and --force: both download again, and count the three files they wrote.
    r = on_terminal({"dataset", "pull", "alice/titanic"}, {{"[y/N]: ", "y\r"}});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "3 file(s) saved to")) << r.out;
    r = ostrel({"dataset", "pull", "alice/titanic", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(has(r.out, "Already downloaded")) << r.out;
    EXPECT_TRUE(has(r.out, "3 file(s) saved to")) << r.out;
    EXPECT_FALSE(has(r.out, "mine.txt")) << r.out;
    EXPECT_EQ(read_text(dest / "mine.txt"), "kept");
    // One download for the "y" and one for --force. The refused and the declined pull before them
    // must have added none.
    EXPECT_EQ(calls("DownloadDataset"), 2u);

    r = ostrel({"--json", "dataset", "pull", "alice/titanic", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "3 file(s) saved to")) << r.err;
    EXPECT_EQ(calls("DownloadDataset"), 3u);
}

TEST_F(Datasets, PullElsewhereOrAfterTheFolderWentAsksNothingAndRepointsTheEntry) {
    start();
    ASSERT_EQ(ostrel({"dataset", "pull", "alice/titanic"}).exit_code, 0);
    // No shell is involved here, so the tilde reaches the program as typed and the program itself
    // has to expand it, to the home folder of the test's environment. The dataset is already
    // recorded elsewhere, yet the pull must not ask: with nobody to answer, a question would end
    // in exit code 2.
    auto r = ostrel({"dataset", "pull", "alice/titanic", "--dest", "~/x"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path x = tmp_.path() / "home" / "x";
    EXPECT_TRUE(has(r.out, "Saving to:  " + x.string())) << r.out;
    EXPECT_TRUE(fs::exists(x / "train.csv"));
    EXPECT_EQ(index()["alice/titanic"]["path"], x.string());

    // The index now points to x, which is removed. The folder of the first pull still exists in
    // the default place, but the recorded folder is gone, so the next pull goes through without
    // --force.
    fs::remove_all(x);
    // An empty --dest counts as none given, so the files land in the default folder and the entry
    // moves back to it.
    r = ostrel({"dataset", "pull", "alice/titanic", "--dest", ""});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(index()["alice/titanic"]["path"], (datasets_dir() / "alice" / "titanic").string());
    // Three pulls of one reference leave one entry: a new destination replaces the recorded path
    // and adds no second record.
    EXPECT_EQ(index().size(), 1u);
}

TEST_F(Datasets, PullListsTenNamesAndCountsTheRest) {
    Json scenario = catalogue();
    Json many = Json::array();
    // Starting at 10 keeps every number at two digits, so sorting by name and by number agree. The
    // names run from f10 to f22; the first ten end at f19, which leaves f20, f21 and f22 for "and
    // 3 more".
    for (int i = 0; i < 13; ++i) many.push_back(file("f" + std::to_string(10 + i) + ".txt", "x"));
    scenario["datasets"].push_back(Json{{"ref", "alice/many"}, {"files", many}});
    start(scenario);
    const auto r = ostrel({"dataset", "pull", "alice/many"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "13 file(s) saved to")) << r.out;
    EXPECT_TRUE(has(r.out, "    f19.txt\n")) << r.out;
    EXPECT_FALSE(has(r.out, "    f20.txt\n")) << r.out;
    EXPECT_TRUE(has(r.out, "    … and 3 more")) << r.out;
}

TEST_F(Datasets, AReferenceThatWouldLeadOutOfTheDatasetsFolderIsRefusedFirst) {
    start();
    // The list mixes climbing paths, absolute paths, empty parts and a leading blank. Unlike
    // attach, which trims the reference it is given, pull refuses " o/s".
    for (const std::string ref :
         {"../../x", "o/../../..", "o//abs/path", "o/..", "../o", "o/s/../../../x", "/etc/passwd",
          "o/s/versions/../x", ".", " o/s"}) {
        // Each reference is tried with and without --dest, because it must be refused for its form
        // alone, even when the files would go to a harmless folder given by the user.
        for (const bool with_dest : {false, true}) {
            std::vector<std::string> args{"dataset", "pull", ref};
            if (with_dest) args.insert(args.end(), {"--dest", (tmp_.path() / "d").string()});
            const auto r = ostrel(args);
            EXPECT_EQ(r.exit_code, 2) << ref;
            EXPECT_TRUE(has(r.err, "is not a dataset reference")) << ref << "\n" << r.err;
            EXPECT_TRUE(has(r.err, "Usage: ostrel dataset pull")) << r.err;
            EXPECT_EQ(r.out, "") << ref;
        }
    }
    // These three paths cover where a wrongly accepted reference could have written: the default
    // folder, the folder passed as --dest, and tmp/x. The last is what "../../x" resolves to when
    // taken from data/datasets.
    EXPECT_FALSE(fs::exists(datasets_dir()));
    EXPECT_FALSE(fs::exists(tmp_.path() / "d"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "x"));
    EXPECT_EQ(calls("DownloadDataset"), 0u);

    // A reference without an owner is the signed-in account's.
    const auto r = ostrel({"dataset", "pull", "titanic"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(datasets_dir() / "alice" / "titanic" / "train.csv"));
}

TEST_F(Datasets, AnEscapingArchiveEntryWritesNothingOutside) {
    start();
    const auto r = ostrel({"dataset", "pull", "bob/evil"});
    // Escaping entries do not fail the pull. They are refused one by one with a notice, the good
    // file is kept, and the count covers ok.txt alone.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "1 file(s) saved to")) << r.out;
    EXPECT_TRUE(has(r.out, "Refused an archive entry")) << r.out;
    EXPECT_TRUE(fs::exists(datasets_dir() / "bob" / "evil" / "ok.txt"));
    // These are the places the entries aim at, seen from datasets/bob/evil: "../evil.txt" would
    // land in bob, and "../../outside.txt" in the datasets folder itself. The absolute one points
    // outside the test's folder, where the walk below cannot see it.
    EXPECT_FALSE(fs::exists(datasets_dir() / "bob" / "evil.txt"));
    EXPECT_FALSE(fs::exists(datasets_dir() / "outside.txt"));
    EXPECT_FALSE(fs::exists("/tmp/absolute-evil.txt"));
    // Nothing anywhere under the test's folder but the one file and the index.
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(name == "evil.txt" || name == "outside.txt") << e.path();
    }
}

TEST_F(Datasets, AFailedDownloadLeavesTheIndexAlone) {
    Json scenario = catalogue();
    // This dataset is known but its download is answered with 403, while alice/none is in no
    // catalogue and gives 404. Both statuses must reach the user, and neither failure may leave an
    // entry for files that never arrived.
    scenario["datasets"].push_back(Json{{"ref", "alice/locked"}, {"download_status", 403}});
    start(scenario);
    auto r = ostrel({"dataset", "pull", "alice/locked"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "403")) << r.err;
    r = ostrel({"dataset", "pull", "alice/none"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "404")) << r.err;
    EXPECT_EQ(index(), Json::object());

    // With neither variable set the program has no account to sign in with through the
    // environment. The pull must fail, and the index must stay empty here too.
    env_.erase("KAGGLE_USERNAME");
    env_.erase("KAGGLE_KEY");
    r = ostrel({"dataset", "pull", "alice/titanic"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(index(), Json::object());
}

TEST_F(Datasets, AnArchiveThatHoldsMoreThanItDeclaresFailsAndLeavesNothingBehind) {
    // Entries that claim 6 bytes each and unpack to a megabyte: a zip bomb in small.
    Json scenario = catalogue();
    // Each entry really holds 1,048,576 bytes. The declared total is only 2 × 6 = 12 bytes, so a
    // check of free space lets this archive pass and the excess shows up only during unpacking.
    scenario["datasets"].push_back(
        Json{{"ref", "alice/bomb"},
             {"files", Json::array({file("a.bin", std::string(1 << 20, 'a')),
                                    file("b.bin", std::string(1 << 20, 'b'))})},
             {"zip_declares", 6}});
    // A thousand entries of 4 GiB each, as declared: more than any test machine has free.
    Json huge = Json::array();
    // The declared total is 1000 × 4,000,000,000 = 4,000,000,000,000 bytes, and the message counts
    // a million bytes to the megabyte, hence "4000000.0 MB". The real contents are one byte each;
    // the refusal has to come from the declared sizes, before anything is unpacked.
    for (int i = 0; i < 1000; ++i) huge.push_back(file("part" + std::to_string(i), "x"));
    scenario["datasets"].push_back(
        Json{{"ref", "alice/huge"}, {"files", huge}, {"zip_declares", 4'000'000'000u}});
    start(scenario);
    auto r = ostrel({"dataset", "pull", "alice/huge"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "the archive huge.zip unpacks to 4000000.0 MB but only")) << r.err;
    EXPECT_TRUE(has(r.err, "nothing was unpacked")) << r.err;
    // The dataset's folder must not be left behind even empty, or it would look like a finished
    // download.
    EXPECT_FALSE(fs::exists(datasets_dir() / "alice" / "huge"));

    r = ostrel({"dataset", "pull", "alice/bomb"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "holds more than the 6 bytes it declares")) << r.err;
    // This failure comes midway through unpacking, so there is something to clear away. The folder
    // was made by this pull and goes as a whole; the next case shows that a folder which was there
    // before is treated differently.
    EXPECT_FALSE(fs::exists(datasets_dir() / "alice" / "bomb")) << "a partial folder is left";
    EXPECT_EQ(index(), Json::object());

    // Into a folder of the user's: the folder stays, nothing of the archive in it.
    const fs::path mine = tmp_.path() / "mine";
    write_text(mine / "keep.txt", "keep");
    r = ostrel({"dataset", "pull", "alice/bomb", "--dest", mine.string()});
    EXPECT_EQ(r.exit_code, 1);
    std::vector<std::string> left;
    // Collects folders as well as files, so a leftover archive, a partial a.bin or an empty
    // subfolder would each add a name and break the comparison.
    for (const auto& entry : fs::recursive_directory_iterator(mine))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});

    // A destination that is a file is named with the plain reason.
    r = ostrel({"dataset", "pull", "alice/titanic", "--dest", (mine / "keep.txt").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, (mine / "keep.txt").string() + ": ")) << r.err;
    EXPECT_FALSE(has(r.err, "filesystem_error")) << r.err;
    EXPECT_FALSE(has(r.err, "cannot create directories")) << r.err;
}

TEST_F(Datasets, InJsonModeAPullWritesOnlyJsonToStdout) {
    start();
    const auto r = ostrel({"--json", "dataset", "pull", "alice/titanic"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json doc = Json::parse(r.out);  // one document and nothing else
    EXPECT_EQ(doc["data"]["ref"], "alice/titanic");
    // The document lists the files written, so its length matches the "3 file(s)" of the plain
    // output.
    EXPECT_EQ(doc["data"]["files"].size(), 3u);
    EXPECT_TRUE(has(r.err, "Unzipping")) << r.err;  // the client's lines went to stderr
}

// ---- remove -------------------------------------------------------------------------------------

TEST_F(Datasets, RemoveForgetsTheEntryAndDeletesTheFolderOnlyWhenTold) {
    start();
    ASSERT_EQ(ostrel({"dataset", "pull", "alice/titanic"}).exit_code, 0);
    ASSERT_EQ(ostrel({"dataset", "pull", "alice/weather"}).exit_code, 0);
    const fs::path titanic = datasets_dir() / "alice" / "titanic";
    const fs::path weather = datasets_dir() / "alice" / "weather";

    // An unknown reference is reported but is no failure, and --files changes nothing about that:
    // without an entry there is no folder to ask about.
    auto r = ostrel({"dataset", "remove", "alice/nothing", "--files"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "'alice/nothing' not found in local index.")) << r.out;

    r = ostrel({"dataset", "remove", "alice/weather"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Removed  alice/weather  from local index.")) << r.out;
    // Without --files only the record goes. The downloaded data stays on disk and can be used or
    // pulled over again.
    EXPECT_TRUE(fs::exists(weather / "w.csv"));
    EXPECT_FALSE(index().contains("alice/weather"));

    // Nobody to answer: the folder and the entry stay.
    r = ostrel({"--json", "dataset", "remove", "alice/titanic", "--files"});
    // Removing has no flag that answers the question in advance, so the remedy sends the user to a
    // terminal or to deleting the folder by hand.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(Json::parse(r.out)["data"]["question"],
              "Delete  " + titanic.string() + "  from disk?");
    EXPECT_TRUE(has(r.err, "Delete the folder yourself, or run this in a terminal.")) << r.err;
    EXPECT_TRUE(fs::exists(titanic));

    r = on_terminal({"dataset", "remove", "alice/titanic", "--files"}, {{"[y/N]: ", "n\r"}});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Left on disk.")) << r.out;
    EXPECT_TRUE(fs::exists(titanic));
    // Saying no keeps the entry too. Dropping it while the folder stays would leave data that the
    // program no longer knows about.
    EXPECT_TRUE(index().contains("alice/titanic"));

    r = on_terminal({"dataset", "remove", "alice/titanic", "--files"}, {{"[y/N]: ", "y\r"}});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const auto deleted = r.out.find("Deleted  " + titanic.string());
    ASSERT_NE(deleted, std::string::npos) << r.out;
    // The order of the two messages matters: the folder is deleted first and the entry forgotten
    // afterwards, so a deletion that does not happen can leave the entry in place.
    EXPECT_LT(deleted, r.out.find("Removed  alice/titanic  from local index."));
    EXPECT_FALSE(fs::exists(titanic));
    // The deletion stops at the dataset's own folder. The owner's folder stays, and with it the
    // files of alice/weather, which were left on disk above.
    EXPECT_TRUE(fs::exists(datasets_dir() / "alice"));
    EXPECT_FALSE(index().contains("alice/titanic"));

    // A folder already gone: nothing asked, the entry goes.
    ASSERT_EQ(ostrel({"dataset", "pull", "alice/titanic"}).exit_code, 0);
    // The folder vanishes behind the program's back. This run has no terminal, so exit code 0 also
    // shows that no question was put.
    fs::remove_all(titanic);
    r = ostrel({"dataset", "remove", "alice/titanic", "--files"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(index().contains("alice/titanic"));
}

TEST_F(Datasets, RemoveDeletesNothingOutsideTheDatasetsFolderNorThroughALink) {
    start();
    const fs::path home = tmp_.path() / "home";
    const fs::path outside = tmp_.path() / "precious";
    write_text(outside / "keep.txt", "keep");
    write_text(home / "keep.txt", "keep");
    write_text(datasets_dir() / "alice" / "real" / "data.txt", "data");
    fs::create_directories(datasets_dir() / "bob");
    // Two kinds of link are set up. "linked" is itself a link to the outside, while "via" is a
    // link one level higher: via/inner looks like owner/slug and ends in a real folder, but that
    // folder lies in "precious". A check of the last part alone would miss the second.
    fs::create_symlink(outside, datasets_dir() / "alice" / "linked");
    fs::create_symlink(outside, datasets_dir() / "via");
    fs::create_directories(outside / "inner");
    write_text(datasets_dir() / "alice" / "file.txt", "a file");

    // Besides plain outside paths the list has the datasets folder itself, with and without a
    // final slash, and a regular file where a folder is expected. The path with three ".." steps
    // climbs from alice through datasets and data up to the test's folder; fs::path joins the
    // parts without resolving them, so the program gets the dots as written.
    const std::vector<std::string> refused = {
        "/",
        home.string(),
        datasets_dir().string(),
        datasets_dir().string() + "/",
        outside.string(),
        (datasets_dir() / "alice" / "linked").string(),
        (datasets_dir() / "via" / "inner").string(),
        (datasets_dir() / "alice" / ".." / ".." / "..").string(),
        (datasets_dir() / "alice" / "file.txt").string(),
        tmp_.path().string(),
    };
    for (const std::string& path : refused) {
        // Each round replaces the whole index with one hand-written entry, so the path comes from
        // the file alone and no earlier round can influence it.
        write_text(config("datasets.json"), Json{{"o/s", {{"path", path}}}}.dump(2));
        // A "y" is ready in case the program asks. The refusal has to come before the question:
        // the prompt must not appear at all, and the entry stays so that the user can still see
        // what it points to.
        const auto r = on_terminal({"dataset", "remove", "o/s", "--files"}, {{"[y/N]: ", "y\r"}});
        EXPECT_EQ(r.exit_code, 1) << path << "\n" << r.out;
        EXPECT_TRUE(has(r.out, "Not deleting  " + path)) << r.out;
        EXPECT_FALSE(has(r.out, "[y/N]")) << r.out;
        EXPECT_TRUE(index().contains("o/s")) << path;
    }
    // Run after all ten refusals, so one look covers them together: the outside files, the folder
    // behind the link, the link itself and the neighbours inside the datasets folder must all
    // still be there.
    EXPECT_EQ(read_text(outside / "keep.txt"), "keep");
    EXPECT_EQ(read_text(home / "keep.txt"), "keep");
    EXPECT_TRUE(fs::exists(outside / "inner"));
    EXPECT_TRUE(fs::is_symlink(datasets_dir() / "alice" / "linked"));
    EXPECT_TRUE(fs::exists(datasets_dir() / "alice" / "real" / "data.txt"));
    EXPECT_TRUE(fs::exists(datasets_dir() / "alice" / "file.txt"));

    // A real folder inside, even one not made by a pull, may go.
    write_text(config("datasets.json"),
               Json{{"o/s", {{"path", (datasets_dir() / "alice" / "real").string()}}}}.dump(2));
    const auto r = on_terminal({"dataset", "remove", "o/s", "--files"}, {{"[y/N]: ", "y\r"}});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(fs::exists(datasets_dir() / "alice" / "real"));
    EXPECT_EQ(read_text(outside / "keep.txt"), "keep");
}

// ---- upload -------------------------------------------------------------------------------------

class Uploads : public Datasets {
  protected:
    // A folder to upload: two files, the subfolders images and labels, its own metadata file.
    fs::path folder(const std::string& name = "train_Data") {
        // The sizes give round figures in the output: 1,500,000 + 600,000 + 400,000 = 2,500,000
        // bytes, shown as "3 file(s), 2.5 MB". The metadata file is in neither number. The default
        // name has an underscore and a capital, so the slug "train-data" shows that both are
        // converted.
        const fs::path dir = tmp_.path() / "work" / name;
        write_text(dir / "a.csv", std::string(1'500'000, 'a'));
        write_text(dir / "images" / "1.png", std::string(600'000, 'p'));
        write_text(dir / "labels" / "1.txt", std::string(400'000, 'l'));
        // Compared byte for byte after each upload. Parsing and writing it again would change the
        // spacing, so the comparison tells an untouched or restored file from a rewritten one.
        write_text(dir / "dataset-metadata.json", metadata_);
        return dir;
    }
    // A reference that was not recorded gives null here, which fails a comparison without
    // throwing.
    Json record(const std::string& ref) const { return index("local_uploads.json")[ref]; }
    std::vector<std::string> blob_names() const {
        std::vector<std::string> names;
        // The state is kept in a local variable because items() only refers to the JSON it is
        // called on; looping over a temporary would leave the loop with a dangling reference. The
        // names come out in the order in which the state holds the blobs.
        const Json state = kaggle_->state();
        for (const auto& [token, blob] : state.at("blobs").items()) names.push_back(blob["name"]);
        return names;
    }

    // The user's own metadata file, with odd spacing and no final line end.
    const std::string metadata_ = "{\"title\":  \"Mine\",\n\t\"id\": \"alice/whatever\"}";
};

TEST_F(Uploads, ANewDatasetThenANewVersionOfIt) {
    start();
    const fs::path dir = folder();
    auto r = ostrel({"dataset", "upload", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    for (const std::string& line : std::vector<std::string>{
             "Upload Dataset  →  Kaggle (private)", "Local path:  " + dir.string(),
             "Slug:        train-data", "Mode:        new dataset",
             "Contents:    3 file(s), 2.5 MB  in 2 folder(s): images, labels",
             "Uploaded →  alice/train-data",
             "Subfolders were uploaded as archives; Kaggle unpacks them, which can take a minute.",
             "Inside your kernel:  /kaggle/input/train-data/",
             "Attach to a kernel with:  ostrel dataset attach alice/train-data --dir <folder>"})
        EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    EXPECT_EQ(read_text(dir / "dataset-metadata.json"), metadata_);
    // The outer parentheses are for the preprocessor, which would otherwise split the macro's
    // arguments at the commas inside the braces. ordered_json compares members in sequence, so the
    // order of the two keys counts as well.
    EXPECT_EQ(record("alice/train-data"),
              (Json{{"local_path", dir.string()}, {"slug", "train-data"}}));
    Json created = kaggle_->state()["datasets"]["alice/train-data"];
    EXPECT_EQ(created["isPrivate"], true);
    // One blob per top-level file and one archive per subfolder. The user's dataset-metadata.json
    // must not be among them.
    EXPECT_EQ(blob_names(), (std::vector<std::string>{"a.csv", "images.zip", "labels.zip"}));

    // Again, nobody to answer: nothing goes up.
    r = ostrel({"--json", "dataset", "upload", dir.string()});
    EXPECT_EQ(r.exit_code, 2);
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["data"]["question"], "Upload again as a new version?");
    EXPECT_EQ(doc["data"]["remedy"],
              "Pass  --update  to upload a new version, or ostrel dataset attach "
              "alice/train-data  to use the one there.");
    EXPECT_TRUE(has(r.err, "This folder was already uploaded as  alice/train-data")) << r.err;
    EXPECT_EQ(calls("CreateDatasetVersion"), 0u);

    // Declined on a terminal.
    r = on_terminal({"dataset", "upload", dir.string()}, {{"[y/N]: ", "\r"}});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has(r.out,
                    "Skipped.  Use  ostrel dataset attach alice/train-data  to attach it to "
                    "a kernel."))
        << r.out;
    EXPECT_EQ(calls("CreateDatasetVersion"), 0u);

    // Accepted: a new version under the recorded slug, whatever --name says.
    r = on_terminal({"dataset", "upload", dir.string(), "--name", "other"}, {{"[y/N]: ", "y\r"}});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Mode:        new version")) << r.out;
    EXPECT_TRUE(has(r.out, "Slug:        train-data")) << r.out;
    // An assertion and not an expectation, because the next line reads the first element of this
    // list.
    ASSERT_EQ(calls("CreateDatasetVersion"), 1u);
    EXPECT_EQ(kaggle_->requests("CreateDatasetVersion")[0]["body"]["body"]["versionNotes"],
              "Updated via ostrel");

    // --update asks nothing and sends the note.
    r = ostrel({"dataset", "upload", dir.string(), "--update", "--message", "more rows"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(has(r.out, "already uploaded")) << r.out;
    // Index 1 is the second version request of this test; the first came from the accepted
    // question and carried the default note.
    EXPECT_EQ(kaggle_->requests("CreateDatasetVersion")[1]["body"]["body"]["versionNotes"],
              "more rows");
    // The creation counts as the first version, then come the accepted question and --update. The
    // refused and the declined run must not have added one.
    EXPECT_EQ(kaggle_->state()["datasets"]["alice/train-data"]["versions"].size(), 3u);
    EXPECT_EQ(read_text(dir / "dataset-metadata.json"), metadata_);
    EXPECT_EQ(index("local_uploads.json").size(), 1u);
}

TEST_F(Uploads, NameTitleAndAnEmptyFolder) {
    start();
    const fs::path empty = tmp_.path() / "work" / "Empty";
    // A folder with nothing in it and one of credentials: neither is a subfolder that goes up.
    fs::create_directories(empty / "later");
    write_text(empty / ".kaggle" / "kaggle.json", "{}");
    // The blank and the underscore both become dashes and the capitals go: "My Data_set" turns
    // into "my-data-set". The title is sent as given, independent of the name.
    auto r = ostrel(
        {"dataset", "upload", empty.string(), "--name", "My Data_set", "--title", "A long title"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Slug:        my-data-set")) << r.out;
    EXPECT_TRUE(has(r.out, "Contents:    0 file(s), 0.0 MB  (no subfolders)")) << r.out;
    EXPECT_FALSE(has(r.out, "Subfolders were uploaded")) << r.out;
    EXPECT_EQ(kaggle_->state()["datasets"]["alice/my-data-set"]["title"], "A long title");
    // This folder had no metadata file of its own, so whatever the upload put there has to be
    // removed again, where in other tests the user's file has to come back.
    EXPECT_FALSE(fs::exists(empty / "dataset-metadata.json"));

    // A path that does not exist and a path that is a plain file are both treated as wrong
    // arguments, hence code 2 and not 1.
    r = ostrel({"dataset", "upload", (tmp_.path() / "work" / "missing").string()});
    EXPECT_EQ(r.exit_code, 2);
    write_text(tmp_.path() / "work" / "plain.txt", "x");
    r = ostrel({"dataset", "upload", (tmp_.path() / "work" / "plain.txt").string()});
    EXPECT_EQ(r.exit_code, 2);
}

TEST_F(Uploads, WhatKaggleWouldRefuseIsSaidBeforeAByteGoesUp) {
    Json scenario = catalogue();
    scenario["datasets"].push_back(Json{{"ref", "alice/data-files"}, {"title", "Data files"}});
    start(scenario);
    // The folder's name would give the slug "data", with 4 characters below Kaggle's minimum of 6.
    // All cases share this one folder, so none of them may leave a record that would change the
    // next.
    const fs::path dir = folder("data");
    // The extra arguments follow the folder on the command line. Exit code 2 is for names and
    // titles that can be judged without asking Kaggle, 1 for a conflict with what the account
    // already has there.
    struct Case {
        std::vector<std::string> extra;
        int exit_code;
        std::vector<std::string> says;  // on standard error
    };
    const Case cases[] = {
        // The folder's own name is too short a slug.
        {{},
         2,
         {"The dataset's slug \"data\" is 4 characters long; Kaggle takes 6 to 50.",
          "Name it with  --name NAME, e.g.  --name data-files."}},
        {{"--name", "train", "--title", "Train rows"}, 2, {"slug \"train\" is 5 characters"}},
        {{"--name", std::string(51, 'x')}, 2, {"is 51 characters long; Kaggle takes 6 to 50."}},
        {{"--name", "train-rows", "--title", "Rows"},
         2,
         {"The dataset's title \"Rows\" is 4 characters long", "--title TITLE"}},
        // The name is already one of the account's datasets (uploaded from elsewhere).
        {{"--name", "data-files"},
         1,
         {"alice/data-files is already one of the account's datasets on Kaggle; nothing was "
          "uploaded.",
          "Pass  --update  to upload this folder as its new version, or  --name"}},
        // A new version of a dataset Kaggle does not have.
        {{"--name", "never-made", "--update"},
         1,
         {"Kaggle has no dataset alice/never-made to add a version to; nothing was uploaded.",
          "Leave out  --update  to create it as a new dataset."}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"dataset", "upload", dir.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = ostrel(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.extra.size() << r.err << r.out;
        for (const std::string& text : c.says)
            EXPECT_TRUE(has(r.err, text)) << text << "\n" << r.err;
    }
    // Checked once for all the cases: no blob was started and no dataset or version was requested,
    // so each refusal came before the transfer.
    EXPECT_EQ(calls("StartBlobUpload"), 0u);
    EXPECT_EQ(calls("CreateDataset") + calls("CreateDatasetVersion"), 0u);
    EXPECT_EQ(read_text(dir / "dataset-metadata.json"), metadata_);
    EXPECT_EQ(index("local_uploads.json"), Json::object());

    // Named as Kaggle takes it, it goes up.
    const auto r = ostrel({"dataset", "upload", dir.string(), "--name", "data-rows"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(record("alice/data-rows")["slug"], "data-rows");
}

TEST_F(Uploads, AnUploadCutMidwayGoesOnFromWhatTheStorageHolds) {
    Json scenario = catalogue();
    // The storage keeps whole blocks of 262,144 bytes. A cut at 1,000,000 leaves three of them,
    // 786,432 bytes, so the program has to ask where to go on; continuing from its own count of
    // 1,000,000 would leave a hole in the file.
    scenario["upload_cuts"] = {1'000'000};
    scenario["upload_granularity"] = 262'144;
    start(scenario);
    const fs::path dir = folder();
    const auto r = ostrel({"dataset", "upload", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    EXPECT_TRUE(has(r.out, "Uploaded →  alice/train-data")) << r.out;
    const Json blob = kaggle_->state()["blobs"]["blob-1"];  // a.csv, 1,500,000 bytes
    EXPECT_EQ(blob["name"], "a.csv");
    // The repeated part should be 1,000,000 − 786,432 = 213,568 bytes, below the limit of 327,680,
    // which is one block plus 65,536 bytes of slack. Starting over from zero would repeat
    // 1,000,000 bytes and fail.
    EXPECT_EQ(blob["size"], 1'500'000);
    // Sent again: only what was past the last whole block the storage kept.
    EXPECT_LT(blob["sent"].get<std::int64_t>() - 1'500'000, 262'144 + 65'536);
}

TEST_F(Uploads, CredentialsAreLeftOutAndOtherHiddenFilesNamed) {
    start();
    const fs::path dir = folder("with-creds");
    // Credential files are placed at the top, in a hidden folder and inside both subfolders that
    // go up as archives, so the filter has to work while packing too. .gitattributes and .cache
    // are hidden but hold no credentials; they must go up and be named.
    write_text(dir / "kaggle.json", R"({"username": "alice", "key": "secret"})");
    write_text(dir / ".env", "KAGGLE_KEY=secret");
    write_text(dir / ".kaggle" / "access_token", "secret");
    write_text(dir / "images" / "access_token", "secret");
    write_text(dir / "labels" / ".env", "KEY=secret");
    write_text(dir / ".gitattributes", "* text");
    write_text(dir / "labels" / ".cache", "c");
    const auto r = ostrel({"dataset", "upload", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    // The .kaggle folder is named once as a whole, with a final slash, and the file in it is not
    // listed. The names are sorted by their path from the folder, which keeps the line stable
    // between runs.
    EXPECT_TRUE(has(r.out,
                    "Left out, never uploaded (credentials):  .env, .kaggle/, "
                    "images/access_token, kaggle.json, labels/.env"))
        << r.out;
    EXPECT_TRUE(has(r.out, "Hidden files that are uploaded too:  .gitattributes, labels/.cache"))
        << r.out;
    EXPECT_EQ(blob_names(),
              (std::vector<std::string>{".gitattributes", "a.csv", "images.zip", "labels.zip"}));
    std::map<std::string, Json> by_name;
    const Json state = kaggle_->state();
    for (const auto& [token, blob] : state.at("blobs").items()) {
        // Looks for the value itself in what arrived, whatever the blob is called. The entry lists
        // below complete this for the archives, where a name check shows what was packed.
        EXPECT_FALSE(has(blob.value("content", ""), "secret")) << blob.dump();
        by_name[blob["name"]] = blob;
    }
    EXPECT_EQ(by_name["images.zip"]["entries"], (Json::array({"1.png"})));
    EXPECT_EQ(by_name["labels.zip"]["entries"], (Json::array({".cache", "1.txt"})));
    // Leaving a file out must not touch it on the user's disk.
    EXPECT_EQ(read_text(dir / "kaggle.json"), R"({"username": "alice", "key": "secret"})");
}

TEST_F(Uploads, NoLinkCopyOrRenamedCopyOfTheCredentialsGoesUp) {
    // The account signs in with a token; its kaggle.json holds a key too.
    const std::string key = "0123456789abcdef0123456789abcdef";
    const std::string token = "KGAT_" + std::string(32, 'T');
    Json scenario = catalogue();
    scenario["credentials"] = {{"username", "alice"}, {"token", token}};
    start(scenario);
    // With the two variables gone, the account has to come from the files in the config folder.
    // These hold a token and a separate key, and neither may appear in an upload.
    env_.erase("KAGGLE_USERNAME");
    env_.erase("KAGGLE_KEY");
    const fs::path kaggle_json = fs::path(env_["KAGGLE_CONFIG_DIR"]) / "kaggle.json";
    const fs::path token_file = fs::path(env_["KAGGLE_CONFIG_DIR"]) / "access_token";
    write_text(kaggle_json, R"({"username": "alice", "key": ")" + key + "\"}");
    write_text(token_file, token + "\n");

    const fs::path dir = folder("probe-data");
    // Links out of the folder are refused for where they lead, at the top and inside a subfolder.
    // The copies below have harmless names and are ordinary files, so only their contents can give
    // them away.
    fs::create_symlink(kaggle_json, dir / "creds.json");
    fs::create_symlink(token_file, dir / "images" / "t");
    fs::create_symlink("/etc/passwd", dir / "passwd");
    fs::copy_file(kaggle_json, dir / "backup.txt");
    fs::copy_file(token_file, dir / "labels" / "notes.md");
    fs::create_symlink(dir / "a.csv", dir / "same.csv");  // inside: goes up as a.csv's bytes
    auto r = ostrel({"dataset", "upload", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    // The count can be traced: a.csv, same.csv, images/1.png and labels/1.txt are 4 files with 1.5
    // + 1.5 + 0.6 + 0.4 = 4.0 MB. The inside link counts with the full size of its target, and
    // what was left out does not count.
    for (const std::string& line : std::vector<std::string>{
             "Left out, never uploaded:  backup.txt  (it holds your Kaggle API key or token)",
             "Left out, never uploaded:  creds.json  (a link to something outside the folder)",
             "Left out, never uploaded:  images/t  (a link to something outside the folder)",
             "Left out, never uploaded:  labels/notes.md  (it holds your Kaggle API key or token)",
             "Left out, never uploaded:  passwd  (a link to something outside the folder)",
             "Contents:    4 file(s), 4.0 MB  in 2 folder(s): images, labels"})
        EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    EXPECT_EQ(blob_names(),
              (std::vector<std::string>{"a.csv", "images.zip", "labels.zip", "same.csv"}));
    const Json state = kaggle_->state();
    for (const auto& [id, blob] : state.at("blobs").items()) {
        const std::string content = blob.value("content", "");
        // "root:" is the mark of the linked passwd file, which neither the key nor the token would
        // reveal.
        EXPECT_FALSE(has(content, key) || has(content, token) || has(content, "root:")) << id;
        for (const auto& entry : blob.value("entries", Json::array()))
            EXPECT_TRUE(entry == "1.png" || entry == "1.txt") << entry;
    }

    // In JSON mode stdout is the one document.
    r = ostrel({"--json", "dataset", "upload", dir.string(), "--update"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["data"]["ref"], "alice/probe-data");
    EXPECT_EQ(doc["data"]["left_out"].size(), 5u);
}

TEST_F(Uploads, AFileThatCannotBeReadStopsTheUploadBeforeAnyByteGoesUp) {
    start();
    const fs::path dir = folder("unreadable");
    // A name that sorts after the first file sent: nothing may have gone up before it.
    write_text(dir / "z.txt", "z");
    fs::permissions(dir / "z.txt", fs::perms::none);
    // File permissions do not hold back the superuser, so under root the upload would succeed and
    // the checks would say nothing about the program.
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
    const auto r = ostrel({"dataset", "upload", dir.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "Cannot read  " + (dir / "z.txt").string() +
                               ":  permission denied.  Nothing was uploaded."))
        << r.err;
    EXPECT_FALSE(has(r.err, "Error")) << r.err;
    // a.csv sorts first and can be read, so a count of zero means that the whole folder was
    // checked before the first transfer.
    EXPECT_EQ(calls("StartBlobUpload"), 0u);

    // A subfolder that cannot be listed, the same.
    fs::permissions(dir / "z.txt", fs::perms::owner_read);
    fs::permissions(dir / "labels", fs::perms::none);
    const auto again = ostrel({"dataset", "upload", dir.string()});
    // Put back right after the run and before the checks: the folder has to be listable again for
    // the test's files to be cleaned up.
    fs::permissions(dir / "labels", fs::perms::owner_all);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_TRUE(has(again.err, "Cannot read  " + (dir / "labels").string() +
                                   ":  permission denied.  Nothing was uploaded."))
        << again.err;
    EXPECT_EQ(calls("StartBlobUpload"), 0u);
}

TEST_F(Uploads, OneLinePerFileOffATerminalAndOneLiveLineOnIt) {
    start();
    const fs::path dir = tmp_.path() / "work" / "many-files";
    // Starting at 100 gives all thirty names the same length, f100.csv to f129.csv.
    for (int i = 0; i < 30; ++i) write_text(dir / ("f" + std::to_string(100 + i) + ".csv"), "x");
    auto r = ostrel({"dataset", "upload", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Both streams are joined, since the point is how often a line is printed and not where.
    const std::string all = r.out + r.err;
    EXPECT_FALSE(has(all, "Starting upload")) << all;
    std::size_t per_file = 0;
    // Moves one character past each hit, so each occurrence is counted once. Thirty files must
    // give exactly thirty lines.
    for (std::size_t at = all.find("Upload successful: "); at != std::string::npos;
         at = all.find("Upload successful: ", at + 1))
        ++per_file;
    EXPECT_EQ(per_file, 30u);

    // No reply is prepared, because --update asks nothing. On a terminal the lines per file must
    // not appear, while the closing result still does.
    r = on_terminal({"dataset", "upload", dir.string(), "--update"}, {});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(has(r.out, "Upload successful")) << r.out;
    EXPECT_FALSE(has(r.out, "Starting upload")) << r.out;
    EXPECT_TRUE(has(r.out, "Uploaded →  alice/many-files")) << r.out;
}

TEST_F(Uploads, AnInterruptedUploadPutsTheMetadataBackAndRecordsNothing) {
    Json scenario = catalogue();
    // A delay of 20 seconds holds the transfer open long enough for the signal to arrive in the
    // middle of it.
    scenario["faults"] = {{"upload", {{"delay_ms", 20000}}}};
    start(scenario);
    const fs::path dir = folder();
    // The child is started directly, since the test needs its process id while it is still
    // running; ostrel() returns only after the program has ended. The fixture's environment has to
    // be passed along by hand.
    support::RunOptions o;
    o.env = env_;
    o.clean_env = true;
    support::Child child(OSTREL_BINARY, {"dataset", "upload", dir.string()}, o);
    // Waiting for the first blob request makes sure the signal falls into the transfer. Sent too
    // early, it could hit the program before it had touched the metadata file, and the test would
    // prove nothing.
    ASSERT_TRUE(kaggle_->wait_for("StartBlobUpload", 1));
    // The stand-in metadata is in place while the bytes go up.
    EXPECT_NE(read_text(dir / "dataset-metadata.json"), metadata_);
    ::kill(child.pid(), SIGINT);
    // Reads the remaining output until no further line comes, which gives the program time to put
    // things back before it is stopped.
    while (child.read_line(std::chrono::seconds(30))) {
    }
    const auto end = child.stop();
    EXPECT_EQ(end.exit_code, 1) << end.err;
    EXPECT_TRUE(has(end.err, "Aborted!")) << end.err;
    EXPECT_EQ(read_text(dir / "dataset-metadata.json"), metadata_);
    EXPECT_EQ(index("local_uploads.json"), Json::object());
    EXPECT_EQ(calls("CreateDataset"), 0u);
    // Nothing of the upload is left beside the folder.
    for (const auto& e : fs::directory_iterator(dir.parent_path()))
        EXPECT_EQ(e.path().filename(), "train_Data");
}

TEST_F(Uploads, ARefusedUploadPutsTheMetadataBackAndRecordsNothing) {
    Json scenario = catalogue();
    // The transfer itself works here; it is the creation afterwards that is refused. The metadata
    // has to be put back on this path as well, and Kaggle's own reason has to reach the user.
    scenario["create"] = {{"status", "error"}, {"error", "Title is too short"}};
    start(scenario);
    const fs::path dir = folder();
    const auto r = ostrel({"dataset", "upload", dir.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "Title is too short")) << r.err;
    EXPECT_FALSE(has(r.out, "Uploaded →")) << r.out;
    EXPECT_EQ(read_text(dir / "dataset-metadata.json"), metadata_);
    EXPECT_EQ(index("local_uploads.json"), Json::object());

    // From here on the endpoint is not the simulator, so the same folder now fails at the
    // connection. Record and metadata must look just as they did after the refusal.
    env_["KAGGLE_API_ENDPOINT"] = "http://127.0.0.1:9";
    const auto offline = ostrel({"dataset", "upload", dir.string()});
    EXPECT_EQ(offline.exit_code, 1);
    EXPECT_EQ(read_text(dir / "dataset-metadata.json"), metadata_);
    EXPECT_EQ(index("local_uploads.json"), Json::object());
}

TEST_F(Uploads, AGoneDatasetIsUploadedAfreshButARefusedCheckKeepsTheRecord) {
    start();
    const fs::path dir = folder();
    // Written by hand to stand for an earlier upload under another name: the local path matches
    // this folder, while neither the slug nor the catalogue does.
    const std::string record =
        Json{{"alice/old-name", {{"local_path", dir.string()}, {"slug", "old-name"}}}}.dump(2);
    write_text(config("local_uploads.json"), record);

    // Kaggle refuses to say: the record stays, and a new dataset is not made behind its back.
    kaggle_->set_scenario(Json{{"faults",
                                {{"GetDatasetStatus",
                                  {{"fail", 5},
                                   {"status", 403},
                                   {"message", "Permission 'datasets.get' was denied"}}}}}},
                          true);
    auto r = ostrel({"dataset", "upload", dir.string()});
    // A refusal does not prove that the dataset is gone, so the program falls back to its
    // question, and with nobody to answer that ends in code 2.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(has(r.out, "This folder was already uploaded as  alice/old-name")) << r.out;
    EXPECT_TRUE(has(r.out, "Kaggle refused to confirm that it is still there")) << r.out;
    EXPECT_EQ(read_text(config("local_uploads.json")), record);
    EXPECT_EQ(calls("CreateDataset"), 0u);

    // Kaggle says it is gone: a new dataset, recorded in its place.
    kaggle_->set_scenario(catalogue());
    r = ostrel({"dataset", "upload", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "alice/old-name is no longer on Kaggle — uploading as a new dataset."))
        << r.out;
    EXPECT_TRUE(has(r.out, "Mode:        new dataset")) << r.out;
    const Json uploads = index("local_uploads.json");
    // The old entry is replaced, not kept beside the new one. Two records with the same local path
    // would leave it open which dataset the folder belongs to.
    EXPECT_FALSE(uploads.contains("alice/old-name"));
    EXPECT_EQ(uploads["alice/train-data"]["slug"], "train-data");
}

// ---- status -------------------------------------------------------------------------------------

TEST_F(Datasets, StatusSaysReadyStillWorkingOrMissing) {
    Json scenario = catalogue();
    // The list of statuses is handed out one per request: the first call sees BLOBS_RECEIVED, the
    // second READY. The order of the two commands below therefore matters.
    scenario["datasets"].push_back(
        Json{{"ref", "alice/fresh"}, {"status", Json::array({"BLOBS_RECEIVED", "READY"})}});
    start(scenario);

    auto r = ostrel({"--json", "dataset", "status", "alice/fresh/versions/3"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["ok"], true);
    EXPECT_EQ(doc["command"], "dataset status");
    EXPECT_EQ(doc["data"], (Json{{"ref", "alice/fresh/versions/3"}, {"status", "blobs_received"}}));
    EXPECT_TRUE(has(r.err, "Dataset Status  ←  alice/fresh/versions/3")) << r.err;
    EXPECT_TRUE(has(r.err, "alice/fresh/versions/3:  blobs_received")) << r.err;
    EXPECT_TRUE(has(r.err, "Kaggle is still processing it — attach will work once it is ready."))
        << r.err;
    // The version suffix appears in everything shown to the user, but the request carries only
    // owner and slug.
    const Json asked = kaggle_->requests("GetDatasetStatus").back()["body"];
    EXPECT_EQ(asked, (Json{{"ownerSlug", "alice"}, {"datasetSlug", "fresh"}}));

    r = ostrel({"dataset", "status", "alice/fresh"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "alice/fresh is ready.")) << r.out;

    r = ostrel({"--json", "dataset", "status", "alice/gone"});
    EXPECT_EQ(r.exit_code, 1);
    doc = Json::parse(r.out);
    EXPECT_EQ(doc["ok"], false);
    // Missing is an answer and not an error, so the document has the same two fields as for a
    // dataset that exists. Code 1 and "ok": false still let a script stop on it.
    EXPECT_EQ(doc["data"], (Json{{"ref", "alice/gone"}, {"status", "missing"}}));
    EXPECT_TRUE(has(r.err, "alice/gone is not visible to this account.")) << r.err;

    // A server error must not be reported as "missing": the document then carries a reason in
    // place of a status, so a caller can tell "not there" from "could not find out".
    kaggle_->set_scenario(Json{{"faults", {{"GetDatasetStatus", {{"fail", 5}, {"status", 500}}}}}},
                          true);
    r = ostrel({"--json", "dataset", "status", "alice/fresh"});
    EXPECT_EQ(r.exit_code, 1);
    doc = Json::parse(r.out);
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["data"]["reason"], "UNEXPECTED_ERROR");
}

// ---- attach, detach, sources, uploads -----------------------------------------------------------

class Attachment : public Datasets {
  protected:
    // A project whose metadata is in the written form: indented by 2, no final line end.
    fs::path project() {
        // The folder's name matters: messages such as "Attached … to  proj" show it in place of
        // the full path.
        const fs::path dir = tmp_.path() / "proj";
        write_text(dir / "kernel-metadata.json", metadata({}));
        return dir;
    }
    static std::string metadata(const std::vector<std::string>& sources) {
        Json meta = {{"id", "alice/proj"},
                     {"title", "Proj é"},
                     {"code_file", "proj.ipynb"},
                     {"dataset_sources", sources},
                     {"enable_gpu", false}};
        return meta.dump(2, ' ', true);
    }
};

TEST_F(Attachment, AttachStoresTheTrimmedReferenceOnceAndChangesNothingElse) {
    start();
    const fs::path dir = project();
    auto r = ostrel({"dataset", "attach", "  alice/titanic ", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Attached  alice/titanic  to  proj")) << r.out;
    EXPECT_TRUE(has(r.out, "Inside the kernel:  /kaggle/input/titanic/")) << r.out;
    EXPECT_TRUE(has(r.out, "All attached datasets: alice/titanic")) << r.out;
    // Comparing the whole text shows that the other keys, their order, the indent and the escaped
    // title are all as before, and that the blanks around the reference were dropped.
    EXPECT_EQ(read_text(dir / "kernel-metadata.json"), metadata({"alice/titanic"}));
    EXPECT_EQ(kaggle_->requests("GetDatasetStatus").at(0)["body"],
              (Json{{"ownerSlug", "alice"}, {"datasetSlug", "titanic"}}));

    // Attaching again reports success as before but adds no second entry, so the command can be
    // repeated without harm.
    r = ostrel({"dataset", "attach", "alice/titanic", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Attached  alice/titanic  to  proj")) << r.out;
    EXPECT_EQ(read_text(dir / "kernel-metadata.json"), metadata({"alice/titanic"}));

    // A version suffix is kept in the list; the mount path is the slug's.
    r = ostrel({"dataset", "attach", "alice/weather/versions/3", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Inside the kernel:  /kaggle/input/weather/")) << r.out;
    EXPECT_TRUE(has(r.out, "All attached datasets: alice/titanic, alice/weather/versions/3"))
        << r.out;
    EXPECT_EQ(read_text(dir / "kernel-metadata.json"),
              metadata({"alice/titanic", "alice/weather/versions/3"}));
}

TEST_F(Attachment, AttachRefusesABadOrUnknownReferenceAndWarnsWhenKaggleCannotBeAsked) {
    start();
    const fs::path dir = project();
    const std::string before = read_text(dir / "kernel-metadata.json");
    for (const std::string ref :
         {"word", "/slug", "owner/", "o/s/x1", "o/s/releases/3", "a/b/c/d/e"}) {
        // The form is checked even with --no-verify, which waives the question to Kaggle and not
        // the syntax.
        for (const bool no_verify : {false, true}) {
            std::vector<std::string> args{"dataset", "attach", ref, "--dir", dir.string()};
            if (no_verify) args.push_back("--no-verify");
            const auto r = ostrel(args);
            EXPECT_EQ(r.exit_code, 1) << ref;
            EXPECT_TRUE(has(r.err, "'" + ref + "' is not a valid dataset reference.")) << r.err;
            // The error itself goes to stderr, the advice on how to go on to stdout.
            EXPECT_TRUE(has(r.out, "Expected  owner/slug  (optionally  owner/slug/versions/N)"));
            EXPECT_TRUE(has(r.out, "Find the ref with:  ostrel dataset search <query>"));
        }
    }
    // All twelve runs were turned down before any request, so a malformed reference costs no call
    // to Kaggle.
    EXPECT_EQ(calls("GetDatasetStatus"), 0u);

    auto r = ostrel({"dataset", "attach", "alice/nope", "--dir", dir.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err,
                    "Dataset  alice/nope  not found on Kaggle, or not visible to your "
                    "account."))
        << r.err;
    // The command to paste names the folder the user typed.
    for (const std::string& line :
         std::vector<std::string>{"Search for it:      ostrel dataset search <query>",
                                  "Upload it first:    ostrel dataset upload <path>",
                                  "Attach it anyway:   ostrel dataset attach alice/nope --dir \"" +
                                      dir.string() + "\" --no-verify"})
        EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    // Covers the malformed references as well as the unknown one: the file is byte for byte what
    // it was at the start.
    EXPECT_EQ(read_text(dir / "kernel-metadata.json"), before);

    const fs::path bare = tmp_.path() / "bare";
    fs::create_directories(bare);
    r = ostrel({"dataset", "attach", "alice/titanic", "--dir", bare.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "No kernel-metadata.json in " + bare.string())) << r.err;
    // A folder without metadata is not turned into a project: attach must not create the file it
    // is looking for.
    EXPECT_TRUE(fs::is_empty(bare));

    // --no-verify asks Kaggle nothing.
    kaggle_->clear_requests();
    r = ostrel({"dataset", "attach", "alice/later", "--dir", dir.string(), "--no-verify"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Skipping the Kaggle existence check (--no-verify).")) << r.out;
    EXPECT_EQ(calls("GetDatasetStatus"), 0u);

    // Kaggle out of reach: attached, with a warning that it could not be verified.
    env_["KAGGLE_API_ENDPOINT"] = "http://127.0.0.1:9";
    r = ostrel({"dataset", "attach", "alice/offline", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Could not verify  alice/offline  on Kaggle")) << r.out;
    EXPECT_TRUE(has(r.out, "Attached  alice/offline  to  proj")) << r.out;
    // Both forced entries are there in the order they were attached, and "alice/nope" and the
    // malformed ones are not.
    EXPECT_EQ(read_text(dir / "kernel-metadata.json"), metadata({"alice/later", "alice/offline"}));
}

TEST_F(Attachment, DetachTakesOutTheExactTextOnlyAndSourcesShowsWhereEachComesFrom) {
    start();
    const fs::path dir = tmp_.path() / "proj";
    // alice/mine is listed twice on purpose, and alice/weather only with a version suffix, so the
    // detach commands below show what counts as a match.
    write_text(dir / "kernel-metadata.json",
               metadata({"alice/mine", "alice/weather/versions/3", "alice/mine"}));
    write_text(config("local_uploads.json"),
               Json{{"alice/mine", {{"local_path", "/data/mine"}, {"slug", "mine"}}}}.dump(2));

    auto r = ostrel({"dataset", "sources", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Attached Datasets  —  proj")) << r.out;
    // The arrow to a local folder comes from local_uploads.json. alice/weather has no record
    // there, so its line must end right after the mount path, which the line end in the match
    // makes sure of.
    EXPECT_TRUE(has(r.out, "  alice/mine  →  /kaggle/input/mine/  ← /data/mine\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  alice/weather/versions/3  →  /kaggle/input/weather/\n")) << r.out;

    // The reference without its version is not the text in the list, so nothing is taken out. That
    // is reported, yet the exit code is 0.
    r = ostrel({"dataset", "detach", "alice/weather", "--dir", dir.string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "alice/weather  was not attached to  proj")) << r.out;
    r = ostrel({"dataset", "detach", "alice/mine", "--dir", dir.string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "Detached  alice/mine  from  proj")) << r.out;
    // One call removes one occurrence, the first: the entry before the weather dataset is gone and
    // the one after it stays.
    EXPECT_EQ(read_text(dir / "kernel-metadata.json"),
              metadata({"alice/weather/versions/3", "alice/mine"}));
    EXPECT_EQ(calls("GetDatasetStatus"), 0u);

    const fs::path bare = tmp_.path() / "bare";
    fs::create_directories(bare);
    // Without a metadata file, sources has simply nothing to show and exits with 0, whereas detach
    // was asked to change a file that is not there and exits with 1.
    r = ostrel({"dataset", "sources", "--dir", bare.string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "No datasets attached.  Use  'ostrel dataset attach <ref> --dir \"" +
                               bare.string() + "\"'  to add one."))
        << r.out;
    r = ostrel({"dataset", "detach", "alice/mine", "--dir", bare.string()});
    EXPECT_EQ(r.exit_code, 1);

    write_text(dir / "kernel-metadata.json", "{not json");
    r = ostrel({"dataset", "sources", "--dir", dir.string()});
    EXPECT_EQ(r.exit_code, 1);
    // Text that does not parse is left as it is, so the user can repair it by hand.
    EXPECT_EQ(read_text(dir / "kernel-metadata.json"), "{not json");
}

TEST_F(Attachment, TwoSourcesAtOneMountAreWarnedAboutAndAMissingFolderIsNamed) {
    start();
    const fs::path dir = project();
    auto r = ostrel({"dataset", "attach", "alice/titanic", "--dir", dir.string(), "--no-verify"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(has(r.out + r.err, "both mount at")) << r.out;
    // The mount path is made from the slug alone. The owner is dropped, so alice/titanic and
    // bob/titanic both end up at /kaggle/input/titanic/. The second is attached all the same, with
    // a warning.
    r = ostrel({"dataset", "attach", "bob/titanic", "--dir", dir.string(), "--no-verify"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string warning =
        "alice/titanic  and  bob/titanic  both mount at  /kaggle/input/titanic/: the kernel sees "
        "only one of them. Detach one.";
    EXPECT_TRUE(has(r.out, warning)) << r.out;
    // The clash is worked out from the stored list, so sources repeats the warning each time and
    // not just at the moment of attaching.
    r = ostrel({"dataset", "sources", "--dir", dir.string()});
    EXPECT_TRUE(has(r.out, warning)) << r.out;

    const fs::path missing = tmp_.path() / "no-such-project";
    r = ostrel({"dataset", "sources", "--dir", missing.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "No folder  " + missing.string())) << r.err;
    // A folder that does not exist must not look like a project without datasets, or a mistyped
    // path would go unnoticed.
    EXPECT_FALSE(has(r.out + r.err, "No datasets attached")) << r.out;
}

TEST_F(Datasets, APullWithoutAnOwnerIsTheAccountsDatasetUnderItsFullReference) {
    start();
    auto r = ostrel({"dataset", "pull", "alice/titanic"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The short form has to be completed with the account's name before the folder and the index
    // key are chosen. Otherwise the dataset would get a second copy in datasets/titanic and a
    // second entry.
    r = ostrel({"dataset", "pull", "titanic", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Saving to:  " + (datasets_dir() / "alice" / "titanic").string()))
        << r.out;
    EXPECT_FALSE(fs::exists(datasets_dir() / "titanic")) << "a second copy";
    EXPECT_EQ(index().size(), 1u) << index().dump();
}

TEST_F(Datasets, ListLocalKeepsEveryValueWholeAtEightyColumns) {
    start();
    const fs::path folder = tmp_.path() / "data" / "datasets" / "alice" / "cats-and-dogs-images";
    // 8400 / 1024 = 8.203, shown as "8.2 KB".
    write_text(folder / "a.bin", std::string(8400, 'x'));
    write_text(
        config("datasets.json"),
        Json{{"alice/cats-and-dogs-classification-images", {{"path", folder.string()}}}}.dump(2));
    env_["COLUMNS"] = "80";
    const auto r = ostrel({"dataset", "list", "--local"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const std::string& value : {std::string("alice/cats-and-dogs-classification-images"),
                                     folder.string(), std::string("8.2 KB")})
        EXPECT_TRUE(has(r.out, value)) << value << "\n" << r.out;
}

TEST_F(Attachment, UploadsListsEveryRecordAndMarksTheMissing) {
    start();
    auto r = ostrel({"dataset", "uploads"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "No local uploads recorded.  Use  'ostrel dataset upload <path>'."))
        << r.out;

    const fs::path here = tmp_.path() / "here";
    fs::create_directories(here);
    write_text(config("local_uploads.json"),
               Json{{"alice/here", {{"local_path", here.string()}, {"slug", "here"}}},
                    {"alice/moved", {{"local_path", "/nowhere/moved"}, {"slug", "moved"}}}}
                   .dump(2));
    r = ostrel({"--json", "dataset", "uploads"});
    EXPECT_EQ(r.exit_code, 0);
    // The command has no document of its own, so in JSON mode stdout stays empty and the table
    // goes to stderr.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "Local Dataset Uploads")) << r.err;
    EXPECT_TRUE(has(r.err, "2 upload(s)")) << r.err;
    EXPECT_TRUE(has(r.err, "Kaggle ref")) << r.err;
    EXPECT_LT(r.err.find("alice/here"), r.err.find("alice/moved"));
    // Searched from the second record onwards, so the mark has to belong to the folder that does
    // not exist and not to the one created above.
    EXPECT_TRUE(has(r.err.substr(r.err.find("alice/moved")), "✗ missing")) << r.err;
    EXPECT_TRUE(has(r.err, "Re-upload with:  ostrel dataset upload <path> --update")) << r.err;
}

}  // namespace

namespace {

// Help needs no simulator and no account, so this test does without the fixture and builds its own
// isolated environment.
TEST(DatasetHelp, ParagraphsKeepTheirLines) {
    support::TempDir tmp("ostrel-datasets-help");
    support::RunOptions o;
    o.env = support::isolated_env(tmp.path());
    // Wide enough that none of the expected lines has to be wrapped, so a changed line break can
    // only come from the way the help text is laid out.
    o.env["COLUMNS"] = "200";
    o.clean_env = true;
    // Most blocks span several lines and are matched as one piece, indents and line ends included.
    // If a formatter joined the lines into a paragraph, the words would still be there but the
    // match would fail.
    const struct {
        std::string command;
        std::string block;
    } cases[] = {
        {"pull", "  OWNER_SLUG is the dataset reference, e.g.  kaggle/titanic\n"},
        {"upload",
         "  Examples:\n"
         "    ostrel dataset upload ./data/train-csv --name my-training-data\n"
         "    ostrel dataset upload ./data/train-csv --update   # re-upload a new version\n"},
        {"status",
         "  half-unpacked dataset.  This is the \"is it done yet?\" check:\n"
         "    ready       safe to attach and run\n"},
        {"attach",
         "  DATASET_REF is  owner/slug, e.g.  tessaly/my-training-data\n"
         "  A version suffix is accepted too:  tessaly/my-training-data/versions/3\n"},
    };
    for (const auto& c : cases) {
        const auto r = support::run(OSTREL_BINARY, {"dataset", c.command, "--help"}, o);
        EXPECT_EQ(r.exit_code, 0) << c.command;
        EXPECT_TRUE(support::has(r.out, c.block)) << c.command << "\n" << r.out;
    }
}

}  // namespace
