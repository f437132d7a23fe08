// Splitting typed lines, and the terminal test's switches.

#include <fcntl.h>
#include <unistd.h>

#include "repl_fixture.hpp"

namespace repl = ostrel::repl;

namespace {

namespace fs = std::filesystem;

using repl_test::ShellTest;
using Words = std::vector<std::string>;

struct SplitCase {
    std::string line;
    Words words;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, SplitsAsTyped) { EXPECT_EQ(repl::_split(GetParam().line), GetParam().words); }

// A quote opens at the start of a word or right after '='; elsewhere it is a plain character, as
// in don't. Text after the closing quote joins the same word. So --message='it''s' opens after
// '=', closes after it, and keeps the remaining 's' with its quotes, giving --message=it's'.
// Backslashes are literal, so Windows paths survive, and an empty quoted pair still yields a word.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitTest,
    ::testing::Values(
        SplitCase{"use E:\\kaggle\\smoke", {"use", "E:\\kaggle\\smoke"}},
        SplitCase{"use \"E:\\my dir\\x\"", {"use", "E:\\my dir\\x"}},
        SplitCase{"push --message=\"a b\"", {"push", "--message=a b"}},
        SplitCase{"push --message='it''s'", {"push", "--message=it's'"}},
        SplitCase{"--title don't", {"--title", "don't"}}, SplitCase{"a\"b\"c", {"a\"b\"c"}},
        SplitCase{"\"a b\"c", {"a bc"}}, SplitCase{"use 'my folder'", {"use", "my folder"}},
        SplitCase{"'say \"hi\"'", {"say \"hi\""}}, SplitCase{"\"\"", {""}},
        SplitCase{"\"\" ''", {"", ""}},
        SplitCase{"  execute   --dir\tx  ", {"execute", "--dir", "x"}},
        SplitCase{"a\u00a0b\u3000c", {"a", "b", "c"}}, SplitCase{"", {}}, SplitCase{"   \t ", {}},
        // Bytes that are not UTF-8 are kept as typed.
        SplitCase{"use caf\xe9", {"use", "caf\xe9"}}, SplitCase{"x\x85y", {"x\x85y"}}));

TEST(Split, AnOpenQuoteIsTheOnlyFailure) {
    // The third line opens its quote after '='. In the last one the double quote sits inside a
    // single-quoted part and does not close it.
    for (const char* line : {"init 'my notebook.ipynb", "\"", "a=\"b", "x 'y\"z"}) {
        try {
            repl::_split(line);
            ADD_FAILURE() << line;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "No closing quotation");
        }
    }
}

// The exception from _split stops inside tokenize, which turns it into one line on the error
// console and an empty list. The console is cleared before the second call because err() would
// still hold that line.
TEST_F(ShellTest, TokenizeReportsAnOpenQuoteOnceAndGivesNoWords) {
    EXPECT_TRUE(repl::tokenize("init 'my notebook.ipynb").empty());
    EXPECT_EQ(err(), "\u2717  Unbalanced quotes \u2014 No closing quotation.\n");
    EXPECT_EQ(out(), "");
    clear();
    EXPECT_EQ(repl::tokenize("pwd"), Words{"pwd"});
    EXPECT_EQ(err(), "");
}

// The ends must be two separate characters and the same kind of quote, so a lone quote stays as it
// is. Just the outer pair goes: the single quotes inside the double ones survive.
TEST(StripQuotes, RemovesOneMatchedPair) {
    EXPECT_EQ(repl::_strip_quotes("\"init\""), "init");
    EXPECT_EQ(repl::_strip_quotes("'init'"), "init");
    EXPECT_EQ(repl::_strip_quotes("''"), "");
    EXPECT_EQ(repl::_strip_quotes("\"'a'\""), "'a'");
    EXPECT_EQ(repl::_strip_quotes("\""), "\"");
    EXPECT_EQ(repl::_strip_quotes("'a\""), "'a\"");
    EXPECT_EQ(repl::_strip_quotes("init"), "init");
}

// Surrounding blanks and letter case do not matter, and an unset value is false. A word outside
// the false list counts as true, even "anything".
TEST(Truthy, OnlyTheFalseWordsAreFalse) {
    for (const char* value : {"", "0", "no", "off", "false", " FALSE ", " Off "}) {
        EXPECT_FALSE(repl::_truthy(std::string(value))) << value;
    }
    EXPECT_FALSE(repl::_truthy(std::nullopt));
    for (const char* value : {"1", "yes", "true", "on", "anything"}) {
        EXPECT_TRUE(repl::_truthy(std::string(value))) << value;
    }
}

TEST(InteractiveOk, SwitchesKeepTheShellClosed) {
    base::ScopedEnv env;
    // An ordinary terminal type keeps the dumb-terminal check from deciding the first loop; the
    // switch is then unset so that it does not decide the second.
    env.set("TERM", std::string("xterm"));
    for (const char* value : {"1", "yes", "true"}) {
        env.set("OSTREL_NO_REPL", std::string(value));
        EXPECT_FALSE(repl::interactive_ok()) << value;
    }
    env.set("OSTREL_NO_REPL", std::nullopt);
    for (const char* term : {"dumb", " DUMB ", "Dumb"}) {
        env.set("TERM", std::string(term));
        EXPECT_FALSE(repl::interactive_ok()) << term;
    }
}

TEST(InteractiveOk, AClosedOrMissingStreamIsNoTerminal) {
    EXPECT_FALSE(repl::_is_a_tty(-1));
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(repl::_is_a_tty(fd));
    ::close(fd);
    // The number no longer names an open descriptor, so the terminal query fails, and that failure
    // must read as false.
    EXPECT_FALSE(repl::_is_a_tty(fd));
}

}  // namespace
