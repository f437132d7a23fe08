#pragma once
// Shared set-up of the shell's tests: both consoles captured into strings (rendered without
// colour), a temporary configuration folder and working folder, and a pinned terminal width.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "repl/repl.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"
#include "ui/output.hpp"

namespace repl_test {

namespace fs = std::filesystem;

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("NO_COLOR", std::nullopt)
            .set("FORCE_COLOR", std::nullopt)
            .set("TERM", std::string("xterm"))
            .set("COLUMNS", std::nullopt)
            .set("HOME", (tmp / "home").string())
            .set("OSTREL_CONFIG_DIR", (tmp / "config").string())
            .set("OSTREL_DATA_DIR", (tmp / "data").string())
            .set("KAGGLE_CONFIG_DIR", (tmp / "kaggle").string())
            .set("KAGGLE_USERNAME", std::nullopt)
            .set("KAGGLE_KEY", std::nullopt)
            .set("KAGGLE_API_ENDPOINT", std::string("http://127.0.0.1:9"));
        for (const char* dir : {"home", "config", "data", "kaggle", "work"}) {
            fs::create_directories(tmp / dir);
        }
        saved_cwd = fs::current_path();
        fs::current_path(tmp / "work");
        width(80);
        capture();
    }
    void TearDown() override {
        fs::current_path(saved_cwd);
        ostrel::repl::test_hook::set_width(std::nullopt);
    }
    void width(int columns) { ostrel::repl::test_hook::set_width(columns); }
    void capture(int columns = 200) {
        cap.reset();
        cap = std::make_unique<ostrel::ui::test_hook::Capture>(
            ostrel::ui::test_hook::CaptureOptions{.renderer = true, .width = columns});
    }
    std::string out() const { return cap->out(); }
    std::string err() const { return cap->err(); }
    void clear() { cap->clear(); }
    fs::path config_file() const { return tmp / "config" / "config.json"; }
    // Writes config.json with a cached GPU quota entry (the JSON text of the "gpu" value).
    void cache_gpu(const std::string& gpu_json) {
        support::write_text(config_file(), "{\"quota\": {\"gpu\": " + gpu_json + "}}");
    }
    // A new folder under the temporary root, optionally holding kernel-metadata.json.
    fs::path folder(const std::string& name, bool ready = false) {
        const fs::path dir = tmp / name;
        fs::create_directories(dir);
        if (ready) support::write_text(dir / "kernel-metadata.json", "{}");
        return dir;
    }

    support::TempDir tmp{"ostrel-repl"};
    base::ScopedEnv env;
    std::unique_ptr<ostrel::ui::test_hook::Capture> cap;
    fs::path saved_cwd;
};

}  // namespace repl_test
