// Every fault the Kaggle simulator can produce, against every command that speaks to Kaggle: one
// table of cases, each with the exit code and a piece of the message the user must see. A command
// that fails leaves the notebook, the state files and every folder but the output and datasets
// folders byte for byte as they were.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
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
const std::vector<Cell> kCells = {
    {"execute", "401_always", 1, "Kaggle auth failed: 401 Unauthorized"},
    {"execute", "401_once", 0, "Execution complete!"},
    {"execute", "403", 1, "403 Forbidden: Permission denied"},
    {"execute", "404", 1, "404 Not Found: Not found"},
    {"execute", "429_once", 0, "Execution complete!"},
    {"execute", "429_always", 1, "429 Too Many Requests"},
    {"execute", "500_json", 1, "500 Internal Server Error: Internal error"},
    {"execute", "502_html", 1, "502 Bad Gateway"},
    {"execute", "not_json", 1, "the service's answer is not JSON"},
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
    {"push", "not_json", 1, "the service's answer is not JSON"},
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
    {"status", "not_json", 1, "the service's answer is not JSON"},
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
    {"dataset_upload", "not_json", 1, "the service's answer is not JSON"},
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
    FaultMatrix() : E2E("ostrel-faults-e2e") {}

    support::RunResult ostrel(const std::vector<std::string>& args) {
        support::RunOptions o = options();
        // A follower gives up only after its last reconnection, a minute and more from the start.
        o.timeout = std::chrono::seconds(240);
        return support::run(OSTREL_BINARY, args, o);
    }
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
    if (command.target == "logs" && cell.exit_code == 0) {
        for (const auto& line : log_lines())
            EXPECT_EQ(support::occurrences(r.out, line.get<std::string>()), 1u) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(CommandByFault, FaultMatrix, ::testing::ValuesIn(kCells),
                         [](const ::testing::TestParamInfo<Cell>& cell) {
                             return cell.param.command + "_" + cell.param.fault;
                         });

}  // namespace
