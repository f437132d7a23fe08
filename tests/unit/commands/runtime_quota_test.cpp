// The runtime group's effects on a project's files, and the quota command's table cells.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/exit.hpp"
#include "base/json.hpp"
#include "commands/runtime_cmds.hpp"
#include "commands/runtime_cmds_quota.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"

namespace {

using support::read_text;

namespace fs = std::filesystem;
using base::Json;
using namespace ostrel::commands;

// Reads the file anew on each call, so a test sees what a command left on disk and not a value it
// held earlier.
Json read_json(const fs::path& path) { return Json::parse(read_text(path)); }

// The stream is a temporary, so it is flushed and closed when the statement ends; the command that
// runs next finds the whole document.
void write_json(const fs::path& path, const Json& value) {
    std::ofstream(path, std::ios::binary) << value.dump(2);
}

// Collects the keys in the order the document iterates them, so a comparison with a vector checks
// the position of each runtime as well as its presence.
std::vector<std::string> names(const Json& doc) {
    std::vector<std::string> out;
    for (const auto& [name, config] : doc["runtimes"].items()) out.push_back(name);
    return out;
}

// A command may report its code by returning it or by throwing base::CommandExit; both become one
// number here. Another kind of exception passes through and fails the test, so a crash is not
// mistaken for a refusal.
int exit_code_of(const std::function<int()>& command) {
    try {
        return command();
    } catch (const base::CommandExit& exit) {
        return exit.code();
    }
}

// A new temporary project is built for each test, with metadata but no runtime.json. The first
// command that needs to store something therefore has to seed that file itself.
class RuntimeCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_);
        // The true enable_gpu is what the seeding infers the active runtime "gpu" from. The title
        // has nothing to do with runtimes and is there to show that a rewrite keeps other keys.
        write_json(meta_, Json{{"id", "alice/proj"}, {"title", "proj"}, {"enable_gpu", true}});
    }
    // Members are initialised in declaration order: dir_ is built from tmp_, and meta_ and file_
    // from dir_. Moving one above its source would read a member that is not constructed yet.
    support::TempDir tmp_{"ostrel-runtime-unit"};
    fs::path dir_ = tmp_.path() / "proj";
    fs::path meta_ = dir_ / "kernel-metadata.json";
    fs::path file_ = dir_ / "runtime.json";
};

TEST_F(RuntimeCommands, LookingNeverCreatesTheFile) {
    EXPECT_EQ(runtime_list({.folder = dir_.string()}), 0);
    EXPECT_EQ(runtime_show({.folder = dir_.string()}), 0);
    // SetUp wrote no runtime.json, so its absence shows that both commands answered without
    // seeding one.
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(RuntimeCommands, LookingLeavesAnInvalidFileUntouched) {
    std::ofstream(file_) << "{not json";
    EXPECT_EQ(runtime_list({.folder = dir_.string()}), 0);
    EXPECT_EQ(runtime_show({.folder = dir_.string()}), 0);
    // The raw text is compared, since the content cannot be parsed; a repaired or reseeded file
    // would differ.
    EXPECT_EQ(read_text(file_), "{not json");
}

TEST_F(RuntimeCommands, UseSeedsThenSwitchesAndRewritesTheMetadata) {
    // No runtime.json exists yet, so "tpu" can be found only because the presets are seeded before
    // the name is looked up.
    EXPECT_EQ(runtime_use({.name = "tpu", .folder = dir_.string()}), 0);
    EXPECT_EQ(read_json(file_)["active"], "tpu");
    // enable_gpu was true in SetUp, so false here shows that the switch clears the previous
    // accelerator instead of adding a second one.
    const Json meta = read_json(meta_);
    EXPECT_EQ(meta["enable_tpu"], true);
    EXPECT_EQ(meta["enable_gpu"], false);
    EXPECT_EQ(meta["machine_shape"], "Tpu1VmV38");
    EXPECT_EQ(meta["title"], "proj");
}

TEST_F(RuntimeCommands, UseOfAnUnknownNameFailsAndKeepsTheActiveRuntime) {
    EXPECT_EQ(exit_code_of([&] { return runtime_use({.name = "nope", .folder = dir_.string()}); }),
              1);
    // The seeded file keeps the runtime inferred from the metadata.
    EXPECT_EQ(read_json(file_)["active"], "gpu");
    // SetUp's value is still there: the failed switch did not apply the flags of a runtime without
    // a GPU.
    EXPECT_EQ(read_json(meta_)["enable_gpu"], true);
}

TEST_F(RuntimeCommands, AddStoresTheConfigInOrderWithoutActivatingIt) {
    // No label, machine shape or TPU flag is set, so the checks below also fix the defaults: the
    // label takes the name, the shape is stored as null and enable_tpu as false.
    RuntimeAddArgs args;
    args.name = "fast";
    args.folder = dir_.string();
    args.gpu = true;
    args.no_internet = true;
    ASSERT_EQ(runtime_add(args), 0);
    const Json doc = read_json(file_);
    EXPECT_EQ(doc["active"], "gpu");
    const Json& fast = doc["runtimes"]["fast"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : fast.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"label", "enable_gpu", "enable_tpu", "machine_shape",
                                              "enable_internet"}));
    EXPECT_EQ(fast["label"], "fast");
    EXPECT_EQ(fast["enable_gpu"], true);
    EXPECT_EQ(fast["enable_tpu"], false);
    EXPECT_TRUE(fast["machine_shape"].is_null());
    EXPECT_EQ(fast["enable_internet"], false);
    // The seeded presets keep their places and the new name goes to the end.
    EXPECT_EQ(names(doc), (std::vector<std::string>{"default", "gpu", "gpu-p100", "tpu", "fast"}));
}

