// The harness every end-to-end test stands on: running programs, temporary homes and the
// isolated environment.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/tmp.hpp"

namespace {

namespace fs = std::filesystem;
using support::run;
using support::RunOptions;

TEST(Run, CapturesBothStreamsAndTheExitCode) {
    auto r = run("/bin/sh", {"-c", "printf 'out\\n'; printf 'err\\n' >&2; exit 3"});
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.exit_code, 3);
    // Signal 0 means that the program ended by itself, so the exit code can be relied on.
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);
}

TEST(Run, FindsProgramsOnPathAndPassesArgumentsUntouched) {
    // The bare name is looked up on PATH, and no shell stands in between: "$HOME" and "*" arrive
    // as written and the empty argument is kept. printf reuses its format for each argument, hence
    // four pairs of brackets.
    auto r = run("printf", {"[%s]", "a b", "", "$HOME", "*"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "[a b][][$HOME][*]");
}

TEST(Run, ReportsAProgramThatCannotStart) {
    // A program that cannot start is reported by an exception, not by an exit code that could be
    // mistaken for its own.
    EXPECT_THROW(run("/nonexistent/program", {}), std::runtime_error);
}

TEST(Run, SetsAndRemovesEnvironmentVariables) {
    ::setenv("SUPPORT_TEST_INHERITED", "yes", 1);
    ::setenv("SUPPORT_TEST_REMOVED", "gone", 1);
    RunOptions options;
    options.env = {{"SUPPORT_TEST_ADDED", "added"}, {"SUPPORT_TEST_INHERITED", "replaced"}};
    // "${NAME-unset}" falls back only when the variable does not exist, so this tells a removed
    // variable from one set to an empty string.
    options.unset_env = {"SUPPORT_TEST_REMOVED"};
    auto r = run("/bin/sh",
                 {"-c",
                  "echo \"$SUPPORT_TEST_ADDED|$SUPPORT_TEST_INHERITED|"
                  "${SUPPORT_TEST_REMOVED-unset}\""},
                 options);
    EXPECT_EQ(r.out, "added|replaced|unset\n");

    RunOptions clean;
    // env prints everything it was given, so the exact match proves that nothing was inherited.
    clean.clean_env = true;
    clean.env = {{"ONLY", "this"}};
    auto c = run("/usr/bin/env", {}, clean);
    EXPECT_EQ(c.out, "ONLY=this\n");
}

TEST(Run, RunsInTheGivenFolderWithTheGivenInput) {
    support::TempDir tmp;
    RunOptions options;
    options.cwd = tmp.path();
    options.input = "first line\nsecond line\n";
    auto r = run("/bin/sh", {"-c", "pwd; cat"}, options);
    // pwd matches only because TempDir hands out a canonical path; through a symbolic link the two
    // could differ.
    EXPECT_EQ(r.out, tmp.path().string() + "\nfirst line\nsecond line\n");
}

TEST(Run, WithoutInputStdinIsEmpty) {
    // cat returns only at the end of its input, so an inherited terminal would leave this call
    // waiting.
    auto r = run("/bin/cat", {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
}

TEST(Run, LargeOutputAndInputDoNotDeadlock) {
    RunOptions options;
    // One MiB is more than a pipe normally holds, and cat writes while it is still reading. run()
    // has to serve input, output and errors together: finishing one before turning to the next
    // would block both sides.
    options.input = std::string(1 << 20, 'x');
    auto r = run("/bin/sh", {"-c", "cat; head -c 300000 /dev/zero >&2"}, options);
    EXPECT_EQ(r.out.size(), 1u << 20);
    EXPECT_EQ(r.err.size(), 300000u);
}

TEST(Run, ATimeOutKillsTheWholeProcessGroup) {
    support::TempDir tmp;
    const fs::path pid_file = tmp / "grandchild.pid";
    RunOptions options;
    options.timeout = std::chrono::milliseconds(500);
    // The shell starts sleep in the background, writes down its process id and waits. Killing the
    // shell alone would leave that sleep running.
    auto r =
        run("/bin/sh", {"-c", "sleep 300 & echo $! > '" + pid_file.string() + "'; wait"}, options);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    pid_t grandchild = 0;
    std::ifstream(pid_file) >> grandchild;
    ASSERT_GT(grandchild, 0);
    // The grandchild got SIGKILL too; once its new parent has reaped it, it is gone.
    bool gone = false;
    // Signal 0 delivers nothing and only tests whether the process exists. The loop waits up to
    // 500 x 10 ms, about 5 seconds, for it to vanish.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ::kill(grandchild, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A killed process that nobody has reaped still counts as existing. The third field of its
    // stat file is then "Z", which is accepted as dead.
    if (!gone) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, comm, state;
        stat >> pid >> comm >> state;
        EXPECT_EQ(state, "Z") << "the grandchild survived the time-out";
    }
}

TEST(Run, ReportsTheSignalThatEndedTheChild) {
    auto r = run("/bin/sh", {"-c", "kill -TERM $$"});
    // An exit code of -1 marks a child ended by a signal, which has no exit code of its own.
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.signal, SIGTERM);
}

TEST(Child, ReadsLinesAsTheyComeAndStopsWithSigterm) {
    // exec puts sleep in the shell's place, so SIGTERM reaches the process that is actually
    // waiting.
    support::Child child("/bin/sh",
                         {"-c", "echo oops >&2; echo first; echo second; exec sleep 300"});
    EXPECT_EQ(child.read_line(), "first");
    EXPECT_EQ(child.read_line(), "second");
    EXPECT_TRUE(child.running());
    support::RunResult end = child.stop();
    EXPECT_EQ(end.signal, SIGTERM);
    EXPECT_EQ(end.err, "oops\n");
    EXPECT_FALSE(child.running());
}

TEST(Child, ReadLineEndsWhenOutputEnds) {
    support::Child child("/bin/sh", {"-c", "printf 'only\\n'"});
    EXPECT_EQ(child.read_line(), "only");
    // An empty result stands for the end of output here and for a time-out in the next test, so a
    // caller cannot tell the two apart by it.
    EXPECT_EQ(child.read_line(), std::nullopt);
    EXPECT_EQ(child.stop().exit_code, 0);
}

TEST(Child, ANeverAnsweringChildTimesOutItsRead) {
    support::Child child("/bin/sh", {"-c", "exec sleep 300"});
    EXPECT_EQ(child.read_line(std::chrono::milliseconds(100)), std::nullopt);
}

TEST(Child, IgnoringSigtermIsKilledAfterTheGrace) {
    support::Child child("/bin/sh", {"-c", "trap '' TERM; echo ready; while :; do sleep 1; done"});
    // Waiting for "ready" makes sure the trap is in place; a SIGTERM sent earlier would simply end
    // the shell.
    ASSERT_EQ(child.read_line(), "ready");
    support::RunResult end = child.stop(std::chrono::milliseconds(200));
    // timed_out is also set when stop() runs out of its grace period and has to use SIGKILL.
    EXPECT_TRUE(end.timed_out);
    EXPECT_EQ(end.signal, SIGKILL);
}

TEST(TempDir, IsRemovedWithEverythingInIt) {
    fs::path where;
    {
        support::TempDir tmp("support-test");
        where = tmp.path();
        EXPECT_TRUE(fs::is_directory(where));
        EXPECT_EQ(where, fs::canonical(where));
        fs::create_directories(tmp / "a/b");
        std::ofstream(tmp / "a/b/c.txt") << "x";
    }
    // The inner block has ended, so the destructor has run and removed the nested folders and the
    // file with it.
    EXPECT_FALSE(fs::exists(where));
}

TEST(IsolatedEnv, PointsEveryFolderIntoTheRoot) {
    support::TempDir tmp;
    auto env = support::isolated_env(
        tmp.path(), {.endpoint = "http://127.0.0.1:1234", .username = "bob", .key = "k"});
    for (const char* name : {"HOME", "OSTREL_CONFIG_DIR", "OSTREL_DATA_DIR", "KAGGLE_CONFIG_DIR"}) {
        // This check has to come before env[name] below, which would otherwise add a missing entry
        // as an empty path.
        ASSERT_TRUE(env.count(name)) << name;
        const fs::path dir = env[name];
        EXPECT_TRUE(fs::is_directory(dir)) << name;
        EXPECT_EQ(dir.parent_path(), tmp.path()) << name;
    }
    EXPECT_EQ(env["KAGGLE_API_ENDPOINT"], "http://127.0.0.1:1234");
    EXPECT_EQ(env["KAGGLE_USERNAME"], "bob");
    EXPECT_EQ(env["KAGGLE_KEY"], "k");

    auto anonymous = support::isolated_env(tmp.path(), {.endpoint = "", .username = "", .key = ""});
    EXPECT_FALSE(anonymous.count("KAGGLE_USERNAME"));
    EXPECT_FALSE(anonymous.count("KAGGLE_KEY"));
    // With an empty endpoint the variable is still set, to port 9 on the local machine, so a
    // program run in this environment is not left to a default address.
    EXPECT_EQ(anonymous["KAGGLE_API_ENDPOINT"], "http://127.0.0.1:9");

    RunOptions options;
    // With a clean environment, the HOME that the shell prints can only come from env.
    options.clean_env = true;
    options.env = env;
    auto r = run("/bin/sh", {"-c", "echo \"$HOME\""}, options);
    EXPECT_EQ(r.out, (tmp / "home").string() + "\n");
}

}  // namespace
