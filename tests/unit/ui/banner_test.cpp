/*
 * Checks the banner against the art constant in its measured, marked-up, coloured and help-text
 * forms. The rows from art_rows() are the expected text, and the tests wrap them in the markup or
 * escape codes that a form should add. Environment variables are changed between calls, and
 * banner_art() follows them without a new facility().
 */
#include "base/utf8.hpp"
#include "identity/identity.hpp"
#include "ui_fixture.hpp"

namespace ui = ostrel::ui;

namespace {

using ui_test::OutputTest;
using ui_test::split_lines;

// Cuts the art at line breaks and keeps empty rows. The last piece runs to the end of the text,
// because substr takes npos as the rest. A final line break in the art would therefore add an
// empty seventh row and fail the counts of six below.
std::vector<std::string> art_rows() {
    std::vector<std::string> rows;
    std::string art(ostrel::identity::BANNER_ART);
    std::size_t start = 0;
    while (true) {
        const auto nl = art.find('\n', start);
        rows.push_back(art.substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return rows;
}

TEST_F(OutputTest, BannerWidthIsTheLongestRowInCharacters) {
    facility();
    std::size_t widest = 0;
    // Rows are measured after decoding, since one character can take several bytes and a byte
    // count would come out too wide.
    for (const auto& row : art_rows()) widest = std::max(widest, base::decode_utf8(row).size());
    EXPECT_EQ(ui::banner_width(), static_cast<int>(widest));
    EXPECT_GE(ui::banner_width(), 40);  // block letters, far wider than the name itself
}

TEST_F(OutputTest, BannerMarkupDoesNotFollowTheColourDecision) {
    const auto rows = art_rows();
    ASSERT_EQ(rows.size(), 6u);
    for (bool force : {false, true}) {
        env.set("FORCE_COLOR", force ? std::optional<std::string>("1") : std::nullopt);
        facility(std::nullopt);
        const auto marked = ui::banner_markup();
        ASSERT_EQ(marked.size(), 6u);
        // The ends of the ramp, 31 and 150, are the same palette numbers that the coloured art is
        // checked for below.
        EXPECT_EQ(marked[0], "[color(31)]" + rows[0] + "[/color(31)]");
        EXPECT_EQ(marked[5], "[color(150)]" + rows[5] + "[/color(150)]");
    }
}

TEST_F(OutputTest, BannerArtColouredRowByRowWhenColourIsOn) {
    const auto rows = art_rows();
    env.set("FORCE_COLOR", std::string("1")).set("TERM", std::string("xterm-256color"));
    facility(std::nullopt);
    const auto lines = split_lines(ui::banner_art());
    ASSERT_EQ(lines.size(), 6u);
    const char* ramp[] = {"\x1b[38;5;31m", "\x1b[38;5;37m",  "\x1b[38;5;43m",
                          "\x1b[38;5;79m", "\x1b[38;5;114m", "\x1b[38;5;150m"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i], ramp[i] + rows[i] + "\x1b[0m");
    }
    // A terminal of 16 colours gets the nearest of them, never a palette entry.
    env.set("TERM", std::string("vt100"));
    const std::string sixteen = ui::banner_art();
    EXPECT_EQ(sixteen.find("38;5;"), std::string::npos);
    EXPECT_EQ(split_lines(sixteen).size(), 6u);
    // Searching backwards from position 0 makes this a prefix test. A palette code starting with
    // 38 would pass it too, which is why the search for 38;5; comes first.
    EXPECT_EQ(split_lines(sixteen)[0].rfind("\x1b[3", 0), 0u) << split_lines(sixteen)[0];
    // An empty NO_COLOR still counts as set, and it outranks the FORCE_COLOR that is still 1 here.
    env.set("NO_COLOR", std::string(""));
    EXPECT_EQ(ui::banner_art(), ostrel::identity::BANNER_ART);
    env.set("NO_COLOR", std::nullopt);
}

TEST_F(OutputTest, BannerHelpTextLayout) {
    env.set("NO_COLOR", std::string("")).set("TERM", std::string("xterm-256color"));
    facility(std::nullopt);
    const std::string text = ui::banner();
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    const auto lines = split_lines(text);
    // One marker line, six lines for the art, the tagline, a blank and two closing sentences make
    // 11.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "\b");
    EXPECT_EQ(lines[7], "  ostrel \u2014 run Kaggle GPU/CPU notebooks from your terminal");
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], "Use your own Kaggle account (free or paid) without the web UI friction.");
    EXPECT_EQ(lines[10], "All file storage stays on YOUR local machine.");
    // split_lines gives no extra entry for a final line break, so that is checked on the text
    // itself.
    EXPECT_EQ(text.back(), '\n');

    env.set("NO_COLOR", std::nullopt).set("FORCE_COLOR", std::string("1"));
    EXPECT_NE(ui::banner().find("  \x1b[1;38;5;114mostrel\x1b[0m \u2014"), std::string::npos);
}

}  // namespace
