// The palette's keys against a stand-in for the editor's current input.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "completion/completer.hpp"
#include "completion/completion.hpp"
#include "support/tmp.hpp"

namespace {

using lineedit::Completion;
using lineedit::CompletionState;
using lineedit::Document;
using lineedit::Key;
using lineedit::KeyCode;

// The current input of a prompt, as the bindings see it (ASCII lines, the cursor at the end).
class FakeInput : public lineedit::Input {
  public:
    std::string text;
    std::optional<CompletionState> state;
    // Counts calls to start_completion and is not reset by edits, so a test can tell a menu that
    // was opened again from one that was merely left open.
    int opened = 0;

    Document document() const override { return {text, text.size()}; }
    const CompletionState* completion() const override { return state ? &*state : nullptr; }
    // Null in two cases: no menu at all, and a menu with nothing selected. Only completion() tells
    // the two apart.
    const Completion* current() const override {
        if (!state || !state->selected) return nullptr;
        return &state->entries[*state->selected];
    }
    // Puts an empty menu in place of any old one, like a request whose entries have not arrived.
    // Nothing is selected afterwards.
    void start_completion(bool) override {
        ++opened;
        state = CompletionState{};
    }
    // Needs an open menu and an index within its entries. Selecting writes the entry's text over
    // the whole line, while an empty index drops the selection and leaves the text alone.
    void go_to(std::optional<std::size_t> index) override {
        state->selected = index;
        if (index) text = state->entries[*index].text;
    }
    void cancel_completion() override { state.reset(); }
    // An edit closes the menu, so a binding that wants one open must insert first and start the
    // completion afterwards; the other order would end with no state.
    void insert_text(std::string_view t) override {
        text += t;
        state.reset();
    }
    // The count is clamped to the length of the text, so deleting 3 from "/d" empties the line
    // instead of wrapping the unsigned subtraction.
    void delete_before_cursor(int count) override {
        text.erase(text.size() - std::min(text.size(), static_cast<std::size_t>(count)));
        state.reset();
    }
};

class Keys : public ::testing::Test {
  protected:
    lineedit::KeyBindings bindings_ = ostrel::completion::make_palette_key_bindings();
    FakeInput input_;

    // Presses `key` with a repeat count; false when no palette binding takes it.
    bool press(const Key& key, int repeat = 1) {
        // The lookup takes the input as well as the key, so a test must set text and state before
        // it presses: the same key may be taken on one line and refused on another.
        const lineedit::KeyBinding* b = bindings_.find(key, input_);
        if (b == nullptr) return false;
        lineedit::KeyEvent event{key, "", repeat};
        // Only character keys carry data. The cast keeps a single byte, which is enough for the
        // ASCII keys used here.
        if (key.code == KeyCode::character) event.data = std::string(1, static_cast<char>(key.ch));
        b->action(input_, event);
        return true;
    }
    // The kind is what marks an entry as the palette's. An entry built without it counts as an
    // ordinary one.
    Completion palette_entry(const std::string& label) {
        Completion c;
        c.text = label;
        c.kind = std::string(ostrel::completion::palette_completion_class());
        return c;
    }
};

TEST_F(Keys, SlashInsertsOneSlashAndOpensThePalette) {
    // The repeat count of 3 is ignored for the slash that opens the palette, since a second slash
    // would match nothing.
    ASSERT_TRUE(press(lineedit::char_key('/'), 3));
    EXPECT_EQ(input_.text, "/");
    EXPECT_EQ(input_.opened, 1);
    EXPECT_TRUE(input_.state.has_value());
}

TEST_F(Keys, ASlashAfterAWordOpensNothing) {
    input_.text = "execute ";
    // The binding still takes the key and inserts the slash itself; only the opening of the menu
    // depends on the text before it.
    ASSERT_TRUE(press(lineedit::char_key('/')));
    EXPECT_EQ(input_.text, "execute /");
    EXPECT_EQ(input_.opened, 0);
}

TEST_F(Keys, APaletteKeyWithARepeatCountNarrowsOnce) {
    input_.text = "/";
    // All three letters go in, but completion starts once for the whole key event and not once per
    // letter.
    ASSERT_TRUE(press(lineedit::char_key('e'), 3));
    EXPECT_EQ(input_.text, "/eee");
    EXPECT_EQ(input_.opened, 1);
}

TEST_F(Keys, KeysOutsideThePaletteAreTheEditors) {
    input_.text = "/dat";
    // A blank or a dot cannot continue a palette query, so even a line that starts with a slash
    // leaves them to the editor.
    EXPECT_FALSE(press(lineedit::char_key(' ')));
    EXPECT_FALSE(press(lineedit::char_key('.')));
    input_.text = "dat";
    EXPECT_FALSE(press(lineedit::char_key('a')));
    EXPECT_FALSE(press(lineedit::special_key(KeyCode::backspace)));
}

TEST_F(Keys, BackspaceWidensUntilTheSlashGoes) {
    input_.text = "/d";
    ASSERT_TRUE(press(lineedit::special_key(KeyCode::backspace)));
    EXPECT_EQ(input_.text, "/");
    EXPECT_EQ(input_.opened, 1);
    // The binding takes this key too, but the line it leaves has no slash, so the count stays at
    // the 1 from the first press.
    ASSERT_TRUE(press(lineedit::special_key(KeyCode::backspace)));
    EXPECT_EQ(input_.text, "");
    EXPECT_EQ(input_.opened, 1) << "no menu opens on an empty line";
}

TEST_F(Keys, EnterTakesTheTopEntryEvenBeforeTheMenuHasIt) {
    input_.text = "/exe";
    input_.state = CompletionState{};  // the request has not produced its entries yet
    // With no entries and no selection, current() is null, so the binding has to work out the top
    // match from "/exe" by itself. Its text replaces the slash as well.
    ASSERT_TRUE(press(lineedit::special_key(KeyCode::enter)));
    EXPECT_EQ(input_.text, "execute");
    EXPECT_FALSE(input_.state.has_value());
}

TEST_F(Keys, EnterOnAHighlightedPaletteEntryKeepsItOnTheLine) {
    input_.state =
        CompletionState{{palette_entry("pull"), palette_entry("dataset pull")}, {}, true};
    // Selecting has already written "dataset pull" to the line, so Enter only has to close the
    // menu; inserting the text again would double it.
    input_.go_to(1);
    ASSERT_TRUE(press(lineedit::special_key(KeyCode::enter)));
    EXPECT_EQ(input_.text, "dataset pull");
    EXPECT_FALSE(input_.state.has_value());
}

TEST_F(Keys, EnterOnAnOrdinaryEntryOrNoMatchIsTheEditors) {
    // The kind stays unset, which is all that separates this entry from those of palette_entry.
    Completion option;
    option.text = "--dir";
    input_.text = "execute --d";
    input_.state = CompletionState{{option}, {}, true};
    input_.go_to(0);
    EXPECT_FALSE(press(lineedit::special_key(KeyCode::enter)));

    input_.text = "/zz";
    input_.state = CompletionState{};
    EXPECT_FALSE(press(lineedit::special_key(KeyCode::enter)));

    // The same text as in the test where Enter is taken; the missing menu alone makes the
    // difference.
    input_.text = "/exe";
    input_.state.reset();  // closed with Escape
    EXPECT_FALSE(press(lineedit::special_key(KeyCode::enter)));
}

TEST(Completer, MarksPaletteEntriesAndReplacesTheTypedWord) {
    clikit::Group root("root");
    root.command("execute").summary("Run it.");
    root.command("status").summary("Show it.");
    lineedit::Completer completer = ostrel::completion::make_completer(root);
    std::vector<Completion> got;
    auto collect = [&](Completion c) {
        got.push_back(std::move(c));
        return true;
    };
    completer({"/exe", 4}, {}, collect);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "execute");
    // The start counts back over all four characters of "/exe", so the slash is replaced together
    // with the query.
    EXPECT_EQ(got[0].start_position, -4);
    EXPECT_EQ(got[0].meta, "Run it.");
    EXPECT_EQ(got[0].kind, ostrel::completion::palette_completion_class());

