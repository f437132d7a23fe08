// The session's prompt texts and the box lines.

#include "repl_fixture.hpp"

namespace repl = ostrel::repl;

namespace {

namespace fs = std::filesystem;

using repl_test::ShellTest;

// At width 80 the two corners and 77 rules make 79 columns. The rule count is the width less three
// and stops at zero, so widths 3, 2, 0 and -4 give the bare corners and 4 gives a single rule.
TEST(BoxLines, OneColumnShortOfTheTerminal) {
    std::string rule;
    for (int i = 0; i < 77; ++i) rule += "\u2500";
    EXPECT_EQ(repl::box_top(80), "\u256d" + rule + "\u256e");
    EXPECT_EQ(repl::box_bottom(80), "\u2570" + rule + "\u256f");
    for (int width : {3, 2, 0, -4}) {
        EXPECT_EQ(repl::box_top(width), "\u256d\u256e");
        EXPECT_EQ(repl::box_bottom(width), "\u2570\u256f");
    }
    EXPECT_EQ(repl::box_top(4), "\u256d\u2500\u256e");
}

TEST_F(ShellTest, PromptTextsFollowTheProject) {
    repl::Session session;
    EXPECT_EQ(session.label(), "");
    EXPECT_EQ(session.prompt(), "ostrel> ");
    EXPECT_EQ(session.rprompt(), "");
    session.project = folder("train");
    EXPECT_EQ(session.label(), "train");
    EXPECT_EQ(session.prompt(), "ostrel(train)> ");
    EXPECT_EQ(session.rprompt(), "train");
    // The root path has no last component to show, so the label is empty although a project is
    // set.
    session.project = fs::path("/");
    EXPECT_EQ(session.label(), "");
}

// ESC is shown as ^[ and BEL as ^G, while the tab and the newline vanish, so a folder name cannot
// retitle the terminal or break the prompt line.
TEST_F(ShellTest, OutsideTextInThePromptHasNoControlCharacters) {
    repl::Session session;
    session.project = folder("a\x1b]0;owned\x07\tb\nc");
    EXPECT_EQ(session.label(), "a^[]0;owned^Gbc");
    EXPECT_EQ(session.prompt(), "ostrel(a^[]0;owned^Gbc)> ");
}

// The figure is total less used: 30 - 17.5 = 12.5, later 30 - 21 = 9. One session lives through
// the whole sequence, so a figure it holds must give way when config.json is replaced or removed.
TEST_F(ShellTest, TheRightPromptShowsTheCachedFigureOnceConfigChanges) {
    repl::Session session;
    cache_gpu(R"({"used": 17.5, "total": 30})");
    EXPECT_EQ(session.rprompt(), "GPU 12.5h");
    session.project = folder("train");
    EXPECT_EQ(session.rprompt(), "train  \u00b7  GPU 12.5h");
    // The refresher replaces the file: the next draw shows the new figure.
    cache_gpu(R"({"used": 21, "total": 30})");
    EXPECT_EQ(session.rprompt(), "train  \u00b7  GPU 9h");
    fs::remove(config_file());
    EXPECT_EQ(session.rprompt(), "train");
    // A quota entry of the wrong type surfaces here as an exception, so whoever draws the prompt
    // must cope with it.
    support::write_text(config_file(), R"({"quota": {"gpu": {"total": "many"}}})");
    EXPECT_THROW(session.rprompt(), std::exception);
}

}  // namespace

namespace {

using Pieces = std::vector<std::pair<std::string, std::string>>;

Pieces pieces(const lineedit::FormattedText& text) {
    Pieces out;
    for (const auto& piece : text) out.emplace_back(piece.style, piece.text);
    return out;
}

TEST(PromptMessage, TheBoxTopThenTheStileAndTheCaret) {
    EXPECT_EQ(pieces(repl::_message(80)), (Pieces{{"class:box", repl::box_top(80)},
                                                  {"", "\n"},
                                                  {"class:box", "\u2502 "},
                                                  {"class:arrow", "> "}}));
}

TEST_F(ShellTest, TheRightPromptIsPaddedAndNeverFails) {
    repl::Session session;
    EXPECT_TRUE(repl::_rprompt(session).empty());
    // Without a used value the whole total counts as left: 9 - 0 = 9.
    cache_gpu(R"({"total": 9})");
    EXPECT_EQ(pieces(repl::_rprompt(session)), (Pieces{{"class:rprompt", " GPU 9h "}}));
    session.project = folder("train");
    // A quota that is a text costs the figure but not the project name.
    support::write_text(config_file(), R"({"quota": "stale"})");
    EXPECT_EQ(pieces(repl::_rprompt(session)), (Pieces{{"class:rprompt", " train "}}));
    session.project.reset();
    EXPECT_TRUE(repl::_rprompt(session).empty());
}

}  // namespace
