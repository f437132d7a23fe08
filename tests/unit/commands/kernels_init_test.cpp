// `init` called in-process, as the shell calls it: the project folder is handed back, also when a
// later step fails, and a merge writes only what was typed.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "commands/kernels.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"

namespace {

using support::read_text;
using support::write_text;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Runs init against a fresh temporary folder and checks three things: its exit code, the handback
// map and the files left on disk. SetUp points the environment into that folder first, so init has
// to be called after it. The tests cover a merge that succeeds, one that fails on unreadable
// metadata, and a refusal that comes before a project folder is settled.
class InitInProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        // The last argument of setenv replaces values that are already set, so settings from the
        // caller's shell or an earlier test give way to this test's folder.
        for (const auto& [key, value] : support::isolated_env(tmp_.path()))
            ::setenv(key.c_str(), value.c_str(), 1);
    }
    support::TempDir tmp_{"ostrel-init-unit"};
};

TEST_F(InitInProcess, MergeHandsTheFolderBackAndWritesOnlyTypedFlags) {
    const fs::path dir = tmp_ / "proj";
    write_text(dir / "kernel-metadata.json", Json{{"id", "alice/proj"},
                                                  {"title", "Edited"},
                                                  {"code_file", "proj.ipynb"},
                                                  {"kernel_type", "notebook"},
                                                  {"enable_gpu", true},
                                                  {"enable_internet", false}}
                                                 .dump(2));
    std::map<std::string, std::string> handback;
    ostrel::commands::InitArgs args;
    args.folder = dir.string();
    // The only option typed here; enable_gpu is left alone and must keep the true stored in the
    // file, not fall back to a default.
    args.internet = true;
    args.handback = &handback;
    EXPECT_EQ(ostrel::commands::init(args), 0);
    EXPECT_EQ(handback["project"], dir.string());
    const Json meta = Json::parse(read_text(dir / "kernel-metadata.json"));
    EXPECT_EQ(meta["enable_gpu"], true);
    EXPECT_EQ(meta["enable_internet"], true);
    EXPECT_EQ(meta["title"], "Edited");
    EXPECT_EQ(meta["code_file"], "proj.ipynb");
    // The test wrote only the metadata, so the notebook it names must have been created by init.
    EXPECT_TRUE(fs::exists(dir / "proj.ipynb"));
}

TEST_F(InitInProcess, HandBackIsSetBeforeAFailedMerge) {
    const fs::path dir = tmp_ / "broken";
    // An array that is never closed does not parse, which makes the merge fail after the folder is
    // known.
    write_text(dir / "kernel-metadata.json", "[1,");
    std::map<std::string, std::string> handback;
    ostrel::commands::InitArgs args;
    args.folder = dir.string();
    args.handback = &handback;
    EXPECT_EQ(ostrel::commands::init(args), 1);
    EXPECT_EQ(handback["project"], dir.string());
    // The failed merge must leave the user's file byte for byte as it was.
    EXPECT_EQ(read_text(dir / "kernel-metadata.json"), "[1,");
}

TEST_F(InitInProcess, UntypedFileThatExistsNowhereCreatesNothing) {
    std::map<std::string, std::string> handback;
    ostrel::commands::InitArgs args;
    args.notebook = "model.R";
    args.notebook_typed = true;
    args.folder = (tmp_ / "none").string();
    args.handback = &handback;
    EXPECT_EQ(ostrel::commands::init(args), 1);
    // Unlike the failed merge above, nothing is handed back here, so the caller is not sent to a
    // folder that was never made.
    EXPECT_TRUE(handback.empty());
    EXPECT_FALSE(fs::exists(tmp_ / "none"));
}

}  // namespace
