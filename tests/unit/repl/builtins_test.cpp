// The shell's own words.

#include <unistd.h>

#include "repl_fixture.hpp"

namespace repl = ostrel::repl;

namespace {

namespace fs = std::filesystem;

using repl_test::ShellTest;
using repl_test::split_lines;
using support::has;

// One session lives through the run() calls of a test, so a later line sees the project and hints
// an earlier one left behind. GoogleTest builds a new fixture object per test, which gives each
// test a fresh session.
class BuiltinTest : public ShellTest {
  protected:
    // Clears the captured output first, so out() and err() afterwards show this line's text alone.
    // A line that ran nothing comes back as -1, which no expectation here uses as an exit code.
    int run(const std::string& line) {
        clear();
        return repl::_run_line(line, session).value_or(-1);
    }
    repl::Session session;
};

TEST_F(BuiltinTest, BareUseForgetsTheProjectAndSaysWhereCommandsRun) {
    session.project = folder("train");
    EXPECT_EQ(run("use"), 0);
    EXPECT_EQ(session.project, std::nullopt);
    EXPECT_EQ(out(),
              "\u2139  No project set \u2014 commands run in " + (tmp / "work").string() + "\n");
}

TEST_F(BuiltinTest, UseAdoptsAResolvedFolder) {
    const fs::path spaced = folder("my folder");
    EXPECT_EQ(run("use '" + spaced.string() + "'"), 0);
    EXPECT_EQ(session.project, spaced);
    EXPECT_EQ(out(), "\u2713  Project: " + spaced.string() + "\n");
    EXPECT_EQ(err(), "No kernel-metadata.json here yet \u2014 'ostrel init' writes one.\n");

    // Unquoted, the blank splits the path into two words. The refusal must leave the project set
    // by the quoted form in place.
    EXPECT_EQ(run("use " + spaced.string()), 1);
    EXPECT_EQ(session.project, spaced);

    // Unlike the folder above, this one draws no note about a missing kernel-metadata.json. The
    // tilde stands for the home folder inside the test's own tmp tree.
    folder("home/proj", true);
    EXPECT_EQ(run("use ~/proj"), 0);
    EXPECT_EQ(session.project, tmp / "home" / "proj");
    EXPECT_EQ(err(), "");

    EXPECT_EQ(run("use ."), 0);
    EXPECT_EQ(session.project, tmp / "work");
    // A link is followed before it is stored, so the project is the target's path and not
    // tmp/work/link.
    fs::create_symlink(tmp / "home" / "proj", tmp / "work" / "link");
    EXPECT_EQ(run("use link"), 0);
    EXPECT_EQ(session.project, tmp / "home" / "proj");
}

TEST_F(BuiltinTest, UseRefusesWhatIsNoFolder) {
    // Set beforehand so that the last check can show that refused folders do not replace the
    // current project.
    session.project = folder("keep");
    support::write_text(tmp / "work" / "file.txt", "x");
    EXPECT_EQ(run("use missing"), 1);
    EXPECT_EQ(err(), "\u2717  Not a folder: " + (tmp / "work" / "missing").string() + "\n");
    EXPECT_EQ(run("use file.txt"), 1);
    EXPECT_EQ(err(), "\u2717  Not a folder: " + (tmp / "work" / "file.txt").string() + "\n");
    EXPECT_EQ(session.project, tmp / "keep");
}

TEST_F(BuiltinTest, UseOfAFolderThatCannotBeLookedIntoFailsWithOne) {
    // Root passes permission checks, so the locked folder would be readable and the expected
    // failure would not come.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    const fs::path locked = folder("locked");
    fs::permissions(locked, fs::perms::none);
    EXPECT_EQ(run("use " + locked.string()), 1);
    EXPECT_TRUE(has(err(), locked.string() + ": Permission denied")) << err();
    // Without search permission on the parent, even asking whether inner exists fails; that too
    // must end in 1 and not in an escaping exception.
    EXPECT_EQ(run("use " + (locked / "inner").string()), 1);
    EXPECT_EQ(session.project, std::nullopt);
    // Gives the owner access back, since the folder could not be listed otherwise. The checks
    // above are EXPECTs, which let the test run on to this line when they fail.
    fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(BuiltinTest, PwdWithoutAProject) {
    EXPECT_EQ(run("pwd"), 0);
    EXPECT_EQ(out(), "\u2139  No project \u2014 commands run in " + (tmp / "work").string() +
                         "\n  'ostrel init <notebook>'  or  'use <folder>'  to set one\n");
}

TEST_F(BuiltinTest, PwdShowsTheRuntimeARunWouldUseWritingNothing) {
    const fs::path project = folder("proj");
    session.project = project;
    EXPECT_EQ(run("pwd extra words"), 0);
    EXPECT_EQ(out(), project.string().insert(0, "\u2139  ") +
                         "\n  no kernel-metadata.json yet \u2014 'ostrel init' writes one\n");

    // The following steps walk down an order of sources. With no runtime.json the metadata decides
    // (gpu); a broken runtime.json is passed over and gives gpu again; a readable one wins over
    // the metadata (tpu); with neither usable the answer is default.
    support::write_text(project / "kernel-metadata.json", R"({"enable_gpu": true})");
    EXPECT_EQ(run("pwd"), 0);
    EXPECT_EQ(split_lines(out()).back(), "  ready \u00b7 runtime gpu");
    // Showing the runtime must not create the file that would store it.
    EXPECT_FALSE(fs::exists(project / "runtime.json"));

    support::write_text(project / "runtime.json", "{ broken");
    EXPECT_EQ(run("pwd"), 0);
    EXPECT_EQ(split_lines(out()).back(), "  ready \u00b7 runtime gpu");
    support::write_text(project / "runtime.json", R"({"active": "tpu", "runtimes": {"tpu": {}}})");
    EXPECT_EQ(run("pwd"), 0);
    EXPECT_EQ(split_lines(out()).back(), "  ready \u00b7 runtime tpu");
    support::write_text(project / "kernel-metadata.json", "[1]");
    fs::remove(project / "runtime.json");
    EXPECT_EQ(run("pwd"), 0);
    EXPECT_EQ(split_lines(out()).back(), "  ready \u00b7 runtime default");
}

TEST_F(BuiltinTest, HelpListsWordsVisibleCommandsAndKeys) {
    // Compact mode is set through ui and not through the session, so a new fixture would not reset
    // it; the last line of the test turns it off.
    ostrel::ui::set_compact(true);
    EXPECT_EQ(run("help"), 0);
    const std::string help = out();
    EXPECT_EQ(run("? ignored"), 0);
    EXPECT_EQ(out(), help);
    const auto lines = split_lines(help);
    // Has to be an ASSERT: the checks below index into lines and would read past the end of a
    // shorter list.
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], "ostrel shell");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "  Project");
    EXPECT_EQ(lines[3], "    use <folder>   Work in <folder>: every --dir defaults to it");
    EXPECT_EQ(lines[4], "    use            Forget it again");
    EXPECT_TRUE(has(help, "    help  \u00b7  ?      This\n"));
    EXPECT_TRUE(has(help, "\n  Commands \u2014 everything else is a ostrel command\n"));
    EXPECT_TRUE(has(help, "    Getting started   auth  whoami  init\n")) << help;
    EXPECT_FALSE(has(help, "commands  ")) << "the hidden command is listed";
    EXPECT_TRUE(has(help,
                    "\n    '<command> --help' explains one;  'ostrel --help' lists them "
                    "all.\n"));
    EXPECT_TRUE(has(help, "    Ctrl-C   Abandons the line you are typing;  Ctrl-D leaves\n"));
    ostrel::ui::set_compact(false);
}

