// Running typed lines: what runs, what is dispatched, the adopted project, hints and the note on
// log streams still attached.

#include <atomic>
#include <chrono>
#include <thread>

#include "base/threads.hpp"
#include "commands/run_stream.hpp"
#include "repl_fixture.hpp"

namespace repl = ostrel::repl;

namespace {

namespace fs = std::filesystem;

using repl_test::ShellTest;
using support::has;

TEST_F(ShellTest, BlankAndUnsplittableLinesRunNothing) {
    repl::Session session;
    for (const char* line : {"", "   ", "\t"}) {
        // No value means that nothing ran, which callers can tell apart from a command that ended
        // with 0.
        EXPECT_EQ(repl::_run_line(line, session), std::nullopt);
    }
    EXPECT_EQ(err(), "");
    // Also runs nothing, but says why, and says it once.
    EXPECT_EQ(repl::_run_line("use 'half", session), std::nullopt);
    EXPECT_EQ(support::occurrences(err(), "Unbalanced quotes"), 1u);
}

TEST_F(ShellTest, WordsAreMatchedExactlyAndTheRestIsDispatched) {
    repl::Session session;
    EXPECT_EQ(repl::_run_line("hints off", session), 0);
    EXPECT_FALSE(session.hints);
    clear();
    // Not a word of the shell: the command frame answers it as an unknown command.
    EXPECT_EQ(repl::_run_line("EXIT", session), 2);
    EXPECT_TRUE(has(err(), "No such command 'EXIT'")) << err();
    clear();
    // A quoted empty word is not a blank line: it goes to the frame.
    EXPECT_EQ(repl::_run_line("\"\"", session), 2);
    // Leaving is signalled by an exception that passes out of _run_line, not by a return value, so
    // the caller has to catch Leave. Words after exit do not stop it.
    EXPECT_THROW(repl::_run_line("exit 3", session), repl::detail::Leave);
    EXPECT_THROW(repl::_run_line("quit", session), repl::detail::Leave);
}

TEST_F(ShellTest, ANestedShellIsNeverOpened) {
    repl::Session session;
    // `repl` reaches the shell's own refusal (no terminal here), never a second prompt.
    EXPECT_EQ(repl::_run_line("repl", session), 1);
}

TEST_F(ShellTest, AFailureInsideAWordEndsTheLineWithOne) {
    repl::Session session;
    EXPECT_EQ(repl::_run_line("use a b", session), 1);
    EXPECT_TRUE(has(err(), "use takes one folder.  Quote it if the path contains spaces."));
    // The current folder removed under the shell.
    const fs::path gone = folder("gone");
    // The folder must be entered before it is removed. The process then stands in a folder without
    // a path, so asking for the current path fails.
    fs::current_path(gone);
    fs::remove(gone);
    clear();
    EXPECT_EQ(repl::_run_line("pwd", session), 1);
    EXPECT_TRUE(has(err(), "\u2717  The current folder cannot be read: ")) << err();
    clear();
    // Bare use fails as well, because its answer names the folder where commands run; "use ."
    // needs that path to resolve the dot.
    EXPECT_EQ(repl::_run_line("use", session), 1);
    EXPECT_EQ(repl::_run_line("use .", session), 1);
    EXPECT_EQ(session.project, std::nullopt);
}

TEST_F(ShellTest, AnInitFolderIsAdoptedOnlyAfterSuccess) {
    repl::Session session;
    const fs::path made = folder("made");
    // The folder exists, so the exit code 1 alone is what prevents the adoption.
    repl::_adopt_new_project(session, 1, {{"project", made.string()}});
    EXPECT_EQ(session.project, std::nullopt);
    // Success with a folder that does not exist, an empty name or no project entry at all changes
    // nothing and stays silent.
    repl::_adopt_new_project(session, 0, {{"project", (tmp / "missing").string()}});
    repl::_adopt_new_project(session, 0, {{"project", ""}});
    repl::_adopt_new_project(session, 0, {});
    EXPECT_EQ(session.project, std::nullopt);
    EXPECT_EQ(err(), "");
    // The trailing "/." is resolved away, so the stored path equals made. That is also why
    // adopting the same folder again is recognised below and prints no second note.
    repl::_adopt_new_project(session, 0, {{"project", made.string() + "/."}});
    EXPECT_EQ(session.project, made);
    EXPECT_EQ(err(), "Project is now " + made.string() + "\n");
    clear();
    repl::_adopt_new_project(session, 0, {{"project", made.string()}});
    EXPECT_EQ(err(), "");
}

TEST(NextStep, FollowsTheTypedCommandWord) {
    // The step depends on both word and code: execute suggests logs after a failure but nothing
    // after success, while a failed init suggests nothing. Words are matched by case, so "Init"
    // finds no step.
    const std::vector<std::tuple<std::string, int, std::optional<std::string>>> cases = {
        {"init", 0, "execute"},   {"push", 0, "watch"},      {"watch", 0, "pull"},
        {"auth", 0, "whoami"},    {"init", 1, std::nullopt}, {"execute", 0, std::nullopt},
        {"execute", 1, "logs"},   {"run", 130, "logs"},      {"list", 0, std::nullopt},
        {"Init", 0, std::nullopt}};
    for (const auto& [word, code, step] : cases) {
        EXPECT_EQ(repl::next_step(word, code), step) << word << " " << code;
    }
    // Quotes are removed when the line can be split; a line with an unclosed quote gives its first
    // word as typed. An option in front counts as the word, which is why "--json push" gets no
    // hint.
    EXPECT_EQ(repl::_command_word("  'init' x.py"), "init");
    EXPECT_EQ(repl::_command_word("--json push"), "--json");
    EXPECT_EQ(repl::_command_word("\"half"), "\"half");
    EXPECT_EQ(repl::_command_word("   "), "");
}

TEST_F(ShellTest, TheHintIsOneNoteUnlessHintsAreOff) {
    repl::Session session;
    // The hint goes to standard error, which keeps standard output free for the command's own
    // results.
    EXPECT_EQ(repl::_suggest_next("execute --dir x", 1, session), "logs --dir x");
    EXPECT_EQ(err(), "next:  logs --dir x\n");
    EXPECT_EQ(out(), "");
    clear();
    EXPECT_EQ(repl::_suggest_next("--json push", 0, session), std::nullopt);
    session.hints = false;
    EXPECT_EQ(repl::_suggest_next("execute", 1, session), std::nullopt);
    EXPECT_EQ(err(), "");
}

TEST_F(ShellTest, AHintCarriesTheFolderOrTheKernelTheLineNamed) {
    repl::Session session;
    // Both spellings of --dir come out in the form with a blank, and a folder with a blank in its
    // name is quoted so that the hint can be typed back. A kernel name is carried over but
    // --interval is not. whoami gets no folder.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"push --dir ../quick", "watch --dir ../quick"},
        {"push --dir=../quick", "watch --dir ../quick"},
        {"push --dir 'my runs/quick'", "watch --dir \"my runs/quick\""},
        {"watch alice/beta", "pull alice/beta"},
        {"watch alice/beta --interval 5", "pull alice/beta"},
        {"watch --dir a/b", "pull --dir a/b"},  // a folder's value is no kernel
        {"push", "watch"},
        {"auth --dir x", "whoami"},
    };
    for (const auto& [line, hint] : cases) {
        EXPECT_EQ(repl::_suggest_next(line, 0, session), std::string(hint)) << line;
    }
}

