// The interactive shell on a real terminal: its header, the boxed prompt, lines run through the
// command frame, the shell's own words, history, suggestions, the keys that drop a line or leave,
// resizing, and output from another thread while a line is being typed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>

#include "identity/identity.hpp"
#include "support/fake_kaggle.hpp"
#include "support/tmux.hpp"
#include "tty/shell_screen.hpp"

namespace {

namespace fs = std::filesystem;
using support::has;
using namespace std::chrono_literals;
using tty::input_row;
using tty::LEGEND;

// Counts the bytes that start a UTF-8 character by skipping continuation bytes, whose top two bits
// are 10. "│ > " is six bytes but four code points. The result stands for screen columns as long
// as each character is one column wide, which the width checks below rely on.
std::size_t code_points(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Measures the banner from the art itself, so the header test follows a change of the art without
// new numbers.
int art_width() {
    std::size_t widest = 0;
    for (const auto& row : support::Terminal::split(std::string(ostrel::identity::BANNER_ART))) {
        widest = std::max(widest, code_points(row));
    }
    return static_cast<int>(widest);
}

// Builds a box edge one column narrower than `width`: the corners take two columns and the dashes
// `width - 3`. For 80 columns that is 77 dashes and 79 columns in all, so the last column stays
// free and the edge cannot wrap.
std::string rule(int width, const char* left, const char* right) {
    std::string line = left;
    for (int i = 0; i < width - 3; ++i) line += "\u2500";
    return line + right;
}
std::string box_top(int width) { return rule(width, "\u256d", "\u256e"); }
std::string box_bottom(int width) { return rule(width, "\u2570", "\u256f"); }

// Gives the index of the first row containing `text`, or `rows.size()` when no row does. A missing
// row therefore sorts after every real one, so a check that it comes before something else fails.
// Callers that index with the result check the range first where a miss is possible.
std::size_t row_of(const std::vector<std::string>& rows, const std::string& text) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (has(rows[i], text)) return i;
    }
    return rows.size();
}

class Shell : public ::testing::Test {
  protected:
    // The legend shows that the header is out, and the prompt wait that keys can be sent.
    // Environment variables and files that the shell reads at start-up have to be in place before
    // this call.
    void open(support::Terminal& term, const std::string& program = OSTREL_BINARY) {
        term.start({program});
        ASSERT_TRUE(term.wait_for(LEGEND));
        ASSERT_TRUE(wait_prompt(term, ""));
    }
    // The match is by prefix with trailing blanks cut, so an empty `typed` looks for "│ >" and
    // accepts any open input row, whatever it holds. Only a non-empty `typed` says something about
    // the text on the line.
    bool wait_prompt(support::Terminal& term, const std::string& typed) {
        return tty::wait_prompt(term, typed);
    }
    // Returns once one more box top than before has appeared, so the command's output is complete
    // by then. With an empty `line` it only presses Enter, which submits whatever already stands
    // at the prompt.
    void run_line(support::Terminal& term, const std::string& line) { tty::run_line(term, line); }
    // A shell whose project is the folder work/proj.
    void open_in_project(support::Terminal& term) {
        // The folder has to exist before `use` names it, and the relative name resolves against
        // the terminal's work folder, where the shell was started.
        fs::create_directories(term.work() / "proj");
        open(term);
        run_line(term, "use proj");
    }
    // Call this after the key or word that ends the shell has been sent, as it waits for the exit
    // and does not cause one. Comparing the terminal settings before and after catches a shell
    // that leaves line editing's raw mode switched on.
    void leave_cleanly(support::Terminal& term) {
        EXPECT_EQ(term.wait_exit(), 0);
        EXPECT_TRUE(term.wait_for("bye"));
        EXPECT_EQ(term.stty_after(), term.stty_before());
    }
};

