/*
 * Pins down where kaggle::find_credentials finds a user name, key or API token, and what the two
 * message functions tell the user. A table of cases drives the lookup: every case gets its own
 * temporary home and cleared variables, its setup then writes files and sets variables, and the
 * result is compared field by field. The other two tests check message texts against paths built
 * from the same kind of temporary home. The lookup reads process-wide environment variables, so
 * the variables have to be in place before the call.
 */
#include "kaggle/credentials.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "base/env.hpp"
#include "support/tmp.hpp"

namespace fs = std::filesystem;
using support::TempDir;

namespace {

// An empty string here is an assertion too: the field must come back empty. Expect{"", "",
// "KGAT_abc"} therefore also checks that no user name or key is returned beside the token.
struct Expect {
    std::string username, key, token;
};

struct Case {
    const char* name;
    // Lays out files under home / config dir and sets variables.
    std::function<void(const fs::path& home, base::ScopedEnv& env)> setup;
    // nullopt means the lookup must return nothing at all, which is different from returning a
    // struct of empty strings.
    std::optional<Expect> expect;
};

// The parent folders come first because ofstream does not create them. The stream is a temporary,
// so it is flushed and closed at the end of its statement, before the lookup reads the file.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(FindCredentials, LooksWhereKagglesOwnClientLooks) {
    const Case cases[] = {
        {"nothing anywhere", [](const fs::path&, base::ScopedEnv&) {}, std::nullopt},
        {"both variables",
         [](const fs::path&, base::ScopedEnv& env) {
             env.set("KAGGLE_USERNAME", "envuser").set("KAGGLE_KEY", "envkey");
         },
         Expect{"envuser", "envkey", ""}},
        {"only one variable",
         [](const fs::path&, base::ScopedEnv& env) { env.set("KAGGLE_USERNAME", "envuser"); },
         std::nullopt},
        {"kaggle.json in ~/.kaggle",
         [](const fs::path& home, base::ScopedEnv&) {
             write(home / ".kaggle" / "kaggle.json", R"({"username":"fileuser","key":"filekey"})");
         },
         Expect{"fileuser", "filekey", ""}},
        {"kaggle.json in KAGGLE_CONFIG_DIR wins over ~/.kaggle",
         [](const fs::path& home, base::ScopedEnv& env) {
             write(home / ".kaggle" / "kaggle.json", R"({"username":"homeuser","key":"homekey"})");
             write(home / "cfg" / "kaggle.json", R"({"username":"cfguser","key":"cfgkey"})");
             // Both files exist with different values, so the result shows which one was read.
             env.set("KAGGLE_CONFIG_DIR", (home / "cfg").string());
         },
         Expect{"cfguser", "cfgkey", ""}},
        {"empty KAGGLE_CONFIG_DIR means ~/.kaggle",
         [](const fs::path& home, base::ScopedEnv& env) {
             write(home / ".kaggle" / "kaggle.json", R"({"username":"homeuser","key":"homekey"})");
             // Set but empty is a separate state from unset, which the loop below arranges with
             // nullopt; both must lead to the same folder.
             env.set("KAGGLE_CONFIG_DIR", "");
         },
         Expect{"homeuser", "homekey", ""}},
        {"variables override the file one by one",
         [](const fs::path& home, base::ScopedEnv& env) {
             write(home / ".kaggle" / "kaggle.json", R"({"username":"fileuser","key":"filekey"})");
             // Only the key is replaced. The user name still comes from the file, giving the mixed
             // pair fileuser and envkey.
             env.set("KAGGLE_KEY", "envkey");
         },
         Expect{"fileuser", "envkey", ""}},
        {"malformed kaggle.json counts as absent",
         [](const fs::path& home, base::ScopedEnv&) {
             // Broken JSON must neither throw nor yield half a result.
             write(home / ".kaggle" / "kaggle.json", "{oops");
         },
         std::nullopt},
        {"token variable wins over a key",
         [](const fs::path& home, base::ScopedEnv& env) {
             write(home / ".kaggle" / "kaggle.json", R"({"username":"fileuser","key":"filekey"})");
             // The token is not merged with the file: user name and key come back empty although
             // kaggle.json holds both.
             env.set("KAGGLE_API_TOKEN", "KGAT_abc");
         },
         Expect{"", "", "KGAT_abc"}},
        {"token variable naming a file",
         [](const fs::path& home, base::ScopedEnv& env) {
             // The variable holds a path in this case, and the token is the file's content without
             // the line end: "KGAT_file\n" gives "KGAT_file".
             write(home / "tok.txt", "KGAT_file\n");
             env.set("KAGGLE_API_TOKEN", (home / "tok.txt").string());
         },
         Expect{"", "", "KGAT_file"}},
        {"access_token file",
         [](const fs::path& home, base::ScopedEnv&) {
             // Blanks are trimmed at both ends, not just the final newline.
             write(home / ".kaggle" / "access_token", "  KGAT_home  \n");
         },
         Expect{"", "", "KGAT_home"}},
        {"access_token.txt file",
         [](const fs::path& home, base::ScopedEnv&) {
             write(home / ".kaggle" / "access_token.txt", "KGAT_txt");
         },
         Expect{"", "", "KGAT_txt"}},
        {"no ~/.kaggle: ~/.config/kaggle",
         [](const fs::path& home, base::ScopedEnv&) {
             // No .kaggle folder is created here, which is what lets the lookup move on to
             // .config.
             write(home / ".config" / "kaggle" / "kaggle.json",
                   R"({"username":"xdguser","key":"xdgkey"})");
         },
         Expect{"xdguser", "xdgkey", ""}},
        {"no ~/.kaggle: the token file in XDG_CONFIG_HOME/kaggle",
         [](const fs::path& home, base::ScopedEnv& env) {
             write(home / "xdg" / "kaggle" / "access_token", "KGAT_xdg");
             // The variable stands in for ~/.config, and "kaggle" is still appended to it.
             env.set("XDG_CONFIG_HOME", (home / "xdg").string());
         },
         Expect{"", "", "KGAT_xdg"}},
        {"an existing ~/.kaggle wins over the XDG folder",
         [](const fs::path& home, base::ScopedEnv&) {
             // An empty folder is enough: its existence decides, not its content, so the valid
             // file under .config is not used.
             fs::create_directories(home / ".kaggle");
             write(home / ".config" / "kaggle" / "kaggle.json",
                   R"({"username":"xdguser","key":"xdgkey"})");
         },
         std::nullopt},
        {"a relative XDG_CONFIG_HOME is ignored",
         [](const fs::path& home, base::ScopedEnv& env) {
             write(home / ".config" / "kaggle" / "kaggle.json",
                   R"({"username":"xdguser","key":"xdgkey"})");
             // The XDG convention accepts absolute paths only, so the lookup falls back to
             // ~/.config.
             env.set("XDG_CONFIG_HOME", "relative");
         },
         Expect{"xdguser", "xdgkey", ""}},
        {"a token in KAGGLE_KEY is kept, even without a user name, to be named",
         [](const fs::path&, base::ScopedEnv& env) { env.set("KAGGLE_KEY", "KGAT_misplaced"); },
         Expect{"", "KGAT_misplaced", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case keeps files written by one case out of the next one's lookup.
        TempDir home;
        base::ScopedEnv env;
        // Removes what the developer's own shell may export, or "nothing anywhere" could find real
        // credentials. This has to come before setup, which sets the variables a case needs.
        env.set("HOME", home.path().string())
            .set("KAGGLE_CONFIG_DIR", std::nullopt)
            .set("KAGGLE_USERNAME", std::nullopt)
            .set("KAGGLE_KEY", std::nullopt)
            .set("KAGGLE_API_TOKEN", std::nullopt)
            .set("XDG_CONFIG_HOME", std::nullopt);
        c.setup(home.path(), env);
        auto got = kaggle::find_credentials();
        // ASSERT, because the lines below dereference both optionals. It leaves the whole test, so
        // later cases do not run after a mismatch here.
        ASSERT_EQ(got.has_value(), c.expect.has_value());
        if (!got) continue;
        EXPECT_EQ(got->username, c.expect->username);
        EXPECT_EQ(got->key, c.expect->key);
        EXPECT_EQ(got->token, c.expect->token);
        EXPECT_FALSE(got->source.empty());
        // The source is text for people and must not contain the key. Searching for an empty
        // string matches at position 0, so token cases look for a control character instead.
        EXPECT_EQ(got->source.find(got->key.empty() ? "\x01" : got->key), std::string::npos);
    }
}

TEST(FindCredentials, TheMissingMessageNamesBothWaysAndThePlaces) {
    TempDir home;
    base::ScopedEnv env;
    env.set("HOME", home.path().string())
        .set("KAGGLE_CONFIG_DIR", std::nullopt)
        .set("XDG_CONFIG_HOME", std::nullopt);
    // An existing .kaggle wins over the XDG folder, which fixes the folder whose paths are
    // expected below.
    fs::create_directories(home.path() / ".kaggle");
    const std::string msg = kaggle::missing_credentials_message();
    for (const std::string& part :
         {std::string("KAGGLE_API_TOKEN"), (home.path() / ".kaggle" / "access_token").string(),
          std::string("KAGGLE_USERNAME"), std::string("KAGGLE_KEY"),
          (home.path() / ".kaggle" / "kaggle.json").string()})
        EXPECT_NE(msg.find(part), std::string::npos) << part << " in " << msg;
}

// A KGAT_ token where a legacy key belongs is named as a token, with the place it belongs.
TEST(FindCredentials, ATokenInTheKeyPlaceSaysWhereItBelongs) {
    TempDir home;
    base::ScopedEnv env;
    env.set("HOME", home.path().string())
        .set("KAGGLE_CONFIG_DIR", (home.path() / "cfg").string())
        .set("KAGGLE_USERNAME", std::nullopt)
        .set("KAGGLE_KEY", std::nullopt)
        .set("KAGGLE_API_TOKEN", std::nullopt);
    const std::string json = (home.path() / "cfg" / "kaggle.json").string();
    const std::string token_file = (home.path() / "cfg" / "access_token").string();

    // A user name and key in the file make find_credentials return a value, which the dereference
    // on the next line relies on.
    write(json, R"({"username":"alice","key":"KGAT_infile"})");
    auto in_file = kaggle::misplaced_token_message(*kaggle::find_credentials());
    ASSERT_TRUE(in_file.has_value());
    EXPECT_NE(in_file->find("the \"key\" of " + json), std::string::npos) << *in_file;
    EXPECT_NE(in_file->find("KAGGLE_API_TOKEN or in " + token_file), std::string::npos);
    // The message may describe the token but must not repeat it.
    EXPECT_EQ(in_file->find("KGAT_infile"), std::string::npos) << "the token was shown";

    // The file still holds its own token, but the variable overrides it, so the message has to
    // point at the variable.
    env.set("KAGGLE_KEY", "KGAT_invariable");
    auto in_variable = kaggle::misplaced_token_message(*kaggle::find_credentials());
    ASSERT_TRUE(in_variable.has_value());
    EXPECT_NE(in_variable->find("The value in KAGGLE_KEY is an API token"), std::string::npos)
        << *in_variable;

    // Only the key in effect counts: without the KGAT_ prefix there is no message, even though the
    // overridden file still holds a token.
    env.set("KAGGLE_KEY", "legacy-key");
    EXPECT_EQ(kaggle::misplaced_token_message(*kaggle::find_credentials()), std::nullopt);
}

}  // namespace
