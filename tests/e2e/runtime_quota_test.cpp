// `runtime ...` and `quota` of the built program: what they print, where it goes in JSON mode,
// which files they write, and the quota cache they leave behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.hpp"
#include "support/fake_kaggle.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"

namespace {

using support::has;
using support::read_text;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Runs the built program as a child process against a small project folder in a temporary root,
// then judges it by exit code, captured stdout and stderr, and the files left on disk. The runtime
// tests never start the simulator, so their commands have to work with Kaggle out of reach. The
// quota tests call start() with a scenario before the run, and afterwards read the cache back
// through config().
class RuntimeAndQuota : public support::E2E {
  protected:
    RuntimeAndQuota() : E2E("ostrel-runtime-e2e") {}

    void start(const Json& scenario = Json::object()) { start_kaggle(scenario); }

    // Writes metadata with no TPU flag, machine shape or internet setting, so whatever a test sees
    // of those comes from the program's own defaults.
    fs::path project(bool gpu) {
        const fs::path dir = tmp_.path() / "proj";
        fs::create_directories(dir);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the program starts.
        std::ofstream(dir / "kernel-metadata.json")
            << Json{{"id", "alice/proj"}, {"title", "proj"}, {"enable_gpu", gpu}}.dump(2);
        return dir;
    }

