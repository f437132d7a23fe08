// Retired names, the sectioned root help, near-miss suggestions and their message.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace ostrel::cli {
namespace {

// Lists the root's commands in registration order, hidden ones included. The retired "list" is not
// among them, and that decides what the suggestion tests can return.
std::vector<std::string> root_names() {
    std::vector<std::string> names;
    for (const auto& command : cli().commands) names.push_back(command->name);
    return names;
}

struct SuggestCase {
    std::string typed;
    std::optional<std::string> expected;
};

class SuggestTest : public ::testing::TestWithParam<SuggestCase> {};

TEST_P(SuggestTest, SuggestsTheClosestRootCommand) {
    EXPECT_EQ(suggest_command(GetParam().typed, root_names()), GetParam().expected)
        << "typed: " << GetParam().typed;
}

// The scores are twice the matching letters over the total letters of both words. For "pus" and
// "push" that is 2*3/(3+4) = 0.857, and for "exe" and "execute" 2*3/(3+7) = 0.6, which just
// passes. "lis" against "logs" gives 2*2/7 = 0.571 and falls short. Were "list" a candidate, both
// "lis" and "lst" would reach 0.857.
INSTANTIATE_TEST_SUITE_P(
    Root, SuggestTest,
    ::testing::Values(SuggestCase{"pus", "push"},          // 0.857
                      SuggestCase{"Push", "push"},         // case-sensitive: 0.75
                      SuggestCase{"pusl", "push"},         // ties push/pull at 0.75: greater wins
                      SuggestCase{"exe", "execute"},       // exactly 0.6 qualifies
                      SuggestCase{"ls", "logs"},           // about 0.667
                      SuggestCase{"note", "notebooks"},    // 8/13
                      SuggestCase{"command", "commands"},  // hidden commands are candidates
                      SuggestCase{"push'", "push"},        // about 0.889
                      SuggestCase{"lis", std::nullopt},    // best is logs at 0.571
                      SuggestCase{"lst", std::nullopt},    // the retired list is no candidate
                      SuggestCase{"zzzzzz", std::nullopt}));

TEST(SuggestCommand, NoCandidatesNoSuggestion) {
    // An empty list is valid input and yields no suggestion.
    EXPECT_EQ(suggest_command("push", {}), std::nullopt);
}

struct MessageCase {
    std::string name;
    std::optional<std::string> suggestion;
    std::string expected;
};

class MessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageTest, QuotesLikeAStringLiteral) {
    EXPECT_EQ(no_such_command_message(GetParam().name, GetParam().suggestion), GetParam().expected);
}

// The name is in single quotes unless it contains a single quote and no double quote, when double
// quotes are used. With both kinds present, single quotes stay and the inner one is escaped. A tab
// is shown as an escape, but an accented letter is left as it is. An empty suggestion is treated
// like none.
INSTANTIATE_TEST_SUITE_P(
    Texts, MessageTest,
    ::testing::Values(MessageCase{"pus", "push", "No such command 'pus'.  Did you mean 'push'?"},
                      MessageCase{"lis", std::nullopt, "No such command 'lis'."},
                      MessageCase{"lis", "", "No such command 'lis'."},
                      MessageCase{"push'", "push",
                                  "No such command \"push'\".  Did you mean 'push'?"},
                      MessageCase{"a'b\"", std::nullopt, "No such command 'a\\'b\"'."},
                      MessageCase{"tab\there", std::nullopt, "No such command 'tab\\there'."},
                      MessageCase{"caf\u00e9", std::nullopt, "No such command 'caf\u00e9'."}));

// The lookup is exact and case-sensitive, and a current name is not mapped to itself: no value
// means "not retired", not "unknown".
TEST(ResolveAlias, OnlyTheRetiredNameResolves) {
    EXPECT_EQ(resolve_alias("list"), "notebooks");
    EXPECT_EQ(resolve_alias("List"), std::nullopt);
    EXPECT_EQ(resolve_alias("notebooks"), std::nullopt);
    EXPECT_EQ(resolve_alias(""), std::nullopt);
}

using Sections = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct SectionsCase {
    std::vector<std::string> names;
    Sections expected;
};

