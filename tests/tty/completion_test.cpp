// Tab and the command palette at the shell's prompt, on a real terminal.

#include <fstream>

#include "support/text.hpp"
#include "support/tmux.hpp"
#include "tty/shell_screen.hpp"

namespace {

namespace fs = std::filesystem;
using support::has;
using namespace std::chrono_literals;
using tty::input_row;
using tty::LEGEND;

// The typed line as the input row shows it (the box's right edge and padding left out).
std::string typed_line(support::Terminal& term) {
    std::string row = input_row(term);
    // The prefix "│ > " is 6 bytes, 3 for the box character in UTF-8 and 3 for " > ". On a shorter
    // row the substr below would throw std::out_of_range, so it reads as an empty line.
    if (row.size() < 6) return "";
    row = row.substr(std::string("\u2502 > ").size());
    const std::string edge = "\u2502";
    // The size check comes first because the unsigned subtraction in compare would wrap on a row
    // shorter than the edge.
    if (row.size() >= edge.size() &&
        row.compare(row.size() - edge.size(), edge.size(), edge) == 0) {
        row.erase(row.size() - edge.size());
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    // Trailing blanks are gone by now, so "execute" and "execute " both read as "execute". A test
    // that cares about a blank has to type something after it.
    return row;
}

// Rows below the input row: where the menu is drawn.
std::vector<std::string> below_input(support::Terminal& term) {
    const auto rows = term.rows();
    std::vector<std::string> out;
    bool seen = false;
    for (const auto& row : rows) {
        if (seen) out.push_back(row);
        // Each input row found restarts the collection, so only what stands under the last one is
        // returned. A prompt row left higher up by an earlier command is pushed and then cleared
        // with the rest. Without an input row the result is empty.
        if (row.rfind("\u2502 > ", 0) == 0) {
            seen = true;
            out.clear();
        }
    }
    return out;
}

// Matches a label only with a blank before it and a blank or the row's end after it, so "run" is
// not found in "runtime". A label that begins a longer entry still matches: "dataset" is found in
// "dataset pull".
bool menu_shows(support::Terminal& term, const std::string& label) {
    const std::string cell = " " + label;
    for (const auto& row : below_input(term)) {
        // The screen drops the blanks at a row's end.
        if (has(row, cell + " ") || (row.size() >= cell.size() &&
                                     row.compare(row.size() - cell.size(), cell.size(), cell) == 0))
            return true;
    }
    return false;
}

class Completion : public ::testing::Test {
  protected:
    support::Terminal term_{{.columns = 100, .rows = 30}};

    void SetUp() override {
        term_.start({OSTREL_BINARY});
        // Keys are sent only after the legend and an empty input row have appeared. A failed
        // assertion here makes GoogleTest skip the test body, though TearDown still runs.
        ASSERT_TRUE(term_.wait_for(LEGEND));
        ASSERT_TRUE(line_is(""));
    }
    void TearDown() override {
        // C-c empties whatever line the test left, so C-d arrives at an empty prompt. wait_exit
        // then fails the test if the shell does not end.
        term_.key("C-c");
        term_.key("C-d");
        term_.wait_exit();
    }
    // Polls until the input row reads `text`. The screen passed to the lambda is ignored because
    // typed_line captures its own, so the screen printed on failure may be slightly older than the
    // one last compared.
    bool line_is(const std::string& text) {
        return term_.wait_until([&](const std::string&) { return typed_line(term_) == text; },
                                "the line \"" + text + "\"");
    }
    // With `shown` false this returns at the first screen lacking the label. It therefore says
    // something only once the menu has been seen or the line has settled.
    bool menu_has(const std::string& label, bool shown = true) {
        return term_.wait_until(
            [&](const std::string&) { return menu_shows(term_, label) == shown; },
            (shown ? "the menu showing " : "the menu without ") + label);
    }
    // Types `text`, presses Tab, and waits for the line to read `expected` (the input row shows no
    // trailing blanks).
    void tab(const std::string& text, const std::string& expected) {
        term_.type(text);
        // Waiting for the echo makes sure Tab acts on the whole text. An ASSERT here leaves only
        // this helper, so the test goes on to its next call.
        ASSERT_TRUE(line_is(text));
        term_.key("Tab");
        EXPECT_TRUE(line_is(expected));
        term_.key("C-c");
        ASSERT_TRUE(line_is(""));
    }
};

TEST_F(Completion, TabCompletesCommandsOptionsChoicesRuntimesAndFolders) {
    // SetUp has already started the shell, so these names can complete only if they are looked up
    // after startup. The temporary ofstream closes the JSON file at the end of its statement,
    // before any Tab.
    fs::create_directories(term_.work() / "datasets_here");
    std::ofstream(term_.work() / "runtime.json")
        << R"({"active": "default", "runtimes": {"default": {}, "special-gpu": {}}})";
    tab("exe", "execute");
    tab("runtime us", "runtime use");
    tab("execute --save", "execute --save-to");
    tab("watch --on-timeout c", "watch --on-timeout cancel");
    tab("runtime use sp", "runtime use special-gpu");
    tab("use datas", "use datasets_here/");
}

TEST_F(Completion, ASoleWholeWordTakesABlankAndSeveralWriteWhatTheyShareFirst) {
    fs::create_directories(term_.work() / "datasets_here");
    term_.type("exe");
    term_.key("Tab");
    // This cannot show whether Tab added a blank, since typed_line trims it. The text typed next
    // does: without the blank the line would read "execute--sa".
    ASSERT_TRUE(line_is("execute"));
    term_.type("--sa");  // the blank after the command was written by Tab
    ASSERT_TRUE(line_is("execute --sa"));
    term_.key("Tab");
    ASSERT_TRUE(line_is("execute --save-to"));
    term_.type("x");
    EXPECT_TRUE(line_is("execute --save-to x"));
    term_.key("C-u");

    term_.type("use datas");  // a folder goes on into itself: no blank
    term_.key("Tab");
    ASSERT_TRUE(line_is("use datasets_here/"));
    term_.type("x");
    EXPECT_TRUE(line_is("use datasets_here/x"));
    term_.key("C-u");

    // "run" and "runtime" share "run", so Tab writes that much and lists both.
    term_.type("ru");
    term_.key("Tab");
    EXPECT_TRUE(line_is("run"));
    EXPECT_TRUE(menu_has("run"));
    EXPECT_TRUE(menu_has("runtime"));
}

TEST_F(Completion, EnterOnAHighlightedTabEntryTakesItAsThePaletteDoes) {
    term_.type("p");
    term_.key("Tab");
    ASSERT_TRUE(menu_has("push"));
    // The first Tab had nothing to add to "p" and opened the menu; this one highlights an entry
    // and writes it on the line.
    term_.key("Tab");
    ASSERT_TRUE(line_is("paths"));
    term_.key("Enter");
    EXPECT_TRUE(menu_has("push", false));
    EXPECT_TRUE(line_is("paths")) << "Enter on a Tab entry runs nothing";
}

TEST_F(Completion, NamesWithBlanksOrQuotesAreInsertedQuotedAndCompleteInsideAnOpenQuote) {
    fs::create_directories(term_.work() / "dir with space");
    std::ofstream(term_.work() / "dir with space" / "inner.py") << "print(1)\n";
    std::ofstream(term_.work() / "my note.py") << "print(1)\n";
    // A name with a blank gets double quotes when none were typed, while a quote already open is
    // kept and closed in its own kind, as the single-quoted case shows.
    tab("use di", "use \"dir with space/\"");
    tab("use \"di", "use \"dir with space/\"");
    tab("convert 'my n", "convert 'my note.py'");
    // Inside the quoted folder, Tab goes on to what it holds.
    term_.type("convert \"dir with space/\"");
    term_.key("Tab");
    EXPECT_TRUE(line_is("convert \"dir with space/inner.py\""));
    term_.key("C-u");
    // The completed word runs as the one folder it names.
    term_.type("use di");
    term_.key("Tab");
    ASSERT_TRUE(line_is("use \"dir with space/\""));
    term_.key("Enter");
    EXPECT_TRUE(term_.wait_for("dir with space"));
    EXPECT_FALSE(has(term_.history(), "unexpected extra argument"));
}

TEST_F(Completion, EveryMatchOfABigFolderIsConsideredAndTheMenuSaysHowManyMore) {
    fs::create_directories(term_.work() / "big");
    // Going up to 3000 makes all of f1000 to f1999 exist, while f2000 to f3000 must be filtered
    // out.
    for (int i = 1; i <= 3000; ++i)
        std::ofstream(term_.work() / "big" / ("f" + std::to_string(i) + ".txt"));
    term_.type("convert big/f1");
    term_.key("Tab");
    // Sorted before any is shown: the first names come first, whatever the folder's order.
    EXPECT_TRUE(menu_has("f1.txt"));
    // In byte order "." sorts before the digits, so f1.txt, f10.txt and f100.txt precede f1000.txt
    // and all fit among the 8 shown.
    EXPECT_TRUE(menu_has("f10.txt"));
    EXPECT_TRUE(menu_has("f100.txt"));
    // f1, f10-f19, f100-f199, f1000-f1999: 1,111 matches, 8 shown.
    EXPECT_TRUE(term_.wait_for("1103 more"));
}

TEST_F(Completion, ThePaletteOpensNarrowsAndPutsTheCommandOnTheLine) {
    term_.type("/");
    ASSERT_TRUE(menu_has("init"));
    EXPECT_TRUE(menu_has("execute"));
    term_.type("pul");
    ASSERT_TRUE(line_is("/pul"));
    // "pul" matches inside the entry, at its second word, and not just at its start.
    ASSERT_TRUE(menu_has("dataset pull"));
    EXPECT_TRUE(menu_has("init", false));
    term_.key("Down");
    term_.key("Down");
    // Moving the highlight already replaces "/pul" with the entry, so the Enter that follows only
    // has to close the menu.
    ASSERT_TRUE(line_is("dataset pull"));
    term_.key("Enter");
    EXPECT_TRUE(menu_has("dataset pull", false));
    EXPECT_TRUE(line_is("dataset pull")) << "Enter on a palette entry runs nothing";
}

TEST_F(Completion, EnterTakesTheTopEntryAndASecondEnterRunsIt) {
    term_.type("/pat");
    ASSERT_TRUE(menu_has("paths show"));
    term_.key("Enter");
    ASSERT_TRUE(line_is("paths"));
    // The menu must be gone before the next Enter, or that key could still be taken as a choice
    // from it.
    EXPECT_TRUE(menu_has("paths show", false));
    term_.key("Enter");
    EXPECT_TRUE(term_.wait_for("Commands:")) << "the second Enter runs the group";
    EXPECT_TRUE(line_is(""));
}

TEST_F(Completion, EnterTypedFastActsOnTheFinishedEntry) {
    term_.type("/exe");
    // Enter follows with no wait for the menu, unlike in the other tests, so it may arrive before
    // "/exe" has been drawn.
    term_.key("Enter");
    EXPECT_TRUE(line_is("execute"));
}

TEST_F(Completion, EscapeClosesBackspaceWidensAndNothingMatchingSubmits) {
    term_.type("/d");
    ASSERT_TRUE(menu_has("dataset"));
    term_.key("Escape");
    ASSERT_TRUE(menu_has("dataset", false));
    // Escape closed only the menu and left "/d" on the line, so the added letter gives "/da".
    term_.type("a");
    ASSERT_TRUE(line_is("/da"));
    EXPECT_TRUE(menu_has("dataset")) << "a palette key opens the menu again";
    term_.key("BSpace");
    term_.key("BSpace");
    ASSERT_TRUE(line_is("/"));
    EXPECT_TRUE(menu_has("init")) << "Backspace widens to the whole palette";
    term_.key("BSpace");
    ASSERT_TRUE(line_is(""));
    EXPECT_TRUE(menu_has("init", false));

    term_.type("/dat ");
    ASSERT_TRUE(line_is("/dat"));
    EXPECT_TRUE(menu_has("dataset", false)) << "a blank ends the palette";
    term_.key("C-c");
    ASSERT_TRUE(line_is(""));

    term_.type("execute /");
    ASSERT_TRUE(line_is("execute /"));
    EXPECT_TRUE(menu_has("init", false)) << "a slash after a word is a path";
    term_.key("C-c");
    ASSERT_TRUE(line_is(""));

    term_.type("/zz");
    ASSERT_TRUE(line_is("/zz"));
    term_.key("Enter");
    // An empty line is the sign of submission here; an Enter that takes a palette entry leaves
    // that entry on the line.
    EXPECT_TRUE(line_is("")) << "nothing matches: Enter submits the line as typed";
}

}  // namespace