    // Without a file the result is an empty object. Indexing it for "quota" then yields null, so a
    // missing cache shows up as a failed comparison.
    Json config() const {
        const fs::path file = tmp_.path() / "config" / "config.json";
        return fs::exists(file) ? Json::parse(read_text(file)) : Json::object();
    }
};

TEST_F(RuntimeAndQuota, ListShowsWhatTheFirstWriteWouldStoreAndWritesNothing) {
    const fs::path dir = project(true);
    const auto r = ostrel({"runtime", "list", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto at = [&](const std::string& piece) { return r.out.find(piece); };
    ASSERT_TRUE(has(r.out, "4 runtime(s)")) << r.out;
    // The trailing space keeps "gpu " from matching inside "gpu-p100".
    EXPECT_LT(at("default"), at("gpu "));
    EXPECT_LT(at("gpu "), at("gpu-p100"));
    EXPECT_LT(at("gpu-p100"), at("tpu"));
    // Only the gpu row carries the mark.
    const auto mark = at("◀ active");
    // Must stop the test here: with npos, rfind below would search from the end of the output and
    // mark + 1 would wrap to 0.
    ASSERT_NE(mark, std::string::npos);
    // Cuts out the text between the preceding newline and the mark, which is the start of the
    // marked row.
    const auto line_start = r.out.rfind('\n', mark);
    EXPECT_TRUE(has(r.out.substr(line_start, mark - line_start), "GPU (T4)")) << r.out;
    EXPECT_EQ(r.out.find("◀ active", mark + 1), std::string::npos);
    EXPECT_LT(at("No runtime.json yet"), at("Switch with:  ostrel runtime use <name>"));
    EXPECT_EQ(fs::directory_iterator(dir)->path().filename(), "kernel-metadata.json");
    EXPECT_FALSE(fs::exists(dir / "runtime.json"));
}

TEST_F(RuntimeAndQuota, ShowInfersTheActiveRuntimeFromTheMetadata) {
    const fs::path dir = project(true);
    const auto r = ostrel({"runtime", "show", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const std::string line :
         {"Active runtime:  gpu  (GPU (NvidiaTeslaT4))", "Label:     GPU (T4)", "GPU:       ✓",
          "TPU:       ✗", "Internet:  ✓",
          "No runtime.json yet — inferred from kernel-metadata.json"}) {
        EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    }
    EXPECT_FALSE(fs::exists(dir / "runtime.json"));
}

TEST_F(RuntimeAndQuota, UseSwitchesAndInJsonModeKeepsStdoutEmpty) {
    const fs::path dir = project(false);
    // The project starts with the GPU off and no TPU key, so the TPU values checked below can only
    // come from this command.
    const auto r = ostrel({"--json", "runtime", "use", "tpu", "--dir", dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "Runtime set to  'tpu'  (TPU)")) << r.err;
    EXPECT_EQ(Json::parse(read_text(dir / "runtime.json"))["active"], "tpu");
    const Json meta = Json::parse(read_text(dir / "kernel-metadata.json"));
    EXPECT_EQ(meta["enable_tpu"], true);
    EXPECT_EQ(meta["machine_shape"], "Tpu1VmV38");
}

TEST_F(RuntimeAndQuota, FailuresEndWithOneAndTheirMessage) {
    const fs::path dir = project(false);
    const fs::path bare = tmp_.path() / "bare";
    fs::create_directories(bare);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The first three cases use a valid project, so the runtime name alone causes the failure. The
    // last two use a folder without metadata, and their message is matched only up to the path.
    const std::vector<Case> cases = {
        {{"runtime", "use", "nope", "--dir", dir.string()},
         "Runtime 'nope' not found.  Available: default, gpu, gpu-p100, tpu"},
        {{"runtime", "remove", "default", "--dir", dir.string()},
         "The 'default' runtime cannot be removed."},
        {{"runtime", "remove", "ghost", "--dir", dir.string()},
         "Runtime 'ghost' not found.  Available: default, gpu, gpu-p100, tpu"},
        {{"runtime", "list", "--dir", bare.string()}, "No kernel-metadata.json in"},
        {{"runtime", "show", "--dir", bare.string()}, "No kernel-metadata.json in"},
    };
    for (const auto& c : cases) {
        const auto r = ostrel(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[1];
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(bare));
}

TEST_F(RuntimeAndQuota, QuotaPrintsTheTableWritesTheDocumentAndCachesIt) {
    // Times arrive in seconds and are reported in hours: 43200 / 3600 = 12 used, 108000 / 3600 =
    // 30 allowed, which leaves 18 and makes 12 / 30 = 40% used. With no TPU entry in the answer,
    // "tpu" becomes null.
    start(Json{{"quota",
                {{"quotaRefreshTime", "2026-12-26T00:00:00Z"},
                 {"gpuQuota", {{"timeUsed", "43200s"}, {"totalTimeAllowed", "108000s"}}}}}});
    const auto r = ostrel({"--json", "quota"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Parsing the whole of stdout also proves that no table text is mixed into it, since trailing
    // text would make the parse throw.
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["command"], "quota");
    EXPECT_EQ(doc["data"]["gpu"]["used"], 12.0);
    EXPECT_EQ(doc["data"]["gpu"]["total"], 30.0);
    EXPECT_TRUE(doc["data"]["tpu"].is_null());
    EXPECT_EQ(doc["data"]["resets"], "2026-12-26T00:00:00+00:00");
    for (const std::string piece : {"Kaggle Accelerator Quota", "Weekly quota", "12.0h", "18.0h",
                                    "30.0h  (40% used)", "Resets at: 2026-12-26T00:00:00+00:00"}) {
        EXPECT_TRUE(has(r.err, piece)) << piece << "\n" << r.err;
    }
    EXPECT_EQ(config()["quota"], doc["data"]);
}

TEST_F(RuntimeAndQuota, QuotaWithoutARefreshTimePrintsNoResetLine) {
    start(Json{{"quota", {{"gpuQuota", {{"timeUsed", "3600s"}, {"totalTimeAllowed", "7200s"}}}}}});
    const auto r = ostrel({"quota"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "1.0h")) << r.out;
    EXPECT_FALSE(has(r.out, "Resets at:")) << r.out;
    // A missing refresh time is cached as an empty string, not as null or an absent key.
    EXPECT_EQ(config()["quota"]["resets"], "");
}

TEST_F(RuntimeAndQuota, AFailedFetchKeepsTheCachedSnapshotAndWritesNoDocument) {
    start(Json{{"faults",
                {{"GetAcceleratorQuotaStatistics",
                  {{"fail", 20}, {"status", 400}, {"message", "quota service down"}}}}}});
    // A snapshot from an earlier run.
    std::ofstream(tmp_.path() / "config" / "config.json")
        << Json{{"quota", {{"gpu", nullptr}, {"tpu", nullptr}, {"resets", "old"}}}}.dump();
    // The snapshot is written after start(), which makes the environment afresh, and needs the
    // config folder to exist because an ofstream creates no directories.
    const auto r = ostrel({"--json", "quota"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "Kaggle Accelerator Quota")) << r.err;
    EXPECT_TRUE(has(r.err, "Could not fetch quota: ")) << r.err;
    EXPECT_TRUE(has(r.err, "your session may have expired — run  ostrel auth --setup")) << r.err;
    // "old" occurs only in the snapshot written above, so finding it shows that the failed run did
    // not replace the cache.
    EXPECT_EQ(config()["quota"]["resets"], "old");
}

}  // namespace
