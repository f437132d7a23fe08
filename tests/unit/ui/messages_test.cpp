/*
 * Pins how text is styled by role and how message and heading lines are printed. The functions are
 * checked for their stream, their plain and coloured forms, and for text from outside that looks
 * like markup or holds control bytes. Some tests pass no colour depth, so the environment decides
 * it; others keep the fixture's setting and compare plain text. Headings are also measured against
 * a fixed width.
 */
#include "ui_fixture.hpp"

namespace ui = ostrel::ui;

namespace {

using ui_test::OutputTest;
using ui_test::split_lines;

// Takes a string and not a char because the rule character used below is three bytes long in
// UTF-8. A count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(OutputTest, StyleWrapsTextInTheRolesMarkup) {
    facility();
    EXPECT_EQ(ui::style("heading", "x"), "[bold]x[/bold]");
    EXPECT_EQ(ui::style("success", "x"), "[bold green]x[/bold green]");
    EXPECT_EQ(ui::style("plain", "x"), "x");
    // An unknown role is no error; the text comes back unstyled.
    EXPECT_EQ(ui::style("no such role", "x"), "x");

    // Printed, a role's style is written for the decided colour depth, or not at all.
    env.set("FORCE_COLOR", std::string("1"));
    facility(std::nullopt);
    ui::emit(ui::style("info", "x") + ui::style("stopped", "y") + ui::style("plain", "z"));
    EXPECT_EQ(out(), "\x1b[36mx\x1b[0m\x1b[1;35my\x1b[0mz\n");
    env.set("NO_COLOR", std::string(""));
    // Clearing the capture without a new facility() shows that the colour decision is made again
    // at printing, and NO_COLOR wins over the FORCE_COLOR still set.
    cap->clear();
    ui::emit(ui::style("info", "x"));
    EXPECT_EQ(out(), "x\n");
}

TEST_F(OutputTest, MessageLinesInEveryForm) {
    struct Case {
        void (*op)(std::string_view);
        bool to_err;
        const char* bare;
        const char* colored;
    };
    // The first three colour only their mark, error colours its text as well, and note and dim
    // have no mark. The [x] in the message must survive in both forms.
    const Case cases[] = {
        {ui::ok, false, "\u2713  m [x]", "\x1b[1;32m\u2713\x1b[0m  m [x]"},
        {ui::warn, false, "\u26a0  m [x]", "\x1b[1;33m\u26a0\x1b[0m  m [x]"},
        {ui::info, false, "\u2139  m [x]", "\x1b[36m\u2139\x1b[0m  m [x]"},
        {ui::error, true, "\u2717  m [x]", "\x1b[1;31m\u2717\x1b[0m  \x1b[1;31mm [x]\x1b[0m"},
        {ui::note, true, "m [x]", "\x1b[2mm [x]\x1b[0m"},
        {ui::dim, false, "m [x]", "\x1b[2mm [x]\x1b[0m"},
    };
    for (const bool color : {false, true}) {
        // The colour decided from the environment, as outside tests (the streams are pipes).
        env.set("FORCE_COLOR", color ? std::optional<std::string>("1") : std::nullopt);
        for (const Case& c : cases) {
            facility(std::nullopt);
            c.op("m [x]");
            const std::string expected = std::string(color ? c.colored : c.bare) + "\n";
            EXPECT_EQ(c.to_err ? err() : out(), expected) << "color " << color << " " << c.bare;
            // The other stream must stay silent, which catches a message sent to both.
            EXPECT_EQ(c.to_err ? out() : err(), "");
        }
    }
}

TEST_F(OutputTest, BracketsAndBackslashesInMessagesPrintVerbatim) {
    facility();
    // The path puts a backslash before a bracket and another at the end, where escaping could add
    // or swallow one. A lone [/] would close a style if it were read as markup.
    const char* texts[] = {"[12:00:01] started", "[bold]not bold[/bold]", "C:\\path\\[x]\\", "[/]",
                           "list[0]"};
    for (const char* t : texts) {
        cap->clear();
        ui::dim(t);
        EXPECT_EQ(out(), std::string(t) + "\n");
    }
}

TEST_F(OutputTest, MessagesNeverCarryControlCharacters) {
    facility();
    // A control byte is shown as a caret and the character 64 places higher: 07 becomes G and 1b
    // becomes the opening bracket.
    ui::error("bad \x1b]0;title\x07 thing");
    EXPECT_EQ(err(), "\u2717  bad ^[]0;title^G thing\n");
}

TEST_F(OutputTest, EmptyMessagesKeepTheirShape) {
    facility();
    ui::ok("");
    ui::dim("");
    ui::info("trailing blanks stay  ");
    // The mark keeps its two blanks without a message, and an empty dim line still prints its line
    // break.
    EXPECT_EQ(out(), "\u2713  \n\n\u2139  trailing blanks stay  \n");
}

TEST_F(OutputTest, DimWithLineBreaksPrintsSeveralLines) {
    facility();
    ui::dim("\nfirst\nsecond");
    EXPECT_EQ(out(), "\nfirst\nsecond\n");
}

TEST_F(OutputTest, HeaderIsARuleWithABoldTitle) {
    facility(term::ColorDepth::none, 40);
    ui::header("Heading [x]");
    const auto lines = split_lines(out());
    ASSERT_EQ(lines.size(), 1u);
    // The title and its two blanks take 13 of the 40 columns. The 27 left split into 13 and 14,
    // the odd one going to the right.
    EXPECT_EQ(lines[0], repeat("\u2500", 13) + " Heading [x] " + repeat("\u2500", 14));

    facility(term::ColorDepth::standard, 20);
    ui::header("Hi");
    // Here 4 of 20 columns are taken, leaving 8 on each side. The blanks stand outside both
    // styles.
    EXPECT_EQ(out(), "\x1b[2m" + repeat("\u2500", 8) + "\x1b[0m \x1b[1mHi\x1b[0m \x1b[2m" +
                         repeat("\u2500", 8) + "\x1b[0m\n");
}

TEST_F(OutputTest, CompactHeaderIsOneLine) {
    facility();
    ui::set_compact(true);
    ui::header("Runtimes");
    EXPECT_EQ(out(), "Runtimes\n");
}

TEST_F(OutputTest, JsonModeMovesEveryHeadingToStandardError) {
    for (bool compact : {true, false}) {
        facility();
        ui::set_compact(compact);
        ui::set_json(true);
        ui::header("Heading");
        EXPECT_EQ(out(), "");
        EXPECT_NE(err().find("Heading"), std::string::npos);
    }
}

}  // namespace