    got.clear();
    completer({"st", 2}, {}, collect);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "status");
    EXPECT_EQ(got[0].kind, "");

    got.clear();
    // Returning false must end the run after the first entry, although the tree has two commands
    // to offer.
    completer({"", 0}, {}, [&](Completion c) {
        got.push_back(std::move(c));
        return false;  // a newer keystroke: stop
    });
    EXPECT_EQ(got.size(), 1u);
}

// A path's entries, each applied to the line as the editor applies it (the text replaces the
// code points before the cursor that its start position names): a plain name mends the word in
// place, a name or a word that needs quotes replaces the whole word, quoted.
TEST(Completer, PathEntriesWriteTheWholeWordQuotedWhereItMustBe) {
    support::TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    std::ofstream(dir.path() / "data.csv") << "x";
    // All three names begin with "da", but the blank in this one forces quotes.
    std::ofstream(dir.path() / "da ta.txt") << "x";
    const std::string d = dir.path().string() + "/";
    clikit::Group root("root");
    root.command("convert").add(clikit::argument("script").path(clikit::PathRule{}));
    lineedit::Completer completer = ostrel::completion::make_completer(root);
    const auto lines = [&](const std::string& typed) {
        std::vector<std::string> out;
        completer({typed, typed.size()}, {}, [&](Completion&& c) {
            const std::u32string line = base::decode_utf8(typed);
            // The start position is zero or negative. A line of 13 code points with a start of -5
            // keeps its first 8, and the entry's text follows them.
            const std::size_t keep = line.size() - static_cast<std::size_t>(-c.start_position);
            out.push_back(base::encode_utf8(line.substr(0, keep)) + c.text);
            return true;
        });
        return out;
    };
    // Only the name with a blank is quoted. The directory ends in a slash, so typing can go on
    // inside it.
    EXPECT_EQ(lines("convert " + d + "da"),
              (std::vector<std::string>{"convert \"" + d + "da ta.txt\"", "convert " + d + "data/",
                                        "convert " + d + "data.csv"}));
    EXPECT_EQ(lines("convert \"" + d + "data."),
              (std::vector<std::string>{"convert \"" + d + "data.csv\""}));
    // The quote already typed is kept and closed, even for names that would need none on their
    // own.
    EXPECT_EQ(lines("convert '" + d + "da"),
              (std::vector<std::string>{"convert '" + d + "da ta.txt'", "convert '" + d + "data/'",
                                        "convert '" + d + "data.csv'"}));
}

}  // namespace
