// How command lines become values: spellings, positions, defaults, sources and usage errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "unit/clikit/fixture.hpp"

namespace {

using clikit::ParameterSource;
using clikit::Value;
using clikit_test::Outcome;
using clikit_test::Tree;
using Strings = std::vector<std::string>;

// One accepted command line. The expect map lists just the parameters a row cares about; others
// may hold anything without failing it.
struct ParseCase {
    // Becomes the suffix of the test name through the lambda at the end of the table, so it must
    // be unique there and use only letters, digits and underscores.
    const char* label;
    Strings args;
    // The full path of the command whose callback ran, group words included, such as "ostrel paths
    // show".
    const char* command;
    std::map<std::string, Value> expect;
};

class Parses : public testing::TestWithParam<ParseCase> {};

TEST_P(Parses, GivesTheValues) {
    const ParseCase& c = GetParam();
    // Each row builds its own tree, so values recorded by one line cannot satisfy the checks of
    // another.
    Tree tree;
    Outcome o = clikit_test::run_line(tree, c.args);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(tree.seen.command, c.command);
    for (const auto& [name, want] : c.expect) {
        // Looked up with find so that an absent name fails by itself. An inserting lookup would
        // create a null Value and quietly pass rows that expect null.
        auto it = tree.seen.params.find(name);
        ASSERT_NE(it, tree.seen.params.end()) << name;
        EXPECT_EQ(it->second, want) << name << " shown as '" << it->second.display() << "'";
    }
}

// A default-built Value is null, which the rows use for "no value", as distinct from false, an
// empty text or an empty list.
const Value null;
// Repeatable options that were not typed give an empty list rather than null, so callbacks can
// loop over them without a check.
const Strings none;

// An option that needs a value takes the next word even if it starts with a dash, so "--tail -5"
// gives -5. An equals sign splits at its first occurrence: "--dir=a=b" yields "a=b". In "-abn5"
// the flags a and b are consumed first and n takes the rest, 5; in "-bn 7" nothing is left after
// n, so it takes the next word. The init command declares --gpu/--no-gpu as one switch, where the
// last one wins, while push declares two separate flags that can both be true.
INSTANTIATE_TEST_SUITE_P(
    Lines, Parses,
    testing::Values(
        ParseCase{"options_between_arguments",
                  {"init", "--gpu", "nb.ipynb", "--force"},
                  "ostrel init",
                  {{"notebook", "nb.ipynb"}, {"gpu", true}, {"force", true}, {"internet", null}}},
        ParseCase{"equals_value", {"push", "--dir=proj"}, "ostrel push", {{"folder", "proj"}}},
        ParseCase{"equals_empty_value", {"push", "--dir="}, "ostrel push", {{"folder", ""}}},
        ParseCase{"equals_inside_value", {"push", "--dir=a=b"}, "ostrel push", {{"folder", "a=b"}}},
        ParseCase{"double_dash_ends_options",
                  {"init", "--", "--odd.ipynb"},
                  "ostrel init",
                  {{"notebook", "--odd.ipynb"}}},
        ParseCase{"negative_number_is_a_value",
                  {"logs", "--tail", "-5"},
                  "ostrel logs",
                  {{"tail", std::int64_t{-5}}}},
        ParseCase{"dash_word_is_a_value",
                  {"notebooks", "--search", "--all"},
                  "ostrel notebooks",
                  {{"search", "--all"}}},
        ParseCase{"short_attached_value",
                  {"notebooks", "-sfoo"},
                  "ostrel notebooks",
                  {{"search", "foo"}}},
        ParseCase{"short_separate_value",
                  {"notebooks", "-s", "foo"},
                  "ostrel notebooks",
                  {{"search", "foo"}}},
        ParseCase{"short_cluster",
                  {"cluster", "-abn5"},
                  "ostrel cluster",
                  {{"a", true}, {"b", true}, {"n", std::int64_t{5}}}},
        ParseCase{"short_cluster_value_next_word",
                  {"cluster", "-bn", "7"},
                  "ostrel cluster",
                  {{"a", false}, {"b", true}, {"n", std::int64_t{7}}}},
        ParseCase{"short_alias_of_long_flag", {"logs", "-f"}, "ostrel logs", {{"follow", true}}},
        ParseCase{"last_repeated_scalar_wins",
                  {"watch", "--interval", "5", "--interval", "7"},
                  "ostrel watch",
                  {{"interval", std::int64_t{7}}}},
        ParseCase{"integer_sign_and_blanks",
                  {"watch", "--timeout", " +60 "},
                  "ostrel watch",
                  {{"timeout", std::int64_t{60}}}},
        ParseCase{"declared_defaults",
                  {"watch"},
                  "ostrel watch",
                  {{"interval", std::int64_t{15}},
                   {"timeout", std::int64_t{3600}},
                   {"on_timeout", "warn"},
                   {"folder", "."},
                   {"kernel_ref", null}}},
        ParseCase{"choice_word",
                  {"watch", "--on-timeout", "cancel"},
                  "ostrel watch",
                  {{"on_timeout", "cancel"}}},
        ParseCase{"repeatable_in_typed_order",
                  {"pull", "--only", "metrics*.json", "--only", "*.pt"},
                  "ostrel pull",
                  {{"only", Strings{"metrics*.json", "*.pt"}}, {"exclude", none}}},
        ParseCase{"repeatable_empty_when_absent",
                  {"pull"},
                  "ostrel pull",
                  {{"only", none}, {"exclude", none}, {"pull_nb_legacy", false}}},
        ParseCase{
            "switch_not_given_is_null",
            {"init"},
            "ostrel init",
            {{"gpu", null}, {"internet", null}, {"notebook", "notebook.ipynb"}, {"folder", null}}},
        ParseCase{
            "switch_on", {"init", "--gpu"}, "ostrel init", {{"gpu", true}, {"internet", null}}},
        ParseCase{"switch_off",
                  {"init", "--no-internet"},
                  "ostrel init",
                  {{"gpu", null}, {"internet", false}}},
        ParseCase{
            "switch_last_wins", {"init", "--gpu", "--no-gpu"}, "ostrel init", {{"gpu", false}}},
        ParseCase{"separate_flags_both_true",
                  {"push", "--gpu", "--no-gpu"},
                  "ostrel push",
                  {{"gpu", true}, {"no_gpu", true}}},
        ParseCase{"nested_group_command",
                  {"paths", "show", "--kernel", "me/k"},
                  "ostrel paths show",
                  {{"kernel", "me/k"}}},
        ParseCase{"two_arguments_in_order",
                  {"paths", "set", "output_dir", "~/out"},
                  "ostrel paths set",
                  {{"key", "output_dir"}, {"path", "~/out"}}}),
    [](const testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------------------------

struct ErrorCase {
    const char* label;
    Strings args;
    // Kept without the prefix and the line end, which the test adds. Because the line end must
    // follow at once, a message with an unexpected suggestion appended does not match.
    const char* message;  // the "Error: ..." line
};

class Rejects : public testing::TestWithParam<ErrorCase> {};

// Every rejected line must end with code 2, leave stdout empty and stop before a command callback
// records its name.
TEST_P(Rejects, WithAUsageError) {
    const ErrorCase& c = GetParam();
    Tree tree;
    Outcome o = clikit_test::run_line(tree, c.args);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(std::string("Error: ") + c.message + "\n"), std::string::npos) << o.err;
    EXPECT_EQ(tree.seen.command, "") << "no command may run after a usage error";
}

// The rows fix which word gets the blame. "-ax" reports -x alone because a is a known flag, and
// "-5" where an argument could stand is read as an option. "logs a b c" fills its one argument
// with a and lists the rest as "(b c)", with the plural wording. A name containing a single quote
// is shown in double quotes. "pus --help" fails on the command word first, since the --help after
// it would belong to that command. After "--" a command word starting with a dash is still
// reported as an option.
INSTANTIATE_TEST_SUITE_P(
    Lines, Rejects,
    testing::Values(
        ErrorCase{"choice_is_exact",
                  {"watch", "--on-timeout", "Cancel"},
                  "Invalid value for '--on-timeout': 'Cancel' is not one of 'warn', 'cancel'."},
        ErrorCase{"not_an_integer",
                  {"watch", "--timeout", "ten"},
                  "Invalid value for '--timeout': 'ten' is not a valid integer."},
        ErrorCase{"unknown_option", {"push", "--xyzzy"}, "No such option: --xyzzy"},
        ErrorCase{"unknown_option_with_suggestion",
                  {"push", "--dirr"},
                  "No such option: --dirr Did you mean --dir?"},
        ErrorCase{"root_option_after_command", {"push", "--json"}, "No such option: --json"},
        ErrorCase{"negative_number_as_positional", {"logs", "-5"}, "No such option: -5"},
        ErrorCase{"unknown_short_in_cluster", {"cluster", "-ax"}, "No such option: -x"},
        ErrorCase{"missing_argument", {"convert"}, "Missing argument 'SCRIPT'."},
        ErrorCase{
            "second_missing_argument", {"paths", "set", "output_dir"}, "Missing argument 'PATH'."},
        ErrorCase{"path_must_exist",
                  {"convert", "/nonexistent/missing.py"},
                  "Invalid value for 'SCRIPT': Path '/nonexistent/missing.py' does not exist."},
        ErrorCase{
            "value_missing_at_end", {"push", "--dir"}, "Option '--dir' requires an argument."},
        ErrorCase{
            "flag_with_value", {"push", "--gpu=yes"}, "Option '--gpu' does not take a value."},
        ErrorCase{"surplus_argument", {"push", "extra"}, "Got unexpected extra argument (extra)"},
        ErrorCase{
            "surplus_arguments", {"logs", "a", "b", "c"}, "Got unexpected extra arguments (b c)"},
        ErrorCase{"unknown_command", {"pus"}, "No such command 'pus'."},
        ErrorCase{"unknown_subcommand", {"paths", "nope"}, "No such command 'nope'."},
        ErrorCase{"quoted_command_name", {"push'"}, "No such command \"push'\"."},
        ErrorCase{"help_after_unknown_command", {"pus", "--help"}, "No such command 'pus'."},
        ErrorCase{"option_like_command_word", {"--", "-x"}, "No such option: -x"}),
    [](const testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.label); });

// Compares the whole of stderr, so the order of usage, hint, blank line and error is fixed, and
// nothing else may be printed.
TEST(UsageError, ShowsUsageHintAndMessage) {
    Tree tree;
    Outcome o = clikit_test::run_line(tree, {"push", "--xyzzy"});
    EXPECT_EQ(o.err,
              "Usage: ostrel push [OPTIONS]\n"
              "Try 'ostrel push -h' for help.\n"
              "\n"
              "Error: No such option: --xyzzy\n");
}

// The failing lookup happens in the context of "paths", so both the usage line and the hint name
// that group instead of the root or the unknown word.
TEST(UsageError, NamesTheGroupForAnUnknownCommand) {
    Tree tree;
    Outcome o = clikit_test::run_line(tree, {"paths", "nope"});
    EXPECT_EQ(o.err,
              "Usage: ostrel paths [OPTIONS] COMMAND [ARGS]...\n"
              "Try 'ostrel paths -h' for help.\n"
              "\n"
              "Error: No such command 'nope'.\n");
}

TEST(PathRules, RejectByKind) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    fs::path dir = fs::temp_directory_path() / ("clikit-path-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "train.csv";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any command line looks at the file.
    std::ofstream(file) << "x\n";

    struct Case {
        Strings args;
        int code;
        // Empty for lines that must succeed, in which case the text check is skipped.
        std::string message;
    };
    // Each kind of path is tried with a real file and a real directory: the upload argument takes
    // directories, --output takes files, and the script argument takes either. "new.txt" does not
    // exist and still passes, because --output checks the kind of a path only when something is
    // there.
    const std::vector<Case> cases = {
        {{"dataset", "upload", file.string()},
         2,
         "Invalid value for 'PATH': Directory '" + file.string() + "' is a file."},
        {{"dataset", "upload", dir.string()}, 0, ""},
        {{"logs", "--output", dir.string()},
         2,
         "Invalid value for '--output': File '" + dir.string() + "' is a directory."},
        {{"logs", "--output", (dir / "new.txt").string()}, 0, ""},
        {{"convert", file.string()}, 0, ""},
        {{"convert", dir.string()}, 0, ""},
    };
    for (const Case& c : cases) {
        Tree tree;
        Outcome o = clikit_test::run_line(tree, c.args);
        // Indexing args[1] relies on every row having at least two words.
        EXPECT_EQ(o.code, c.code) << c.args[1] << " " << o.err;
        if (!c.message.empty()) {
            EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        }
    }
    // Reached even when rows fail, because the loop uses only non-fatal checks; a fatal one would
    // return early and leave the directory behind.
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------

TEST(ParameterSource, TellsTypedFromDefaulted) {
    clikit::DefaultMap dm;
    // child() gives access to the nested map itself, so set() stores the value inside dm under the
    // command's word.
    dm.child("push").set("folder", "proj");

    struct Case {
        Strings args;
        // Null means that no map is given. The options hold a plain pointer, so the map has to
        // outlive the run.
        const clikit::DefaultMap* map;
        const char* param;
        Value value;
        ParameterSource source;
    };
    // The order of precedence is command line, then default map, then declared default. The source
    // tells where a value came from and not whether it differs: typing "notebook.ipynb", which is
    // also the default, still counts as CommandLine.
    const std::vector<Case> cases = {
        {{"init"}, nullptr, "notebook", "notebook.ipynb", ParameterSource::Default},
        {{"init", "notebook.ipynb"},
         nullptr,
         "notebook",
         "notebook.ipynb",
         ParameterSource::CommandLine},
        {{"push"}, &dm, "folder", "proj", ParameterSource::DefaultMap},
        {{"push", "--dir", "x"}, &dm, "folder", "x", ParameterSource::CommandLine},
        {{"push"}, nullptr, "folder", ".", ParameterSource::Default},
        {{"init", "--no-gpu"}, nullptr, "gpu", false, ParameterSource::CommandLine},
    };
    for (const Case& c : cases) {
        Tree tree;
        clikit::RunOptions opts;
        opts.default_map = c.map;
        Outcome o = clikit_test::run_line(tree, c.args, opts);
        // Fatal, because after a failed run the at() calls below could throw for names that were
        // not recorded.
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(tree.seen.params.at(c.param), c.value) << c.args[0];
        EXPECT_EQ(tree.seen.sources.at(c.param), c.source) << c.args[0] << " " << c.param;
    }
}

// Covers nesting by group and command, entries that match nothing, and conversion of text values,
// all with one map.
TEST(DefaultMap, IsKeyedByTheWordsAsTypedAndNested) {
    clikit::DefaultMap dm;
    dm.child("paths").child("show").set("kernel", "me/k");
    // Neither this unknown parameter nor the unknown command below may cause an error; the runs
    // that follow still return 0.
    dm.child("paths").child("show").set("no_such_param", 5);
    dm.child("nonsense").set("folder", "ignored");
    dm.child("watch").set("interval", "30");  // texts are converted like typed values

    Tree tree;
    clikit::RunOptions opts;
    opts.default_map = &dm;
    ASSERT_EQ(clikit_test::run_line(tree, {"paths", "show"}, opts).code, 0);
    EXPECT_EQ(tree.seen.params.at("kernel"), Value("me/k"));

    ASSERT_EQ(clikit_test::run_line(tree, {"watch"}, opts).code, 0);
    // The map held the text "30", yet the callback sees the integer 30, the same as if it had been
    // typed.
    EXPECT_EQ(tree.seen.params.at("interval"), Value(30));
    // The "folder" entry was stored under "nonsense", so watch keeps its declared default instead
    // of picking it up.
    EXPECT_EQ(tree.seen.params.at("folder"), Value("."));

    clikit::DefaultMap bad;
    // A text that cannot be converted is reported as a usage error with the same wording as a
    // typed one, even though the user typed nothing wrong on this line.
    bad.child("watch").set("interval", "soon");
    opts.default_map = &bad;
    Outcome o = clikit_test::run_line(tree, {"watch"}, opts);
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err.find("Invalid value for '--interval': 'soon' is not a valid integer."),
              std::string::npos);
}

// An empty map that is present behaves like no map, down to the recorded source, which stays
// Default instead of becoming DefaultMap.
TEST(DefaultMap, EmptyChangesNothing) {
    clikit::DefaultMap dm;
    EXPECT_TRUE(dm.empty());
    Tree tree;
    clikit::RunOptions opts;
    opts.default_map = &dm;
    ASSERT_EQ(clikit_test::run_line(tree, {"push"}, opts).code, 0);
    EXPECT_EQ(tree.seen.params.at("folder"), Value("."));
    EXPECT_EQ(tree.seen.sources.at("folder"), ParameterSource::Default);
}

// ---------------------------------------------------------------------------------------------

TEST(EagerOptions, JsonIsOnBeforeTheCommandWordIsResolved) {
    struct Case {
        Strings args;
        int code;
        // Recorded while the root looks up the command word, so it shows whether the flag was
        // already on by then.
        bool json_at_resolution;
        // State of the flag once the line has ended, whether it succeeded or failed.
        bool json_after;
    };
    // The second row is the key one: the command word is wrong, yet JSON mode is already on when
    // the lookup fails. In the last row --json comes after push, where it is not an option, so the
    // line fails with 2 and the mode stays off.
    const std::vector<Case> cases = {
        {{"--json", "push"}, 0, true, true},
        {{"--json", "pus"}, 2, true, true},
        {{"push"}, 0, false, false},
        {{"push", "--json"}, 2, false, false},
    };
    for (const Case& c : cases) {
        Tree tree;
        Outcome o = clikit_test::run_line(tree, c.args);
        EXPECT_EQ(o.code, c.code) << c.args.back();
        EXPECT_EQ(tree.seen.json_at_resolution, c.json_at_resolution) << c.args.back();
        EXPECT_EQ(tree.json, c.json_after) << c.args.back();
        EXPECT_EQ(o.out, "") << "usage errors go to stderr only";
    }
}

TEST(EagerOptions, JsonAloneReachesTheRootCallback) {
    Tree tree;
    Outcome o = clikit_test::run_line(tree, {"--json"});
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(tree.json);
    EXPECT_TRUE(tree.seen.root_ran);
    // With no command word the root callback still runs and sees an empty name, which is how it
    // can tell the two situations apart.
    EXPECT_EQ(tree.seen.root_invoked, "");
    EXPECT_EQ(tree.seen.params.count("json_mode"), 0u) << "unexposed values stay out of params";
}

TEST(EagerOptions, VersionAndHelpEndTheLineWithZero) {
    // A root option ends the line before the root callback; a command's own help option ends it
    // after the root callback (which runs before the command's words are parsed).
    struct Case {
        // These rows cover the version and help options at the root, on a direct command and on a
        // nested one.
        Strings args;
        std::string out_starts;
        bool root_ran;
    };
    // Ending early hides later mistakes. "--version push --xyzzy" stops before push is looked at,
    // so the bad option goes unreported, and "push extra -h" shows the help instead of complaining
    // about the surplus word.
    const std::vector<Case> cases = {
        {{"-V"}, "ostrel, version 0.10.2\n", false},
        {{"--version"}, "ostrel, version 0.10.2\n", false},
        {{"--version", "push", "--xyzzy"}, "ostrel, version 0.10.2\n", false},
        {{"-h"}, "Usage: ostrel [OPTIONS] COMMAND [ARGS]...", false},
        {{"--help"}, "Usage: ostrel [OPTIONS] COMMAND [ARGS]...", false},
        {{"push", "-h"}, "Usage: ostrel push [OPTIONS]\n", true},
        {{"paths", "show", "--help"}, "Usage: ostrel paths show [OPTIONS]\n", true},
        {{"convert", "-h"}, "Usage: ostrel convert [OPTIONS] SCRIPT\n", true},
        {{"push", "extra", "-h"}, "Usage: ostrel push [OPTIONS]\n", true},
    };
    for (const Case& c : cases) {
        Tree tree;
        Outcome o = clikit_test::run_line(tree, c.args);
        EXPECT_EQ(o.code, 0) << c.args.front() << o.err;
        // rfind with position 0 can match only at the start, so a result of 0 means "starts with"
        // without searching the rest of the text.
        EXPECT_EQ(o.out.rfind(c.out_starts, 0), 0u) << o.out;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(tree.seen.root_ran, c.root_ran) << c.args.front();
        EXPECT_EQ(tree.seen.command, "");
    }
}

// A group named without further words is treated as a usage error: code 2, with its help on stderr
// so that stdout stays empty.
TEST(Groups, WithoutWordsShowTheirHelpOnStderr) {
    Tree tree;
    Outcome o = clikit_test::run_line(tree, {"paths"});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("Usage: ostrel paths [OPTIONS] COMMAND [ARGS]...\n", 0), 0u) << o.err;
    // The pattern spans several lines, so it also fixes that "set" is listed directly after
    // "reset".
    EXPECT_NE(o.err.find("Commands:\n  reset  Restore all paths to their defaults.\n  set"),
              std::string::npos)
        << o.err;
}

