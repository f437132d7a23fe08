/*
 * Checks how style strings become SGR escape sequences in each colour depth, first through
 * detail::Styles alone and then through a whole prompt drawn on a fake terminal. Both use TABLE,
 * which maps class names to definitions. The prompt test takes its depth from environment
 * variables set for each case and searches the raw terminal output for codes that must or must not
 * appear.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lineedit/internal.hpp"
#include "lineedit/lineedit.hpp"
#include "lineedit_fixture.hpp"
#include "support/fake_terminal.hpp"
#include "support/term_env.hpp"
#include "term/env.hpp"

namespace lineedit {
namespace {

// "completion-menu.completion" has no entry of its own, so asking for it shows what the parent
// alone contributes.
const StyleTable TABLE = {
    {"box", "#5f6b60"},
    {"arrow", "#6cc494 bold"},
    {"completion-menu", "bg:#181c18 #b4bdb5"},
    {"completion-menu.completion.current", "bg:#1f6f8b #ffffff bold"},
    {"bottom-toolbar", "noinherit #7d887e"},
};

TEST(Styles, ClassesInEachColourDepth) {
    struct Case {
        term::ColorDepth depth;
        std::string_view style;
        std::string_view sgr;
    };
    // Attributes come before colours and the foreground before the background. In truecolor
    // #5f6b60 is written as its decimal bytes, 95;107;96; the palette depth picks the near grey
    // 241 instead. Depth none drops colours but keeps bold. An unknown class and an empty style
    // give an empty string, not a reset code.
    const Case cases[] = {
        {term::ColorDepth::truecolor, "class:box", "\x1b[38;2;95;107;96m"},
        {term::ColorDepth::truecolor, "class:arrow", "\x1b[1;38;2;108;196;148m"},
        {term::ColorDepth::palette, "class:box", "\x1b[38;5;241m"},
        {term::ColorDepth::palette, "class:arrow", "\x1b[1;38;5;78m"},
        {term::ColorDepth::standard, "class:box", "\x1b[90m"},
        {term::ColorDepth::standard, "class:arrow", "\x1b[1;32m"},
        {term::ColorDepth::none, "class:box", ""},
        {term::ColorDepth::none, "class:arrow", "\x1b[1m"},
        // A dotted class takes its parents' styles first.
        {term::ColorDepth::truecolor, "class:completion-menu.completion.current",
         "\x1b[1;38;2;255;255;255;48;2;31;111;139m"},
        {term::ColorDepth::truecolor, "class:completion-menu.completion",
         "\x1b[38;2;180;189;181;48;2;24;28;24m"},
        // Without colour the highlighted entry still stands out.
        {term::ColorDepth::none, "class:completion-menu.completion.current", "\x1b[1;7m"},
        {term::ColorDepth::truecolor, "class:nothing", ""},
        {term::ColorDepth::truecolor, "", ""},
        {term::ColorDepth::truecolor, "class:box bold", "\x1b[1;38;2;95;107;96m"},
    };
    for (const auto& c : cases) {
        // The depth is fixed when Styles is built, so each case needs its own object.
        detail::Styles s(TABLE, c.depth);
        EXPECT_EQ(s.sgr_for(c.style), c.sgr) << c.style << " depth " << static_cast<int>(c.depth);
    }
}

TEST(Styles, NoInheritStartsFromTheDefault) {
    term::Style st;
    detail::apply_definition(st, "bold bg:#000000");
    // Applied over the same style, as a child class is over its parents. noinherit first clears
    // the bold and the background set above, then the new foreground takes effect.
    detail::apply_definition(st, "noinherit #7d887e");
    EXPECT_FALSE(st.bold);
    EXPECT_EQ(st.bg, term::Color{});
    EXPECT_EQ(st.fg, term::Color::from_rgb(0x7d887e));
}

// The prompt is drawn in the colour depth the program decided (term::detect_color_depth), never
// deeper: a vt100 gets the 16 standard colours, NO_COLOR gets none at all.
TEST(Styles, PromptPaintsInTheDecidedColourDepth) {
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string_view> present;
        std::vector<std::string_view> absent;
    };
    // NO_COLOR wins even where COLORTERM promises truecolor. "38;" and "48;" catch palette and
    // truecolor codes alike, while "\x1b[90m" and "32m" catch the standard ones. The 256-colour
    // case forbids just "38;2;", since "38;5;" is what it expects.
    const Case cases[] = {
        {{{"NO_COLOR", "1"}, {"COLORTERM", "truecolor"}}, {}, {"38;", "48;", "\x1b[90m", "32m"}},
        {{{"TERM", "dumb"}}, {}, {"38;", "48;", "\x1b[90m", "32m"}},
        {{{"TERM", "vt100"}}, {"\x1b[90m", "\x1b[1;32m"}, {"38;", "48;"}},
        {{{"TERM", "xterm-256color"}}, {"\x1b[38;5;241m"}, {"38;2;"}},
        {{{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, {"\x1b[38;2;95;107;96m"}, {}},
    };
    for (const auto& c : cases) {
        // Comes before the options and the editor, so that whatever they read from the environment
        // is this case's.
        test_support::TermEnv env(c.env);
        FakeTerminal t(40, 5);
        Editor e(t, Options{});
        PromptOptions p;
        p.message = {{"class:box", "box"}, {"class:arrow", "> "}};
        p.style = TABLE;
        // The carriage return accepts the line; the keys have to be queued before prompt_fed()
        // closes the input.
        t.feed("x\r");
        prompt_fed(t, e, p);
        // The map is sorted by name, so a case that sets COLORTERM is labelled by it. An empty
        // environment would leave begin() with nothing to read.
        const std::string where = c.env.begin()->first + "=" + c.env.begin()->second;
        for (auto code : c.present) EXPECT_NE(t.output().find(code), std::string::npos) << where;
        for (auto code : c.absent) EXPECT_EQ(t.output().find(code), std::string::npos) << where;
        // The visible text must be the same in each depth; only the codes around it differ.
        EXPECT_EQ(t.screen(), "box> x") << where;
    }
}

}  // namespace
}  // namespace lineedit
