#include "base/env.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Variables only these tests use, so the real environment is the same before and after.
constexpr const char* kVar = "OSTREL_TEST_ENV_VALUE";

TEST(Env, OverridesComeFirstAndNulloptMeansUnset) {
    ASSERT_EQ(::setenv(kVar, "real", 1), 0);  // before any thread of this test starts
    EXPECT_EQ(base::env_get(kVar), "real");
    base::env_override(kVar, "mine");
    EXPECT_EQ(base::env_get(kVar), "mine");
    base::env_override(kVar, std::nullopt);
    EXPECT_EQ(base::env_get(kVar), std::nullopt);
    base::env_drop_override(kVar);
    EXPECT_EQ(base::env_get(kVar), "real");
    base::env_override(kVar, "");
    EXPECT_EQ(base::env_get(kVar), "");
    base::env_clear_overrides();
    EXPECT_EQ(base::env_get(kVar), "real");
    ::unsetenv(kVar);
    EXPECT_EQ(base::env_get(kVar), std::nullopt);
}

TEST(Env, ScopedEnvRestoresWhatWasThere) {
    base::env_override(kVar, "outer");
    {
        base::ScopedEnv env;
        env.set(kVar, "inner").set(kVar, "again").set("OSTREL_TEST_ENV_OTHER", std::nullopt);
        EXPECT_EQ(base::env_get(kVar), "again");
    }
    EXPECT_EQ(base::env_get(kVar), "outer");
    EXPECT_EQ(base::env_get("OSTREL_TEST_ENV_OTHER"), std::nullopt);
    base::env_clear_overrides();
}

TEST(Env, ReadersAndWritersOnSeveralThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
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
