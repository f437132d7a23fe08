// The start-up header at every width, its account line, next step and fallback, and the hours
// figure the right prompt shares.

#include "base/utf8.hpp"
#include "identity/identity.hpp"
#include "repl_fixture.hpp"
#include "session/session.hpp"

namespace repl = ostrel::repl;
namespace ui = ostrel::ui;

namespace {

namespace fs = std::filesystem;

using repl_test::ShellTest;
using repl_test::split_lines;
using support::has;

// Kept without its indent, because the indent differs: two blanks under the plain heading, and the
// art's left margin plus two under the banner.
const std::string LEGEND = "/  commands    ^C  cancel    ^D  exit";
const std::string FALLBACK = "ostrel 0.10.2 \u2014 'help' for builtins, 'exit' to leave.";

class HeaderTest : public ShellTest {
  protected:
    // The width must be set before the header is built, and the capture cleared, so that several
    // calls in one test do not add up.
    std::vector<std::string> greet(int columns, const repl::Session& session = {}) {
        width(columns);
        clear();
        repl::_greet(session);
        return split_lines(out());
    }
    // Counts terminal columns, not bytes; the line-drawing glyphs take three bytes in UTF-8 but
    // one column.
    static int columns(const std::string& line) { return base::display_width(line); }
    static std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
};

// The art needs a margin on both sides. One spare column is not enough, so the header falls back
// to three lines: name, next step and legend.
TEST_F(HeaderTest, OneColumnShortOfTheArtGetsTheHeading) {
    const int art = ui::banner_width();
    const auto lines = greet(art + 1);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ostrel 0.10.2");
    EXPECT_EQ(lines[1], "  no project \u2014 try:  init train.ipynb  (or .py)");
    EXPECT_EQ(lines[2], "  " + LEGEND);
}

TEST_F(HeaderTest, TheArtFromTwoColumnsWiderCentredWithoutTraces) {
    const int art = ui::banner_width();
    const auto lines = greet(art + 2);
    // Six rows of art, a blank line, then version, next step and legend. Two spare columns give a
    // left margin of 1, so the text below starts at 1 + 2 = 3 blanks.
    ASSERT_EQ(lines.size(), 10u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i].substr(0, 1), " ");
        EXPECT_FALSE(has(lines[i], "\u25e6")) << lines[i];
        EXPECT_LE(columns(lines[i]), art + 1) << i;
    }
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "   0.10.2");
    EXPECT_EQ(lines[8], "   no project \u2014 try:  init train.ipynb  (or .py)");
    EXPECT_EQ(lines[9], "   " + LEGEND);
}

// The left trace needs a gutter of 9 columns, the right one of 10 (an odd spare column goes to
// the right).
TEST_F(HeaderTest, TracesAppearAsTheirGuttersGrow) {
    const int art = ui::banner_width();
    for (int total = art + 2; total <= art + 40; ++total) {
        // Integer division gives an odd spare column to the right. For art + 18 the margins are 9
        // and 9, and only the left trace is drawn (9 - 1 = 8, but 9 - 2 = 7). For art + 19 they
        // are 9 and 10, and both are.
        const int pad = (total - art) / 2;
        const int right_w = total - pad - art;
        const auto lines = greet(total);
        ASSERT_EQ(lines.size(), 10u) << total;
        // Decoded to code points so that an index stands for a column; byte offsets would drift
        // after the first line-drawing glyph.
        const auto cps = base::decode_utf8(lines[0]);
        const auto first_row = base::decode_utf8(
            std::string_view(ostrel::identity::BANNER_ART)
                .substr(0, std::string_view(ostrel::identity::BANNER_ART).find('\n')));
        const auto p = static_cast<std::size_t>(pad);
        // A left trace ends in its node two columns before the art, with one blank between. The
        // test of p comes first because at a margin of 1 the unsigned p - 2 would wrap around to a
        // huge index.
        const bool left_drawn = p >= 2 && cps[p - 1] == U' ' && cps[p - 2] == U'\u25e6';
        const std::size_t after = p + first_row.size();
        // Mirrors the left side: one blank after the art, then the node. The size check guards the
        // index, since a row without a right trace may end at the art.
        const bool right_drawn = cps.size() > after + 1 && cps[after + 1] == U'\u25e6';
        EXPECT_EQ(left_drawn, pad - 1 >= 8) << total;
        EXPECT_EQ(right_drawn, right_w - 2 >= 8) << total;
        // A full-width art row stops one column short of the terminal.
        EXPECT_EQ(columns(lines[5]), total - 1) << total;
    }
}

