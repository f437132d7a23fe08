/*
 * Pins the program's fixed names, the shape of its banner and the rules that choose its
 * directories. The directory tests change environment variables through the fixture's env_ and ask
 * again, so the functions must read the environment on each call. With the overrides unset, an
 * absolute XDG base directory is used, and otherwise the usual place under the home directory. The
 * former release's directories follow the XDG rule but not the overrides.
 */
#include "identity/identity.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "migrate/migrate.hpp"
#include "state_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace id = ostrel::identity;
using state_test::StateTest;

TEST(Identity, Constants) {
    EXPECT_EQ(id::APP_NAME, "ostrel");
    EXPECT_EQ(id::CLI_COMMAND, "ostrel");
    EXPECT_EQ(id::CONFIG_DIR_NAME, "ostrel");
    // The literal is compared, so a version change has to be made here as well.
    EXPECT_EQ(id::VERSION, "0.10.2");
    EXPECT_EQ(id::PROGRESS_FILE, "_ostrel_progress.json");
    EXPECT_EQ(id::TRACKER_MARKER, "# \u2500\u2500 ostrel cell tracker");
    EXPECT_EQ(id::TRACKER_READY_PREFIX, "[ostrel] cell tracker ready");
    EXPECT_EQ(id::TRACKER_TAG, "ostrel-injected");
    // ASSERT ends the test here on a wrong size, before element 0 of an empty list is read.
    ASSERT_EQ(id::LEGACY_TRACKER_MARKERS.size(), 1u);
    EXPECT_EQ(id::LEGACY_TRACKER_MARKERS[0], "# \u2500\u2500 frw cell tracker");
    ASSERT_EQ(id::LEGACY_IDENTITIES.size(), 1u);
    EXPECT_EQ(id::LEGACY_IDENTITIES[0].name, "ferrow");
    EXPECT_FALSE(id::LEGACY_IDENTITIES[0].author.has_value());
    EXPECT_EQ(id::ENV_CONFIG_DIR, "OSTREL_CONFIG_DIR");
    EXPECT_EQ(id::ENV_DATA_DIR, "OSTREL_DATA_DIR");
    EXPECT_EQ(ostrel::migrate::PUBLIC_VERSION, id::VERSION);
}

TEST(Identity, BannerIsSixRowsOfBlocksAndShadows) {
    std::vector<std::string> rows;
    std::string_view art = id::BANNER_ART;
    // A final newline would make the loop below add a seventh, empty row.
    ASSERT_FALSE(art.ends_with('\n'));
    for (std::size_t start = 0;;) {
        const auto nl = art.find('\n', start);
        // On the last row nl is npos; the length npos - start then exceeds what is left, and
        // substr stops at the end of the text.
        rows.emplace_back(art.substr(start, nl - start));
        // Leave before the next step: npos + 1 wraps to 0 and the split would start over.
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    ASSERT_EQ(rows.size(), 6u);
    const std::u32string allowed = U" \u2588\u2550\u2551\u2554\u2557\u255a\u255d";
    for (const auto& row : rows) {
        EXPECT_FALSE(row.empty());
        EXPECT_NE(row.back(), ' ') << "trailing blank in: " << row;
        // Rows are checked by code point, since the block and line characters take three bytes
        // each in UTF-8.
        for (char32_t cp : base::decode_utf8(row)) {
            EXPECT_NE(allowed.find(cp), std::u32string::npos) << std::hex << unsigned(cp);
        }
        EXPECT_LE(base::display_width(row), 50);
    }
    // The letters sit on one baseline: the last two rows are the widest.
    EXPECT_EQ(base::display_width(rows[4]), 50);
    EXPECT_EQ(base::display_width(rows[5]), 50);
}

class Directories : public StateTest {};

TEST_F(Directories, OverridesAndTheirBlankForms) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        fs::path config;
    };
    const fs::path h = home();
    // A value that is empty or only blanks counts as unset, but other values are not trimmed. "
    // ~/cfg" therefore starts with a blank, its tilde is not the first character, and it is kept
    // literally.
    const Case cases[] = {
        {"unset", std::nullopt, h / ".config" / "ostrel"},
        {"empty", "", h / ".config" / "ostrel"},
        {"blanks", " \t ", h / ".config" / "ostrel"},
        {"tilde", "~/cfg", h / "cfg"},
        {"tilde alone", "~", h},
        {"relative stays relative", "rel/cfg", "rel/cfg"},
        {"leading blank keeps its tilde", " ~/cfg", " ~/cfg"},
        {"trailing blank kept", "/x/cfg ", "/x/cfg "},
        {"absolute", "/x/cfg", "/x/cfg"},
    };
    for (const auto& c : cases) {
        env_.set("OSTREL_CONFIG_DIR", c.value);
        EXPECT_EQ(id::config_dir(), c.config) << c.name;
    }
    env_.set("OSTREL_DATA_DIR", std::nullopt);
    EXPECT_EQ(id::data_dir(), h / ".local" / "share" / "ostrel");
    env_.set("OSTREL_DATA_DIR", "~/d1");
    EXPECT_EQ(id::data_dir(), h / "d1");
    env_.set("OSTREL_DATA_DIR", "d2");
    EXPECT_EQ(id::data_dir(), fs::path("d2"));
}

TEST_F(Directories, XdgBaseDirectoriesWhenAbsolute) {
    env_.set("OSTREL_CONFIG_DIR", std::nullopt).set("OSTREL_DATA_DIR", std::nullopt);
    env_.set("XDG_CONFIG_HOME", "/xdg/conf").set("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(id::config_dir(), fs::path("/xdg/conf/ostrel"));
    EXPECT_EQ(id::data_dir(), fs::path("/xdg/data/ostrel"));
    // The former name is joined to the same XDG base: "/xdg/conf" gives "/xdg/conf/ferrow".
    EXPECT_EQ(id::legacy_config_dirs(), std::vector<fs::path>{"/xdg/conf/ferrow"});
    EXPECT_EQ(id::legacy_data_dirs(), std::vector<fs::path>{"/xdg/data/ferrow"});
    // A relative XDG value is invalid and ignored.
    env_.set("XDG_CONFIG_HOME", "relative").set("XDG_DATA_HOME", "");
    EXPECT_EQ(id::config_dir(), home() / ".config" / "ostrel");
    EXPECT_EQ(id::data_dir(), home() / ".local" / "share" / "ostrel");
}

TEST_F(Directories, LegacyPlacesIgnoreTheOverrides) {
    const std::vector<fs::path> legacy_config{home() / ".config" / "ferrow"};
    const std::vector<fs::path> legacy_data{home() / ".local" / "share" / "ferrow"};
    // The import has to find the old profile even when the user has moved the current directories
    // elsewhere.
    for (const char* over : {"/elsewhere", "~/other"}) {
        env_.set("OSTREL_CONFIG_DIR", over).set("OSTREL_DATA_DIR", over);
        EXPECT_EQ(id::legacy_config_dirs(), legacy_config);
        EXPECT_EQ(id::legacy_data_dirs(), legacy_data);
    }
}

TEST_F(Directories, AskingCreatesNothing) {
    // With both overrides unset the answers lie under home, so a directory created by mistake
    // would show up there.
    env_.set("OSTREL_CONFIG_DIR", std::nullopt).set("OSTREL_DATA_DIR", std::nullopt);
    id::config_dir();
    id::data_dir();
    id::legacy_config_dirs();
    id::legacy_data_dirs();
    EXPECT_TRUE(fs::is_empty(home()));
    EXPECT_FALSE(fs::exists(config()));
}

}  // namespace