TEST(Groups, WithOnlyOptionsMissTheirCommand) {
    Tree tree;
    // A reference into the tree, so the option added next is part of the group that the line below
    // runs.
    clikit::Group& paths = *tree.root->find("paths")->as_group();
    paths.add(clikit::flag({"--verbose"}));
    Outcome o = clikit_test::run_line(tree, {"paths", "--verbose"});
    EXPECT_EQ(o.code, 2);
    // The option counts as input, so the group no longer falls back to its help and reports the
    // absent command in one line.
    EXPECT_NE(o.err.find("Error: Missing command.\n"), std::string::npos) << o.err;
}

TEST(Groups, RootCallbackSeesTheInvokedCommand) {
    Tree tree;
    ASSERT_EQ(clikit_test::run_line(tree, {"push"}).code, 0);
    EXPECT_TRUE(tree.seen.root_ran);
    // The name is available to the root callback before the command itself runs, which lets the
    // root act on it.
    EXPECT_EQ(tree.seen.root_invoked, "push");

    Tree bare;
    // Unlike the "paths" group, the root of this tree accepts an empty line and returns 0.
    ASSERT_EQ(clikit_test::run_line(bare, {}).code, 0);
    EXPECT_TRUE(bare.seen.root_ran);
    EXPECT_EQ(bare.seen.root_invoked, "");
}