TEST_F(Shell, TheHeaderFitsEveryWidth) {
    const int art = art_width();
    for (int columns : {50, 51, 67, 80, 160}) {
        SCOPED_TRACE(columns);
        support::Terminal term({.columns = columns, .rows = 30});
        open(term);
        const auto rows = term.rows();
        // The banner needs its own width plus two columns. Below that the header falls back to
        // three plain lines, with the box directly under them.
        if (columns < art + 2) {
            ASSERT_GE(rows.size(), 4u);
            EXPECT_EQ(rows[0], "ostrel 0.10.2");
            EXPECT_EQ(rows[1], "  no project \u2014 try:  init train.ipynb  (or .py)");
            EXPECT_EQ(rows[2], "  " + LEGEND);
            EXPECT_EQ(rows[3], box_top(columns));
        } else {
            // The art is centred, and an odd column goes to the right gutter. With art 60 columns
            // wide, an 80-column terminal gives `pad` 10 and `right_w` 10, so the left gutter has
            // 9 usable columns and traces appear. At 67 columns the gutters are 3 and 4, too
            // narrow for either.
            const int pad = (columns - art) / 2;
            const int right_w = columns - pad - art;
            // The text under the art starts two columns inside its left edge.
            const std::string indent(static_cast<std::size_t>(pad + 2), ' ');
            ASSERT_GE(rows.size(), 11u);
            // Rows 0 to 5 hold the art, row 6 is blank, rows 7 to 9 are the text and row 10 is the
            // box. Each art row must leave the last column free.
            for (int i = 0; i < 6; ++i) {
                EXPECT_LE(code_points(rows[static_cast<std::size_t>(i)]),
                          static_cast<std::size_t>(columns - 1));
                // A trace is drawn only where its gutter has room for it.
                EXPECT_EQ(has(rows[static_cast<std::size_t>(i)], "\u25e6"),
                          pad - 1 >= 8 || right_w - 2 >= 8);
            }
            EXPECT_EQ(rows[6], "");
            EXPECT_EQ(rows[7], indent + "0.10.2");
            EXPECT_EQ(rows[8], indent + "no project \u2014 try:  init train.ipynb  (or .py)");
            EXPECT_EQ(rows[9], indent + LEGEND);
            // Nothing wrapped: the box follows right below.
            EXPECT_EQ(rows[10], box_top(columns));
        }
        term.key("C-d");
        leave_cleanly(term);
    }
}

TEST_F(Shell, ACommandRunsInsideAndItsFailureIsNoted) {
    support::Terminal term({.columns = 100, .rows = 40});
    open(term);
    run_line(term, "paths show");
    EXPECT_TRUE(term.wait_for("History:   " + (term.config() / "history").string()));
    // A command that succeeds gets no exit note, so nothing like "exit 0" may show.
    EXPECT_FALSE(has(term.history(), "exit 0"));

    run_line(term, "execute --bogus");
    const auto rows = support::Terminal::split(term.history());
    // The closing edge of the box is expected directly under the submitted line. If that line is
    // missing, the sum is past the end and the assertion below stops the test before the index is
    // used.
    const std::size_t bottom = row_of(rows, "\u2502 > execute --bogus") + 1;
    ASSERT_LT(bottom, rows.size());
    EXPECT_EQ(rows[bottom], box_bottom(100));
    const std::size_t error = row_of(rows, "No such option: --bogus");
    const std::size_t note = row_of(rows, "exit 2");
    const std::size_t hint = row_of(rows, "next:  logs");
    // The order read from top to bottom is the closed box, the command's error, the exit note, the
    // hint on the very next row, and then the next prompt's box with no gap.
    EXPECT_LT(bottom, error);
    EXPECT_LT(error, note);
    EXPECT_EQ(note + 1, hint);
    EXPECT_EQ(rows[hint + 1], box_top(100));
}

