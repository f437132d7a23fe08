// The command palette over the program's command tree and over small trees of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "completion/completion.hpp"

namespace {

using ostrel::completion::_palette;
using ostrel::completion::_palette_entries;
using ostrel::completion::Candidate;
using ostrel::completion::completions_for;
using ostrel::completion::opens_palette;
using ostrel::completion::split_line;

// Drops all but the text, so a comparison covers which labels are listed and in what order;
// descriptions are checked separately.
std::vector<std::string> labels(const std::vector<Candidate>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.text);
    return out;
}

// The expected order for both the whole tree and a lone slash. Top-level names follow an order
// that is not alphabetical, while each group is followed directly by its own entries sorted by
// name. The two options of "auth" are listed like subcommands.
const std::vector<std::string> FULL_PALETTE = {"init",
                                               "execute",
                                               "push",
                                               "watch",
                                               "status",
                                               "logs",
                                               "pull",
                                               "notebooks",
                                               "quota",
                                               "runtime",
                                               "runtime add",
                                               "runtime list",
                                               "runtime remove",
                                               "runtime show",
                                               "runtime use",
                                               "dataset",
                                               "dataset attach",
                                               "dataset detach",
                                               "dataset files",
                                               "dataset list",
                                               "dataset pull",
                                               "dataset remove",
                                               "dataset search",
                                               "dataset sources",
                                               "dataset status",
                                               "dataset upload",
                                               "dataset uploads",
                                               "paths",
                                               "paths reset",
                                               "paths set",
                                               "paths show",
                                               "paths unset",
                                               "convert",
                                               "auth",
                                               "auth --setup",
                                               "auth --status",
                                               "whoami",
                                               "ui",
                                               "repl",
                                               "run"};

TEST(Palette, ListsTheWholeTreeInItsOrder) {
    auto entries = _palette_entries(ostrel::cli::cli());
    EXPECT_EQ(labels(entries), FULL_PALETTE);
    for (const auto& e : entries) {
        // size() counts bytes, so the limit is 3 * 56 = 168 bytes: room for 56 characters of three
        // UTF-8 bytes each.
        EXPECT_LE(e.meta.size(), 3 * 56u) << e.text;
        EXPECT_EQ(e.meta.find('\n'), std::string::npos) << e.text;
    }
    // Positions 34 and 35 are "auth --setup" and "auth --status" in FULL_PALETTE. An entry added
    // ahead of them shifts both numbers.
    EXPECT_EQ(entries[34].meta, "Enter your Kaggle API credentials");
    EXPECT_EQ(entries[35].meta, "Show the cached Kaggle session");
}

struct QueryCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string line;  // as typed at the prompt
    std::vector<std::string> listed;
};

class Narrowing : public ::testing::TestWithParam<QueryCase> {};

TEST_P(Narrowing, KeepsWholeLabelMatchesFirst) {
    // Goes from the raw line through split_line, so the splitting of tokens and word is tested
    // along with the narrowing.
    auto split = split_line(GetParam().line);
    EXPECT_EQ(labels(completions_for(ostrel::cli::cli(), split.tokens, split.word)),
              GetParam().listed);
}

// A label matches when the query begins the label or one of its later words, and matches at the
// start of the label come first. For "/R" that gives the "runtime" entries, "repl" and "run", and
// then "dataset remove" and "paths reset", although "dataset remove" stands before "repl" in the
// full list. Leading dashes of an option are passed over, so "/setup" finds "auth --setup", yet a
// query that itself starts with dashes finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Queries, Narrowing,
    ::testing::Values(
        QueryCase{"pull", "/pull", {"pull", "dataset pull"}},
        QueryCase{"status", "/status", {"status", "dataset status", "auth --status"}},
        QueryCase{"dat",
                  "/dat",
                  {"dataset", "dataset attach", "dataset detach", "dataset files", "dataset list",
                   "dataset pull", "dataset remove", "dataset search", "dataset sources",
                   "dataset status", "dataset upload", "dataset uploads"}},
        QueryCase{"ru",
                  "/ru",
                  {"runtime", "runtime add", "runtime list", "runtime remove", "runtime show",
                   "runtime use", "run"}},
        QueryCase{"upper_case",
                  "/R",
                  {"runtime", "runtime add", "runtime list", "runtime remove", "runtime show",
                   "runtime use", "repl", "run", "dataset remove", "paths reset"}},
        QueryCase{"setup", "/setup", {"auth --setup"}},
        QueryCase{"dash_query_matches_nothing", "/--s", {}}, QueryCase{"second_slash", "//", {}},
        QueryCase{"lone_slash", "/", FULL_PALETTE},
        QueryCase{"blanks_before", "   /exe", {"execute"}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(Narrowing, UpperCaseQueryIsTheLowerCaseOne) {
    auto& root = ostrel::cli::cli();
    // Both sides run over the same tree, so letter case is the only thing that could make them
    // differ.
    EXPECT_EQ(_palette(root, "R"), _palette(root, "r"));
    EXPECT_EQ(_palette(root, "DAT"), _palette(root, "dat"));
}

// Has no name field, so gtest numbers the cases; the failure message prints the text to tell them
// apart.
struct OpensCase {
    std::string text;
    bool opens;
};

class Opening : public ::testing::TestWithParam<OpensCase> {};

TEST_P(Opening, OnlyAsTheFirstWord) {
    EXPECT_EQ(opens_palette(GetParam().text), GetParam().opens) << GetParam().text;
}

// Blanks before the slash are allowed, but a blank after the word ends it: "   /da" opens and "/da
// " does not. A slash later in the line or at the end of a word is ordinary text, and an empty
// line has no slash to open with.
INSTANTIATE_TEST_SUITE_P(Lines, Opening,
                         ::testing::Values(OpensCase{"/", true}, OpensCase{"/da", true},
                                           OpensCase{"   /da", true}, OpensCase{"/da ", false},
                                           OpensCase{"execute /mnt", false}, OpensCase{"", false},
                                           OpensCase{"da/", false}));

// A small tree: hidden nodes, a group without subcommands, and five nested levels.
struct SmallTree {
    clikit::Group root{"root"};
    SmallTree() {
        // Added before "init" but expected last, which shows that the order of adding does not
        // decide the order of the list.
        root.command("zeta").summary("Last by name.");
        root.command("init").summary("First by order.");
        root.group("empty").summary("A group with nothing in it.");
        clikit::Group& deep = root.group("deep");
        deep.summary("Five levels.");
        clikit::Group& l1 = deep.group("a");
        clikit::Group& l2 = l1.group("b");
        clikit::Group& l3 = l2.group("c");
        // Its label would be "deep a b c d", five words and so one past the limit. It must be
        // dropped while its parent "deep a b c" stays.
        l3.command("d");
        clikit::Group& secret = deep.group("secret");
        secret.hide();
        // Not hidden itself: it must disappear because its group is, so hiding has to cover the
        // whole subtree.
        secret.command("inside");
        root.command("hidden").hide();
    }
};

TEST(Palette, SkipsHiddenNodesAndStopsAtFourWords) {
    SmallTree tree;
    // "init" has a fixed place at the front and the other top-level names follow alphabetically.
    // "empty" is listed even though it has no subcommands.
    EXPECT_EQ(labels(_palette_entries(tree.root)),
              (std::vector<std::string>{"init", "deep", "deep a", "deep a b", "deep a b c", "empty",
                                        "zeta"}));
    // The description shown beside an entry is the summary given to its command.
    EXPECT_EQ(_palette_entries(tree.root)[0].meta, "First by order.");
}

}  // namespace
