// A program that uses the authentication cache alone, without the command frame, the preferences
// or an explicit load step, still sees the legacy profile imported before its first read. This
// needs a fresh process, so it is a program of its own.

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/env.hpp"
#include "session/session.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"

namespace {

namespace fs = std::filesystem;
using support::TempDir;
using support::write_text;

TEST(LoadStep, FirstSessionReadFindsTheLegacyRecordImported) {
    TempDir tmp;
    base::ScopedEnv env;
    env.set("HOME", (tmp / "home").string())
        .set("XDG_CONFIG_HOME", std::nullopt)
        .set("XDG_DATA_HOME", std::nullopt)
        .set("OSTREL_CONFIG_DIR", (tmp / "config").string())
        .set("OSTREL_DATA_DIR", (tmp / "data").string());
    const base::ScopedFakeWallClock wall(1'800'000'000.0);
    write_text(tmp / "home" / ".config" / "ferrow" / "session.json",
               R"({"username": "former", "verified_at": 1799999000.0, "ttl_days": 7})");

    EXPECT_EQ(ostrel::session::get_username(), "former");
    EXPECT_TRUE(fs::exists(tmp / "config" / "session.json"));
    EXPECT_TRUE(fs::exists(tmp / "config" / ".migrated"));
}

}  // namespace
