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

struct Expect {
    std::string username, key, token;
};

struct Case {
    const char* name;
    // Lays out files under home / config dir and sets variables.
    std::function<void(const fs::path& home, base::ScopedEnv& env)> setup;
    std::optional<Expect> expect;
};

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
             env.set("KAGGLE_CONFIG_DIR", (home / "cfg").string());
         },
         Expect{"cfguser", "cfgkey", ""}},
        {"empty KAGGLE_CONFIG_DIR means ~/.kaggle",
         [](const fs::path& home, base::ScopedEnv& env) {
             write(home / ".kaggle" / "kaggle.json", R"({"username":"homeuser","key":"homekey"})");
             env.set("KAGGLE_CONFIG_DIR", "");
         },
         Expect{"homeuser", "homekey", ""}},
        {"variables override the file one by one",
         [](const fs::path& home, base::ScopedEnv& env) {
             write(home / ".kaggle" / "kaggle.json", R"({"username":"fileuser","key":"filekey"})");
             env.set("KAGGLE_KEY", "envkey");
         },
         Expect{"fileuser", "envkey", ""}},
        {"malformed kaggle.json counts as absent",
         [](const fs::path& home, base::ScopedEnv&) {
             write(home / ".kaggle" / "kaggle.json", "{oops");
         },
         std::nullopt},
        {"token variable wins over a key",
         [](const fs::path& home, base::ScopedEnv& env) {
             write(home / ".kaggle" / "kaggle.json", R"({"username":"fileuser","key":"filekey"})");
             env.set("KAGGLE_API_TOKEN", "KGAT_abc");
         },
         Expect{"", "", "KGAT_abc"}},
        {"token variable naming a file",
         [](const fs::path& home, base::ScopedEnv& env) {
             write(home / "tok.txt", "KGAT_file\n");
             env.set("KAGGLE_API_TOKEN", (home / "tok.txt").string());
         },
         Expect{"", "", "KGAT_file"}},
        {"access_token file",
         [](const fs::path& home, base::ScopedEnv&) {
             write(home / ".kaggle" / "access_token", "  KGAT_home  \n");
         },
         Expect{"", "", "KGAT_home"}},
        {"access_token.txt file",
         [](const fs::path& home, base::ScopedEnv&) {
             write(home / ".kaggle" / "access_token.txt", "KGAT_txt");
         },
         Expect{"", "", "KGAT_txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        base::ScopedEnv env;
        env.set("HOME", home.path().string())
            .set("KAGGLE_CONFIG_DIR", std::nullopt)
            .set("KAGGLE_USERNAME", std::nullopt)
            .set("KAGGLE_KEY", std::nullopt)
            .set("KAGGLE_API_TOKEN", std::nullopt)
            .set("XDG_CONFIG_HOME", std::nullopt);
        c.setup(home.path(), env);
        auto got = kaggle::find_credentials();
        ASSERT_EQ(got.has_value(), c.expect.has_value());
        if (!got) continue;
        EXPECT_EQ(got->username, c.expect->username);
        EXPECT_EQ(got->key, c.expect->key);
        EXPECT_EQ(got->token, c.expect->token);
        EXPECT_FALSE(got->source.empty());
        EXPECT_EQ(got->source.find(got->key.empty() ? "\x01" : got->key), std::string::npos);
    }
}

TEST(FindCredentials, TheMissingMessageNamesThePlacesAndNoSecret) {
    TempDir home;
    base::ScopedEnv env;
    env.set("HOME", home.path().string()).set("KAGGLE_CONFIG_DIR", std::nullopt);
    const std::string msg = kaggle::missing_credentials_message();
    EXPECT_NE(msg.find("KAGGLE_USERNAME"), std::string::npos);
    EXPECT_NE(msg.find("KAGGLE_KEY"), std::string::npos);
    EXPECT_NE(msg.find((home.path() / ".kaggle" / "kaggle.json").string()), std::string::npos)
        << msg;
}

}  // namespace
