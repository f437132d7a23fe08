// The in-process dispatcher: command paths, the project as --dir default, and every ending of a
// line turned into an exit code without the process ending.

#include "dispatch/dispatch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/exit.hpp"
#include "cli/cli.hpp"
#include "ui/output.hpp"

namespace ostrel::dispatch {
namespace {

using Words = std::vector<std::string>;

// Joins words with single spaces, so {"runtime", "use"} gives "runtime use" and an empty list
// gives "". Besides labelling failures, this is the form in which the walk over the sixteen
// commands records a path.
std::string joined(const Words& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// ---- command paths ------------------------------------------------------------------------------

struct PathCase {
    Words tokens;
    std::optional<Words> path;  // nullopt: no command named
    // Can differ from the last word of the path: the typed "list" stays in the path while the
    // command reached is called "notebooks".
    std::string leaf;           // the name of the command reached
};

class ResolvePathTest : public ::testing::TestWithParam<PathCase> {};

// Resolution follows tokens only while they name commands. An option or an unknown word in first
// place yields nothing, while one further along ends the walk at the command already reached:
// {"push", "nonsense"} gives push and {"runtime", "bogus"} gives the group itself.
TEST_P(ResolvePathTest, WalksTheTreeAsTyped) {
    const PathCase& c = GetParam();
    std::optional<ResolvedPath> got = resolve_path(cli::cli(), c.tokens);
    if (!c.path) {
        EXPECT_FALSE(got.has_value()) << joined(c.tokens);
        return;
    }
    ASSERT_TRUE(got.has_value()) << joined(c.tokens);
    EXPECT_EQ(got->path, *c.path);
    // Must stop the test here, since the next line reads through the pointer.
    ASSERT_NE(got->leaf, nullptr);
    EXPECT_EQ(got->leaf->name, c.leaf);
}

INSTANTIATE_TEST_SUITE_P(
    Tree, ResolvePathTest,
    ::testing::Values(PathCase{{}, std::nullopt, ""},
                      PathCase{{"--json", "status"}, std::nullopt, ""},
                      PathCase{{"nonsense"}, std::nullopt, ""},
                      PathCase{{"push", "nonsense"}, Words{"push"}, "push"},
                      PathCase{{"push", "--dir", "x"}, Words{"push"}, "push"},
                      PathCase{{"dataset", "list"}, Words{"dataset", "list"}, "list"},
                      PathCase{{"list"}, Words{"list"}, "notebooks"},
                      PathCase{{"runtime", "use", "gpu"}, Words{"runtime", "use"}, "use"},
                      PathCase{{"runtime", "bogus"}, Words{"runtime"}, "runtime"},
                      PathCase{{"status", "owner/slug"}, Words{"status"}, "status"}));

// The word "list" means two things: at the root it is the retired name for notebooks, under
// dataset it is a command of its own. Comparing addresses rather than names shows that the alias
// is not applied inside the group.
TEST(ResolvePath, DatasetListIsTheGroupsOwnCommand) {
    std::optional<ResolvedPath> got = resolve_path(cli::cli(), {"dataset", "list"});
    ASSERT_TRUE(got);
    const clikit::Group* dataset = cli::cli().find("dataset")->as_group();
    EXPECT_EQ(got->leaf, dataset->find("list"));
}

// ---- default maps -------------------------------------------------------------------------------

// The --dir default the map gives the command at `path`, or nullopt when the map leaves it alone.
std::optional<std::string> folder_default(const clikit::DefaultMap& map, const Words& path) {
    // Goes down one map level per word of the path and gives up as soon as a level is missing.
    // With an empty path the root level itself is searched.
    const clikit::DefaultMap* level = &map;
    for (const auto& word : path) {
        level = level->find_child(word);
        if (level == nullptr) return std::nullopt;
    }
    // The key is the parameter's name, "folder", and not the spelling "--dir" that the user types.
    const clikit::Value* value = level->find("folder");
    if (value == nullptr) return std::nullopt;
    return value->as_text();
}

struct MapCase {
    Words tokens;
    std::optional<std::string> project;
    Words path;                         // where the default lands
    std::optional<std::string> folder;  // nullopt: the map must be empty
};

class DefaultMapTest : public ::testing::TestWithParam<MapCase> {};

// When no default is expected the whole map has to be empty, not merely lack a folder entry, so a
// default placed under some other command is caught as well.
TEST_P(DefaultMapTest, ProjectBecomesTheDirDefault) {
    const MapCase& c = GetParam();
    clikit::DefaultMap map = build_default_map(cli::cli(), c.tokens, c.project);
    if (!c.folder) {
        EXPECT_TRUE(map.empty()) << joined(c.tokens);
        return;
    }
    EXPECT_EQ(folder_default(map, c.path), c.folder) << joined(c.tokens);
}

// The empty results have different causes: init's --dir has no declared default and gets none from
// the project, runtime is only a group, quota has no --dir, and a leading option or unknown word
// resolves to no command. An empty project string counts the same as no project.
INSTANTIATE_TEST_SUITE_P(
    Tree, DefaultMapTest,
    ::testing::Values(
        MapCase{{"execute"}, "/p", {"execute"}, "/p"},
        MapCase{{"runtime", "use", "gpu"}, "/p", {"runtime", "use"}, "/p"},
        MapCase{{"dataset", "attach", "o/s"}, "/p", {"dataset", "attach"}, "/p"},
        MapCase{{"ui", "--interval", "5"}, "/p", {"ui"}, "/p"},
        MapCase{{"push", "--dir", "x"}, "/p", {"push"}, "/p"},  // the typed --dir wins later
        MapCase{{"init", "a.ipynb"}, "/p", {}, std::nullopt},
        MapCase{{"runtime"}, "/p", {}, std::nullopt}, MapCase{{"quota"}, "/p", {}, std::nullopt},
        MapCase{{"notebooks"}, "/p", {}, std::nullopt}, MapCase{{"list"}, "/p", {}, std::nullopt},
        MapCase{{"--json", "status"}, "/p", {}, std::nullopt},
        MapCase{{"nonsense"}, "/p", {}, std::nullopt},
        MapCase{{"execute"}, std::nullopt, {}, std::nullopt},
        MapCase{{"execute"}, "", {}, std::nullopt}));

// Exactly these sixteen commands take the project as their --dir default.
TEST(DefaultMap, ReachesTheSixteenCommandsWithADir) {
    std::set<std::string> reached;
    // Held in a std::function because the lambda calls itself by name. It takes the path by value,
    // so each branch extends its own copy, and it probes groups as well as their children.
    std::function<void(const clikit::Command&, Words)> walk = [&](const clikit::Command& command,
                                                                  Words path) {
        // The root has no path to look up, so only its descendants are probed.
        if (!path.empty()) {
            clikit::DefaultMap map = build_default_map(cli::cli(), path, "/p");
            if (folder_default(map, path) == "/p") reached.insert(joined(path));
        }
        if (const clikit::Group* group = command.as_group()) {
            for (const auto& child : group->commands) {
                Words next = path;
                next.push_back(child->name);
                walk(*child, next);
            }
        }
    };
    walk(cli::cli(), {});
    // Comparing the full set catches both a command that lost its default and one that gained it
    // by accident. A new command with a --dir default must be added here.
    EXPECT_EQ(reached, (std::set<std::string>{
                           "ui", "push", "status", "watch", "logs", "pull", "run", "execute",
                           "runtime list", "runtime use", "runtime add", "runtime remove",
                           "runtime show", "dataset attach", "dataset detach", "dataset sources"}));
}

TEST(DirParam, FindsTheFolderParameterOrNothing) {
    const clikit::Param* param = dir_param(*cli::cli().find("execute"));
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->name, "folder");
    EXPECT_EQ(dir_param(*cli::cli().find("quota")), nullptr);
    // A group has no folder of its own even though commands beneath it, such as "runtime use", do.
    EXPECT_EQ(dir_param(*cli::cli().find("runtime")), nullptr);
}

// ---- endings ------------------------------------------------------------------------------------

// A small tree whose commands end in every way a command can.
clikit::Group& endings() {
    // Built on the first call and kept for the life of the process, so the reference stays valid
    // for all the tests that share the tree. The commands keep nothing between runs: what they
    // report goes through the context object.
    static clikit::Group* root = [] {
        auto* g = new clikit::Group("ostrel");
        g->context_settings.help_option_names = std::vector<std::string>{"-h", "--help"};
        g->command("ok").call([](clikit::Context&) {});
        g->command("code").call([](clikit::Context& ctx) { ctx.exit(3); });
        g->command("exit-none").call([](clikit::Context&) { throw base::CommandExit(0); });
        g->command("exit-int").call([](clikit::Context&) { throw base::CommandExit(5); });
        g->command("exit-message").call([](clikit::Context&) {
            // CommandExit carries either a number, used as the exit code, or a message, which is
            // printed to stderr and gives code 1.
            throw base::CommandExit(std::string("ready-made failure"));
        });
        g->command("abort").call([](clikit::Context& ctx) { ctx.abort(); });
        g->command("interrupt").call([](clikit::Context&) { throw base::Interrupted(); });
        g->command("needs").call(
            [](clikit::Context&) { throw ui::NeedsAnswer("Overwrite the file?", "pass --force"); });
        g->command("boom").call(
            [](clikit::Context&) { throw std::runtime_error("it broke\nsecond line"); });
        g->command("number").add(clikit::option({"--n"}).integer()).call([](clikit::Context&) {});
        g->command("where")
            .add(clikit::option({"--dir", "folder"}).defaults_to(".").shown())
            .call([](clikit::Context& ctx) {
                // Hands the effective folder to the caller, which is how ProjectTest sees which
                // source won. The pointer is null when the caller passed no object, so it is
                // checked first.
                if (ctx.obj != nullptr) (*ctx.obj)["folder"] = ctx.text("folder").value_or("");
            });
        g->command("hand").add(clikit::option({"--dir", "folder"})).call([](clikit::Context& ctx) {
            if (ctx.obj != nullptr) (*ctx.obj)["project"] = "/made/here";
        });
        return g;
    }();
    return *root;
}

struct EndingCase {
    Words argv;
    int code;
    std::string err_has;  // "" : stderr must be empty
};

class EndingTest : public ::testing::TestWithParam<EndingCase> {};

// Stdout has to stay empty for every row, including the failures: in plain mode, error text
// belongs on stderr so that it cannot mix with output being piped elsewhere.
TEST_P(EndingTest, EveryEndingIsAnExitCode) {
    const EndingCase& c = GetParam();
    ui::test_hook::Capture capture;
    EXPECT_EQ(dispatch(c.argv, {.group = &endings()}), c.code) << joined(c.argv);
    EXPECT_EQ(capture.out(), "") << joined(c.argv);
    if (c.err_has.empty()) {
        EXPECT_EQ(capture.err(), "") << joined(c.argv);
    } else {
        EXPECT_NE(capture.err().find(c.err_has), std::string::npos)
            << joined(c.argv) << "\nstderr: " << capture.err();
    }
}

// The codes fall into groups: 2 for a line that cannot run as typed or needs an answer, 1 for a
// failure, an abort or an unexpected exception, and 130, the shell's convention of 128 plus
// SIGINT, for an interrupt, which prints nothing. A code a command picks itself, such as 3 or 5,
// passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Lines, EndingTest,
    ::testing::Values(EndingCase{{"ok"}, 0, ""}, EndingCase{{"code"}, 3, ""},
                      EndingCase{{"exit-none"}, 0, ""}, EndingCase{{"exit-int"}, 5, ""},
                      EndingCase{{"exit-message"}, 1, "ready-made failure\n"},
                      EndingCase{{"abort"}, 1, "Aborted.\n"}, EndingCase{{"interrupt"}, 130, ""},
                      EndingCase{{"needs"}, 2, "Overwrite the file?"},
                      EndingCase{{"boom"}, 1, "it broke"},
                      EndingCase{{"number", "--n", "many"}, 2, "Usage: ostrel number"},
                      EndingCase{{"ok", "--bogus"}, 2, "--bogus"},
                      EndingCase{{"nothing-here"}, 2, "nothing-here"}));

TEST(Dispatch, UnexpectedErrorShowsOnlyTheFirstLineOfItsMessage) {
    base::ScopedEnv env;
    // Unset so that a value in the surrounding environment cannot change how the error is
    // reported. The last check then requires the message to mention the variable.
    env.set("OSTREL_TRACEBACK", std::nullopt);
    ui::test_hook::Capture capture;
    EXPECT_EQ(dispatch({"boom"}, {.group = &endings()}), 1);
    EXPECT_NE(capture.err().find("it broke"), std::string::npos);
    EXPECT_EQ(capture.err().find("second line"), std::string::npos) << capture.err();
    EXPECT_NE(capture.err().find("OSTREL_TRACEBACK"), std::string::npos);
}

TEST(Dispatch, FailureDocumentsNameNoCommandInJsonMode) {
    ui::test_hook::Capture capture;
    EXPECT_EQ(dispatch({"boom"}, {.group = &endings()}), 1);
    EXPECT_EQ(capture.out(), "");
    // The same line runs twice, before and after switching to JSON, because the mode decides where
    // the failure goes: stdout is empty the first time and holds a failure document the second.
    ui::set_json(true);
    EXPECT_EQ(dispatch({"boom"}, {.group = &endings()}), 1);
    EXPECT_NE(capture.out().find("\"command\": null"), std::string::npos) << capture.out();
    EXPECT_NE(capture.out().find("UNEXPECTED_ERROR"), std::string::npos) << capture.out();
}

struct ProjectCase {
    Words argv;
    std::optional<std::string> project;
    std::string folder;
};

class ProjectTest : public ::testing::TestWithParam<ProjectCase> {};

// A --dir on the line wins, then the project, then the "." declared on the option. The folder is
// read back from the object that the "where" command fills, so this tests what the command
// receives and not just the map.
TEST_P(ProjectTest, TypedDirBeatsTheProjectWhichBeatsTheDeclaredDefault) {
    const ProjectCase& c = GetParam();
    ui::test_hook::Capture capture;
    clikit::ObjectMap handback;
    EXPECT_EQ(dispatch(c.argv, {.project = c.project, .group = &endings(), .obj = &handback}), 0)
        << capture.err();
    EXPECT_EQ(handback["folder"], c.folder);
}

// Both spellings, "--dir x" and "--dir=y", have to beat the project, and an empty project falls
// through to the declared "." just as a missing one does.
INSTANTIATE_TEST_SUITE_P(Lines, ProjectTest,
                         ::testing::Values(ProjectCase{{"where"}, "/proj", "/proj"},
                                           ProjectCase{{"where", "--dir", "x"}, "/proj", "x"},
                                           ProjectCase{{"where", "--dir=y"}, "/proj", "y"},
                                           ProjectCase{{"where"}, std::nullopt, "."},
                                           ProjectCase{{"where"}, "", "."}));

// The caller owns the map and passes its address, so what the command stored can be read after
// dispatch() has returned.
TEST(Dispatch, CommandsHandBackThroughTheContextObject) {
    ui::test_hook::Capture capture;
    clikit::ObjectMap handback;
    EXPECT_EQ(dispatch({"hand"}, {.group = &endings(), .obj = &handback}), 0);
    EXPECT_EQ(handback["project"], "/made/here");
    // Without a context object nothing is stored and nothing fails.
    EXPECT_EQ(dispatch({"hand"}, {.group = &endings()}), 0);
}

// ---- the real tree ------------------------------------------------------------------------------

class RealTree : public ::testing::Test {
  protected:
    // Config and data folders point into a private directory, so commands from the real tree
    // cannot read or alter the user's own settings.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("ostrel-dispatch-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        env_.set("OSTREL_CONFIG_DIR", (dir_ / "config").string());
        env_.set("OSTREL_DATA_DIR", (dir_ / "data").string());
        env_.set("OSTREL_NO_REPL", "1");
        // Off a terminal: the shell's own test says no.
        cli::hooks().interactive_ok = [] { return false; };
    }
    void TearDown() override {
        // Hooks are global, and a test may install one that captures its local variables by
        // reference. Putting back a default set here keeps later tests from calling a lambda whose
        // captures are gone.
        cli::hooks() = cli::Hooks{};
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
    base::ScopedEnv env_;
};

TEST_F(RealTree, NearMissIsAUsageErrorNamingTheCloseCommand) {
    ui::test_hook::Capture capture;
    EXPECT_EQ(dispatch({"pus"}), 2);
    EXPECT_NE(capture.err().find("No such command 'pus'.  Did you mean 'push'?"), std::string::npos)
        << capture.err();
    EXPECT_EQ(capture.out(), "");
}

TEST_F(RealTree, RetiredNameWarnsOncePerLine) {
    ui::test_hook::Capture capture;
    // With --help the command's own work is skipped, so no Kaggle service is needed. The help
    // shown is that of notebooks and goes to stdout, while the notice goes to stderr.
    EXPECT_EQ(dispatch({"list", "--help"}, {.project = "/p"}), 0);
    const std::string notice =
        "DeprecationWarning: 'ostrel list' is deprecated and will be removed in a future "
        "release.  Use 'ostrel notebooks' instead.\n";
    const std::string err = capture.err();
    ASSERT_NE(err.find(notice), std::string::npos) << err;
    // The second search starts one character past the first hit, so finding nothing means the
    // notice was printed exactly once.
    EXPECT_EQ(err.find(notice, err.find(notice) + 1), std::string::npos) << err;
    EXPECT_NE(capture.out().find("List your Kaggle notebooks."), std::string::npos);
}

TEST_F(RealTree, EmptyLineOffATerminalPrintsTheRootHelpAndGivesTwo) {
    ui::test_hook::Capture capture;
    // The help goes to stderr with the usage code 2, so a script that runs the program with no
    // arguments does not mistake the text for output.
    EXPECT_EQ(dispatch({}), 2);
    EXPECT_EQ(capture.out(), "");
    EXPECT_NE(capture.err().find("Getting started"), std::string::npos) << capture.err();
}

TEST_F(RealTree, ReplWithoutATerminalRefusesWithOne) {
    ui::test_hook::Capture capture;
    // This is a failure with code 1 and not a usage error with code 2: the line is well formed,
    // but the surroundings cannot support a shell.
    EXPECT_EQ(dispatch({"repl"}), 1);
    EXPECT_EQ(capture.out(), "");
    EXPECT_NE(capture.err().find("No usable terminal"), std::string::npos);
    EXPECT_NE(capture.err().find("OSTREL_NO_REPL unset."), std::string::npos);
    EXPECT_NE(capture.err().find("Run a single command instead:  ostrel <command>"),
              std::string::npos);
}

TEST_F(RealTree, UiOpensTheDashboardOnTheProjectOrTheTypedFolder) {
    std::filesystem::path seen;
    int seen_interval = 0;
    // Stands in for the dashboard and records what it was given. Its return value of 7 must come
    // back as the exit code of the line.
    cli::hooks().dashboard_run = [&](const std::filesystem::path& project, int interval) {
        seen = project;
        seen_interval = interval;
        return 7;
    };
    ui::test_hook::Capture capture;
    // The temporary directory may be reached through a symbolic link, so the resolved form is used
    // for the comparisons.
    const std::string project = std::filesystem::canonical(dir_).string();
    EXPECT_EQ(dispatch({"ui", "--interval", "5"}, {.project = project}), 7);
    EXPECT_EQ(seen, project);
    EXPECT_EQ(seen_interval, 5);

    // With neither a project nor a --dir, the folder is the current directory in resolved form,
    // and the interval falls back to 15.
    EXPECT_EQ(dispatch({"ui"}), 7);
    EXPECT_EQ(seen, std::filesystem::canonical(std::filesystem::current_path()));
    EXPECT_EQ(seen_interval, 15);

    // The typed folder beats "/else", and "sub/.." has to collapse to the project although the
    // fixture creates no "sub".
    EXPECT_EQ(dispatch({"ui", "--dir", (dir_ / "sub" / "..").string()}, {.project = "/else"}), 7);
    EXPECT_EQ(seen, project);
}

TEST_F(RealTree, PathsSetRefusesAnUnknownKeyWithOne) {
    ui::test_hook::Capture capture;
    EXPECT_EQ(dispatch({"paths", "set", "bogus", "/x"}), 1);
    EXPECT_NE(
        capture.err().find("Unknown key 'bogus'.  Valid: datasets_dir, notebooks_dir, output_dir"),
        std::string::npos)
        << capture.err();
    // The key is refused before anything is saved, so the configuration file is not even created.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "config" / "config.json"));
}

// JSON mode is state of the process, not of one line: the second dispatch has no --json and still
// runs with it on. Removing a path that was not set counts as success.
TEST_F(RealTree, JsonModeStaysOnForLaterLines) {
    ui::test_hook::Capture capture;
    EXPECT_FALSE(ui::is_json());
    EXPECT_EQ(dispatch({"--json", "paths", "unset", "o/k"}), 0);
    EXPECT_TRUE(ui::is_json());
    EXPECT_EQ(dispatch({"paths", "unset", "o/k"}), 0);
    EXPECT_TRUE(ui::is_json());
    EXPECT_EQ(capture.out(), "");  // the paths commands write no document
}

// Root options are recognised only before the command word. Here --json is handed to status, which
// does not know it, so the line fails and the mode stays off.
TEST_F(RealTree, RootOptionAfterTheCommandWordIsAUsageError) {
    ui::test_hook::Capture capture;
    EXPECT_EQ(dispatch({"status", "--json"}), 2);
    EXPECT_FALSE(ui::is_json());
}

}  // namespace
}  // namespace ostrel::dispatch
