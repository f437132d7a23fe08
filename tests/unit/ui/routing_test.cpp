/*
 * Checks which stream each kind of output goes to, and what is done to text and colour on the way.
 * In normal mode people read standard output, with errors and notes on standard error; in JSON
 * mode standard output is kept for documents and the rest moves over. Turning JSON mode on also
 * pins the stream that documents use, so later changes to the standard streams do not move them.
 * The remaining tests cover the environment switches for colour and compact mode, and the cleaning
 * of outside text.
 */
#include "base/json.hpp"
#include "ui/_state.hpp"
#include "ui_fixture.hpp"

namespace ui = ostrel::ui;

namespace {

using ui_test::OutputTest;
using ui_test::split_lines;

// Every kind of human output, once.
void print_everything() {
    ui::ok("ok line");
    ui::warn("warn line");
    ui::info("info line");
    ui::dim("dim line");
    ui::note("note line");
    ui::error("error line");
    ui::header("heading");
    ui::print_table("Table", {"a", "b"}, {{"1", "2"}});
    ui::status_line("running");
    ui::tick_line("queued", 3.0, "12:00:00");
    ui::transition_line("complete", "12:00:01");
    ui::tracker_line("[ostrel] cell tracker ready");
    ui::emit("composed line");
    { ui::Spinner spinner("working"); }
}

TEST_F(OutputTest, JsonModeLeavesOnlyDocumentsOnStandardOutput) {
    // Both streams pose as terminals, the setting in which colour and the spinner would be most
    // likely to leak into the documents.
    capture({.stdout_terminal = true, .stderr_terminal = true});
    ui::set_json(true);
    ui::data(base::Json::object({{"k", "v"}}), "status");
    print_everything();
    ui::log_line("a kernel line [x]");
    ui::data(base::Json::object(), std::nullopt, false);
    const auto lines = split_lines(out());
    // Two documents and one log line; anything more means that human output slipped in between.
    ASSERT_EQ(lines.size(), 3u) << out();
    for (const auto& line : lines) {
        base::Json doc;
        // Each line has to parse by itself, so a reader can take the stream line by line.
        EXPECT_TRUE(base::parse_json(line, doc)) << line;
        EXPECT_TRUE(doc.is_object()) << line;
    }
    for (const char* shown : {"ok line", "warn line", "info line", "dim line", "note line",
                              "error line", "heading", "composed line", "cell tracker ready"}) {
        // Only the words are searched for, because colour codes may surround them on a terminal.
        EXPECT_NE(err().find(shown), std::string::npos) << shown;
    }
}

TEST_F(OutputTest, NormalModeSplitsHumanOutputAndFailures) {
    facility();
    ui::ok("ok line");
    ui::dim("dim line");
    ui::note("note line");
    ui::error("error line");
    ui::emit("to out");
    ui::emit("to err", true);
    // Adds nothing to either stream, as documents are written in JSON mode only.
    ui::data(base::Json::object({{"k", "v"}}));
    EXPECT_EQ(out(), "\u2713  ok line\ndim line\nto out\n");
    EXPECT_EQ(err(), "note line\n\u2717  error line\nto err\n");
}

TEST_F(OutputTest, JsonModeSwitchPinsAndReleasesTheDataStream) {
    facility();
    EXPECT_FALSE(ui::is_json());
    // Addresses are compared, so this proves which sink is chosen and not merely that the text
    // matches.
    EXPECT_EQ(&ui::_human(), &cap->out_sink());
    ui::set_json(true);
    EXPECT_TRUE(ui::is_json());
    EXPECT_EQ(&ui::_human(), &cap->err_sink());
    EXPECT_EQ(&ui::_data_out(), &cap->out_sink());
    // Moving standard output later does not move the documents.
    term::StringSink elsewhere;
    // Replaces standard output while JSON mode is on. The document stream must still be the sink
    // that was current when the mode was switched on.
    term::set_standard_streams(&elsewhere, &cap->err_sink());
    EXPECT_EQ(&ui::_data_out(), &cap->out_sink());
    // Puts the captured sinks back before the mode is switched off, so that human output returns
    // to the one that out() reads.
    term::set_standard_streams(&cap->out_sink(), &cap->err_sink());
    ui::set_json(false);
    EXPECT_FALSE(ui::is_json());
    EXPECT_EQ(&ui::_human(), &cap->out_sink());
    ui::ok("back");
    EXPECT_EQ(out(), "\u2713  back\n");
}

TEST_F(OutputTest, ClosedDataStreamFallsBackToTheCurrentStandardOutput) {
    facility();
    ui::set_json(true);
    // With the pinned sink closed, the document goes to whatever standard output is at that moment
    // and is not lost.
    cap->out_sink().set_closed(true);
    term::StringSink current;
    term::set_standard_streams(&current, &cap->err_sink());
    ui::data(base::Json::object());
    // The sink called current is a local of this test, so the streams are pointed away from it
    // before it goes out of scope.
    term::set_standard_streams(&cap->out_sink(), &cap->err_sink());
    EXPECT_EQ(out(), "");
    EXPECT_EQ(split_lines(current.text()).size(), 1u);
}

TEST_F(OutputTest, ConsoleFollowsJsonMode) {
    facility();
    ui::set_json(true);
    ui::console()->print("to the console");
    ui::set_json(false);
    // The console is fetched again after the switch, and the new one writes to standard output.
    ui::console()->print("back on stdout");
    EXPECT_EQ(err(), "to the console\n");
    EXPECT_EQ(out(), "back on stdout\n");
    EXPECT_NE(ui::err_console(), nullptr);
}

// Every line obeys lib/term's one colour decision for its stream.
TEST_F(OutputTest, ColourFollowsTheEnvironment) {
    struct Case {
        std::optional<std::string> no_color;
        std::optional<std::string> force_color;
        std::string term;
        bool terminal;
        bool color;
    };
    // NO_COLOR comes first, then a FORCE_COLOR that is not empty, and only then the stream and
    // TERM. A terminal alone is therefore not enough when TERM is dumb.
    const Case cases[] = {
        {std::string(""), std::string("1"), "xterm", true, false},  // NO_COLOR present, even empty
        {std::nullopt, std::string(""), "xterm", false, false},     // FORCE_COLOR empty, redirected
        {std::nullopt, std::string("1"), "xterm", false, true},     // FORCE_COLOR into a pipe
        {std::nullopt, std::nullopt, "xterm", true, true},
        {std::nullopt, std::nullopt, "dumb", true, false},
        {std::nullopt, std::nullopt, "xterm", false, false},
    };
    for (const Case& c : cases) {
        env.set("NO_COLOR", c.no_color).set("FORCE_COLOR", c.force_color).set("TERM", c.term);
        // A colour of nullopt leaves the decision to the environment just set; a fixed depth would
        // bypass what is tested here.
        capture({.color = std::nullopt, .stdout_terminal = c.terminal});
        EXPECT_EQ(ui::color_depth() != term::ColorDepth::none, c.color);
        ui::ok("m");
        EXPECT_EQ(out(), c.color ? "\x1b[1;32m\u2713\x1b[0m  m\n" : "\u2713  m\n");
    }
}

TEST_F(OutputTest, CompactModeFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        bool compact;
    };
    // Any text that is not empty turns compact mode on, even 0, unlike the traceback switch, where
    // 0 means off.
    const Case cases[] = {{std::string("0"), true},
                          {std::string("1"), true},
                          {std::string(""), false},
                          {std::nullopt, false}};
    for (const Case& c : cases) {
        env.set(ui::ENV_COMPACT, c.value);
        EXPECT_EQ(ui::_detail::_compact_from_env(), c.compact);
    }
    facility();
    // Called without an argument it turns the mode on.
    ui::set_compact();
    EXPECT_TRUE(ui::is_compact());
    ui::set_compact(false);
    EXPECT_FALSE(ui::is_compact());
}