TEST_F(RuntimeCommands, AddOfAnExistingNameReplacesItInPlace) {
    ASSERT_EQ(runtime_add({.name = "gpu",
                           .folder = dir_.string(),
                           .label = std::string("mine"),
                           .machine_shape = std::string("NvidiaTeslaP100")}),
              0);
    const Json doc = read_json(file_);
    // "gpu" is still second of four: replacing neither adds a duplicate nor moves the entry to the
    // end.
    EXPECT_EQ(names(doc), (std::vector<std::string>{"default", "gpu", "gpu-p100", "tpu"}));
    EXPECT_EQ(doc["runtimes"]["gpu"]["label"], "mine");
    EXPECT_EQ(doc["runtimes"]["gpu"]["machine_shape"], "NvidiaTeslaP100");
}

TEST_F(RuntimeCommands, RemovingTheActiveRuntimeFallsBackToTheBuiltInDefault) {
    ASSERT_EQ(runtime_use({.name = "gpu", .folder = dir_.string()}), 0);
    Json doc = read_json(file_);
    doc["runtimes"]["default"]["enable_gpu"] = true;  // the file's own default says otherwise
    // Now the two possible sources of "default" disagree: the file says enable_gpu is true, the
    // built-in preset says false. The false expected in the metadata below can come only from the
    // built-in one.
    write_json(file_, doc);
    ASSERT_EQ(runtime_remove({.name = "gpu", .folder = dir_.string()}), 0);
    doc = read_json(file_);
    EXPECT_EQ(doc["active"], "default");
    EXPECT_FALSE(doc["runtimes"].contains("gpu"));
    const Json meta = read_json(meta_);
    EXPECT_EQ(meta["enable_gpu"], false);
    EXPECT_EQ(meta["enable_tpu"], false);
    EXPECT_EQ(meta["enable_internet"], true);
    // Passes when the key is absent and when it is null, and fails only when a real shape is left
    // over. The presence test comes first so that a missing key is not looked up.
    EXPECT_FALSE(meta.contains("machine_shape") && !meta["machine_shape"].is_null());
}

TEST_F(RuntimeCommands, RemovingDefaultFailsAndChangesNothing) {
    // Switching first creates runtime.json, so there is a text to compare with after the refusal.
    ASSERT_EQ(runtime_use({.name = "tpu", .folder = dir_.string()}), 0);
    const std::string before = read_text(file_);
    EXPECT_EQ(
        exit_code_of([&] { return runtime_remove({.name = "default", .folder = dir_.string()}); }),
        1);
    EXPECT_EQ(read_text(file_), before);
}

