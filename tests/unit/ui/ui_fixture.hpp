#pragma once
// Shared set-up of the output tests: both consoles captured into strings, a clean environment for
// the colour and trace switches.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "ui/output.hpp"

namespace ui_test {

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

class OutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("NO_COLOR", std::nullopt)
            .set("FORCE_COLOR", std::nullopt)
            .set("TERM", std::string("xterm"))
            .set("COLUMNS", std::nullopt)
            .set("OSTREL_TRACEBACK", std::nullopt);
    }
    // Starts capturing with the given options (call once per test, or again to start afresh).
    void capture(ostrel::ui::test_hook::CaptureOptions options = {}) {
        cap.reset();
        cap = std::make_unique<ostrel::ui::test_hook::Capture>(options);
    }
    // Captures with the consoles' colour depth fixed (nullopt: decided from the environment).
    void facility(std::optional<term::ColorDepth> color = term::ColorDepth::none, int width = 80) {
        capture({.width = width, .color = color});
    }
    std::string out() const { return cap->out(); }
    std::string err() const { return cap->err(); }

    base::ScopedEnv env;
    std::unique_ptr<ostrel::ui::test_hook::Capture> cap;
};

}  // namespace ui_test