TEST_F(OutputTest, OutsideTextIsMadeHarmless) {
    struct Case {
        const char* text;
        const char* cleaned;
    };
    // Tabs and line breaks stay, and other control bytes get the caret form. A carriage return is
    // dropped before a line break or at the end, but shown as ^M in the middle, where it would let
    // later text overwrite earlier text. The c1 literals are split because a hex escape would
    // otherwise take the digits 31 as part of itself.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"tab\tand\nline", "tab\tand\nline"},
        {"\x1b[31mred\x1b[0m", "^[[31mred^[[0m"},
        {"bell\x07", "bell^G"},
        {"progress\rdone", "progress^Mdone"},
        {"windows line\r\n", "windows line\n"},
        {"ends in cr\r", "ends in cr"},
        {"del\x7f", "del^?"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \uFFFD"
         "31m"},
        {"bad \xff byte", "bad \uFFFD byte"},
        {"caf\u00e9 \u2713", "caf\u00e9 \u2713"},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::clean_text(c.text), c.cleaned) << c.text;
    // Wherever in a longer text a byte stands, it is told apart alike.
    const std::pair<std::string, std::string> bytes[] = {
        {"\x01", "^A"}, {"\x1f", "^_"},           {"\x7f", "^?"},         {"\t", "\t"},
        {"\n", "\n"},   {"\xc3\xa9", "\xc3\xa9"}, {"\xc2\x85", "\uFFFD"}, {"\xff", "\uFFFD"}};
    // Moves the byte through offsets 0 to 23 of a 25-byte text, with at least one y after it. A
    // scan that handles several bytes at a time must find it at each place and leave its
    // neighbours alone.
    for (std::size_t at = 0; at < 24; ++at) {
        for (const auto& [byte, shown] : bytes) {
            const std::string x(at, 'x');
            const std::string y(24 - at, 'y');
            EXPECT_EQ(ui::clean_text(x + byte + y), x + shown + y) << "at " << at << ": " << shown;
        }
    }
    facility();
    // Cleaning has to come before escaping: the escape byte turns into a caret and a bracket, and
    // that new bracket needs its own backslash to stay out of the markup.
    EXPECT_EQ(ui::safe_text("[bold]\x1b"), "\\[bold]^\\[");
}

}  // namespace