TEST_F(RuntimeCommands, RemovingAnAbsentNameFailsAndChangesNothing) {
    // The file is seeded beforehand, so the failure comes from the name missing in an existing
    // list and not from a missing file.
    ASSERT_EQ(runtime_use({.name = "tpu", .folder = dir_.string()}), 0);
    const std::string before = read_text(file_);
    EXPECT_EQ(
        exit_code_of([&] { return runtime_remove({.name = "ghost", .folder = dir_.string()}); }),
        1);
    EXPECT_EQ(read_text(file_), before);
}

TEST_F(RuntimeCommands, EveryCommandRefusesAFolderThatIsNotAProject) {
    // The folder exists but holds no kernel-metadata.json, which is what sets it apart from the
    // fixture's project.
    const fs::path bare = tmp_.path() / "bare";
    fs::create_directories(bare);
    const std::string f = bare.string();
    const std::vector<std::function<int()>> commands = {
        [&] { return runtime_list({.folder = f}); },
        [&] { return runtime_use({.name = "gpu", .folder = f}); },
        [&] {
            RuntimeAddArgs args;
            args.name = "x";
            args.folder = f;
            return runtime_add(args);
        },
        [&] { return runtime_remove({.name = "x", .folder = f}); },
        [&] { return runtime_show({.folder = f}); },
    };
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(exit_code_of(commands[i]), 1) << "command " << i;
    }
    // Checked after all the commands ran: a refusal must come before anything is seeded or
    // written.
    EXPECT_TRUE(fs::is_empty(bare));
}

// The cells are hours used, hours left, and the total with the share used.
struct CellCase {
    Json quota;
    std::array<std::string, 3> cells;
};

class QuotaCells : public ::testing::TestWithParam<CellCase> {};

TEST_P(QuotaCells, FollowTheRules) { EXPECT_EQ(_fmt_quota(GetParam().quota), GetParam().cells); }

// 12 of 30 hours leave 18 and give 12/30 = 40%. With 31 of 30 the remainder stops at 0.0h, yet the
// share goes on to 103%. A total of zero gives 0% instead of a division by zero. A missing use
// counts as 0.0h when the total is known, but a missing total leaves both of its cells as dashes.
// Durations may be numbers or text, with or without the trailing "s".
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotaCells,
    ::testing::Values(
        CellCase{Json{{"time_used", 12 * 3600}, {"total_time_allowed", 30 * 3600}},
                 {"12.0h", "18.0h", "30.0h  (40% used)"}},
        CellCase{Json{{"time_used", 31 * 3600}, {"total_time_allowed", 30 * 3600}},
                 {"31.0h", "0.0h", "30.0h  (103% used)"}},
        CellCase{Json{{"time_used", 0}, {"total_time_allowed", 0}},
                 {"0.0h", "0.0h", "0.0h  (0% used)"}},
        CellCase{Json{{"time_used", 5400}}, {"1.5h", "—", "—"}},
        CellCase{Json{{"total_time_allowed", 7200}}, {"0.0h", "2.0h", "2.0h  (0% used)"}},
        CellCase{Json(nullptr), {"—", "—", "—"}}, CellCase{Json::object(), {"—", "—", "—"}},
        CellCase{Json{{"time_used", nullptr}, {"total_time_allowed", nullptr}}, {"—", "—", "—"}},
        // The client's camelCase form, with durations as text.
        CellCase{Json{{"timeUsed", "3600s"}, {"totalTimeAllowed", "36000.000s"}},
                 {"1.0h", "9.0h", "10.0h  (10% used)"}},
        CellCase{Json{{"timeUsed", "3600"}, {"totalTimeAllowed", 36000}},
                 {"1.0h", "9.0h", "10.0h  (10% used)"}}));

TEST(QuotaHours, AreSecondsOverThirtySixHundred) {
    EXPECT_EQ(_hours(Json(5400)), 1.5);
    // Exact equality holds because 151.5 has an exact binary form and both sides make the same
    // division.
    EXPECT_EQ(_hours(Json("151.500s")), 151.5 / 3600);
    // Null gives an empty optional and not 0.0, so an unknown duration can be told from an unused
    // quota.
    EXPECT_FALSE(_hours(Json(nullptr)).has_value());
}

}  // namespace
