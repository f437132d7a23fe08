// Every fault the Kaggle simulator can produce, against every command that speaks to Kaggle: one
// table of cases, each with the exit code and a piece of the message the user must see. A command
// that fails leaves the notebook, the state files and every folder but the output and datasets
// folders byte for byte as they were.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.hpp"
#include "support/fake_kaggle.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using support::has;

// What each command is run as, and which of its calls the fault strikes.
struct Command {
    std::string name;
    std::vector<std::string> args;  // "{dir}" stands for the project folder, "{data}" for an upload
    std::string target;  // the simulator's fault label: an RPC method, logs, storage, upload
};

const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"execute",
         {"execute", "--dir", "{dir}", "--interval", "1", "--timeout", "60"},
         "SaveKernel"},
        {"push", {"push", "--dir", "{dir}"}, "SaveKernel"},
        {"status", {"status", "alice/proj"}, "GetKernelSessionStatus"},
        {"logs", {"logs", "alice/proj"}, "logs"},
        {"follow", {"logs", "alice/proj", "--follow"}, "logs"},
        {"pull", {"pull", "alice/proj"}, "storage"},
        {"dataset_pull", {"dataset", "pull", "alice/titanic"}, "storage"},
        {"dataset_upload", {"dataset", "upload", "{data}"}, "StartBlobUpload"},
    };
    return all;
}

// The faults, each as a change of the working scenario for one fault label.
enum class Kind {
    Unauthorized,
    UnauthorizedOnce,
    Forbidden,
    NotFound,
    RateLimitedOnce,
    RateLimited,
    ServerErrorJson,
    ServerErrorHtml,
    NotJson,
    Empty,
    Slow,
    Refused,
    StreamCut,
};

struct Fault {
    std::string name;
    Kind kind;
};

const std::vector<Fault>& faults() {
    static const std::vector<Fault> all = {
        {"401_always", Kind::Unauthorized},
        {"401_once", Kind::UnauthorizedOnce},
        {"403", Kind::Forbidden},
        {"404", Kind::NotFound},
        {"429_once", Kind::RateLimitedOnce},
        {"429_always", Kind::RateLimited},
        {"500_json", Kind::ServerErrorJson},
        {"502_html", Kind::ServerErrorHtml},
        {"not_json", Kind::NotJson},
        {"empty", Kind::Empty},
        {"slow", Kind::Slow},
        {"refused", Kind::Refused},
        {"stream_cut", Kind::StreamCut},
    };
    return all;
}

const Fault& fault_named(const std::string& name) {
    for (const Fault& f : faults())
        if (f.name == name) return f;
    throw std::runtime_error("no fault " + name);
}

Json log_lines() { return Json::array({"line one", "line two", "line three", "line four"}); }

Json working_scenario() {
    const Json kernel = {
        {"statuses", Json::array({"", "RUNNING", "COMPLETE"})},
        {"logs", log_lines()},
        {"outputs", Json::array({{{"name", "result.csv"}, {"content", "a,b\n1,2\n"}}})}};
    return {{"credentials", {{"username", "alice"}, {"key", "k"}}},
            {"kernels", {{"alice/proj", kernel}}},
            {"datasets",
             Json::array(
                 {{{"ref", "alice/titanic"},
                   {"files", Json::array({{{"name", "train.csv"}, {"content", "a\n1\n"}}})}}})}};
}

// The scenario of one cell; `refused` is set when no simulator should answer at all.
Json scenario_for(const Fault& fault, const Command& command) {
    Json s = working_scenario();
    auto fail = [&](int status, Json extra = Json::object()) {
        Json f = {{"fail", 1000}, {"status", status}};
        f.update(extra);
        s["faults"][command.target] = f;
    };
    switch (fault.kind) {
        case Kind::Unauthorized:
            s["refuse_auth"] = 1000;
            break;
        case Kind::UnauthorizedOnce:
            s["refuse_auth"] = 1;
            break;
        case Kind::Forbidden:
            fail(403, {{"message", "Permission denied"}});
            break;
        case Kind::NotFound:
            fail(404, {{"message", "Not found"}});
            break;
        case Kind::RateLimitedOnce:
            s["faults"][command.target] = {{"fail", 1}, {"status", 429}, {"retry_after", "1"}};
            break;
        case Kind::RateLimited:
            fail(429, {{"retry_after", "0"}});
            break;
        case Kind::ServerErrorJson:
            fail(500, {{"body", {{"code", 500}, {"message", "Internal error"}}}});
            break;
        case Kind::ServerErrorHtml:
            fail(502, {{"body", "<html><body><h1>502 Bad Gateway</h1></body></html>"}});
            break;
        case Kind::NotJson:
            fail(200, {{"body", "this is not json"}, {"content_type", "application/json"}});
            break;
        case Kind::Empty:
            fail(200, {{"body", ""}, {"content_type", "application/json"}});
            break;
        case Kind::Slow:
            s["faults"][command.target] = {{"delay_ms", 1500}};
            break;
        case Kind::Refused:
            break;
        case Kind::StreamCut:
            s["kernels"]["alice/proj"]["log_attachments"] =
                Json::array({{{"events", 2}, {"mid_event", true}}});
            break;
    }
    return s;
}