class SectionsTest : public ::testing::TestWithParam<SectionsCase> {};

// Each result is an ordered list of pairs, so the comparison covers the order of the sections and
// of the names in them as well as the grouping.
TEST_P(SectionsTest, GroupsEachNameOnce) {
    EXPECT_EQ(command_sections(GetParam().names), GetParam().expected);
}

// Sections without names are left out, a repeated name appears once, and a name that no section
// lists, such as "commands" or "zeta", lands in "Other" instead of being dropped.
INSTANTIATE_TEST_SUITE_P(
    Grouping, SectionsTest,
    ::testing::Values(
        SectionsCase{{}, {}},
        SectionsCase{{"commands", "auth", "commands"},
                     {{"Getting started", {"auth"}}, {"Other", {"commands"}}}},
        SectionsCase{{"ui", "push"}, {{"Running", {"push"}}, {"Other", {"ui"}}}},
        // Listed members of "Other" come first, unlisted names after them in input order.
        SectionsCase{{"zeta", "ui", "alpha", "notebooks"},
                     {{"Other", {"notebooks", "ui", "zeta", "alpha"}}}},
        // Section order and each section's own order win over the input order.
        SectionsCase{{"run", "paths", "init", "execute", "dataset", "runtime", "auth"},
                     {{"Getting started", {"auth", "init"}},
                      {"Running", {"execute", "run"}},
                      {"Datasets", {"dataset"}},
                      {"Configuration", {"runtime", "paths"}}}}));

TEST(CommandSections, TheWholeVisibleTreeFillsTheFiveSections) {
    std::vector<std::string> visible;
    for (const auto& command : cli().commands) {
        // Hidden commands are filtered out by the caller: command_sections() knows nothing of the
        // flag and would put "commands" under "Other".
        if (!command->hidden) visible.push_back(command->name);
    }
    Sections sections = command_sections(visible);
    // Has to stop the test on a mismatch, since the lines below index up to the fifth section.
    ASSERT_EQ(sections.size(), 5u);
    EXPECT_EQ(sections[0].first, "Getting started");
    // Also guards against a new command that nobody assigned: it would turn up at the end of
    // "Other" and break the last comparison.
    EXPECT_EQ(sections[1].second, (std::vector<std::string>{"execute", "push", "watch", "status",
                                                            "logs", "pull", "run"}));
    EXPECT_EQ(sections[4].second,
              (std::vector<std::string>{"notebooks", "quota", "convert", "repl", "ui"}));
}

struct ShortHelpCase {
    std::string help;
    bool deprecated;
    std::string note;
    std::string expected;
};

class ShortHelpTest : public ::testing::TestWithParam<ShortHelpCase> {};

TEST_P(ShortHelpTest, MarksDeprecationOnce) {
    clikit::Command command("x");
    command.describe(GetParam().help);
    // An empty note still marks the command as deprecated, and the marker then has no colon or
    // text after it.
    if (GetParam().deprecated) command.deprecate(GetParam().note);
    EXPECT_EQ(_short_help(command, 60), GetParam().expected);
}

// A description that already begins with "Deprecated" gets no marker, so the fact is not stated
// twice. With no description the marker stands alone, without a leading space.
INSTANTIATE_TEST_SUITE_P(
    Markers, ShortHelpTest,
    ::testing::Values(ShortHelpCase{"Does a thing.", false, "", "Does a thing."},
                      ShortHelpCase{"Does a thing.", true, "", "Does a thing. (DEPRECATED)"},
                      ShortHelpCase{"Does a thing.", true, "use y",
                                    "Does a thing. (DEPRECATED: use y)"},
                      ShortHelpCase{"Deprecated way to do a thing.", true, "use y",
                                    "Deprecated way to do a thing."},
                      ShortHelpCase{"", true, "", "(DEPRECATED)"}));

TEST(ShortHelp, MarkerIsNotCutByTheLimit) {
    clikit::Command command("x");
    command.describe("A rather long description of what this command does for you.");
    command.deprecate("use y");
    // The marker alone is 19 characters, so a limit of 20 leaves no room for the description. The
    // test requires only that the marker survives whole and says nothing about the length of the
    // line.
    std::string line = _short_help(command, 20);
    EXPECT_NE(line.find("(DEPRECATED: use y)"), std::string::npos) << line;
}

