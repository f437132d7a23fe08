// A program that uses the preferences alone, without the command frame or an explicit load step,
// still sees the legacy profile imported before its first read. This needs a fresh process, so it
// is a program of its own.

#include <gtest/gtest.h>

#include "base/env.hpp"
#include "migrate/migrate.hpp"
#include "paths/paths.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"

namespace {

namespace fs = std::filesystem;
using support::read_text;
using support::TempDir;
using support::write_text;

TEST(LoadStep, FirstPreferencesReadFindsTheLegacyProfileImported) {
    TempDir tmp;
    base::ScopedEnv env;
    env.set("HOME", (tmp / "home").string())
        .set("XDG_CONFIG_HOME", std::nullopt)
        .set("XDG_DATA_HOME", std::nullopt)
        .set("OSTREL_CONFIG_DIR", (tmp / "config").string())
        .set("OSTREL_DATA_DIR", (tmp / "data").string());
    const fs::path legacy = tmp / "home" / ".config" / "ferrow";
    write_text(legacy / "config.json", R"({"output_dir": "/from/the/former/release"})");

    EXPECT_EQ(ostrel::paths::get("output_dir"), "/from/the/former/release");
    EXPECT_TRUE(fs::exists(tmp / "config" / ".migrated"));

    // Once per process: a later change is not imported again.
    write_text(legacy / "datasets.json", "{}");
    ostrel::migrate::load_step();
    ostrel::paths::list_datasets();
    EXPECT_FALSE(fs::exists(tmp / "config" / "datasets.json"));
}

}  // namespace