TEST_F(HeaderTest, EightyColumnsCutLongTracesAtTheirDashedEnd) {
    const int art = ui::banner_width();
    const int pad = (80 - art) / 2;
    const int right_w = 80 - pad - art;
    // These two make sure that both traces are drawn at 80 columns, so the rest of the test has
    // something to compare. A wider banner would stop here.
    ASSERT_GE(pad - 1, 8);
    ASSERT_GE(right_w - 2, 8);
    const auto [left2, right2] = repl::_side_panels(2, pad, right_w);
    // Row 2 is 15 characters: longer than both fields, it loses its outer "┄".
    const std::u32string row2 = base::decode_utf8(repl::detail::TRACE_ROWS[2]);
    // The left field is pad - 1 columns and keeps the end of the row, next to the art. The
    // subtraction relies on the field being no longer than the row, or the unsigned result would
    // wrap.
    const std::u32string left_trace = row2.substr(row2.size() - static_cast<std::size_t>(pad - 1));
    std::u32string mirrored(row2.rbegin(), row2.rend());
    // The right field is the same row reversed, so cutting at the end again drops the outer part.
    // It is right_w - 2 columns: one goes to the gap beside the art and one stays free at the
    // terminal's edge.
    mirrored.resize(static_cast<std::size_t>(right_w - 2));
    width(80);
    capture({.width = 200});
    ui::emit(left2 + "|" + right2);
    EXPECT_EQ(out(), base::encode_utf8(left_trace) + " | " + base::encode_utf8(mirrored) + "\n");
    // Row 3 is 8 characters: padded with blanks on its outer side.
    clear();
    const auto [left3, right3] = repl::_side_panels(3, pad, right_w);
    ui::emit(left3 + "|" + right3);
    EXPECT_EQ(out(), blanks(pad - 1 - 8) + "\u2504\u2500\u2500\u2500\u2500\u2500\u2500\u25e6 | " +
                         "\u25e6\u2500\u2500\u2500\u2500\u2500\u2500\u2504" +
                         blanks(right_w - 2 - 8) + "\n");
    const auto lines = greet(80);
    for (int i : {0, 1, 4, 5}) EXPECT_LE(columns(lines[static_cast<std::size_t>(i)]), 79);
    EXPECT_EQ(columns(lines[5]), 79);
    EXPECT_EQ(lines[7], blanks(pad + 2) + "0.10.2");
}

TEST_F(HeaderTest, TracesAreStyledGlyphByGlyph) {
    // Each glyph gets its own tag pair, even beside one of the same style, and blanks stay bare.
    // Merging neighbours would change this expected text.
    EXPECT_EQ(repl::_style_trace("  \u2504\u2500\u25aa\u25e6"),
              "  [dim]\u2504[/dim][dim]\u2500[/dim][bold green]\u25aa[/bold green]"
              "[bold green]\u25e6[/bold green]");
}

TEST_F(HeaderTest, AnUnmeasurableTerminalCountsAsEightyColumns) {
    // Drops the width set for tests and, with the next line, the COLUMNS variable, so that the
    // fallback of 80 is what remains.
    repl::test_hook::set_width(std::nullopt);
    env.set("COLUMNS", std::nullopt);
    // The test's standard output is no terminal.
    EXPECT_EQ(repl::_width(), 80);
    EXPECT_TRUE(repl::_room_for_art());
}

TEST_F(HeaderTest, TheAccountLineHoldsWhatIsKnownLocally) {
    EXPECT_EQ(greet(40).size(), 3u);  // neither: no account line
    ostrel::session::save(std::string("alice"));
    // 30 - 3.5 = 26.5 hours, joined to the name on one line.
    cache_gpu(R"({"used": 3.5, "total": 30})");
    auto lines = greet(40);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "  alice  \u00b7  GPU 26.5h left");
    // Text that is not JSON at all costs the GPU figure but not the name or the header. Valid JSON
    // of the wrong shape is treated differently and ends in the one-line fallback.
    support::write_text(config_file(), "not json");
    lines = greet(40);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "  alice");
    ostrel::session::save(std::string(""));
    // Without "used" nothing is subtracted, so 9 hours are left. The empty name saved just before
    // is left out together with its separator.
    cache_gpu(R"({"total": 9})");
    lines = greet(40);
    EXPECT_EQ(lines[1], "  GPU 9h left");
    EXPECT_EQ(repl::header_lines({}),
              (std::vector<std::string>{"ostrel 0.10.2", "  GPU 9h left",
                                        "  no project \u2014 try:  init train.ipynb  (or .py)",
                                        "  " + LEGEND}));
}

TEST_F(HeaderTest, OutsideTextIsShownAsTypedWithoutControlCharacters) {
    // The brackets must appear as typed and not be taken for style tags. The escape character
    // becomes ^[, and the line break at the end must not split the account line.
    ostrel::session::save(std::string("al[b]ice\x1b[31m\n"));
    // The folder's name contains "try:  " itself, so the styling has to split at the last one.
    // Splitting at the first would paint part of the name as the command to type.
    const fs::path project = folder("my [x] try:  box\x07");
    repl::Session session;
    session.project = project;
    const auto lines = greet(40, session);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "  al[b]ice^[[31m");
    EXPECT_EQ(lines[2], "  my [x] try:  box^G \u2014 try:  init");
    EXPECT_EQ(repl::_style_next_step("my [x] try:  box \u2014 try:  init"),
              "[dim]my \\[x] try:  box \u2014 try:  [/dim][bold green]init[/bold green]");
}

