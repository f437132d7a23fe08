#pragma once
// Helpers for the service client's tests: a temporary folder, and an isolated environment that
// points the client at a local simulator with known credentials.

#include <filesystem>
#include <string>

#include "base/env.hpp"
#include "support/tmp.hpp"

namespace apitest {

using TempDir = support::TempDir;

}  // namespace apitest

#include <gtest/gtest.h>

#include "api/api.hpp"
#include "stub_kaggle.hpp"

namespace apitest {

// A stub service, its address and credentials in an environment of the test's own, and an empty
// client cache before and after.
class ServiceTest : public ::testing::Test {
  protected:
    ServiceTest() {
        env_.set("HOME", tmp_.path().string())
            .set("KAGGLE_CONFIG_DIR", (tmp_.path() / "kaggle").string())
            .set("OSTREL_CONFIG_DIR", (tmp_.path() / "config").string())
            .set("OSTREL_DATA_DIR", (tmp_.path() / "data").string())
            .set("KAGGLE_API_ENDPOINT", stub_.url())
            .set("KAGGLE_API_TOKEN", std::nullopt)
            .set("KAGGLE_USERNAME", "alice")
            .set("KAGGLE_KEY", "alice-key");
        stub_.on("Hello", [](const Json&) { return Reply(Json{{"userName", "alice"}}); });
        ostrel::api::reset_api_cache();
    }
    ~ServiceTest() override { ostrel::api::reset_api_cache(); }

    const std::filesystem::path& tmp() const { return tmp_.path(); }
    std::filesystem::path session_file() const { return tmp_.path() / "config" / "session.json"; }

    TempDir tmp_;
    StubKaggle stub_;
    base::ScopedEnv env_;
};

}  // namespace apitest