TEST(Tree, RootMapHoldsEveryCommandInRegistrationOrderAndNoRetiredName) {
    // Registration order is part of the check, so adding, removing or moving a root command means
    // updating this list.
    EXPECT_EQ(root_names(), (std::vector<std::string>{
                                "repl", "ui", "auth", "whoami", "commands", "paths", "dataset",
                                "notebooks", "init", "push", "status", "watch", "logs", "pull",
                                "run", "convert", "runtime", "execute", "quota"}));
    const clikit::Group* dataset = cli().find("dataset")->as_group();
    ASSERT_NE(dataset, nullptr);
    std::vector<std::string> names;
    for (const auto& command : dataset->commands) names.push_back(command->name);
    // Here "list" does appear: it is a real command of the group, unlike the retired root name.
    EXPECT_EQ(names,
              (std::vector<std::string>{"search", "list", "files", "pull", "remove", "upload",
                                        "status", "attach", "detach", "sources", "uploads"}));
    // Hiding a command only keeps it out of the help; it can still be found by name.
    EXPECT_TRUE(cli().find("commands")->hidden);
    EXPECT_TRUE(cli().find("run")->deprecated.on);
}

// Every --dir is the parameter `folder`; only init's has no default.
TEST(Tree, EveryDirOptionIsFolder) {
    // Visits the whole tree, carrying the path as text, such as "dataset attach", to label
    // failures and to pick out init. The function type is spelled out because the lambda calls
    // itself.
    std::function<void(const clikit::Command&, const std::string&)> walk =
        [&](const clikit::Command& command, const std::string& path) {
            for (const auto& param : command.params) {
                for (const auto& spelling : param.opts) {
                    if (spelling != "--dir") continue;
                    EXPECT_EQ(param.name, "folder") << path;
                    // The null default lets init tell "no folder typed" from ".". It is also why
                    // the project is not filled in for init in the default map tests.
                    if (path == "init") {
                        EXPECT_TRUE(param.default_value.is_null()) << path;
                    } else {
                        // The shared name and default matter beyond the help text: the dispatcher
                        // fills in the project under "folder", so a --dir with another name would
                        // miss it.
                        EXPECT_EQ(param.default_value, clikit::Value(".")) << path;
                        EXPECT_TRUE(param.show_default) << path;
                    }
                }
            }
            if (const clikit::Group* group = command.as_group()) {
                for (const auto& child : group->commands) {
                    walk(*child, path.empty() ? child->name : path + " " + child->name);
                }
            }
        };
    walk(cli(), "");
}

}  // namespace
}  // namespace ostrel::cli

// The completer parses on every keystroke: a retired name, an unknown one, a half-typed option or
// a bad value must neither print (no deprecation notice, no usage error) nor throw.
TEST(Tree, ResilientParsingPrintsNothing) {
    // Each line is a state the user can pass through while typing: a retired name with a bare
    // "--", a value of the wrong type, a misspelt command, an option still waiting for its value,
    // and a root option before a nested command.
    const std::vector<std::vector<std::string>> lines = {
        {"list", "--"},
        {"list", "--limit", "x"},
        {"lsit"},
        {"execute", "--runtime"},
        {"run", "--dir", "."},
        {"execute", "--save-to", "out"},
        {"--json", "paths", "reset"},
    };
    for (const auto& line : lines) {
        // Capture starts afresh for each line, so stray output is blamed on the line that caused
        // it. Reading the captured text also ends the capture, which must happen before the next
        // one begins.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_NO_THROW(clikit::parse_resilient(ostrel::cli::cli(), line));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << line.front();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << line.front();
    }
    // Staying silent is not enough: the parse must still follow the retired name to its current
    // command, or the completer would have no options to offer after "list --".
    clikit::ResilientParse parsed = clikit::parse_resilient(ostrel::cli::cli(), {"list", "--"});
    EXPECT_EQ(parsed.leaf().command.name, "notebooks");
}