struct Cell {
    std::string command;
    std::string fault;
    int exit_code;
    std::string message;  // a piece of what the command prints (stdout or stderr)
};

void PrintTo(const Cell& c, std::ostream* os) { *os << c.command << " × " << c.fault; }

// clang-format off
const std::vector<Cell> CELLS = {
    {"execute", "401_always", 1, "Kaggle auth failed: 401 Unauthorized"},
    {"execute", "401_once", 0, "Execution complete!"},
    {"execute", "403", 1, "403 Forbidden: Permission denied"},
    {"execute", "404", 1, "404 Not Found: Not found"},
    {"execute", "429_once", 0, "Execution complete!"},
    {"execute", "429_always", 1, "429 Too Many Requests"},
    {"execute", "500_json", 1, "500 Internal Server Error: Internal error"},
    {"execute", "502_html", 1, "502 Bad Gateway"},
    {"execute", "not_json", 1,
     "Kaggle's answer to the push was not JSON (first bytes: this is not json)"},
    {"execute", "empty", 0, "Execution complete!"},
    {"execute", "slow", 0, "Execution complete!"},
    {"execute", "refused", 1, "Cannot reach http://127.0.0.1:9: connection refused"},
    {"execute", "stream_cut", 0, "Execution complete!"},
    {"push", "401_always", 1, "Kaggle auth failed: 401 Unauthorized"},
    {"push", "401_once", 0, "Pushed"},
    {"push", "403", 1, "403 Forbidden: Permission denied"},
    {"push", "404", 1, "404 Not Found: Not found"},
    {"push", "429_once", 0, "Pushed"},
    {"push", "429_always", 1, "429 Too Many Requests"},
    {"push", "500_json", 1, "500 Internal Server Error: Internal error"},
    {"push", "502_html", 1, "502 Bad Gateway"},
    {"push", "not_json", 1,
     "Kaggle's answer to the push was not JSON (first bytes: this is not json)"},
    {"push", "empty", 0, "Pushed"},
    {"push", "slow", 0, "Pushed"},
    {"push", "refused", 1, "Cannot reach http://127.0.0.1:9: connection refused"},
    {"status", "401_always", 1, "Kaggle auth failed: 401 Unauthorized"},
    {"status", "401_once", 0, "queued"},
    {"status", "403", 1, "does not exist or is not visible to this account"},
    {"status", "404", 1, "does not exist or is not visible to this account"},
    {"status", "429_once", 0, "queued"},
    {"status", "429_always", 1, "429 Too Many Requests"},
    {"status", "500_json", 1, "500 Internal Server Error: Internal error"},
    {"status", "502_html", 1, "502 Bad Gateway"},
    {"status", "not_json", 1,
     "Kaggle's answer to the status request was not JSON (first bytes: this is not json)"},
    {"status", "empty", 0, "queued"},
    {"status", "slow", 0, "queued"},
    {"status", "refused", 1, "Cannot reach http://127.0.0.1:9: connection refused"},
    {"logs", "401_always", 1, "Kaggle auth failed: 401 Unauthorized"},
    {"logs", "401_once", 0, "line four"},
    {"logs", "403", 0, "line four"},
    {"logs", "404", 0, "line four"},
    {"logs", "429_once", 0, "line four"},
    {"logs", "429_always", 0, "line four"},
    {"logs", "500_json", 0, "line four"},
    {"logs", "502_html", 0, "line four"},
    {"logs", "not_json", 0, "line four"},
    {"logs", "empty", 0, "line four"},
    {"logs", "slow", 0, "line four"},
    {"logs", "refused", 1, "Cannot reach http://127.0.0.1:9: connection refused"},
    {"logs", "stream_cut", 0, "line four"},
    {"follow", "401_always", 1, "Kaggle auth failed: 401 Unauthorized"},
    {"follow", "401_once", 0, "line four"},
    {"follow", "403", 0, "Log stream lost, and the run has finished."},
    {"follow", "404", 0, "Log stream lost, and the run has finished."},
    {"follow", "429_once", 0, "line four"},
    {"follow", "429_always", 0, "Log stream lost, and the run has finished."},
    {"follow", "500_json", 0, "Log stream lost, and the run has finished."},
    {"follow", "502_html", 0, "Log stream lost, and the run has finished."},
    {"follow", "not_json", 0, "Log stream lost, and the run has finished."},
    {"follow", "empty", 0, "Log stream lost, and the run has finished."},
    {"follow", "slow", 0, "line four"},
    {"follow", "refused", 0, "Kaggle could not be asked whether the run is still going"},
    {"follow", "stream_cut", 0, "line four"},
    {"pull", "401_always", 1, "Kaggle auth failed: 401 Unauthorized"},
    {"pull", "401_once", 0, "result.csv"},
    {"pull", "403", 1, "does not exist or is not visible to this account"},
    {"pull", "404", 1, "does not exist or is not visible to this account"},
    {"pull", "429_once", 0, "result.csv"},
    {"pull", "429_always", 1, "429 Too Many Requests"},
    {"pull", "500_json", 1, "500 Internal Server Error: Internal error"},
    {"pull", "502_html", 1, "502 Bad Gateway"},
    {"pull", "not_json", 0, "result.csv"},
    {"pull", "empty", 0, "result.csv"},
    {"pull", "slow", 0, "result.csv"},
    {"pull", "refused", 1, "Cannot reach http://127.0.0.1:9: connection refused"},
    {"dataset_pull", "401_always", 1, "401 Unauthorized: Unauthenticated"},
    {"dataset_pull", "401_once", 1, "401 Unauthorized: Unauthenticated"},
    {"dataset_pull", "403", 1, "403 Forbidden: Permission denied"},
    {"dataset_pull", "404", 1, "404 Not Found: Not found"},
    {"dataset_pull", "429_once", 0, "1 file(s) saved to"},
    {"dataset_pull", "429_always", 1, "429 Too Many Requests"},
    {"dataset_pull", "500_json", 1, "500 Internal Server Error: Internal error"},
    {"dataset_pull", "502_html", 1, "502 Bad Gateway"},
    {"dataset_pull", "not_json", 1, "DownloadDataset: no archive came"},
    {"dataset_pull", "empty", 1, "Not a zip archive"},
    {"dataset_pull", "slow", 0, "1 file(s) saved to"},
    {"dataset_pull", "refused", 1, "Cannot reach http://127.0.0.1:9: connection refused"},
    {"dataset_upload", "401_always", 1, "401 Unauthorized: Unauthenticated"},
    {"dataset_upload", "401_once", 1, "401 Unauthorized: Unauthenticated"},
    {"dataset_upload", "403", 1, "403 Forbidden: Permission denied"},
    {"dataset_upload", "404", 1, "404 Not Found: Not found"},
    {"dataset_upload", "429_once", 0, "Uploaded"},
    {"dataset_upload", "429_always", 1, "429 Too Many Requests"},
    {"dataset_upload", "500_json", 1, "500 Internal Server Error: Internal error"},
    {"dataset_upload", "502_html", 1, "502 Bad Gateway"},
    {"dataset_upload", "not_json", 1,
     "Kaggle's answer to the upload request was not JSON (first bytes: this is not json)"},
    {"dataset_upload", "empty", 1, "the answer carries no upload address"},
    {"dataset_upload", "slow", 0, "Uploaded"},
    {"dataset_upload", "refused", 1, "Cannot reach http://127.0.0.1:9: connection refused"},
};
// clang-format on

