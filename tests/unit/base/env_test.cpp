/*
 * Checks the layer of overrides in front of the process environment: an override wins over the
 * real variable, nullopt hides it, and dropping or clearing the overrides lets the real value show
 * again. The overrides are shared by the whole process, so each test clears them before it ends.
 */
#include "base/env.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Variables only these tests use, so the real environment is the same before and after.
constexpr const char* VAR = "OSTREL_TEST_ENV_VALUE";

TEST(Env, OverridesComeFirstAndNulloptMeansUnset) {
    ASSERT_EQ(::setenv(VAR, "real", 1), 0);  // before any thread of this test starts
    EXPECT_EQ(base::env_get(VAR), "real");
    base::env_override(VAR, "mine");
    EXPECT_EQ(base::env_get(VAR), "mine");
    base::env_override(VAR, std::nullopt);
    EXPECT_EQ(base::env_get(VAR), std::nullopt);
    base::env_drop_override(VAR);
    EXPECT_EQ(base::env_get(VAR), "real");
    base::env_override(VAR, "");
    EXPECT_EQ(base::env_get(VAR), "");
    base::env_clear_overrides();
    EXPECT_EQ(base::env_get(VAR), "real");
    ::unsetenv(VAR);
    EXPECT_EQ(base::env_get(VAR), std::nullopt);
}

TEST(Env, ScopedEnvRestoresWhatWasThere) {
    base::env_override(VAR, "outer");
    {
        base::ScopedEnv env;
        // The second set of VAR must not replace the value saved for later: had it recorded
        // "inner" as the old one, "outer" would not come back after the block.
        env.set(VAR, "inner").set(VAR, "again").set("OSTREL_TEST_ENV_OTHER", std::nullopt);
        EXPECT_EQ(base::env_get(VAR), "again");
    }
    EXPECT_EQ(base::env_get(VAR), "outer");
    EXPECT_EQ(base::env_get("OSTREL_TEST_ENV_OTHER"), std::nullopt);
    base::env_clear_overrides();
}

TEST(Env, ReadersAndWritersOnSeveralThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // A name per thread means each must read back just what it wrote, while the others
            // change the same table.
            const std::string name = "OSTREL_TEST_ENV_T" + std::to_string(t);
            for (int i = 0; i < 500; ++i) {
                base::env_override(name, std::to_string(i));
                EXPECT_EQ(base::env_get(name), std::to_string(i));
            }
        });
    }
    for (auto& th : threads) th.join();
    base::env_clear_overrides();
}

}  // namespace
