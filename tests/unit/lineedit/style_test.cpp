#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "lineedit/internal.hpp"
#include "lineedit/lineedit.hpp"
#include "lineedit_fixture.hpp"
#include "support/fake_terminal.hpp"
#include "support/term_env.hpp"
#include "term/env.hpp"

namespace lineedit {
namespace {

const StyleTable TABLE = {
    {"box", "#5f6b60"},
    {"arrow", "#6cc494 bold"},
    {"completion-menu", "bg:#181c18 #b4bdb5"},
    {"completion-menu.completion.current", "bg:#1f6f8b #ffffff bold"},
    {"bottom-toolbar", "noinherit #7d887e"},
};

TEST(Styles, ClassesInEachColourMode) {
    struct Case {
        ColorMode mode;
        std::string_view style;
        std::string_view sgr;
    };
    const Case cases[] = {
        {ColorMode::truecolor, "class:box", "\x1b[38;2;95;107;96m"},
        {ColorMode::truecolor, "class:arrow", "\x1b[1;38;2;108;196;148m"},
        {ColorMode::palette256, "class:box", "\x1b[38;5;241m"},
        {ColorMode::palette256, "class:arrow", "\x1b[1;38;5;78m"},
        {ColorMode::none, "class:box", ""},
        {ColorMode::none, "class:arrow", "\x1b[1m"},
        // A dotted class takes its parents' styles first.
        {ColorMode::truecolor, "class:completion-menu.completion.current",
         "\x1b[1;38;2;255;255;255;48;2;31;111;139m"},
        {ColorMode::truecolor, "class:completion-menu.completion",
         "\x1b[38;2;180;189;181;48;2;24;28;24m"},
        // Without colour the highlighted entry still stands out.
        {ColorMode::none, "class:completion-menu.completion.current", "\x1b[1;7m"},
        {ColorMode::truecolor, "class:nothing", ""},
        {ColorMode::truecolor, "", ""},
        {ColorMode::truecolor, "class:box bold", "\x1b[1;38;2;95;107;96m"},
    };
    for (const auto& c : cases) {
        detail::Styles s(TABLE, c.mode);
        EXPECT_EQ(s.sgr_for(c.style), c.sgr) << c.style << " mode " << static_cast<int>(c.mode);
    }
}

TEST(Styles, NoInheritStartsFromTheDefault) {
    detail::TextStyle st;
    detail::apply_definition(st, "bold bg:#000000");
    detail::apply_definition(st, "noinherit #7d887e");
    EXPECT_FALSE(st.bold);
    EXPECT_FALSE(st.bg);
    EXPECT_EQ(st.fg, 0x7d887eu);
}

TEST(Styles, NearestPaletteEntries) {
    EXPECT_EQ(detail::nearest_palette_index(0x000000), 16);
    EXPECT_EQ(detail::nearest_palette_index(0xffffff), 231);
    EXPECT_EQ(detail::nearest_palette_index(0xff0000), 196);
    EXPECT_EQ(detail::nearest_palette_index(0x808080), 244);  // the grey ramp is nearer
}

TEST(Styles, ColourModeFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        ColorMode want;
    };
    const Case cases[] = {
        {{{"TERM", "xterm-256color"}}, ColorMode::palette256},
        {{{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, ColorMode::truecolor},
        {{{"COLORTERM", "24bit"}}, ColorMode::truecolor},
        {{{"NO_COLOR", ""}, {"COLORTERM", "truecolor"}}, ColorMode::none},
        {{{"TERM", "dumb"}}, ColorMode::none},
    };
    for (const auto& c : cases) {
        test_support::TermEnv env(c.env);
        EXPECT_EQ(detect_color_mode(), c.want);
    }
}

TEST(Styles, NoColorPromptCarriesNoColourAtAll) {
    test_support::TermEnv env({{"NO_COLOR", "1"}, {"COLORTERM", "truecolor"}});
    FakeTerminal t(40, 5);
    Editor e(t, Options{});
    PromptOptions p;
    p.message = {{"class:box", "box"}, {"class:arrow", "> "}};
    p.style = TABLE;
    t.feed("x\r");
    prompt_fed(t, e, p);
    EXPECT_EQ(t.output().find("38;"), std::string::npos);
    EXPECT_EQ(t.output().find("48;"), std::string::npos);
    EXPECT_EQ(t.screen(), "box> x");
}

}  // namespace
}  // namespace lineedit