TEST_F(ShellTest, StreamsStillAttachedAreNotedWhenTheirCountChanges) {
    // Holds the threads open until the test lets go, so that the number of attached streams stays
    // fixed while it is checked.
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    auto stream = [&] {
        // Streams are counted by thread name, so the threads carry the name the real ones use.
        base::spawn_named(std::string(ostrel::commands::LOG_STREAM_THREAD), [&] {
            ++started;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    };
    // A thread with another name must not count: the first report below is 0 although this one is
    // running.
    base::spawn_named("ostrel-dashboard-log-stream", [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    EXPECT_EQ(repl::_report_leaked_streamers(0), 0);
    stream();
    stream();
    while (started < 2) std::this_thread::yield();
    // Takes the count last reported and returns the current one, to be passed in next time. The
    // wait above makes sure both threads have started before they are counted.
    EXPECT_EQ(repl::_report_leaked_streamers(0), 2);
    EXPECT_EQ(err(),
              "2 log stream(s) still attached in the background (muted; they end when the shell "
              "does).\n");
    clear();
    // The count is still 2, so the note is not repeated.
    EXPECT_EQ(repl::_report_leaked_streamers(2), 2);
    EXPECT_EQ(err(), "");
    release = true;
    while (repl::leaked_streamers() > 0) std::this_thread::yield();
    // The streams need time to end after release is set, hence the wait before this. A fall to 0
    // updates the count but prints nothing.
    EXPECT_EQ(repl::_report_leaked_streamers(2), 0);
    EXPECT_EQ(err(), "");
}

}  // namespace