const Command& command_named(const std::string& name) {
    for (const Command& c : commands())
        if (c.name == name) return c;
    throw std::runtime_error("no command " + name);
}

// Every file under `root` with its bytes, but for the folders a command may write into.
std::map<std::string, std::string> snapshot(const fs::path& root,
                                            const std::vector<fs::path>& writable) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        bool skip = false;
        for (const fs::path& w : writable)
            if (it->path() == w) skip = true;
        if (skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            files[fs::relative(it->path(), root).string()] = support::read_text(it->path());
        else if (it->is_directory())
            files[fs::relative(it->path(), root).string() + "/"] = "";
    }
    return files;
}

class FaultMatrix : public support::E2E, public ::testing::WithParamInterface<Cell> {
  protected:
    // A follower gives up only after its last reconnection, a minute and more from the start: on
    // the fake clock (support::E2E) those minutes take no real time.
    FaultMatrix() : E2E("ostrel-faults-e2e") {}
};

TEST_P(FaultMatrix, ClearMessageExitCodeAndNothingOutsideTheOutputsChanged) {
    const Cell& cell = GetParam();
    const Command& command = command_named(cell.command);
    const Fault& fault = fault_named(cell.fault);

    // The project and the upload folder are made while Kaggle answers as it should.
    start_kaggle(working_scenario());
    const fs::path dir = tmp_.path() / "proj";
    ASSERT_EQ(ostrel({"init", "proj.ipynb", "--dir", dir.string()}).exit_code, 0);
    const fs::path data = tmp_.path() / "work" / "upload_me";
    support::write_text(data / "a.csv", "a\n1\n");
    support::write_text(data / "dataset-metadata.json",
                        R"({"title": "Upload me", "id": "alice/upload-me"})");
    kaggle_->set_scenario(scenario_for(fault, command));
    if (fault.kind == Kind::Refused) env_["KAGGLE_API_ENDPOINT"] = "http://127.0.0.1:9";

    // The session file records when the credentials were last verified, which any call that
    // signs in may do; the output and datasets folders are the commands' to write.
    // `execute` writes the project's runtimes file with its defaults on first use, before it
    // pushes.
    std::vector<fs::path> writable = {tmp_.path() / "data" / "outputs",
                                      tmp_.path() / "data" / "datasets",
                                      tmp_.path() / "config" / "session.json"};
    if (command.name == "execute") writable.push_back(dir / "runtime.json");
    const auto before = snapshot(tmp_.path(), writable);

    std::vector<std::string> args;
    for (const std::string& a : command.args)
        args.push_back(a == "{dir}" ? dir.string() : a == "{data}" ? data.string() : a);
    const support::RunResult r = ostrel(args);
    const std::string said = r.out + r.err;

    EXPECT_FALSE(r.timed_out) << said;
    EXPECT_EQ(r.signal, 0) << said;
    EXPECT_EQ(r.exit_code, cell.exit_code) << said;
    EXPECT_TRUE(has(said, cell.message)) << "wanted: " << cell.message << "\n" << said;
    if (cell.exit_code != 0) {
        EXPECT_EQ(snapshot(tmp_.path(), writable), before) << said;
        // A failure never says it succeeded.
        EXPECT_FALSE(has(said, "complete!")) << said;
    }
    // Where the log came through, every line of it came once.
    if (cell.message == log_lines().back()) {
        for (const auto& line : log_lines())
            EXPECT_EQ(support::occurrences(r.out, line.get<std::string>()), 1u) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(CommandByFault, FaultMatrix, ::testing::ValuesIn(CELLS),
                         [](const ::testing::TestParamInfo<Cell>& cell) {
                             return cell.param.command + "_" + cell.param.fault;
                         });

}  // namespace

// ---- a full disk --------------------------------------------------------------------------------

// A small tmpfs over one of the program's folders, unmounted at the end; the test is skipped where
// mounting is not permitted (CI runs as root).
class FullDisk : public ::testing::Test {
  protected:
    void mount_small(const fs::path& where, const std::string& size) {
        fs::create_directories(where);
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted_.push_back(where);
    }
    // Fills the mounted folder until not one more byte fits.
    static void fill(const fs::path& where) {
        std::ofstream out(where / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), block.size())) {
        }
        out.close();
        std::ofstream tail(where / "filler-tail", std::ios::binary);
        while (tail.put('f') && tail.flush()) {
        }
    }
    void TearDown() override {
        for (const fs::path& p : mounted_) ::umount2(p.c_str(), MNT_DETACH);
    }

    support::RunResult ostrel(const std::vector<std::string>& args) {
        support::RunOptions o;
        o.env = env_;
        o.clean_env = true;
        o.cwd = tmp_.path();
        return support::run(OSTREL_BINARY, args, o);
    }

    support::TempDir tmp_{"ostrel-faults-disk"};
    std::vector<fs::path> mounted_;
    std::map<std::string, std::string> env_;
};

