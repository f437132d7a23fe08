#include "term/markup.hpp"

#include <gtest/gtest.h>

#include "term/style.hpp"

namespace {

using term::parse_markup;
using term::parse_style;
using term::plain_text;
using term::Style;

TEST(Escape, PrintsExactlyTheOriginalText) {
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
        ASSERT_EQ(spans.size(), 2u) << t;
        EXPECT_EQ(spans[0].text, t);
        EXPECT_TRUE(spans[0].style.bold);
        EXPECT_EQ(spans[1].text, " after");
        EXPECT_TRUE(spans[1].style.empty());
    }
}

TEST(ParseMarkup, AppliesAndNestsStyles) {
    const auto spans = parse_markup("a[bold]b[red]c[/red]d[/bold]e");
    ASSERT_EQ(spans.size(), 5u);
    EXPECT_EQ(spans[0].text, "a");
    EXPECT_TRUE(spans[0].style.empty());
    EXPECT_TRUE(spans[1].style.bold);
    EXPECT_EQ(spans[2].text, "c");
    EXPECT_TRUE(spans[2].style.bold);
    EXPECT_EQ(spans[2].style.fg, (term::Color{term::Color::Kind::standard, 1}));
    EXPECT_EQ(spans[3].text, "d");
    EXPECT_EQ(spans[3].style.fg.kind, term::Color::Kind::none);
    EXPECT_TRUE(spans[4].style.empty());
}

TEST(ParseMarkup, ShortCloseEndsInnermostStyle) {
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
        EXPECT_EQ(term::sgr(*s), c.sgr) << c.definition;
    }
}

TEST(ParseStyle, RejectsWhatItDoesNotKnow) {
    for (const char* d : {"", "   ", "blinking", "color(256)", "color(-1)", "color()", "color(1",
                          "on", "on nothing", "bold 12:00"}) {
        EXPECT_FALSE(parse_style(d).has_value()) << d;
    }
}

}  // namespace
