// Help pages, the help formatter, the one-line description and the text helpers.

#include <gtest/gtest.h>

#include "unit/clikit/fixture.hpp"

namespace {

using clikit_test::Outcome;
using clikit_test::Tree;

std::string help_of(clikit::Command& root, std::vector<std::string> args, int columns) {
    std::string out;
    clikit::RunOptions opts;
    opts.out = [&out](std::string_view t) { out += t; };
    opts.err = [](std::string_view) {};
    opts.terminal_width = columns;
    // The words in `args` select the command and `--help` goes last, so {"paths", "set"} yields
    // the page of that nested command. A wrong exit code is reported, but the text is still
    // returned for the caller's checks.
    args.push_back("--help");
    EXPECT_EQ(clikit::run_main(root, args, opts), 0);
    return out;
}

TEST(HelpPage, LaysOutUsageTextAndOptions) {
    clikit::Command tool("tool");
    tool.describe(
            "Frobnicate the widgets in the current folder, carefully and thoroughly.\n"
            "\n"
            "This paragraph is long enough that it must be wrapped at the formatter width.\n"
            "\n"
            "\b\n"
            "Keys:\n"
            "  j / k   move\n"
            "  q       leave")
        .deprecate("use other instead")
        .add(clikit::option({"--mode"})
                 .choice({"fast", "slow"})
                 .defaults_to("fast")
                 .shown()
                 .describe("How hard to try"))
        .add(clikit::option({"--gpu/--no-gpu", "gpu"}).describe("Use a GPU"))
        .add(clikit::option({"--an-extremely-long-option-name"}).describe("Falls to the next line"))
        .add(clikit::option({"--secret"}).hide().describe("Never shown"))
        .add(clikit::flag({"--old"}).deprecate("use --new"));

    // Descriptions start at column 34: 2 of indent, 30 for the name column and 2 of gap. In a page
    // 50 wide that leaves 16 columns, so "(DEPRECATED: use" just fits, while "Falls to the next"
    // would need 17 and wraps. The long option with its TEXT takes 36 columns, more than the 30
    // available, and so gets a line of its own.
    const std::string pad(34, ' ');
    // 52 columns make a formatter 50 wide.
    EXPECT_EQ(help_of(tool, {}, 52),
              "Usage: tool [OPTIONS]\n"
              "\n"
              "  Frobnicate the widgets in the current folder,\n"
              "  carefully and thoroughly.\n"
              "\n"
              "  This paragraph is long enough that it must be\n"
              "  wrapped at the formatter width.\n"
              "\n"
              "  Keys:\n"
              "    j / k   move\n"
              "    q       leave\n"
              "\n"
              "  (DEPRECATED: use other instead)\n"
              "\n"
              "Options:\n"
              "  --mode [fast|slow]              How hard to try\n" +
                  pad + "[default: fast]\n" +
                  "  --gpu / --no-gpu                Use a GPU\n"
                  "  --an-extremely-long-option-name TEXT\n" +
                  pad + "Falls to the\n" + pad + "next line\n" +
                  "  --old                           (DEPRECATED: use\n" + pad + "--new)\n" +
                  "  --help                          Show this\n" + pad + "message and\n" + pad +
                  "exit.\n");
}

TEST(HelpPage, ArgumentsAndTypesInUsageAndRows) {
    Tree tree;
    std::string logs = help_of(*tree.root, {"logs"}, 80);
    // An optional argument appears in brackets, while the required KEY and PATH further down have
    // none. Comparing the result of `rfind` from position 0 with 0 checks that the page starts
    // with this text.
    EXPECT_EQ(logs.rfind("Usage: ostrel logs [OPTIONS] [KERNEL_REF]\n", 0), 0u) << logs;
    // The short form is printed first although the option was declared as `--follow`, `-f`. The
    // name column is as wide as "--output FILE", 13 characters, plus a gap of 2.
    EXPECT_NE(logs.find("  -f, --follow   Keep printing new lines\n"), std::string::npos) << logs;
    EXPECT_NE(logs.find("  --tail N       Print only the last N lines\n"), std::string::npos)
        << logs;
    // `--output` has no description, so its row must end right after the name, with no trailing
    // blanks.
    EXPECT_NE(logs.find("  --output FILE\n"), std::string::npos) << logs;
    EXPECT_NE(logs.find("  -h, --help     Show this message and exit.\n"), std::string::npos)
        << logs;

    // Without a placeholder, an option shows its type, such as INTEGER or TEXT, and a choice lists
    // its values. At 80 columns the default still fits on the line of the description.
    std::string watch = help_of(*tree.root, {"watch"}, 80);
    EXPECT_NE(watch.find("--interval INTEGER"), std::string::npos) << watch;
    EXPECT_NE(watch.find("Poll interval (seconds)  [default: 15]"), std::string::npos) << watch;
    EXPECT_NE(watch.find("--dir TEXT"), std::string::npos) << watch;
    EXPECT_NE(watch.find("[default: .]"), std::string::npos) << watch;
    EXPECT_NE(watch.find("--on-timeout [warn|cancel]"), std::string::npos) << watch;

    std::string set = help_of(*tree.root, {"paths", "set"}, 80);
    EXPECT_EQ(set.rfind("Usage: ostrel paths set [OPTIONS] KEY PATH\n", 0), 0u) << set;

    std::string pull = help_of(*tree.root, {"pull"}, 80);
    // The flag has no description of its own, so the deprecation note stands alone in its row.
    EXPECT_NE(pull.find("  --notebook      (DEPRECATED: use --pull-notebook instead)\n"),
              std::string::npos)
        << pull;
    EXPECT_NE(pull.find("--only GLOB"), std::string::npos) << pull;
}

TEST(HelpPage, GroupListsVisibleCommandsAscending) {
    Tree tree;
    std::string root = help_of(*tree.root, {}, 80);
    EXPECT_EQ(
        root.rfind(
            "Usage: ostrel [OPTIONS] COMMAND [ARGS]...\n\n  ostrel\n  run notebooks on Kaggle\n",
            0),
        0u)
        << root;
    // The search is case sensitive, so a heading with a capital C does not count as a match.
    EXPECT_EQ(root.find("commands"), std::string::npos) << "hidden commands are not listed";
    // The line break and indent in the pattern tie the match to the start of a row, so the same
    // word inside a description is not found.
    std::size_t act = root.find("\n  act ");
    std::size_t cluster = root.find("\n  cluster ");
    std::size_t watch = root.find("\n  watch ");
    ASSERT_NE(act, std::string::npos);
    // The tree declares `watch` before `cluster` and `act` after both, so this order can only come
    // from sorting.
    EXPECT_LT(act, cluster);
    EXPECT_LT(cluster, watch);
    // The short help is the first sentence, cut to the width; the deprecation is not repeated.
    EXPECT_NE(
        root.find(
            "\n  run        Full cycle: push notebook, wait, pull outputs to local machine.\n"),
        std::string::npos)
        << root;
    EXPECT_NE(root.find("  -V, --version  Show the version and exit.\n"), std::string::npos)
        << root;
    EXPECT_NE(root.find("  --json         Emit machine-readable JSON"), std::string::npos) << root;
}

TEST(HelpPage, GroupWithNothingVisibleHasNoCommandSection) {
    clikit::Group g("g");
    // The group's only command is hidden, so the whole section must go, heading included, instead
    // of standing empty.
    g.command("secret").hide();
    std::string out = help_of(g, {}, 80);
    EXPECT_EQ(out.find("Commands"), std::string::npos) << out;
}

// ---------------------------------------------------------------------------------------------

TEST(HelpFormatter, SectionsAndDefinitionLists) {
    clikit::HelpFormatter f(40);
    f.write_usage("prog", "[OPTIONS] NAME");
    // Each section sizes its own name column: "execute" has 7 characters plus a gap of 2, so
    // "push" is padded to 9. A term with an empty description, like "ui" in the next section, ends
    // its line without padding.
    f.section("Running", [&] { f.write_dl({{"push", "Push it."}, {"execute", "Run it all."}}); });
    f.section("Other", [&] { f.write_dl({{"ui", ""}}); });
    EXPECT_EQ(f.value(),
              "Usage: prog [OPTIONS] NAME\n"
              "\n"
              "Running:\n"
              "  push     Push it.\n"
              "  execute  Run it all.\n"
              "\n"
              "Other:\n"
              "  ui\n");
}

TEST(HelpFormatter, UsageWrapsUnderItsPrefix) {
    // "Usage: prog " takes 12 of the 32 columns and leaves 20 on each line. "[OPTIONS] FIRST" is
    // 15, and adding SECOND would make 22, so it moves down; "SECOND THIRD FOURTH" is 19 and fits.
    clikit::HelpFormatter f(32);
    f.write_usage("prog", "[OPTIONS] FIRST SECOND THIRD FOURTH FIFTH");
    EXPECT_EQ(f.value(),
              "Usage: prog [OPTIONS] FIRST\n"
              "            SECOND THIRD FOURTH\n"
              "            FIFTH\n");
}

TEST(WrapText, KeepsNoRewrapParagraphs) {
    struct Case {
        const char* label;
        std::string text;
        int width;
        std::string want;
    };
    // A line may fill the width exactly: "three four" is 10 wide at width 10. The `\b` line itself
    // is removed and protects only its own paragraph, so the next one wraps again. A paragraph's
    // indent counts towards the width and is repeated on its wrapped lines. A word longer than the
    // width is cut, so 12 letters at width 5 become 5, 5 and 2.
    const std::vector<Case> cases = {
        {"rewraps", "one two three four five", 10, "one two\nthree four\nfive"},
        {"joins_lines_of_a_paragraph", "one\ntwo\nthree", 40, "one two three"},
        {"keeps_paragraph_breaks", "a b\n\nc d", 40, "a b\n\nc d"},
        {"backspace_paragraph_verbatim", "\b\nline one\n  line  two", 5, "line one\n  line  two"},
        {"backspace_then_wrapped", "\b\nx  y\n\nlong words wrap here", 10,
         "x  y\n\nlong words\nwrap here"},
        {"keeps_inner_blanks", "slug  (default: name)", 40, "slug  (default: name)"},
        {"paragraph_indent_kept", "  indented text here", 12, "  indented\n  text here"},
        {"breaks_long_words", "abcdefghijkl", 5, "abcde\nfghij\nkl"},
        {"empty", "", 10, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clikit::wrap_text(c.text, c.width, "", "", true), c.want) << c.label;
    }
}

TEST(ShortHelp, FirstSentenceFittedToTheLimit) {
    struct Case {
        const char* help;
        int limit;
        const char* want;
    };
    // The dots count towards the limit: at 10, "aaaa bbbb..." would need 12, so only "aaaa..."
    // remains, while a text of exactly the limit stays whole. At 30 the quota sentence stops after
    // GPU, at 28 characters, because adding "and" would make 32. With a limit of 0 the dots still
    // appear, so the result can be longer than the limit.
    const std::vector<Case> cases = {
        {"Push the notebook. Then wait.", 45, "Push the notebook."},
        {"Push the notebook\nto Kaggle.\n\nMore text here.", 45, "Push the notebook to Kaggle."},
        {"aaaa bbbb cccc", 10, "aaaa..."},
        {"aaaa bbbb", 9, "aaaa bbbb"},
        {"aaaa bbbb cccc", 9, "aaaa..."},
        {"Show remaining weekly GPU and TPU quota on your Kaggle account.", 30,
         "Show remaining weekly GPU..."},
        {"\b\nBanner line\nsecond", 45, "Banner line second"},
        {"", 45, ""},
        {"word", 0, "..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clikit::make_short_help(c.help, c.limit), c.want) << c.help;
    }
}

TEST(ShortHelp, ExplicitSummaryWins) {
    clikit::Command c("x");
    c.describe("Long help. With more.").summary("Short one");
    EXPECT_EQ(c.get_short_help(45), "Short one");
    clikit::Command none("y");
    // With neither a description nor a summary the short help is empty, not a row of dots.
    EXPECT_EQ(none.get_short_help(45), "");
}

TEST(CleanHelp, DedentsSourceIndentedText) {
    // The indent shared by the lines, 4 blanks, is removed, so "indented" keeps the 2 it has
    // beyond that. Blank lines at both ends are dropped, while the one between paragraphs stays.
    EXPECT_EQ(clikit::clean_help("\n    First line.\n\n    Second\n      indented\n  "),
              "First line.\n\nSecond\n  indented");
}

// ---------------------------------------------------------------------------------------------

TEST(Quote, WritesLikeAStringLiteral) {
    struct Case {
        std::string text;
        std::string want;
    };
    // Single quotes are the default. Double quotes are used when the text holds a single quote but
    // no double one; with both present, single quotes return and the inner one is escaped. Control
    // characters, the no-break space and the line separator U+2028 are written as escapes because
    // they would be invisible or break the line, but a printable letter such as é stays as it is.
    const std::vector<Case> cases = {
        {"pus", "'pus'"},
        {"push'", "\"push'\""},
        {"a'b\"c", "'a\\'b\"c'"},
        {"back\\slash", "'back\\\\slash'"},
        {"tab\there\nnl\rcr", "'tab\\there\\nnl\\rcr'"},
        {std::string("\x01") + "\x7f", "'\\x01\\x7f'"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},
        {"a\xe2\x80\xa8z", "'a\\u2028z'"},
        {"\xc2\xa0", "'\\xa0'"},
        {"", "''"},
    };
    for (const Case& c : cases) EXPECT_EQ(clikit::quote(c.text), c.want) << c.text;
}

TEST(Similarity, RatcliffObershelpRatios) {
    struct Case {
        const char* candidate;
        const char* typed;
        double want;
    };
    // The ratio is twice the number of matched characters over the total length of both texts. For
    // "push" and "pus" that is 2*3/7. For "pull" and "pusl" the block "pu" matches first, then one
    // "l" to its right, which gives 2*3/8. Case matters, so "Push" matches only 3 of 4 letters.
    // Two empty texts count as equal, which leaves no 0/0.
    const std::vector<Case> cases = {
        {"push", "pus", 6.0 / 7},
        {"push", "Push", 0.75},
        {"execute", "exe", 0.6},
        {"logs", "ls", 4.0 / 6},
        {"notebooks", "note", 8.0 / 13},
        {"logs", "lis", 4.0 / 7},
        {"push", "push'", 8.0 / 9},
        {"pull", "pusl", 0.75},
        {"abc", "xyz", 0.0},
        {"", "", 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(clikit::similarity(c.candidate, c.typed), c.want)
            << c.candidate << " / " << c.typed;
    }
}

// Counting bytes would make the lengths 5 and 4 and the ratio 6/9.
TEST(Similarity, CountsCodePointsNotBytes) {
    // "é" is two bytes; by code points the ratio is 2*3/8.
    EXPECT_DOUBLE_EQ(clikit::similarity("caf\xc3\xa9", "cafe"), 6.0 / 8);
}

TEST(CloseMatches, BestFirstTiesByGreaterText) {
    // "pull" and "push" both score 0.75 against "pusl", so the tie decides, and "push" is the
    // greater text. "logs" scores 4/7 against "lst", about 0.571, just under the cutoff of 0.6, so
    // the result is empty. "--dir" scores 10/11 against "--dirr", while the other two share little
    // more than the dashes.
    EXPECT_EQ(clikit::close_matches("pusl", {"pull", "push", "quota"}),
              (std::vector<std::string>{"push", "pull"}));
    EXPECT_EQ(clikit::close_matches("lst", {"logs"}, 3, 0.6), std::vector<std::string>{});
    EXPECT_EQ(clikit::close_matches("--dirr", {"--dir", "--gpu", "--help"}),
              std::vector<std::string>{"--dir"});
}

}  // namespace
