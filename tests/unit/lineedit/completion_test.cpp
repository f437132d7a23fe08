/*
 * Runs the line editor's completion against a fake terminal: the menu and its keys, the completion
 * state that key bindings can read and steer, and the listing of file paths. A test first scripts
 * its session, with feed for keys, feed_until to wait for a condition and feed_call to run checks
 * at that point, and prompt_fed then plays it and returns the line. Waits are needed before
 * looking at a menu, because results can arrive after the key that asked for them. Row 0 of the
 * screen is the input line after "> ", and the menu starts on row 1. The path tests call
 * complete_path directly, without an editor.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "lineedit/lineedit.hpp"
#include "lineedit_fixture.hpp"
#include "support/fake_terminal.hpp"
#include "support/tmp.hpp"

namespace lineedit {
namespace {

// Offers every word of `words` that starts with the last blank-separated word before the cursor.
Completer words_completer(std::vector<std::pair<std::string, std::string>> words,
                          std::string kind = "") {
    // The word list is copied into the closure, since the completer outlives this call.
    return [words, kind](const Document& d, const CompleteEvent&, const Emit& emit) {
        const std::string before(d.text_before_cursor());
        // For "echo st" the word is "st", so entries get start_position -2 and replace just that
        // word, leaving "echo " alone. With no blank the whole text is the word, and an empty word
        // matches the full list.
        const auto blank = before.rfind(' ');
        const std::string word = blank == std::string::npos ? before : before.substr(blank + 1);
        for (const auto& [text, meta] : words) {
            if (text.rfind(word, 0) != 0) continue;
            // A false result from emit means the entries are no longer wanted, so the loop ends
            // early.
            if (!emit(Completion{text, -char_count(word), "", meta, kind})) return;
        }
    };
}

// Base options for the tests that use the menu. The wait is generous here; StaleResultsAreDropped
// cuts it to 0.01 so that typing goes on while its first request is still blocked.
Options with_completer(Completer c) {
    Options o = plain_options();
    o.completer = std::move(c);
    o.completion_wait = 5;
    return o;
}

// The order matters, because the menus list entries as given and the tests check them by row. "s"
// and "st" both match "status" and "stop", whose shared start is "st". "dataset pull" comes last,
// so seeing it on row 4 means the full list is shown.
const std::vector<std::pair<std::string, std::string>> COMMANDS = {
    {"init", "Create a notebook project"},
    {"status", "Show the run state"},
    {"stop", "Stop the run"},
    {"dataset pull", "Download a dataset"},
};

// The first Tab opens the menu without highlighting anything, and the second one highlights the
// first entry and writes it on the line. The cursor stays on the input line at column 4: two
// columns of prompt plus "st".
TEST(Completion, TabOpensTheMenuAndTabAgainWalksItWritingTheEntry) {
    FakeTerminal t(50, 12);
    Editor e(t, with_completer(words_completer(COMMANDS)));
    t.feed("st\t");
    t.feed_until([&] { return t.row(1).find("status") != std::string::npos; });
    t.feed_call([&] {
        EXPECT_EQ(t.row(0), "> st");
        EXPECT_EQ(t.row(1), "   status  Show the run state");
        EXPECT_EQ(t.row(2), "   stop    Stop the run");
        EXPECT_EQ(t.cursor_row(), 0);
        EXPECT_EQ(t.cursor_col(), 4);
    });
    t.feed("\t");
    t.feed_call([&] {
        EXPECT_EQ(t.row(0), "> status");
        EXPECT_NE(t.sgr_at(1, 3).find('7'), std::string::npos);  // highlighted (reverse)
        EXPECT_EQ(t.sgr_at(2, 3).find('7'), std::string::npos);
    });
    t.feed("\t");
    t.feed_call([&] { EXPECT_EQ(t.row(0), "> stop"); });
    t.feed("\x1b[Z");  // Shift-Tab goes back
    t.feed_call([&] { EXPECT_EQ(t.row(0), "> status"); });
    t.feed("\r");  // Enter takes the highlighted entry and closes the menu, as in the palette
    t.feed_call([&] { EXPECT_EQ(t.screen(), "> status"); });
    t.feed("\r");  // and the next Enter runs the line
    const auto r = prompt_fed(t, e);
    EXPECT_EQ(r.line, "status");
    EXPECT_EQ(t.screen(), "> status");  // the menu is gone
}

// "init" is the one match, so Tab writes it without leaving a menu to close, and a single Enter
// submits the line. With an entry picked from the menu it takes two.
TEST(Completion, ASingleEntryIsWrittenAtOnce) {
    FakeTerminal t(50, 12);
    Editor e(t, with_completer(words_completer(COMMANDS)));
    t.feed("in\t\r");
    EXPECT_EQ(prompt_fed(t, e).line, "init");
}

TEST(Completion, TypingDropsTheMenu) {
    FakeTerminal t(50, 12);
    Editor e(t, with_completer(words_completer(COMMANDS)));
    t.feed("s\t");
    t.feed_until([&] { return t.row(1).find("status") != std::string::npos; });
    t.feed_call([&] { EXPECT_EQ(t.row(0), "> st"); });  // what both entries start with
    t.feed("a");
    // Comparing the whole screen, not just row 0, shows that the menu rows are gone.
    t.feed_call([&] { EXPECT_EQ(t.screen(), "> sta"); });
    t.feed("\r");
    EXPECT_EQ(prompt_fed(t, e).line, "sta");
}

TEST(Completion, EscapeClosesTheMenuKeepingTheLine) {
    FakeTerminal t(50, 12);
    Editor e(t, with_completer(words_completer(COMMANDS)));
    // The first Tab completes "s" to "st" and opens the menu, the second highlights "status".
    t.feed("s\t\t");
    t.feed_until([&] { return t.row(0) == "> status"; });
    // Escape is also the first byte of the sequences for arrows and Shift-Tab. The script
    // therefore waits until the menu has closed before it sends Enter, which right behind the
    // Escape could be read as part of the same key.
    t.feed("\x1b");
    t.feed("");
    t.feed_until([&] { return t.screen() == "> status"; });
    t.feed("\r");
    EXPECT_EQ(prompt_fed(t, e).line, "status");
}

TEST(Completion, MenuScrollsToKeepTheHighlightInView) {
    std::vector<std::pair<std::string, std::string>> many;
    // Numbering from 100 keeps the names equally long, so the entries run from "item100" to
    // "item119".
    for (int i = 0; i < 20; ++i) many.push_back({"item" + std::to_string(100 + i), ""});
    FakeTerminal t(40, 12);
    Options o = with_completer(words_completer(many));
    o.menu_rows = 5;
    Editor e(t, std::move(o));
    t.feed("it\t");
    t.feed_until([&] { return t.row(5).find("item104") != std::string::npos; });
    t.feed_call([&] {
        EXPECT_EQ(t.row(1).substr(0, 10), "   item100");
        EXPECT_EQ(t.row(6), "   15 more");  // five rows at most, and what is left out
        EXPECT_EQ(t.row(7), "");
    });
    // Nothing is highlighted yet, so the first Down lands on "item100" and the eighth on
    // "item107". The window scrolls just far enough to keep that entry on its last row, which
    // makes "item103" the top one.
    t.feed("\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B");  // Down to the eighth entry
    t.feed_call([&] {
        EXPECT_EQ(t.row(0), "> item107");
        EXPECT_EQ(t.row(1).substr(0, 10), "   item103");
        EXPECT_EQ(t.row(5).substr(0, 10), "   item107");
        EXPECT_NE(t.sgr_at(5, 3).find('7'), std::string::npos);
    });
    // Page Down moves by the five rows of the menu, from 107 to 112.
    t.feed("\x1b[6~");  // Page Down
    t.feed_call([&] { EXPECT_EQ(t.row(0), "> item112"); });
    // One Enter takes the entry and closes the menu, the next submits the line.
    t.feed("\r\r");
    EXPECT_EQ(prompt_fed(t, e).line, "item112");
}

// At 20 columns the left margin shrinks from three blanks to one and the descriptions end in an
// ellipsis, while the entry names stay whole.
TEST(Completion, NarrowTerminalCutsTheMetaColumnFirst) {
    FakeTerminal t(20, 12);
    Editor e(t, with_completer(words_completer(COMMANDS)));
    t.feed("st\t");
    t.feed_until([&] { return t.row(1).find("status") != std::string::npos; });
    t.feed_call([&] {
        EXPECT_EQ(t.row(1), " status  Show the\u2026");
        EXPECT_EQ(t.row(2), " stop    Stop the\u2026");
    });
    // Ctrl-C ends the prompt; this test is about the drawing, so the result is not looked at.
    t.feed("\x03");
    prompt_fed(t, e);
}

// In an SGR sequence 48;2 sets the background and 38;2 the foreground, followed by red, green and
// blue in decimal. #1f6f8b is thus 31;111;139, expected on the highlighted row 1, and #181c18 is
// 24;28;24 on the ordinary row 2. Descriptions start at column 11, after three blanks, the six
// columns of "status" and two more blanks, so column 12 shows the meta colour #6b7570, or
// 107;117;112.
TEST(Completion, MenuUsesTheStyleTableInColour) {
    FakeTerminal t(50, 12);
    Options o = with_completer(words_completer(COMMANDS));
    o.color = term::ColorDepth::truecolor;
    Editor e(t, std::move(o));
    PromptOptions p = simple_prompt();
    p.style = {{"completion-menu.completion", "bg:#181c18 #b4bdb5"},
               {"completion-menu.completion.current", "bg:#1f6f8b #ffffff bold"},
               {"completion-menu.meta.completion", "bg:#181c18 #6b7570"}};
    t.feed("st\t\t");
    t.feed_until([&] { return t.row(0) == "> status"; });
    t.feed_call([&] {
        EXPECT_NE(t.sgr_at(1, 3).find("48;2;31;111;139"), std::string::npos) << t.sgr_at(1, 3);
        EXPECT_NE(t.sgr_at(2, 3).find("48;2;24;28;24"), std::string::npos) << t.sgr_at(2, 3);
        EXPECT_NE(t.sgr_at(2, 12).find("38;2;107;117;112"), std::string::npos) << t.sgr_at(2, 12);
    });
    t.feed("\r");
    prompt_fed(t, e, p);
}

// --- the completion state as key bindings see it ---

// A palette-like set of bindings: "/" inserts itself and opens the menu without selecting; Enter
// on a highlighted entry of the palette kind keeps it on the line without submitting; Enter with
// the menu open and nothing highlighted takes the first entry.
Options palette_options() {
    Options o = with_completer(words_completer(COMMANDS, "palette"));
    // Replaces the prefix completer with one that works only on lines starting with "/" and finds
    // the typed word anywhere in an entry, so "/pul" finds "dataset pull". The start position
    // covers all the text before the cursor, which makes a chosen entry replace the slash as well.
    o.completer = [inner = o.completer](const Document& d, const CompleteEvent& ev,
                                        const Emit& emit) {
        const auto before = d.text_before_cursor();
        if (!before.starts_with("/")) return;
        const std::string word(before.substr(1));
        for (const auto& [text, meta] : COMMANDS) {
            if (text.find(word) == std::string::npos) continue;
            if (!emit(Completion{text, -char_count(before), "", meta, "palette"})) return;
        }
        (void)inner;
        (void)ev;
    };
    // True while the slash is still on the line. Highlighting an entry removes the slash, so this
    // turns false although the menu is open; the first Enter binding below therefore looks at the
    // entry's kind instead.
    const auto in_palette = [](const Input& in) {
        return in.document().text_before_cursor().starts_with("/");
    };
    // The menu opens just for a slash that begins the line. In the middle of a line it is plain
    // text.
    o.bindings.add("/", [](Input& in, const KeyEvent&) {
        in.insert_text("/");
        if (in.document().text_before_cursor() == "/") in.start_completion(false);
    });
    o.bindings.add(
        "enter", [](Input& in, const KeyEvent&) { in.cancel_completion(); },
        [](const Input& in) { return in.current() && in.current()->kind == "palette"; });
    o.bindings.add(
        "enter",
        [](Input& in, const KeyEvent&) {
            // The order matters: go_to writes the first entry on the line, and cancel_completion
            // then closes the menu and leaves that text in place. Closing first would leave no
            // list to choose from.
            in.go_to(0);
            in.cancel_completion();
        },
        [in_palette](const Input& in) {
            // The state is null when no completion is open. With an empty list this binding steps
            // aside as well, so Enter submits the line as typed.
            const CompletionState* s = in.completion();
            return in_palette(in) && s && !s->selected && !s->entries.empty();
        });
    // Typing normally closes the menu, so in the palette each lower-case letter inserts itself and
    // asks for a new list. Outside the palette the condition fails and letters behave as usual.
    for (char c = 'a'; c <= 'z'; ++c) {
        o.bindings.add(
            std::string(1, c),
            [](Input& in, const KeyEvent& ev) {
                std::string text;
                // A repeat count makes one key event stand for several characters: with a count of
                // 3, "o" inserts "ooo".
                for (int i = 0; i < ev.repeat; ++i) text += ev.data;
                in.insert_text(text);
                in.start_completion(false);
            },
            in_palette);
    }
    o.bindings.add(
        "backspace",
        [in_palette](Input& in, const KeyEvent& ev) {
            in.delete_before_cursor(ev.repeat);
            // The binding's condition was tested before the deletion, which may have removed the
            // slash itself. Asking again keeps the menu from opening on a line that has left the
            // palette.
            if (in_palette(in)) in.start_completion(false);
        },
        in_palette);
    return o;
}

// The first Enter turns "/" into "init" and closes the menu without submitting. The line no longer
// starts with a slash, so the second Enter falls through to the default and runs it.
TEST(CompletionState, EnterTakesTheFirstEntryWithoutSubmitting) {
    FakeTerminal t(60, 12);
    Editor e(t, palette_options());
    t.feed("/");
    t.feed_until([&] { return t.row(4).find("dataset pull") != std::string::npos; });
    t.feed_call([&] {
        EXPECT_EQ(t.row(0), "> /");
        EXPECT_EQ(t.row(1).substr(0, 8), "   init ");  // the whole list, nothing highlighted
        EXPECT_EQ(t.sgr_at(1, 3).find('7'), std::string::npos);
    });
    t.feed("\r");
    t.feed_call([&] { EXPECT_EQ(t.screen(), "> init"); });
    t.feed("\r");
    EXPECT_EQ(prompt_fed(t, e).line, "init");
}

TEST(CompletionState, NarrowingReopensAndAHighlightedEntryStaysOnTheLine) {
    FakeTerminal t(60, 12);
    Editor e(t, palette_options());
    t.feed("/pul");
    t.feed_until([&] { return t.row(1).find("dataset pull") != std::string::npos; });
    t.feed("\x1b[B");  // highlight it: the line holds it, without the slash
    t.feed_call([&] { EXPECT_EQ(t.row(0), "> dataset pull"); });
    t.feed("\r");
    t.feed_call([&] {
        EXPECT_EQ(t.screen(), "> dataset pull");
        // Two columns of prompt plus the twelve characters of "dataset pull": the cursor is at the
        // end, where " --x" is then typed.
        EXPECT_EQ(t.cursor_col(), 14);
    });
    t.feed(" --x\r");
    EXPECT_EQ(prompt_fed(t, e).line, "dataset pull --x");
}

// No command contains "zz", so neither Enter binding applies.
TEST(CompletionState, NothingListedLetsEnterSubmitAsTyped) {
    FakeTerminal t(60, 12);
    Editor e(t, palette_options());
    t.feed("/zz\r");
    EXPECT_EQ(prompt_fed(t, e).line, "/zz");
}

TEST(CompletionState, BackspaceWidensAndRepeatCountsReachTheBinding) {
    FakeTerminal t(60, 12);
    Editor e(t, palette_options());
    // Escape followed by a digit gives the next key a repeat count. The literal is split because a
    // hex escape takes in every hex digit after it, and "\x1b3" would be read as one number.
    t.feed(
        "/\x1b"
        "3o");
    t.feed_call([&] { EXPECT_EQ(t.row(0), "> /ooo"); });
    // Backspace with a count of 3 removes "ooo" in one event. The line is then "/" again, which
    // matches all four commands.
    t.feed(
        "\x1b"
        "3\x7f");
    t.feed_until([&] { return t.row(4).find("dataset pull") != std::string::npos; });
    t.feed_call([&] { EXPECT_EQ(t.row(0), "> /"); });
    // This removes the slash, so the palette is left and no menu may remain.
    t.feed("\x7f");
    t.feed_call([&] { EXPECT_EQ(t.screen(), ">"); });
    t.feed("\r");
    EXPECT_EQ(prompt_fed(t, e).line, "");
}

TEST(CompletionState, GoToAndCurrentFollowTheHighlight) {
    FakeTerminal t(60, 12);
    Options o = with_completer(words_completer(COMMANDS));
    std::vector<std::string> seen;
    // Bound to Ctrl-X, the byte \x18 fed below. It notes the state at each step: two entries
    // listed, "stop" after go_to(1), and no current entry after go_to(nullopt), which also puts
    // the typed "echo st" back. "echo " survives the switch because the entries replace just the
    // last word.
    o.bindings.add("c-x", [&](Input& in, const KeyEvent&) {
        const CompletionState* s = in.completion();
        seen.push_back(s ? std::to_string(s->entries.size()) : "none");
        in.go_to(1);
        seen.push_back(in.current() ? in.current()->text : "none");
        seen.push_back(in.document().text);
        in.go_to(std::nullopt);
        seen.push_back(in.current() ? in.current()->text : "none");
        seen.push_back(in.document().text);
    });
    Editor e(t, std::move(o));
    t.feed("echo st\t");
    t.feed_until([&] { return t.row(2).find("stop") != std::string::npos; });
    t.feed("\x18\r");
    EXPECT_EQ(prompt_fed(t, e).line, "echo st");
    EXPECT_EQ(seen, (std::vector<std::string>{"2", "stop", "echo stop", "none", "echo st"}));
}

// A long list reaches the editor in batches: every entry arrives, once and in the order made,
// and the menu counts them all.
TEST(CompletionState, EveryEntryOfALongListArrivesInOrder) {
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 5000; ++i) many.push_back({"item" + std::to_string(10000 + i), ""});
    FakeTerminal t(40, 12);
    Options o = with_completer(words_completer(many));
    o.menu_rows = 5;
    std::vector<std::string> seen;
    // Copies the entry texts out while the menu is open, as the state belongs to the running
    // prompt.
    o.bindings.add("c-x", [&](Input& in, const KeyEvent&) {
        if (const CompletionState* s = in.completion()) {
            for (const Completion& c : s->entries) seen.push_back(c.text);
        }
    });
    Editor e(t, std::move(o));
    t.feed("it\t");
    // 5000 entries less the five shown leave 4995, so this count appears once the whole list has
    // arrived. Pressing Ctrl-X sooner could record part of it.
    t.feed_until([&] { return t.row(6) == "   4995 more"; });
    t.feed("\x18\x03");
    prompt_fed(t, e);
    std::vector<std::string> want;
    for (const auto& [text, meta] : many) want.push_back(text);
    EXPECT_EQ(seen, want);
}

// Tab writes what every entry starts with, in whole characters: two names that differ in the
// second byte of their first character share no prefix.
TEST(Completion, TabWritesTheSharedStartInWholeCharacters) {
    // Each case gives the entries, the text typed before Tab and the line afterwards. "abc", "abd"
    // and "abd2" agree on "ab", so "a" grows by one character.
    const struct {
        std::vector<std::string> words;
        std::string typed;
        std::string line;
    } cases[] = {
        {{"caf\xc3\xa9s", "caf\xc3\xa9 noir"}, "c", "caf\xc3\xa9"},
        {{"\xc3\xa9t\xc3\xa9", "\xc3\xa8re"}, "", ""},  // é and è share their first byte
        {{"abc", "abd", "abd2"}, "a", "ab"},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> words;
        for (const std::string& w : c.words) words.push_back({w, ""});
        FakeTerminal t(40, 12);
        Editor e(t, with_completer(words_completer(words)));
        t.feed(c.typed + "\t");
        // The left margin takes three columns, so a longer row means an entry is drawn there.
        t.feed_until([&] { return t.row(1).size() > 3; });  // the menu is open
        // Nothing is highlighted, so one Enter submits the line even with the menu open.
        t.feed("\r");
        EXPECT_EQ(prompt_fed(t, e).line, c.line) << c.typed;
    }
}

TEST(CompletionState, StartWithSelectingTheFirstEntry) {
    FakeTerminal t(60, 12);
    Options o = with_completer(words_completer(COMMANDS));
    // Passing true highlights the first entry once the list is there, so "s" becomes "status"
    // without a second key.
    o.bindings.add("c-x", [](Input& in, const KeyEvent&) { in.start_completion(true); });
    Editor e(t, std::move(o));
    t.feed("s\x18");
    t.feed_until([&] { return t.row(0) == "> status"; });
    t.feed("\r\r");
    EXPECT_EQ(prompt_fed(t, e).line, "status");
}

TEST(CompletionState, StaleResultsAreDropped) {
    // The first request blocks until released; by then the line has changed, so whatever it
    // produces must not show. The second request answers at once.
    std::mutex mu;
    // The completer can run while the editor goes on handling keys, so the release flag is guarded
    // by the mutex and the other shared values are atomic.
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> calls{0};
    std::atomic<bool> stale_seen{false};
    Completer c = [&](const Document& d, const CompleteEvent&, const Emit& emit) {
        // calls++ gives the old value, so just the first request takes this branch and waits.
        if (calls++ == 0) {
            std::unique_lock g(mu);
            cv.wait(g, [&] { return release; });
            if (!emit(Completion{"STALE", 0, "", "", ""})) stale_seen = true;
            return;
        }
        // Two entries are needed here, since a single one would be written on the line instead of
        // opening a menu. Their texts carry the line they were made for, "ab", which tells the
        // second request from the first.
        emit(Completion{std::string(d.text_before_cursor()) + "-fresh", 0, "", "", ""});
        emit(Completion{std::string(d.text_before_cursor()) + "-other", 0, "", "", ""});
    };
    FakeTerminal t(60, 12);
    Options o = with_completer(c);
    o.completion_wait = 0.01;
    Editor e(t, std::move(o));
    t.feed("a\t");
    // Without this wait "b" could be typed before the first request has begun, and there would be
    // no outdated request to test.
    t.feed_until([&] { return calls.load() == 1; });  // the first request is running
    t.feed("b\t");
    t.feed_call([&] {
        {
            std::lock_guard g(mu);
            release = true;
        }
        cv.notify_all();
    });
    // The old request must have tried to deliver before the screen is checked; otherwise the
    // absence of "STALE" would prove nothing.
    t.feed_until([&] { return stale_seen.load(); });
    t.feed_until([&] { return t.row(2).find("ab-other") != std::string::npos; });
    t.feed_call([&] {
        EXPECT_EQ(t.screen().find("STALE"), std::string::npos);
        EXPECT_NE(t.row(1).find("ab-fresh"), std::string::npos);
    });
    t.feed("\x03");
    prompt_fed(t, e);
    EXPECT_TRUE(stale_seen.load());
}

// --- path completion ---

std::vector<std::string> complete(const std::string& typed, PathOptions options = {}) {
    std::vector<std::string> out;
    // Puts the cursor at the end of the typed text and records each result as text@start, so one
    // comparison covers both what is offered and how much it replaces.
    complete_path(Document{typed, typed.size()}, options, [&](Completion c) {
        out.push_back(c.text + "@" + std::to_string(c.start_position));
        return true;
    });
    return out;
}

// Folders get a trailing slash, and hidden files are left out until a dot is typed. The start
// position covers just the part after the last slash: -1 for "d", 0 right after "data/". With the
// options {true, true} the plain file data.csv is dropped. A folder that does not exist gives an
// empty list, not an error.
TEST(PathCompletion, ListsTheFolderOfTheTypedPath) {
    support::TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.path() / "data" / "inner");
    fs::create_directories(dir.path() / "docs");
    std::ofstream(dir.path() / "data.csv") << "x";
    std::ofstream(dir.path() / ".hidden") << "x";
    std::ofstream(dir.path() / "data" / "a.txt") << "x";
    const std::string base = dir.path().string() + "/";
    EXPECT_EQ(complete(base + "d"),
              (std::vector<std::string>{"data/@-1", "data.csv@-1", "docs/@-1"}));
    EXPECT_EQ(complete(base + "d", {true, true}),
              (std::vector<std::string>{"data/@-1", "docs/@-1"}));
    EXPECT_EQ(complete(base + "data/"), (std::vector<std::string>{"a.txt@0", "inner/@0"}));
    EXPECT_EQ(complete(base + "."), (std::vector<std::string>{".hidden@-1"}));
    EXPECT_EQ(complete(base + "zz"), std::vector<std::string>{});
    EXPECT_EQ(complete(base + "nothere/x"), std::vector<std::string>{});

    base::ScopedEnv env;
    env.set("HOME", dir.path().string());
    // "~" is looked up through HOME, but the start position -2 covers just "do", so the tilde
    // stays on the line as typed.
    EXPECT_EQ(complete("~/do"), (std::vector<std::string>{"docs/@-2"}));
}

// Names sharing a long prefix, differing only past the first eight bytes after it, one the start
// of another, and bytes above 0x7f (sorted as unsigned): listed in byte order all the same.
TEST(PathCompletion, SortsByTheBytesOfTheWholeName) {
    support::TempDir dir;
    const std::vector<std::string> names = {"run_2024_01_01_b",
                                            "run_2024_01_01",
                                            "run_2024_01_01_a",
                                            "run_2024_01_0",
                                            "run_\xc3\xa9t\xc3\xa9",
                                            "run_2024_01_01_ab",
                                            "run_Z",
                                            "run_2024_01_02"};
    for (const std::string& name : names) std::ofstream(dir.path() / name) << "x";
    std::vector<std::string> expected;
    // std::set orders strings by unsigned bytes and so serves as the reference: digits come before
    // "Z", and "Z" before the 0xc3 byte of é. A name that is the start of another sorts ahead of
    // it.
    for (std::string name : std::set<std::string>(names.begin(), names.end())) {
        expected.push_back(name + "@-2");
    }
    EXPECT_EQ(complete(dir.path().string() + "/ru"), expected);
    // A complete name still matches itself, and "run_2024_01_01_ab" is the second result.
    EXPECT_EQ(complete(dir.path().string() + "/run_2024_01_01_a").size(), 2U);
}

}  // namespace
}  // namespace lineedit
