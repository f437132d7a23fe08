#pragma once
// Helpers for the service client's tests: a temporary folder, and an isolated environment that
// points the client at a local simulator with known credentials.

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "base/env.hpp"

namespace apitest {

class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("ostrel-api-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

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
