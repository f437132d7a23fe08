// The service client's main roads against the local Kaggle simulator: sign-in and the repeat after
// a refused call, push and polling to the end, the log stream across a cut, and output download.

#include <gtest/gtest.h>

#include <fstream>

#include "api/api.hpp"
#include "api_fixture.hpp"
#include "base/clock.hpp"
#include "base/env.hpp"
#include "base/exit.hpp"
#include "support/fake_kaggle.hpp"

namespace api = ostrel::api;
namespace fs = std::filesystem;
using Json = base::Json;

namespace {

// Gives each test its own simulator, temporary home and environment, so that api calls reach the
// local server with alice's key. Tests change the environment through env_ and the server's
// behaviour through kaggle_.
class Simulator : public ::testing::Test {
  protected:
    explicit Simulator(const Json& scenario = Json::object())
        : kaggle_(with_credentials(scenario)) {
        // KAGGLE_API_TOKEN is cleared so that a token from the developer's shell cannot take the
        // place of the user name and key set here.
        env_.set("HOME", tmp_.path().string())
            .set("KAGGLE_CONFIG_DIR", (tmp_.path() / "kaggle").string())
            .set("OSTREL_CONFIG_DIR", (tmp_.path() / "config").string())
            .set("KAGGLE_API_ENDPOINT", kaggle_.url())
            .set("KAGGLE_API_TOKEN", std::nullopt)
            .set("KAGGLE_USERNAME", "alice")
            .set("KAGGLE_KEY", "secret");
        // Comes after the environment is set, so that the next call builds its client from these
        // values and not from an earlier test's server address.
        api::reset_api_cache();
    }
    // A destructor's body runs before its members are destroyed, so the cached client goes while
    // the server and environment are still there.
    ~Simulator() override { api::reset_api_cache(); }

    // Static because it runs in the initialiser list, before the object is complete. The pair must
    // match KAGGLE_USERNAME and KAGGLE_KEY above, or sign-in fails.
    static Json with_credentials(Json scenario) {
        scenario["credentials"] = {{"username", "alice"}, {"key", "secret"}};
        return scenario;
    }

    // Writes a minimal kernel folder for push_kernel. Its id, "alice/demo", is the kernel that
    // SimulatedRun's scenario describes. Each ofstream is a temporary, closed at the end of its
    // statement, so both files are complete on return.
    fs::path project() {
        fs::path dir = tmp_.path() / "demo";
        fs::create_directories(dir);
        std::ofstream(dir / "kernel-metadata.json")
            << R"({"id": "alice/demo", "title": "Demo run", "code_file": "demo.py",
                  "language": "python", "kernel_type": "script"})";
        std::ofstream(dir / "demo.py") << "print('hello')\n";
        return dir;
    }

    // Members are destroyed in reverse order: the environment first, then the server, and the
    // folder last.
    apitest::TempDir tmp_;
    support::FakeKaggle kaggle_;
    base::ScopedEnv env_;
};

class SimulatedRun : public Simulator {
  protected:
    // The statuses are handed out one per poll, and the leading "" reaches the client as "queued".
    // The first log attachment is cut after two lines.
    SimulatedRun()
        : Simulator(Json::parse(R"({"kernels": {"alice/demo": {
              "statuses": ["", "QUEUED", "KERNEL_WORKER_STATUS_RUNNING", "cancelRequested", "COMPLETE"],
              "logs": ["one", "two", "three", "four", "five"],
              "log_attachments": [2],
              "outputs": [{"name": "result.csv", "content": "a,b\n1,2\n"},
                          {"name": "model/best.pt", "size": 2048},
                          {"name": "tmp/scratch.csv", "content": "x"},
                          {"name": "../escape.txt", "content": "x"}]}}})")) {}
};

}  // namespace

TEST_F(Simulator, WrongKeyEndsWithTheSignInMessage) {
    env_.set("KAGGLE_KEY", "wrong");
    try {
        api::_get_api();
        ADD_FAILURE() << "signed in with a wrong key";
    } catch (const base::CommandExit& e) {
        // rfind with position 0 matches only at the start, so the wording after the 401 is left
        // open.
        EXPECT_EQ(e.message()->rfind("❌  Kaggle auth failed: 401", 0), 0u) << *e.message();
    }
    // A failed sign-in must not leave a session behind for later commands to pick up.
    EXPECT_FALSE(fs::exists(tmp_.path() / "config" / "session.json"));
}

