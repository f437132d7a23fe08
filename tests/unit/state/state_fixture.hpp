#pragma once
// Every state test runs against a private home, configuration and data directory, set through the
// in-process environment overrides, so the real home is never read or written.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "base/env.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"

namespace state_test {

using support::mode_of;
using support::read_text;
using support::TempDir;
using support::write_text;

class StateTest : public ::testing::Test {
  protected:
    StateTest() {
        env_.set("HOME", home().string())
            .set("XDG_CONFIG_HOME", std::nullopt)
            .set("XDG_DATA_HOME", std::nullopt)
            .set("OSTREL_CONFIG_DIR", config().string())
            .set("OSTREL_DATA_DIR", data().string());
        std::filesystem::create_directories(home());
    }

    std::filesystem::path home() const { return tmp_ / "home"; }
    std::filesystem::path config() const { return tmp_ / "config"; }
    std::filesystem::path data() const { return tmp_ / "data"; }
    std::filesystem::path config_file() const { return config() / "config.json"; }

    TempDir tmp_;
    base::ScopedEnv env_;
};

}  // namespace state_test