TEST_F(BuiltinTest, HintsTakesOnOrOff) {
    EXPECT_EQ(run("hints"), 0);
    EXPECT_EQ(out(), "\u2139  Next-step hints are on.\n");
    // The quotes keep the blanks inside one word, so this shows that the word is trimmed before it
    // is compared. The ON below shows that case is ignored.
    EXPECT_EQ(run("hints \" off \""), 0);
    EXPECT_FALSE(session.hints);
    EXPECT_EQ(out(), "\u2713  Next-step hints off.\n");
    EXPECT_EQ(run("hints ON"), 0);
    EXPECT_TRUE(session.hints);
    // An unknown word and a second word get the same message, and hints stay on as the line before
    // left them.
    for (const char* line : {"hints maybe", "hints on off"}) {
        EXPECT_EQ(run(line), 1);
        EXPECT_EQ(err(), "\u2717  hints takes 'on' or 'off'.\n");
        EXPECT_TRUE(session.hints);
    }
}

TEST_F(BuiltinTest, BareUiOpensTheDashboardOnTheLiveSession) {
    repl::Session* seen = nullptr;
    // dashboard_entry() gives access to a replaceable callable, so the test can stand in for the
    // dashboard. The 7 is an arbitrary code that shows the return value reaches the caller
    // unchanged.
    repl::dashboard_entry() = [&](repl::Session& live) {
        seen = &live;
        return 7;
    };
    EXPECT_EQ(run("ui"), 7);
    // Compares addresses: the dashboard must get the live session itself, because changes made to
    // a copy would be lost to the shell.
    EXPECT_EQ(seen, &session);
    // The lambda refers to the local seen, which dies with this test, so it must not stay
    // installed.
    repl::dashboard_entry() = nullptr;
}

// Any word after ui sends the line to the ordinary command, with that command's exit codes: 0 for
// its help, 2 for an unknown option.
TEST_F(BuiltinTest, UiWithWordsIsTheCommand) {
    EXPECT_EQ(run("ui --help"), 0);
    EXPECT_TRUE(has(out(), "--interval")) << out();
    EXPECT_EQ(run("ui --bogus"), 2);
    EXPECT_TRUE(has(err(), "No such option")) << err();
}

}  // namespace