TEST_F(Shell, AnUnknownCommandIsTheFramesAnswerAndTheShellGoesOn) {
    support::Terminal term({.columns = 80, .rows = 30});
    open(term);
    // An unknown command and a shell started inside the shell end with different codes, 2 and 1.
    // After each of them `run_line` still finds a new prompt, which is the proof that the shell
    // goes on.
    run_line(term, "frobnicate --now");
    EXPECT_TRUE(term.wait_for("No such command 'frobnicate'."));
    EXPECT_TRUE(term.wait_for("exit 2"));
    run_line(term, "repl");
    EXPECT_TRUE(term.wait_for("Already in a ostrel shell."));
    EXPECT_TRUE(term.wait_for("exit 1"));
    term.line("exit");
    leave_cleanly(term);
}

TEST_F(Shell, TheShellsOwnWords) {
    support::Terminal term({.columns = 100, .rows = 50});
    open_in_project(term);
    EXPECT_TRUE(term.wait_for("\u2713  Project: " + (term.work() / "proj").string()));
    EXPECT_TRUE(term.wait_for("No kernel-metadata.json here yet \u2014 'ostrel init' writes one."));
    // The project is on the right of the input row.
    const std::string row = input_row(term);
    // The name is plain ASCII, so the last four bytes are the last four characters. The row's
    // width is counted in code points instead, because its border character takes three bytes.
    EXPECT_EQ(row.substr(row.size() - 4), "proj") << row;
    // Drawn with a blank on either side, it ends two columns short of the terminal.
    EXPECT_EQ(code_points(row), 98u) << row;

    run_line(term, "pwd");
    EXPECT_TRUE(term.wait_for("\u2139  " + (term.work() / "proj").string()));
    EXPECT_TRUE(term.wait_for("  no kernel-metadata.json yet \u2014 'ostrel init' writes one"));

    // Without quotes the folder arrives as two arguments. The refusal is noted with an exit code
    // like that of any other command.
    run_line(term, "use two words");
    EXPECT_TRUE(term.wait_for("use takes one folder.  Quote it if the path contains spaces."));
    EXPECT_TRUE(term.wait_for("exit 1"));

    // Without an argument `hints` only reports the setting, while `hints off` changes it. Several
    // other tests run the bare word as a harmless command with a known answer.
    run_line(term, "hints");
    EXPECT_TRUE(term.wait_for("Next-step hints are on."));
    run_line(term, "hints off");
    EXPECT_TRUE(term.wait_for("Next-step hints off."));

    run_line(term, "help");
    EXPECT_TRUE(term.wait_for("ostrel shell"));
    EXPECT_TRUE(term.wait_for("    use <folder>   Work in <folder>: every --dir defaults to it"));
    EXPECT_TRUE(term.wait_for("  Typing"));

    // `use` without a folder clears the project, and commands then run in the folder the shell was
    // started from.
    run_line(term, "use");
    EXPECT_TRUE(term.wait_for("No project set \u2014 commands run in " + term.work().string()));
    term.line("quit");
    leave_cleanly(term);
}

