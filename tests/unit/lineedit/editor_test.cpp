/*
 * Runs the line editor against a scripted fake terminal and checks the returned line, the status,
 * the cells on screen, the cursor and the raw mode. Each test queues its steps first: `feed` adds
 * key bytes, `feed_call` a check, `feed_until` a wait. Nothing happens until a prompt runs and
 * works through that queue in order, so the lambdas see the screen in the middle of the prompt,
 * not at the place where they are written. A step queued after the prompt call would come too late
 * for it. With no Enter in the queue the prompt ends as end of input.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "lineedit/lineedit.hpp"
#include "lineedit_fixture.hpp"
#include "support/fake_terminal.hpp"

namespace lineedit {
namespace {

// Types `keys` (one read) at a fresh editor and returns what the prompt gave.
PromptResult type(std::string keys, FakeTerminal* shown = nullptr, int columns = 80) {
    FakeTerminal local(columns, 24);
    // A caller that wants to look at the screen afterwards passes its own terminal. `columns` then
    // has no effect, since it only sizes the local one.
    FakeTerminal& t = shown ? *shown : local;
    Editor e(t, plain_options());
    t.feed(std::move(keys));
    return prompt_fed(t, e);
}

TEST(Editor, EditingKeys) {
    // The views point at string literals, so they stay valid for the whole table. Their length is
    // taken up to the first NUL, so a key sequence holding a zero byte would be cut short there.
    struct Case {
        std::string_view keys;
        std::string_view line;
    };
    // Some literals are split after \x1b because a hex escape takes every hex digit that follows:
    // "\x1bb" would be one escape, not ESC and then b. Cuts made one after the other join, so two
    // Ctrl-W and one Ctrl-Y give back "one two". A Ctrl-K at the end of the line cuts nothing and
    // leaves the next cut whole. ESC with digits builds a repeat count: 1 then 2 before "-" types
    // twelve dashes.
    const Case cases[] = {
        {"hello\r", "hello"},
        {"abc\x1b[D\x1b[DX\r", "aXbc"},
        {"abc\x01X\r", "Xabc"},
        {"abc\x01\x05X\r", "abcX"},
        {"abc\x1b[HX\x1b[FY\r", "XabcY"},
        {"abc\x1bOHX\x1bOFY\r", "XabcY"},
        {"abc\x02\x02\x06X\r", "abXc"},
        {"hello world\x01\x06\x06\x0b\r", "he"},
        {"hello world\x1b[D\x1b[D\x15X\r", "Xld"},
        {"one two three\x17\r", "one two "},
        {"one two\x17\x17\x19\r", "one two"},
        {"one two\x0b\x01\x0b\x19\x19\r", "one twoone two"},
        {"ab\x14\r", "ba"},
        {"abc\x01\x06\x14\r", "bac"},
        {"foo bar baz\x1b"
         "b\x1b"
         "bX\r",
         "foo Xbar baz"},
        {"foo bar\x01\x1b"
         "fX\r",
         "fooX bar"},
        {"foo bar baz\x01\x1b"
         "d\r",
         " bar baz"},
        {"foo bar baz\x1b\x7f\r", "foo bar "},
        {"foo-bar\x1b\x7f\r", "foo-"},
        {"abc\x7f\r", "ab"},
        {"abc\x08\r", "ab"},
        {"abc\x01\x1b[3~\r", "bc"},
        {"abc\x01\x04\r", "bc"},
        {"e\xcc\x81x\x1b[D\x1b[D\x1b[3~\r", "x"},
        {"ae\xcc\x81\x7f\r", "a"},
        {"\xe6\x97\xa5\xe6\x9c\xac\x1b[DX\r", "\xe6\x97\xa5X\xe6\x9c\xac"},
        {"\x1b"
         "3x\r",
         "xxx"},
        {"\x1b"
         "1\x1b"
         "2-\r",
         "------------"},
        {"abcd\x1b"
         "2\x7f\r",
         "ab"},
        {"one two\x1b[1;5DX\r", "one Xtwo"},
        {"\x1b[200~one\ntwo\x1b[201~\r", "one\ntwo"},
    };
    for (const auto& c : cases) {
        // Each case gets a new editor, so cut text or a repeat count can't carry over into the
        // next one.
        const auto r = type(std::string(c.keys));
        EXPECT_EQ(r.status, PromptResult::Status::accepted) << c.keys;
        EXPECT_EQ(r.line, c.line) << c.keys;
    }
}

TEST(Editor, CtrlCDropsTheLineAndCtrlDEndsOnlyAnEmptyLine) {
    EXPECT_EQ(type("half typed\x03").status, PromptResult::Status::interrupted);
    EXPECT_EQ(type("\x04").status, PromptResult::Status::end_of_input);
    EXPECT_EQ(type("").status, PromptResult::Status::end_of_input);
    // On a line with text Ctrl-D deletes under the cursor: Ctrl-A goes to the start of "ab",
    // Ctrl-D takes the "a", and Enter accepts "b".
    const auto r = type("ab\x01\x04\r");
    EXPECT_EQ(r.status, PromptResult::Status::accepted);
    EXPECT_EQ(r.line, "b");
}

TEST(Editor, KeysTypedAfterEnterWaitForTheNextPrompt) {
    FakeTerminal t;
    Editor e(t, plain_options());
    // Both lines arrive in one read, so the first prompt must stop at its own Enter and leave
    // "pwd" and the second Enter unread.
    t.feed("ls\rpwd\r");
    t.close_input();
    EXPECT_EQ(e.prompt(simple_prompt()).line, "ls");
    EXPECT_EQ(e.prompt(simple_prompt()).line, "pwd");
    EXPECT_EQ(e.prompt(simple_prompt()).status, PromptResult::Status::end_of_input);
}

TEST(Editor, AcceptedLineStaysOnScreenAndTheCursorMovesBelow) {
    FakeTerminal t(40, 10);
    type("echo hi\r", &t, 40);
    EXPECT_EQ(t.screen(), "> echo hi");
    EXPECT_EQ(t.cursor_row(), 1);
    EXPECT_EQ(t.cursor_col(), 0);
}

// At 10 columns the prompt's 2 cells and 8 letters fill the first row, and the other 8 letters
// leave the cursor at column 8 of the second. Nine steps left go from offset 16 to offset 7, which
// is column 2 + 7 = 9 of the first row.
TEST(Editor, LongLinesWrapAtTheTerminalWidth) {
    FakeTerminal t(10, 10);
    Editor e(t, plain_options());
    t.feed("abcdefghijklmnop");
    t.feed_call([&] {
        EXPECT_EQ(t.row(0), "> abcdefgh");
        EXPECT_EQ(t.row(1), "ijklmnop");
        EXPECT_EQ(t.cursor_row(), 1);
        EXPECT_EQ(t.cursor_col(), 8);
    });
    // Back over the wrap: the cursor goes to the end of the first row.
    t.feed("\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D");
    t.feed_call([&] {
        EXPECT_EQ(t.cursor_row(), 0);
        EXPECT_EQ(t.cursor_col(), 9);
    });
    // Deleting shortens the line: the second row empties as the text moves back.
    t.feed("\x05\x17");
    t.feed_call([&] {
        EXPECT_EQ(t.screen(), ">");
        EXPECT_EQ(t.cursor_row(), 0);
        EXPECT_EQ(t.cursor_col(), 2);
    });
    t.feed("\r");
    prompt_fed(t, e);
}

TEST(Editor, RowsAndCursorAfterTyping) {
    struct Case {
        const char* name;
        int columns;
        std::string keys;
        std::vector<std::string> rows;  // the first rows of the screen
        int cursor_row;
        int cursor_col;
    };
    // In the first case 2 + 8 cells fill the row, so the cursor already stands on the next one. In
    // the second, 2 + 7 cells leave one free, too few for a character two cells wide; it moves
    // down and "z" follows, giving column 2 + 1 = 3. In the third, the accent on "e" adds nothing:
    // 2 + 3 = 5.
    const Case cases[] = {
        {"a full row puts the cursor on the next row", 10, "abcdefgh", {"> abcdefgh"}, 1, 0},
        {"a wide character that would cross the edge starts the next row",
         10,
         "abcdefg\xe6\x97\xa5z",
         {"> abcdefg", "\xe6\x97\xa5z"},
         1,
         3},
        {"combining marks take no cell", 20, "e\xcc\x81t\xc3\xa9", {"> e\xcc\x81t\xc3\xa9"}, 0, 5},
    };
    for (const Case& c : cases) {
        FakeTerminal t(c.columns, 10);
        Editor e(t, plain_options());
        t.feed(c.keys);
        // The lambda refers to this round's `t` and `c`, so the prompt has to run before the round
        // ends.
        t.feed_call([&] {
            for (std::size_t i = 0; i < c.rows.size(); ++i)
                EXPECT_EQ(t.row(static_cast<int>(i)), c.rows[i]) << c.name;
            EXPECT_EQ(t.cursor_row(), c.cursor_row) << c.name;
            EXPECT_EQ(t.cursor_col(), c.cursor_col) << c.name;
        });
        prompt_fed(t, e);
    }
}

TEST(Editor, PasteOfManyLinesIsShownOnItsOwnRows) {
    FakeTerminal t(20, 10);
    Editor e(t, plain_options());
    // Between the paste markers a line end is text and doesn't accept the line. Each \r\n is
    // stored as a single \n.
    t.feed("\x1b[200~first line\r\nsecond\r\nthird\x1b[201~");
    t.feed_call([&] {
        EXPECT_EQ(t.screen(), "> first line\nsecond\nthird");
        EXPECT_EQ(t.cursor_row(), 2);
        EXPECT_EQ(t.cursor_col(), 5);
    });
    t.feed("\r");
    EXPECT_EQ(prompt_fed(t, e).line, "first line\nsecond\nthird");
}

TEST(Editor, AnAreaTallerThanTheScreenShowsTheRowsAroundTheCursor) {
    FakeTerminal t(20, 5);
    Editor e(t, plain_options());
    std::string paste = "\x1b[200~";
    for (int i = 1; i <= 12; ++i) paste += "line " + std::to_string(i) + "\n";
    paste += "end\x1b[201~";
    t.feed(paste);
    // The text has 13 rows, 12 numbered ones and "end". The cursor is on the last, so the 5 rows
    // on screen are the 9th to the 13th.
    t.feed_call([&] {
        EXPECT_EQ(t.screen(), "line 9\nline 10\nline 11\nline 12\nend");
        EXPECT_EQ(t.cursor_row(), 4);
    });
    t.feed("\x1b[H");  // Home: the top of the line comes into view
    t.feed_call([&] {
        EXPECT_EQ(t.screen(), "> line 1\nline 2\nline 3\nline 4\nline 5");
        EXPECT_EQ(t.cursor_row(), 0);
    });
    t.feed("\x05\r");
    EXPECT_EQ(prompt_fed(t, e).line.substr(0, 7), "line 1\n");
}

TEST(Editor, PromptOfSeveralLinesWithARightPromptAtEveryDraw) {
    FakeTerminal t(30, 10);
    Editor e(t, plain_options());
    PromptOptions p;
    p.message = {{"class:box", "+-------------------------+"},
                 {"", "\n"},
                 {"class:box", "| "},
                 {"class:arrow", "> "}};
    int calls = 0;
    // Runs at every draw and numbers its text, so the row on screen tells which call produced it.
    p.rprompt = [&] {
        ++calls;
        return FormattedText{{"class:rprompt", " train " + std::to_string(calls) + " "}};
    };
    t.feed("ab");
    t.feed_call([&] {
        EXPECT_EQ(t.row(0), "+-------------------------+");
        // The right prompt ends one column short of the edge, on the input row.
        const std::string r1 = t.row(1);
        EXPECT_EQ(r1.substr(0, 6), "| > ab");
        EXPECT_EQ(r1.size(), 28u) << r1;  // the blank after it is trimmed
        // Seven characters are "train " and one digit, so this holds while there have been fewer
        // than ten draws.
        EXPECT_EQ(r1.substr(r1.size() - 7), "train " + std::to_string(calls));
        EXPECT_EQ(t.cursor_row(), 1);
        EXPECT_EQ(t.cursor_col(), 6);
    });
    // Typing into its place hides it.
    t.feed(std::string(18, 'x'));
    t.feed_call([&] { EXPECT_EQ(t.row(1), "| > ab" + std::string(18, 'x')); });
    t.feed("\r");
    prompt_fed(t, e, p);
    // A lower bound, as the exact number of draws is not part of what is tested.
    EXPECT_GE(calls, 3);
}

TEST(Editor, FailingRightPromptShowsNothingAndThePromptGoesOn) {
    FakeTerminal t(30, 5);
    Editor e(t, plain_options());
    PromptOptions p = simple_prompt();
    // If the exception got out of the prompt, `prompt_fed` would throw and the line would never be
    // compared.
    p.rprompt = []() -> FormattedText { throw std::runtime_error("bad cache"); };
    t.feed("ok\r");
    EXPECT_EQ(prompt_fed(t, e, p).line, "ok");
}

TEST(Editor, RedrawsAtTheIntervalWithoutAKey) {
    // Time moves only through `advance`, so the test never really waits. The clock is replaced
    // before the editor exists.
    base::ScopedFakeClock clock;
    FakeTerminal t(40, 5);
    Editor e(t, plain_options());
    PromptOptions p = simple_prompt();
    p.refresh_interval = 60;
    int calls = 0;
    p.rprompt = [&] {
        ++calls;
        return FormattedText{{"", "GPU " + std::to_string(calls) + "h"}};
    };
    int before = 0;
    t.feed_call([&] {
        // Counted here and not assumed, because the draws made on opening the prompt also call
        // `rprompt`.
        before = calls;
        clock.advance(30);
    });
    t.feed_call([&] {
        EXPECT_EQ(calls, before);  // nothing yet
        // 30 + 31 = 61 passes the interval of 60 once, so exactly one more draw is due.
        clock.advance(31);
    });
    t.feed_call([&] {
        EXPECT_EQ(calls, before + 1);
        EXPECT_NE(t.row(0).find("GPU " + std::to_string(calls) + "h"), std::string::npos);
    });
    prompt_fed(t, e, p);
}

TEST(Editor, OutputOfAnotherThreadGoesAboveThePrompt) {
    FakeTerminal t(30, 10);
    Editor e(t, plain_options());
    std::thread other;
    t.feed("half");
    t.feed_call([&] {
        // Started from inside the prompt, so that both calls find it open. The second text has no
        // line end, yet the prompt must still begin on a row of its own.
        other = std::thread([&] {
            e.print_above("log line 1\n");
            e.print_above("log line 2");
        });
    });
    // The other thread runs at its own pace; without this wait " typed" could be handled before
    // its output is there.
    t.feed_until([&] { return t.screen().find("log line 2") != std::string::npos; });
    t.feed(" typed");
    t.feed_call([&] {
        EXPECT_EQ(t.screen(), "log line 1\nlog line 2\n> half typed");
        EXPECT_EQ(t.cursor_row(), 2);
        EXPECT_EQ(t.cursor_col(), 12);
    });
    t.feed("\r");
    EXPECT_EQ(prompt_fed(t, e).line, "half typed");
    // Destroying a thread that is still joinable ends the process, so it is joined before the test
    // returns.
    other.join();
    // With no prompt open the text is written as it is.
    e.print_above("after\n");
    EXPECT_EQ(t.screen(), "log line 1\nlog line 2\n> half typed\nafter");
}

TEST(Editor, WritersSharingTheTerminalGoAboveTheOpenArea) {
    FakeTerminal t(30, 10);
    Editor e(t, plain_options());
    std::thread other;
    t.feed("abc");
    t.feed_call([&] {
        EXPECT_TRUE(t.area_open());
        // This goes through the terminal, not the editor, and must still land above the prompt
        // without disturbing the typed text.
        other = std::thread([&] { t.write_above("from a command thread\r\n"); });
    });
    t.feed_until([&] { return t.row(0) == "from a command thread"; });
    t.feed_call([&] {
        EXPECT_EQ(t.screen(), "from a command thread\n> abc");
        EXPECT_EQ(t.cursor_col(), 5);
    });
    t.feed("\r");
    EXPECT_EQ(prompt_fed(t, e).line, "abc");
    other.join();
    EXPECT_FALSE(t.area_open());
}

TEST(Editor, ResizeRedrawsThePromptOnce) {
    FakeTerminal t(40, 10);
    Editor e(t, plain_options());
    t.feed("some text");
    // The text takes 11 cells and fits both widths, so a copy left behind by the redraw would show
    // up as an extra row in the full screen check.
    t.feed_call([&] { t.resize(20, 10); });
    t.feed_until([&] { return t.row(0) == "> some text"; });
    t.feed_call([&] {
        EXPECT_EQ(t.screen(), "> some text");
        EXPECT_EQ(t.cursor_col(), 11);
    });
    t.feed("\r");
    EXPECT_EQ(prompt_fed(t, e).line, "some text");
}

TEST(Editor, RawModeIsHeldForThePromptAloneOnEveryWayOut) {
    FakeTerminal t;
    Options o = plain_options();
    // The binding throws out of the key handler, which gives the second prompt a way out other
    // than a normal result.
    o.bindings.add("c-x", [](Input&, const KeyEvent&) { throw std::runtime_error("boom"); });
    Editor e(t, std::move(o));
    t.feed_call([&] { EXPECT_EQ(t.raw_depth(), 1); });
    t.feed("\x03");
    t.feed("x\x18");
    // Ctrl-C ends this prompt and leaves "x" and Ctrl-X in the queue for the next one.
    EXPECT_EQ(prompt_fed(t, e).status, PromptResult::Status::interrupted);
    EXPECT_EQ(t.raw_depth(), 0);
    EXPECT_THROW(e.prompt(simple_prompt()), std::runtime_error);
    EXPECT_EQ(t.raw_depth(), 0);
    // Bracketed paste was switched off again after each prompt.
    const std::string out = t.output();
    // Both the on and the off sequence begin with "\x1b[?2004"; only the off one goes on with "l".
    // Equal positions mean the last switch written was off.
    EXPECT_EQ(out.rfind("\x1b[?2004l"), out.rfind("\x1b[?2004"));
}

TEST(Editor, CtrlZHandsTheTerminalBackAndRedraws) {
    FakeTerminal t(30, 10);
    Editor e(t, plain_options());
    t.feed("abc\x1a");
    t.feed_call([&] {
        EXPECT_EQ(t.suspended_count(), 1);
        EXPECT_EQ(t.raw_depth(), 1);
        // The first copy stays where it was when the terminal was handed back; the second is the
        // redraw after coming back, in raw mode again.
        EXPECT_EQ(t.screen(), "> abc\n> abc");
    });
    t.feed("\r");
    EXPECT_EQ(prompt_fed(t, e).line, "abc");
}

TEST(Editor, CtrlLClearsTheScreenAndKeepsTheLine) {
    FakeTerminal t(30, 10);
    Editor e(t, plain_options());
    e.print_above("old output\n");
    t.feed("abc\x0c");
    t.feed_call([&] { EXPECT_EQ(t.screen(), "> abc"); });
    t.feed("\r");
    EXPECT_EQ(prompt_fed(t, e).line, "abc");
}

TEST(Editor, BindingsActOnTheirKeyWhenTheirConditionHolds) {
    FakeTerminal t;
    Options o = plain_options();
    int repeat_seen = 0;
    o.bindings.add(
        "a",
        [&](Input& in, const KeyEvent& ev) {
            repeat_seen = ev.repeat;
            in.insert_text("[" + ev.data + "]");
        },
        [](const Input& in) { return in.document().text_before_cursor().ends_with("/"); });
    o.bindings.add("c-x", [](Input& in, const KeyEvent&) { in.delete_before_cursor(2); });
    Editor e(t, std::move(o));
    // The first "a" finds no "/" before it and is typed as usual. After "a/" the condition holds,
    // so ESC 3 a calls the handler once with a repeat of 3, giving "a/[a]". Two Ctrl-X remove four
    // characters and leave "a". The last "a" is plain typing again, so the line is "aa" and
    // `repeat_seen` stays 3.
    t.feed(
        "a/\x1b"
        "3a\x18\x18"
        "a\r");
    EXPECT_EQ(prompt_fed(t, e).line, "aa");
    EXPECT_EQ(repeat_seen, 3);
}

}  // namespace
}  // namespace lineedit
