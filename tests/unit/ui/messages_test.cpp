#include "ui_fixture.hpp"

namespace ui = ostrel::ui;

namespace {

using ui_test::OutputTest;
using ui_test::split_lines;

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(OutputTest, StyleWrapsTextForTheLiveRenderer) {
    facility();
    EXPECT_EQ(ui::style("heading", "x"), "[bold]x[/bold]");
    EXPECT_EQ(ui::style("success", "x"), "[bold green]x[/bold green]");
    EXPECT_EQ(ui::style("plain", "x"), "x");
    EXPECT_EQ(ui::style("no such role", "x"), "x");

    env.set("FORCE_COLOR", std::string("1"));
    plain();
    EXPECT_EQ(ui::style("info", "x"), "\x1b[36mx\x1b[0m");
    EXPECT_EQ(ui::style("stopped", "x"), "\x1b[1;35mx\x1b[0m");
    EXPECT_EQ(ui::style("plain", "x"), "x");
    EXPECT_EQ(ui::style("no such role", "x"), "x");
    env.set("NO_COLOR", std::string(""));
    EXPECT_EQ(ui::style("info", "x"), "x");
}

TEST_F(OutputTest, MessageLinesInEveryForm) {
    struct Form {
        bool renderer;
        bool color;
    };
    struct Case {
        void (*op)(std::string_view);
        bool to_err;
        const char* bare;
        const char* colored;
    };
    const Case cases[] = {
        {ui::ok, false, "\u2713  m [x]", "\x1b[1;32m\u2713\x1b[0m  m [x]"},
        {ui::warn, false, "\u26a0  m [x]", "\x1b[1;33m\u26a0\x1b[0m  m [x]"},
        {ui::info, false, "\u2139  m [x]", "\x1b[36m\u2139\x1b[0m  m [x]"},
        {ui::error, true, "\u2717  m [x]", "\x1b[1;31m\u2717\x1b[0m  \x1b[1;31mm [x]\x1b[0m"},
        {ui::note, true, "m [x]", "\x1b[2mm [x]\x1b[0m"},
        {ui::dim, false, "m [x]", "\x1b[2mm [x]\x1b[0m"},
    };
    for (const Form form :
         {Form{true, false}, Form{true, true}, Form{false, false}, Form{false, true}}) {
        env.set("FORCE_COLOR", form.color ? std::optional<std::string>("1") : std::nullopt);
        for (const Case& c : cases) {
            capture({.renderer = form.renderer, .color = form.color});
            c.op("m [x]");
            const std::string expected = std::string(form.color ? c.colored : c.bare) + "\n";
            EXPECT_EQ(c.to_err ? err() : out(), expected)
                << "renderer " << form.renderer << " color " << form.color << " " << c.bare;
            EXPECT_EQ(c.to_err ? out() : err(), "");
        }
    }
}

TEST_F(OutputTest, BracketsAndBackslashesInMessagesPrintVerbatim) {
    facility();
    const char* texts[] = {"[12:00:01] started", "[bold]not bold[/bold]", "C:\\path\\[x]\\", "[/]",
                           "list[0]"};
    for (const char* t : texts) {
        cap->clear();
        ui::dim(t);
        EXPECT_EQ(out(), std::string(t) + "\n");
    }
}

TEST_F(OutputTest, MessagesNeverCarryControlCharacters) {
    for (bool renderer : {true, false}) {
        capture({.renderer = renderer});
        ui::error("bad \x1b]0;title\x07 thing");
        EXPECT_EQ(err(), "\u2717  bad ^[]0;title^G thing\n");
    }
}

TEST_F(OutputTest, EmptyMessagesKeepTheirShape) {
    for (bool renderer : {true, false}) {
        capture({.renderer = renderer});
        ui::ok("");
        ui::dim("");
        ui::info("trailing blanks stay  ");
        EXPECT_EQ(out(), "\u2713  \n\n\u2139  trailing blanks stay  \n");
    }
}

TEST_F(OutputTest, DimWithLineBreaksPrintsSeveralLines) {
    for (bool renderer : {true, false}) {
        capture({.renderer = renderer});
        ui::dim("\nfirst\nsecond");
        EXPECT_EQ(out(), "\nfirst\nsecond\n");
    }
}

TEST_F(OutputTest, HeaderWithTheFacilityIsARuleWithABoldTitle) {
    facility(false, 40);
    ui::header("Heading [x]");
    const auto lines = split_lines(out());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], repeat("\u2500", 13) + " Heading [x] " + repeat("\u2500", 14));

    facility(true, 20);
    ui::header("Hi");
    EXPECT_EQ(out(), "\x1b[2m" + repeat("\u2500", 8) + "\x1b[0m \x1b[1mHi\x1b[0m \x1b[2m" +
                         repeat("\u2500", 8) + "\x1b[0m\n");
}

TEST_F(OutputTest, PlainHeaderIsARuledBlock) {
    struct Case {
        std::string heading;
        int rule;
    };
    const Case cases[] = {
        {"0123456789", 60}, {std::string(57, 'h'), 61}, {"", 60}, {std::string(56, 'h'), 60}};
    for (const Case& c : cases) {
        plain();
        ui::header(c.heading);
        const std::vector<std::string> expected = {"", repeat("\u2500", c.rule), "  " + c.heading,
                                                   repeat("\u2500", c.rule)};
        EXPECT_EQ(split_lines(out()), expected) << c.heading;
    }
    env.set("FORCE_COLOR", std::string("1"));
    plain();
    ui::header("");
    EXPECT_EQ(split_lines(out())[2], "  \x1b[1m\x1b[0m");
}

TEST_F(OutputTest, CompactHeaderIsOneLineUnderBothRenderers) {
    for (bool renderer : {true, false}) {
        capture({.renderer = renderer});
        ui::set_compact(true);
        ui::header("Runtimes");
        EXPECT_EQ(out(), "Runtimes\n");
    }
}

TEST_F(OutputTest, JsonModeMovesEveryHeadingToStandardError) {
    for (bool renderer : {true, false}) {
        for (bool compact : {true, false}) {
            capture({.renderer = renderer});
            ui::set_compact(compact);
            ui::set_json(true);
            ui::header("Heading");
            EXPECT_EQ(out(), "");
            EXPECT_NE(err().find("Heading"), std::string::npos);
        }
    }
}

}  // namespace