TEST_F(Shell, InitMovesTheShellIntoTheNewProject) {
    support::FakeKaggle kaggle(
        support::FakeJson::parse(R"({"credentials": {"username": "alice", "key": "fake-key"}})"));
    support::Terminal term({.columns = 100, .rows = 50, .endpoint = kaggle.url()});
    support::write_text(term.work() / "train.py", "print('hi')\n");
    open(term);
    // The refresher's first figure is stored before the next prompt is drawn (a figure stored
    // later shows at the prompt's next redraw, within a minute).
    const auto until = std::chrono::steady_clock::now() + 30s;
    // This loop ends without a verdict when the 30 seconds run out. A figure that was never stored
    // shows up further down, where the wait for "GPU " on the input row fails.
    while (!has(support::read_text(term.config() / "config.json"), "\"quota\"") &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    run_line(term, "init train.py");
    // The project is made under the data folder and named after the script without its extension,
    // not beside `train.py` in the work folder.
    const fs::path project = term.data() / "notebooks" / "train";
    EXPECT_TRUE(term.wait_for("Project is now " + project.string()));
    EXPECT_TRUE(term.wait_for("next:  execute"));
    EXPECT_TRUE(fs::exists(project / "kernel-metadata.json"));
    // The right prompt: the project and the GPU hours the refresher has fetched meanwhile.
    EXPECT_TRUE(term.wait_until(
        [&](const std::string&) { return has(input_row(term), "train  \u00b7  GPU "); },
        "the project on the right of the input row"));

    // With the metadata file written, `pwd` reports the project as ready where it would otherwise
    // point to `init`.
    run_line(term, "pwd");
    EXPECT_TRUE(term.wait_for("\u2139  " + project.string()));
    EXPECT_TRUE(term.wait_for("  ready \u00b7 runtime default"));
    term.key("C-d");
    leave_cleanly(term);
}

// An account with only an API token (no kaggle.json, no key): the shell's quota refresher starts,
// and the next shell's header names the account and its GPU hours.
TEST_F(Shell, ATokenOnlyAccountGetsTheQuotaRefresherAndTheHeader) {
    support::FakeKaggle kaggle(support::FakeJson::parse(
        R"({"credentials": {"username": "alice", "token": "KGAT_shell0123"}})"));
    support::Terminal term(
        {.columns = 100, .rows = 40, .endpoint = kaggle.url(), .credentials = false});
    // A process gets its environment when it starts, so the token has to be set before `open`. The
    // terminal itself was made with `credentials` off, which leaves the token as the account's
    // only key.
    term.env()["KAGGLE_API_TOKEN"] = "KGAT_shell0123";
    open(term);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!has(support::read_text(term.config() / "config.json"), "\"quota\"") &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    // The loop above also ends on its deadline, so the figure has to be looked for again before
    // the test can count on it.
    EXPECT_TRUE(has(support::read_text(term.config() / "config.json"), "\"quota\""))
        << "the quota refresher never ran";
    run_line(term, "whoami");
    EXPECT_TRUE(term.wait_for("Logged in as: alice"));
    term.key("C-d");
    leave_cleanly(term);

    // The second shell runs on the same configuration folder, so its header can draw on the figure
    // that the first one stored.
    open(term);
    EXPECT_TRUE(term.wait_until(
        [&](const std::string&) {
            // Both texts must stand in one row: the name and the hours on separate rows would not
            // count.
            for (const auto& row : term.rows())
                if (has(row, "alice") && has(row, "GPU 30h left")) return true;
            return false;
        },
        "the header naming alice and her GPU hours"));
    term.key("C-d");
    leave_cleanly(term);
}

TEST_F(Shell, HistoryIsOwnerOnlyAndRecalledAfterARestart) {
    support::Terminal term({.columns = 80, .rows = 30});
    const fs::path file = term.config() / "history";
    open(term);
    run_line(term, "hints");
    // The leaving word is stored in the history as well, which is why the first Up after the
    // restart brings back `exit` and the second `hints`.
    term.line("exit");
    leave_cleanly(term);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps only the permission bits, as `st_mode` also carries the file type. 0600 means
    // that the owner can read and write and nobody else can do either.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file someone widened is owner-only again once the shell starts.
    ::chmod(file.c_str(), 0644);
    open(term);
    // `open` has returned with a prompt on the screen, so the shell has had its chance to narrow
    // the mode before it is read again.
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    term.key("Up");
    ASSERT_TRUE(wait_prompt(term, "exit"));
    term.key("Up");
    ASSERT_TRUE(wait_prompt(term, "hints"));
    // The recalled line is already at the prompt, so an empty line just presses Enter on it.
    run_line(term, "");
    EXPECT_TRUE(term.wait_for("Next-step hints are on."));
    term.key("C-d");
    leave_cleanly(term);
}

TEST_F(Shell, AHistoryThatCannotBeKeptIsNotedAndTheShellWorksWithout) {
    support::Terminal term({.columns = 80, .rows = 30});
    // The configuration folder would have to be made inside a file.
    support::write_text(term.root() / "blocker", "");
    // "blocker" is a regular file, so no folder can be made below it and the system answers "Not a
    // directory". Only the configuration folder is moved there, and the rest of the terminal's
    // folders stay usable.
    term.env()["OSTREL_CONFIG_DIR"] = (term.root() / "blocker" / "config").string();
    open(term);
    const auto rows = term.rows();
    const std::size_t note = row_of(rows, "History is disabled: ");
    // If the note is missing, `row_of` gives the row count, which is never less than the legend's
    // row, so this one check covers both presence and order.
    EXPECT_LT(note, row_of(rows, LEGEND));
    EXPECT_TRUE(has(term.history(), "History is disabled: Not a directory: " +
                                        (term.root() / "blocker" / "config").string()));
    run_line(term, "hints");
    EXPECT_TRUE(term.wait_for("Next-step hints are on."));
    // Lines of the running session can still be recalled from memory when nothing can be written
    // to disk.
    term.key("Up");
    EXPECT_TRUE(wait_prompt(term, "hints"));
    // The recalled text is cleared first, because Ctrl-D is meant to leave from an empty line.
    term.key("C-u");
    term.key("C-d");
    leave_cleanly(term);
}

TEST_F(Shell, ASuggestionFromHistoryIsAcceptedWithRight) {
    support::Terminal term({.columns = 80, .rows = 30});
    // The history is written before the shell starts, so that the suggestion comes from a stored
    // line and not from one typed in this session.
    support::write_text(term.config() / "history", "hints off\n");
    open(term);
    term.type("hin");
    // The rest of the line stands in grey after the cursor.
    ASSERT_TRUE(wait_prompt(term, "hints off"));
    // Columns count from 0. "│ > " fills 0 to 3 and "hin" 4 to 6, so the cursor stands at 7
    // although the row already reads "hints off". Once the nine characters are accepted it stands
    // at 4 + 9 = 13.
    EXPECT_EQ(term.cursor().second, 7);
    term.key("Right");
    term.wait_until([&](const std::string&) { return term.cursor().second == 13; },
                    "the cursor after the accepted suggestion");
    run_line(term, "");
    EXPECT_TRUE(term.wait_for("\u2713  Next-step hints off."));
    // Enter has to submit the accepted line and not just the three letters that were typed.
    EXPECT_FALSE(has(term.history(), "No such command 'hin'"));
    term.key("C-d");
    leave_cleanly(term);
}

TEST_F(Shell, CtrlCDropsTheLineAndCtrlDLeaves) {
    support::Terminal term({.columns = 80, .rows = 30});
    open(term);
    term.type("pwd");
    ASSERT_TRUE(wait_prompt(term, "pwd"));
    term.key("C-c");
    // The first box top belongs to the opening prompt and the second to the one drawn after
    // Ctrl-C. `wait_prompt` alone would not do, since with an empty text it also accepts the old
    // row still holding "pwd".
    ASSERT_TRUE(term.wait_count("\u256d", 2));
    ASSERT_TRUE(wait_prompt(term, ""));
    run_line(term, "hints");
    EXPECT_TRUE(term.wait_for("Next-step hints are on."));
    const std::string shown = term.history();
    EXPECT_FALSE(has(shown, "No project \u2014 commands run in"));
    // Only a submitted line closes its box. Three prompts have been drawn by now, the dropped one,
    // the one for `hints` and the open one, yet just one closing edge may be there.
    EXPECT_EQ(support::occurrences(shown, box_bottom(80)), 1u);
    EXPECT_FALSE(has(shown, "exit "));

    // Ctrl-D after a failed command still leaves with 0.
    run_line(term, "use a b");
    EXPECT_TRUE(term.wait_for("exit 1"));
    term.key("C-d");
    leave_cleanly(term);
}

TEST_F(Shell, CtrlCWhileACommandRunsEndsTheCommandAndNotTheShell) {
    support::FakeKaggle kaggle(support::FakeJson::parse(
        R"({"credentials": {"username": "alice", "key": "fake-key"},
            "kernels": {"alice/demo": {"statuses": ["RUNNING"]}}})"));
    support::Terminal term({.columns = 100, .rows = 40, .endpoint = kaggle.url()});
    open(term);
    // `run_line` would wait here for a prompt that cannot come, because the simulated kernel stays
    // in RUNNING and the command keeps watching it.
    term.line("watch alice/demo --interval 1");
    // The first status request proves that the command is at work. A Ctrl-C sent sooner could
    // reach the prompt and drop the line instead.
    ASSERT_TRUE(kaggle.wait_for("GetKernelSessionStatus", 1));
    term.key("C-c");
    // 130 is the usual shell code for an interrupt: 128 plus 2, the number of SIGINT.
    EXPECT_TRUE(term.wait_for("exit 130"));
    ASSERT_TRUE(wait_prompt(term, ""));
    run_line(term, "hints");
    EXPECT_TRUE(term.wait_for("Next-step hints are on."));
    term.key("C-d");
    leave_cleanly(term);
}

TEST_F(Shell, ARestartedShellLeavesTheTerminalAsItFoundIt) {
    support::Terminal term({.columns = 80, .rows = 30});
    open(term);
    term.type("exit");
    term.key("Enter");
    leave_cleanly(term);
    // The second run starts on a terminal the first has already given back, and it leaves from a
    // line that was typed and cleared instead of from a submitted command.
    open(term);
    term.type("unfinished");
    term.key("C-u");
    term.key("C-d");
    leave_cleanly(term);
}

TEST_F(Shell, AResizeRedrawsTheOpenPrompt) {
    support::Terminal term({.columns = 80, .rows = 40});
    open_in_project(term);
    // The right prompt ends two columns short of the terminal: where it stands shows the width the
    // prompt was last drawn for.
    auto drawn_for = [&](int columns, const std::string& typed) {
        // True once the typed text, the width and the project name all fit. The terms are checked
        // in this order so that an empty row fails on the first one and `substr` is never asked
        // for a negative start. A prompt drawn for 110 columns gives a row of 108.
        return term.wait_until(
            [&](const std::string&) {
                const std::string row = input_row(term);
                return row.rfind("\u2502 > " + typed, 0) == 0 &&
                       code_points(row) == static_cast<std::size_t>(columns - 2) &&
                       row.substr(row.size() - 4) == "proj";
            },
            "the prompt drawn for " + std::to_string(columns) + " columns");
    };
    term.type("pw");
    ASSERT_TRUE(drawn_for(80, "pw"));
    term.resize(110, 40);
    ASSERT_TRUE(drawn_for(110, "pw"));
    term.type("d");
    ASSERT_TRUE(drawn_for(110, "pwd"));
    // The redraw after the resize must replace the old prompt; a second copy on the screen would
    // be a leftover of the 80-column one.
    EXPECT_EQ(support::occurrences(term.screen(), "\u2502 > pw"), 1u);
    run_line(term, "");
    EXPECT_TRUE(term.wait_for("\u2139  " + (term.work() / "proj").string()));
    // The next box is measured afresh.
    EXPECT_TRUE(term.wait_for(box_top(110)));

    // Shrinking is the harder direction, as rows drawn for 110 columns no longer fit into 60. The
    // prompt is empty this time, and the text is typed after the resize.
    term.resize(60, 40);
    ASSERT_TRUE(drawn_for(60, ""));
    term.type("hints");
    ASSERT_TRUE(drawn_for(60, "hints"));
    run_line(term, "");
    EXPECT_TRUE(term.wait_for("Next-step hints are on."));
    EXPECT_TRUE(term.wait_for(box_top(60)));
    term.key("C-d");
    leave_cleanly(term);
}

TEST_F(Shell, AnotherThreadsLineGoesAboveThePromptWithTheTypedTextIntact) {
    support::Terminal term({.columns = 80, .rows = 30});
    const fs::path fifo = term.root() / "printer.fifo";
    // The pipe has to exist, and its path be in the environment, before the driver starts, because
    // the driver opens its reading end at start-up.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    term.env()["OSTREL_TTY_FIFO"] = fifo.string();
    open(term, SHELL_DRIVER_BINARY);
    term.type("hints o");
    ASSERT_TRUE(wait_prompt(term, "hints o"));

    // The printer opened its end at start-up; a writer that finds no reader retries.
    int fd = -1;
    const auto until = std::chrono::steady_clock::now() + 15s;
    // Without O_NONBLOCK the open would block until a reader came, and the deadline would never be
    // looked at. With it the call fails at once while there is no reader, and the loop tries
    // again.
    while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(fd, 0);
    const std::string text = "a line from the background\n";
    // The 27 bytes are far below the size up to which a pipe write is atomic, so they go in whole
    // and a single write is enough.
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);

    ASSERT_TRUE(term.wait_for("\u2139  a line from the background"));
    ASSERT_TRUE(wait_prompt(term, "hints o"));
    const auto rows = term.rows();
    const std::size_t line = row_of(rows, "a line from the background");
    const std::size_t input = row_of(rows, "\u2502 > hints o");
    // The new line takes the place above the prompt, then comes the box top, then the input row,
    // hence the distance of two.
    EXPECT_EQ(line + 2, input);
    EXPECT_EQ(rows[line + 1], box_top(80));
    EXPECT_EQ(support::occurrences(term.screen(), "\u2502 > hints o"), 1u);
    // Finishing the word shows that the shell's own buffer survived, not just its picture on the
    // screen: "hints o" and "ff" must run as `hints off`.
    term.type("ff");
    run_line(term, "");
    EXPECT_TRUE(term.wait_for("Next-step hints off."));
    term.key("C-d");
    leave_cleanly(term);
}