TEST_F(FullDisk, ADownloadThatDoesNotFitLeavesNoPartialFile) {
    Json scenario = working_scenario();
    scenario["kernels"]["alice/proj"]["outputs"] =
        Json::array({{{"name", "weights.bin"}, {"size", 4'000'000}}});
    support::FakeKaggle kaggle(scenario);
    env_ = support::isolated_env(tmp_.path(), {.endpoint = kaggle.url(), .key = "k"});
    const fs::path out = tmp_.path() / "small";
    mount_small(out, "512k");
    const support::RunResult r = ostrel({"pull", "alice/proj", "--output-dir", out.string()});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, "No space left on device")) << r.out << r.err;
    for (const auto& e : fs::recursive_directory_iterator(out))
        EXPECT_FALSE(e.is_regular_file() && e.file_size() > 0 &&
                     e.path().filename().string().find("weights") != std::string::npos)
            << e.path();
}

TEST_F(FullDisk, AStateFileThatCannotBeWrittenKeepsItsOldContent) {
    support::FakeKaggle kaggle(working_scenario());
    env_ = support::isolated_env(tmp_.path(), {.endpoint = kaggle.url(), .key = "k"});
    const fs::path dir = tmp_.path() / "proj";
    ASSERT_EQ(ostrel({"init", "proj.ipynb", "--dir", dir.string()}).exit_code, 0);
    ASSERT_EQ(ostrel({"push", "--dir", dir.string()}).exit_code, 0);
    const fs::path config = tmp_.path() / "config";
    std::map<std::string, std::string> saved;
    for (const auto& e : fs::directory_iterator(config))
        saved[e.path().filename().string()] = support::read_text(e.path());
    // The same folder, now on a disk with no room left.
    mount_small(config, "256k");
    for (const auto& [name, text] : saved) support::write_text(config / name, text);
    fill(config);
    const support::RunResult r = ostrel({"dataset", "pull", "alice/titanic"});
    EXPECT_NE(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, "No space left on device")) << r.out << r.err;
    for (const auto& [name, text] : saved)
        EXPECT_EQ(support::read_text(config / name), text) << name;
    EXPECT_FALSE(fs::exists(config / "datasets.json"))
        << support::read_text(config / "datasets.json");
}

