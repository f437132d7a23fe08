#pragma once
// Shared set-up of the shell's tests: both consoles captured into strings (rendered without
// colour), a temporary configuration folder and working folder, and a pinned terminal width.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "repl/repl.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"
#include "ui/output.hpp"
#include "unit/ui/ui_fixture.hpp"

namespace repl_test {

namespace fs = std::filesystem;

using ui_test::split_lines;

// The output tests' set-up (clean colour and trace switches), and the shell's own folders.
class ShellTest : public ui_test::OutputTest {
  protected:
    void SetUp() override {
        OutputTest::SetUp();
        env.set("HOME", (tmp / "home").string())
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
        // Rendered by the facility without colour, wide enough that nothing wraps.
        capture({.width = 200});
    }
    void TearDown() override {
        fs::current_path(saved_cwd);
        ostrel::repl::test_hook::set_width(std::nullopt);
    }
    void width(int columns) { ostrel::repl::test_hook::set_width(columns); }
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
    fs::path saved_cwd;
};

}  // namespace repl_test