TEST_F(SimulatedRun, ARefusedCallIsRepeatedOnceWithAFreshSignIn) {
    // Signs in beforehand, so that the one "Hello" counted below can only belong to the repeat.
    EXPECT_EQ(api::whoami(), Json({{"username", "alice"}}));
    kaggle_.set_scenario(Json{{"refuse_auth", 1}}, true);
    kaggle_.clear_requests();
    EXPECT_EQ(api::kernel_status("alice/demo").status, "queued");
    // The refused call and its repeat make two, with a single sign-in between them.
    EXPECT_EQ(kaggle_.requests("GetKernelSessionStatus").size(), 2u);
    EXPECT_EQ(kaggle_.requests("Hello").size(), 1u);

    // Refused again when signing in afresh: the sign-in message ends the command.
    kaggle_.set_scenario(Json{{"refuse_auth", 3}}, true);
    EXPECT_THROW(api::kernel_status("alice/demo"), base::CommandExit);
}

TEST_F(SimulatedRun, PushThenPollToTheEnd) {
    // The waits between polls pass in virtual time, so the test does not really sleep.
    base::ScopedFakeClock clock;
    api::PushResult pushed = api::push_kernel(project());
    EXPECT_EQ(pushed.ref, "alice/demo");
    EXPECT_EQ(pushed.version, 1);
    std::vector<std::string> states;
    api::RunStatus end = api::poll_until_done(
        pushed.ref, 5, 3600, [&states](const api::RunStatus& s) { states.push_back(s.status); });
    // The callback runs on each poll, not only on a change: "queued" comes twice.
    EXPECT_EQ(states,
              (std::vector<std::string>{"queued", "queued", "running", "cancelling", "complete"}));
    // Five polls have four waits of 5 seconds between them: 4 * 5 = 20.
    EXPECT_EQ(end.elapsed, 20.0);
}

TEST_F(SimulatedRun, ARefusedPushEndsTheCommand) {
    kaggle_.set_scenario(Json::parse(R"({"push": {"error": "Notebook not found",
                                                  "invalidDatasetSources": ["alice/missing"]}})"),
                         true);
    try {
        api::push_kernel(project());
        // Without this, a push that wrongly succeeds would skip the catch and let the test pass.
        ADD_FAILURE() << "accepted";
    } catch (const base::CommandExit& e) {
        EXPECT_EQ(*e.message(),
                  "❌  Kaggle rejected the push.\n    Notebook not found\n"
                  "    invalid dataset: alice/missing\n"
                  "    Nothing was started; fix the above and push again.");
    }
}

TEST_F(SimulatedRun, LogStreamResumesAfterACut) {
    std::vector<std::string> lines;
    auto on_line = [&lines](const std::string& l) { lines.push_back(l); };
    long long count = 0;
    try {
        api::stream_logs("alice/demo", on_line, 0);
        ADD_FAILURE() << "the first attachment should be cut";
    } catch (const api::LogStreamInterrupted& cut) {
        // The exception carries the number of lines delivered so far, which is what the next call
        // needs to resume.
        count = cut.count();
    }
    EXPECT_EQ(count, 2);
    // Starting from 2, the second call delivers only "three" to "five" but returns the total of 5,
    // not its own 3.
    count = api::stream_logs("alice/demo", on_line, count);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n", "three\n", "four\n", "five\n"}));
    EXPECT_EQ(kaggle_.requests("logs").size(), 2u);
}

TEST_F(SimulatedRun, OutputsWithGlobsAndARefusedName) {
    // The results are compared as text, so symlinks in the temporary path are resolved first; the
    // weak form allows for parts that do not exist.
    fs::path dest = fs::weakly_canonical(tmp_.path()) / "out";
    // "best.pt" has no folder part yet picks up model/best.pt. tmp/scratch.csv fits "*.csv", but
    // the exclusion wins.
    std::vector<std::string> got =
        api::pull_output("alice/demo", dest, {"*.csv", "best.pt"}, {"tmp/*"});
    // The scenario lists result.csv first, so this order is not simply the server's.
    EXPECT_EQ(got, (std::vector<std::string>{(dest / "model/best.pt").string(),
                                             (dest / "result.csv").string()}));
    EXPECT_EQ(fs::file_size(dest / "model/best.pt"), 2048u);
    EXPECT_FALSE(fs::exists(dest / "tmp"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "escape.txt"));
    // Counts what the kernel lists, whatever was downloaded above.
    EXPECT_EQ(api::count_output_files("alice/demo"), 4);
}