// ---- a kill in the middle of a write -----------------------------------------------------------

// The datasets index made big (thousands of entries), then rewritten by a pull that is killed at
// moments spread over its run: each time the index is the old one or the new one, whole.
TEST(KilledWrite, TheStateFileIsTheOldOrTheNewOneWhole) {
    support::TempDir tmp{"ostrel-faults-kill"};
    support::FakeKaggle kaggle(working_scenario());
    support::RunOptions o;
    o.env = support::isolated_env(tmp.path(), {.endpoint = kaggle.url(), .key = "k"});
    o.clean_env = true;
    o.cwd = tmp.path();
    ASSERT_EQ(support::run(OSTREL_BINARY, {"dataset", "pull", "alice/titanic"}, o).exit_code, 0);
    const fs::path index = tmp.path() / "config" / "datasets.json";
    const Json pulled = Json::parse(support::read_text(index));
    const Json entry = pulled.at("alice/titanic");

    Json old_index = Json::object();
    for (int i = 0; i < 10'000; ++i) old_index["alice/old-" + std::to_string(i)] = entry;
    const std::string old_text = old_index.dump(2);
    // How long a whole pull takes with this index: the kills are spread over that time.
    support::write_text(index, old_text);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(support::run(OSTREL_BINARY, {"dataset", "pull", "alice/titanic"}, o).exit_code, 0);
    const auto whole = std::chrono::steady_clock::now() - started;
    constexpr int MOMENTS = 16;
    for (int moment = 0; moment <= MOMENTS; ++moment) {
        const auto after = whole * moment / MOMENTS;
        support::write_text(index, old_text);
        {
            support::Child child(OSTREL_BINARY, {"dataset", "pull", "alice/titanic"}, o);
            std::this_thread::sleep_for(after);
            ::kill(-child.pid(), SIGKILL);
        }
        const std::string text = support::read_text(index);
        const Json now = Json::parse(text, nullptr, false);
        ASSERT_FALSE(now.is_discarded())
            << "killed at moment " << moment << ": " << text.size() << " bytes that do not parse";
        Json expected_new = old_index;
        expected_new["alice/titanic"] =
            now.contains("alice/titanic") ? now["alice/titanic"] : entry;
        EXPECT_TRUE(now == old_index || now == expected_new) << "killed at moment " << moment;
    }
}

// The run carries a cell of its own in the user's notebook while it pushes, and puts the file back
// after. A big notebook and a slow push stretch the time the file is rewritten or instrumented;
// `execute` is killed at moments spread over the time up to the push's end: each time the notebook
// is the user's own, byte for byte, or the user's cells behind one added cell, whole.
TEST(KilledWrite, TheNotebookIsTheOldOrTheNewOneWhole) {
    support::TempDir tmp{"ostrel-faults-kill-nb"};
    Json scenario = working_scenario();
    scenario["faults"]["SaveKernel"] = {{"delay_ms", 300}};
    support::FakeKaggle kaggle(scenario);
    support::RunOptions o;
    o.env = support::isolated_env(tmp.path(), {.endpoint = kaggle.url(), .key = "k"});
    o.clean_env = true;
    o.cwd = tmp.path();
    const fs::path dir = tmp.path() / "proj";
    ASSERT_EQ(
        support::run(OSTREL_BINARY, {"init", "proj.ipynb", "--dir", dir.string()}, o).exit_code, 0);
    const fs::path notebook = dir / "proj.ipynb";
    Json doc = Json::parse(support::read_text(notebook));
    Json cells = Json::array();
    for (int i = 0; i < 40'000; ++i)
        cells.push_back({{"cell_type", "code"},
                         {"execution_count", nullptr},
                         {"metadata", Json::object()},
                         {"outputs", Json::array()},
                         {"source", Json::array({"value_" + std::to_string(i) + " = " +
                                                 std::to_string(i) + "\n"})}});
    doc["cells"] = cells;
    const std::string old_text = doc.dump(1) + "\n";
    const std::vector<std::string> args = {"execute", "--dir",     dir.string(), "--interval",
                                           "1",       "--timeout", "60",         "--no-pull"};

    // How long it takes until the push has been made and the notebook put back.
    support::write_text(notebook, old_text);
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration pushed{};
    {
        support::Child child(OSTREL_BINARY, args, o);
        while (const std::optional<std::string> line = child.read_line()) {
            if (has(*line, "Pushed")) {
                pushed = std::chrono::steady_clock::now() - started;
                break;
            }
        }
    }
    ASSERT_GT(pushed.count(), 0) << "the run never said it pushed";
    ASSERT_EQ(support::read_text(notebook), old_text);

    constexpr int MOMENTS = 20;
    int instrumented = 0;
    for (int moment = 0; moment <= MOMENTS; ++moment) {
        const auto after = pushed * moment / MOMENTS;
        support::write_text(notebook, old_text);
        {
            support::Child child(OSTREL_BINARY, args, o);
            std::this_thread::sleep_for(after);
            ::kill(-child.pid(), SIGKILL);
        }
        const std::string text = support::read_text(notebook);
        if (text == old_text) continue;
        const Json now = Json::parse(text, nullptr, false);
        ASSERT_FALSE(now.is_discarded())
            << "killed at moment " << moment << ": " << text.size() << " bytes that do not parse";
        ASSERT_TRUE(now.contains("cells") && now["cells"].is_array()) << "moment " << moment;
        const Json& got = now["cells"];
        ASSERT_EQ(got.size(), cells.size() + 1) << "killed at moment " << moment;
        EXPECT_TRUE(std::equal(cells.begin(), cells.end(), got.begin() + 1))
            << "killed at moment " << moment << ": the user's cells changed";
        ++instrumented;
    }
    // Some kill fell inside the push, or the window this test means to hit was never reached.
    EXPECT_GT(instrumented, 0);
}