// The shell (banner, header, prompt box, menu) paints in the colour depth its terminal has, as
// lib/term decides for every output: a vt100 gets the 16 standard colours and no palette code,
// NO_COLOR gets no colour at all.
TEST_F(Shell, ColoursFollowTheTerminalsDepth) {
    // A colour parameter anywhere in a sequence; 39 and 49 are the defaults tmux writes back.
    const std::regex colour("\x1b\\[(?:[0-9]*;)*(3[0-8]|4[0-8]|9[0-7]|10[0-7])[;m]");
    // `coloured` expects some colour code, and `palette` expects codes of the 256-colour form
    // "38;5;n". The first without the second stands for a terminal limited to the 16 standard
    // colours.
    struct Case {
        std::map<std::string, std::string> env;
        bool coloured;
        bool palette;
    };
    const Case cases[] = {
        {{{"TERM", "xterm-256color"}}, true, true},
        {{{"TERM", "vt100"}}, true, false},
        {{{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.rbegin()->first + "=" + c.env.rbegin()->second);
        support::Terminal term({.columns = 100, .rows = 30});
        for (const auto& [name, value] : c.env) term.env()[name] = value;
        open(term);
        // Tab opens the completion menu, so the captured screen holds the menu's colours along
        // with those of the banner, the header and the prompt box.
        term.type("st");
        term.key("Tab");
        ASSERT_TRUE(term.wait_for("status"));
        const std::string shown = term.styled_screen();
        std::smatch found;
        EXPECT_EQ(std::regex_search(shown, found, colour), c.coloured) << found.str(0).substr(1);
        // "38;5;" introduces a palette colour and "38;2;" a direct RGB one. The second is expected
        // in none of the cases, not even on the 256-colour terminal.
        EXPECT_EQ(has(shown, "38;5;"), c.palette);
        EXPECT_FALSE(has(shown, "38;2;"));
        // The half-typed "st" and its menu are dropped first, so that Ctrl-D meets an empty line.
        term.key("C-c");
        ASSERT_TRUE(wait_prompt(term, ""));
        term.key("C-d");
        leave_cleanly(term);
    }
}

}  // namespace
