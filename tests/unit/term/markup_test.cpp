/*
 * Pins down how bracket markup becomes styled spans, how style definitions are parsed, and how a
 * style becomes an SGR escape sequence at each colour depth. The escape tests feed escaped text
 * back through the parser, so the two must agree on brackets and backslashes. The later tables
 * start from a definition, parse it and compare the written sequence byte for byte. The
 * nearest-colour tests cover the reductions that the lower depths depend on.
 */
#include "term/markup.hpp"

#include <gtest/gtest.h>

#include "term/style.hpp"

namespace {

using term::parse_markup;
using term::parse_style;
using term::plain_text;
using term::Style;

TEST(Escape, PrintsExactlyTheOriginalText) {
    // Mostly backslashes beside brackets, where an escape that treats either one alone would lose
    // or add a character on the way back.
    const char* texts[] = {
        "plain",
        "[bold]not a style[/bold]",
        "[12:00:01] kernel started",
        "a \\ b",
        "ends with a backslash \\",
        "ends with two \\\\",
        "\\[bold] escaped already",
        "\\\\[bold] two backslashes then a tag",
        "[",
        "]",
        "[/]",
        "[[[nested]]]",
        "path\\to\\[file]",
        "",
    };
    for (const char* t : texts) {
        EXPECT_EQ(plain_text(term::escape(t)), t) << t;
        // Escaped text opens no style.
        for (const auto& span : parse_markup(term::escape(t))) EXPECT_TRUE(span.style.empty()) << t;
    }
}

TEST(Escape, SurvivesBeingWrappedInATag) {
    // A trailing backslash must not swallow the closing tag that follows it.
    for (const char* t : {"x\\", "x\\\\", "[", "a[b]c\\"}) {
        const std::string markup = "[bold red]" + term::escape(t) + "[/bold red] after";
        const auto spans = parse_markup(markup);
        // Exactly two spans: the escaped text in bold red, and the rest unstyled. A closing tag
        // taken as text would leave " after" styled as well.
        ASSERT_EQ(spans.size(), 2u) << t;
        EXPECT_EQ(spans[0].text, t);
        EXPECT_TRUE(spans[0].style.bold);
        EXPECT_EQ(spans[1].text, " after");
        EXPECT_TRUE(spans[1].style.empty());
    }
}

TEST(ParseMarkup, AppliesAndNestsStyles) {
    // Gives five spans: a plain, b bold, c bold and red, d bold again, e plain. Closing red must
    // bring back the style around it, not clear everything.
    const auto spans = parse_markup("a[bold]b[red]c[/red]d[/bold]e");
    ASSERT_EQ(spans.size(), 5u);
    EXPECT_EQ(spans[0].text, "a");
    EXPECT_TRUE(spans[0].style.empty());
    EXPECT_TRUE(spans[1].style.bold);
    EXPECT_EQ(spans[2].text, "c");
    EXPECT_TRUE(spans[2].style.bold);
    // Standard colours are numbered from 0, so red is 1.
    EXPECT_EQ(spans[2].style.fg, (term::Color{term::Color::Kind::standard, 1}));
    EXPECT_EQ(spans[3].text, "d");
    EXPECT_EQ(spans[3].style.fg.kind, term::Color::Kind::none);
    EXPECT_TRUE(spans[4].style.empty());
}

TEST(ParseMarkup, ShortCloseEndsInnermostStyle) {
    // The first [/] ends bold and the second ends dim, so y has both, z is dim and w is plain.
    const auto spans = parse_markup("[dim]x[bold]y[/]z[/]w");
    ASSERT_EQ(spans.size(), 4u);
    EXPECT_TRUE(spans[1].style.bold && spans[1].style.dim);
    EXPECT_TRUE(spans[2].style.dim && !spans[2].style.bold);
    EXPECT_TRUE(spans[3].style.empty());
}

TEST(ParseMarkup, KeepsBracketsThatAreNotTags) {
    struct Case {
        const char* markup;
        const char* plain;
    };
    // A bracket is a tag when its content parses as a style. Known styles vanish from the text
    // even when stray or unclosed, while unknown names and out-of-range colours such as 999 stay
    // as written.
    const Case cases[] = {
        {"[12:00:01]  running", "[12:00:01]  running"},
        {"[ostrel] cell tracker ready", "[ostrel] cell tracker ready"},
        {"list[0] = x", "list[0] = x"},
        {"open [ without close", "open [ without close"},
        {"[/nothing] closes nothing", "[/nothing] closes nothing"},
        {"[/bold]stray close of a real style", "stray close of a real style"},
        {"[bold]unclosed", "unclosed"},
        {"[color(999)]bad colour", "[color(999)]bad colour"},
    };
    for (const Case& c : cases) EXPECT_EQ(plain_text(c.markup), c.plain) << c.markup;
}

TEST(ParseStyle, WritesTheExpectedSgr) {
    struct Case {
        const char* definition;
        const char* sgr;
    };
    // Attributes come first, then the foreground (30 plus the colour number), then the background
    // (40 plus it); bright colours start at 90, and numbered ones use 38;5;n. The last entry is a
    // known name that parses but writes no bytes, which differs from a rejected definition.
    const Case cases[] = {
        {"bold green", "\x1b[1;32m"},
        {"bold yellow", "\x1b[1;33m"},
        {"bold red", "\x1b[1;31m"},
        {"cyan", "\x1b[36m"},
        {"bold", "\x1b[1m"},
        {"dim", "\x1b[2m"},
        {"bold magenta", "\x1b[1;35m"},
        {"bold cyan", "\x1b[1;36m"},
        {"italic", "\x1b[3m"},
        {"color(31)", "\x1b[38;5;31m"},
        {"color(150)", "\x1b[38;5;150m"},
        {"bright_black", "\x1b[90m"},
        {"white on blue", "\x1b[37;44m"},
        {"progress.description", ""},
    };
    for (const Case& c : cases) {
        auto s = parse_style(c.definition);
        ASSERT_TRUE(s.has_value()) << c.definition;
        EXPECT_EQ(term::sgr(*s, term::ColorDepth::palette), c.sgr) << c.definition;
    }
}

// The one SGR writer brings every colour down to what the depth shows; attributes always stay.
TEST(Sgr, ColoursAtEachDepth) {
    using D = term::ColorDepth;
    term::Style rgb;
    rgb.bold = true;
    // In decimal this is 108, 196, 148, the numbers seen in the truecolor sequence; the background
    // is 31, 111, 139.
    rgb.fg = term::Color::from_rgb(0x6cc494);
    rgb.bg = term::Color::from_rgb(0x1f6f8b);
    struct Case {
        std::string_view definition;  // empty: the 24-bit style above
        D depth;
        std::string_view sgr;
    };
    // Colours are lowered but not raised: color(114) keeps its palette form at truecolor, and
    // becomes bright green, 92, at the standard depth. With no colour at all, bold survives, and a
    // style made of colour alone writes nothing.
    const Case cases[] = {
        {"", D::truecolor, "\x1b[1;38;2;108;196;148;48;2;31;111;139m"},
        {"", D::palette, "\x1b[1;38;5;78;48;5;24m"},
        {"", D::standard, "\x1b[1;32;46m"},
        {"", D::none, "\x1b[1m"},
        {"color(114)", D::truecolor, "\x1b[38;5;114m"},
        {"color(114)", D::palette, "\x1b[38;5;114m"},
        {"color(114)", D::standard, "\x1b[92m"},
        {"color(9)", D::standard, "\x1b[91m"},  // a standard colour by its palette number
        {"color(244)", D::standard, "\x1b[90m"},
        {"bold green", D::standard, "\x1b[1;32m"},
        {"bold green", D::none, "\x1b[1m"},
        {"on color(31)", D::none, ""},
    };
    for (const Case& c : cases) {
        // The empty definition has to be caught first, because parse_style returns no value for it
        // and there would be nothing to dereference.
        const term::Style style = c.definition.empty() ? rgb : *parse_style(c.definition);
        EXPECT_EQ(term::sgr(style, c.depth), c.sgr)
            << c.definition << " depth " << static_cast<int>(c.depth);
    }
}

TEST(Sgr, NearestPaletteEntries) {
    // Black and white map to the corners of the colour cube, 16 and 231, not to entries 0 and 15.
    // Pure red is 16 + 36 * 5 = 196.
    EXPECT_EQ(term::nearest_palette_index(0x000000), 16);
    EXPECT_EQ(term::nearest_palette_index(0xffffff), 231);
    EXPECT_EQ(term::nearest_palette_index(0xff0000), 196);
    EXPECT_EQ(term::nearest_palette_index(0x808080), 244);  // the grey ramp is nearer
    // Each standard colour as xterm shows it stands for itself; greys stay greys, hues stay hues.
    const std::uint32_t xterm[16] = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd,
                                     0x00cdcd, 0xe5e5e5, 0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00,
                                     0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(term::nearest_standard_index(xterm[i]), i) << i;
    EXPECT_EQ(term::nearest_standard_index(0x101010), 0);
    EXPECT_EQ(term::nearest_standard_index(0x5f6b60), 8);   // a dark grey is not black
    EXPECT_EQ(term::nearest_standard_index(0x6cc494), 2);   // a muted green stays green
    // This is the colour of palette entry 114, which is why color(114) is written as 92 above.
    EXPECT_EQ(term::nearest_standard_index(0x87d787), 10);  // a light green is bright
}

TEST(ParseStyle, RejectsWhatItDoesNotKnow) {
    // One bad word rejects the whole definition, so "bold 12:00" fails although bold is known.
    // Numbers just outside 0 to 255, a missing number or parenthesis, and "on" without a colour
    // fail too.
    for (const char* d : {"", "   ", "blinking", "color(256)", "color(-1)", "color()", "color(1",
                          "on", "on nothing", "bold 12:00"}) {
        EXPECT_FALSE(parse_style(d).has_value()) << d;
    }
}

}  // namespace