TEST_F(HeaderTest, TheNextStepFollowsTheProjectFolder) {
    repl::Session session;
    session.project = folder("train");
    EXPECT_EQ(repl::_next_step_line(session), "train \u2014 try:  init");
    session.project = folder("ready", true);
    EXPECT_EQ(repl::_next_step_line(session), "ready \u2014 try:  execute");
    // The root path has no last component to show, so the path itself stands in. The expected step
    // is worked out from the real root folder, as the test does not control what is there.
    session.project = fs::path("/");
    EXPECT_EQ(
        repl::_next_step_line(session),
        "/ \u2014 try:  " + std::string(fs::exists("/kernel-metadata.json") ? "execute" : "init"));
    EXPECT_EQ(repl::_style_next_step("  plain words "), "[dim]plain words[/dim]");
}

TEST_F(HeaderTest, AnyFailureWhileBuildingLeavesTheOneFallbackLine) {
    // All four are well-formed JSON with a wrong type at a different depth: the total, the whole
    // document, the quota and the gpu entry. Each has to give up the full header and print nothing
    // on standard error.
    for (const char* config : {R"({"quota": {"gpu": {"total": "lots"}}})", R"([1, 2])",
                               R"({"quota": "stale"})", R"({"quota": {"gpu": [1]}})"}) {
        support::write_text(config_file(), config);
        EXPECT_EQ(greet(80), std::vector<std::string>{FALLBACK}) << config;
        EXPECT_EQ(err(), "");
    }
}

TEST_F(HeaderTest, InJsonModeTheHeaderGoesToStandardError) {
    width(40);
    ui::set_json(true);
    repl::_greet({});
    // Switched back before the checks, so that they and later tests run in the normal mode.
    ui::set_json(false);
    EXPECT_EQ(out(), "");
    EXPECT_TRUE(has(err(), "ostrel 0.10.2\n"));
}

struct QuotaCase {
    std::string gpu;
    std::optional<double> hours;
};

// ShellTest already brings in testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class CachedHoursTest : public ShellTest, public ::testing::WithParamInterface<QuotaCase> {};

TEST_P(CachedHoursTest, HoursLeftNeverNegative) {
    cache_gpu(GetParam().gpu);
    // Exact comparison of doubles works here because the expected values, such as 26.5 and 28.5,
    // have exact binary forms.
    EXPECT_EQ(repl::cached_gpu_hours(), GetParam().hours) << GetParam().gpu;
}

// A missing or empty "used" counts as 0, numbers may come as strings with blanks around them, and
// 31 used of 30 gives 0 and not -1. Without a total there is no figure at all, which is different
// from 0 hours.
INSTANTIATE_TEST_SUITE_P(Cached, CachedHoursTest,
                         ::testing::Values(QuotaCase{R"({"used": 3.5, "total": 30})", 26.5},
                                           QuotaCase{R"({"total": 30})", 30.0},
                                           QuotaCase{R"({"used": 0, "total": 30})", 30.0},
                                           QuotaCase{R"({"used": "", "total": 30})", 30.0},
                                           QuotaCase{R"({"used": 31, "total": 30})", 0.0},
                                           QuotaCase{R"({"used": "1.5", "total": " 30 "})", 28.5},
                                           QuotaCase{R"({"used": 2})", std::nullopt},
                                           QuotaCase{R"({"used": 2, "total": null})", std::nullopt},
                                           QuotaCase{"null", std::nullopt},
                                           QuotaCase{"{}", std::nullopt}));

TEST_F(ShellTest, NoCachedQuotaNoFigure) {
    EXPECT_EQ(repl::cached_gpu_hours(), std::nullopt);
    support::write_text(config_file(), R"({"quota": {}})");
    EXPECT_EQ(repl::cached_gpu_hours(), std::nullopt);
    // A total that cannot be read as a number throws and does not count as missing. Callers must
    // expect that; the header answers with its fallback line.
    support::write_text(config_file(), R"({"quota": {"gpu": {"total": "x"}}})");
    EXPECT_THROW(repl::cached_gpu_hours(), std::exception);
}

TEST(Hours, OneDecimalWithoutATrailingZero) {
    // Only a ".0" is dropped, so 10 and 100 keep their zeros. 0.04 rounds to 0.0 and shows as "0".
    // 0.25 is exactly halfway in binary and goes to the even digit, giving "0.2".
    const std::vector<std::pair<double, std::string>> cases = {
        {9.0, "9"},   {8.5, "8.5"}, {12.0, "12"},  {0.04, "0"},    {26.46, "26.5"},
        {10.0, "10"}, {0.0, "0"},   {0.25, "0.2"}, {100.04, "100"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(repl::_hours(value), text) << value;
}

}  // namespace
