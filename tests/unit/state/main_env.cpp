// Runs the program's load step once, before any test, against an empty private home, so that the
// first state read of a test never imports from (or looks at) the real home.

#include <gtest/gtest.h>

#include "base/env.hpp"
#include "migrate/migrate.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"

namespace {

class LoadStepFirst : public ::testing::Environment {
  public:
    void SetUp() override {
        dir_ = std::make_unique<support::TempDir>();
        base::ScopedEnv env;
        env.set("HOME", dir_->path().string())
            .set("XDG_CONFIG_HOME", std::nullopt)
            .set("XDG_DATA_HOME", std::nullopt)
            .set("OSTREL_CONFIG_DIR", (dir_->path() / "config").string());
        ostrel::migrate::load_step();
    }
    void TearDown() override { dir_.reset(); }

  private:
    std::unique_ptr<support::TempDir> dir_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new LoadStepFirst);

}  // namespace