TEST(Groups, HiddenCommandsStillRun) {
    Tree tree;
    // Hiding affects listings but not lookup, so the command is found and run by its name as
    // usual.
    ASSERT_EQ(clikit_test::run_line(tree, {"commands"}).code, 0);
    EXPECT_EQ(tree.seen.command, "ostrel commands");
}

}  // namespace

namespace {

// A group that answers one more name than it registers, as a root group with retired names does.
class RenamingGroup : public clikit::Group {
  public:
    using Group::Group;
    // Answers "old" with the command registered as "new", so two words lead to one object. Other
    // words go to the base lookup, and the listing is not overridden.
    clikit::Command* get_command(clikit::Context& ctx, const std::string& cmd_name) override {
        if (cmd_name == "old") return find("new");
        return Group::get_command(ctx, cmd_name);
    }
};

// One command is invoked under two names to show that the map and the command path both go by the
// typed word and not by the registered name.
TEST(DefaultMap, FollowsTheNameTheCommandWasInvokedBy) {
    RenamingGroup root("tool");
    std::string folder;
    std::string path;
    root.command("new")
        .add(clikit::option({"--dir", "folder"}).defaults_to("."))
        .call([&](clikit::Context& ctx) {
            folder = *ctx.text("folder");
            path = ctx.command_path();
        });
    clikit::DefaultMap by_typed;
    // Stored under the retired name only; there is no entry for "new".
    by_typed.child("old").set("folder", "proj");
    clikit::RunOptions opts;
    opts.default_map = &by_typed;
    opts.out = opts.err = [](std::string_view) {};

    // The typed word "old" selects the map entry, giving "proj" in place of the default ".", and
    // the path reads "tool old" although the command found is named "new".
    ASSERT_EQ(clikit::invoke(root, {"old"}, opts), 0);
    EXPECT_EQ(folder, "proj");
    EXPECT_EQ(path, "tool old");

    ASSERT_EQ(clikit::invoke(root, {"new"}, opts), 0);
    EXPECT_EQ(folder, ".") << "the map is keyed by the word as typed";

    // Parsing an empty line resiliently is a way to get a root context without running a callback.
    // The temporary result owns that context and lives until the end of the full expression, so
    // the reference stays valid during the call.
    EXPECT_EQ(root.list_commands(*clikit::parse_resilient(root, {}).contexts.front()),
              std::vector<std::string>{"new"})
        << "the listing holds registered names only";
}

}  // namespace
