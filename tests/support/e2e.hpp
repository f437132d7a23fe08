#pragma once
// The one fixture of the tests that run the built `ostrel`: a temporary root that holds its HOME,
// configuration, data and Kaggle folders, the Kaggle simulator it speaks to, and a way to run it
// in that environment alone.
//
//   class Pull : public support::E2E {
//     protected:
//       Pull() : E2E("ostrel-pull-e2e") {}
//   };
//   TEST_F(Pull, ...) {
//       start_kaggle(scenario);
//       auto r = ostrel({"pull", "alice/demo"});
//   }
//
// Until start_kaggle() the environment points at a closed port, so any call to Kaggle fails fast.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_kaggle.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"

namespace support {

class E2E : public ::testing::Test {
  protected:
    explicit E2E(const std::string& prefix = "ostrel-e2e") : tmp_(prefix) {
        env_ = isolated_env(tmp_.path());
        env_["COLUMNS"] = "200";  // wide enough that no table cell is cut short
    }

    // Starts the simulator with `scenario` (a fresh one replaces the last) and makes the
    // environment afresh, pointed at it with alice's key "k".
    void start_kaggle(const FakeJson& scenario = FakeJson::object()) {
        kaggle_ = std::make_unique<FakeKaggle>(scenario);
        env_ = isolated_env(tmp_.path(), {.endpoint = kaggle_->url(), .key = "k"});
        env_["COLUMNS"] = "200";
    }

    // How a run is made: the test's environment and nothing else, in the temporary root.
    RunOptions options(const std::filesystem::path& cwd = {}) const {
        RunOptions o;
        o.env = env_;
        o.clean_env = true;
        o.cwd = cwd.empty() ? tmp_.path() : cwd;
        o.fake_clock = fake_clock_;
        return o;
    }

    // Runs the built program with `args`, `input` on stdin (then closed; none: /dev/null).
    RunResult ostrel(const std::vector<std::string>& args,
                     std::optional<std::string> input = std::nullopt) const {
        RunOptions o = options();
        o.input = std::move(input);
        return run(OSTREL_BINARY, args, o);
    }

    const std::filesystem::path& root() const { return tmp_.path(); }
    std::filesystem::path config_dir() const { return tmp_.path() / "config"; }
    std::filesystem::path data_dir() const { return tmp_.path() / "data"; }
    std::filesystem::path kaggle_dir() const { return tmp_.path() / "kaggle"; }
    std::filesystem::path home_dir() const { return tmp_.path() / "home"; }

    TempDir tmp_;
    // The program's polls, back-offs and deadlines run on a fake clock and take no real time; a
    // test that must catch it in the middle of a wait (a signal, a kill) sets this false.
    bool fake_clock_ = true;
    std::unique_ptr<FakeKaggle> kaggle_;
    std::map<std::string, std::string> env_;
};

}  // namespace support
