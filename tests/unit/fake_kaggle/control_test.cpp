// The simulator as a program and a test kit: start-up, stop, faults, slow answers, the control
// endpoints and the storage host.

#include <signal.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_fixture.hpp"
#include "support/process.hpp"
#include "support/tmp.hpp"

namespace fktest {
namespace {

// Runs the real binary as a child process with no arguments, so the port can only be learned from
// the first line it prints. Everything after that depends on having read this line.
TEST(FakeProgram, PrintsItsAddressFirstAndStopsCleanlyOnSigterm) {
    support::Child child(FAKE_KAGGLE_BINARY, {});
    auto line = child.read_line();
    ASSERT_TRUE(line);
    const std::string prefix = "listening on http://127.0.0.1:";
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // check is fatal because the next line cuts at prefix.size(): on a shorter line substr would
    // throw, and without digits stoi would.
    ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
    const int port = std::stoi(line->substr(prefix.size()));
    EXPECT_GT(port, 0);
    // The empty list also shows that a call to a control endpoint is not recorded as a request.
    EXPECT_EQ(support::http_exchange(port, "GET", "/_fake/requests").body, "[]");
    support::RunResult end = child.stop();
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.exit_code, 0);
}

TEST(FakeProgram, ListensOnTheGivenPort) {
    // Ask the system for a free port, then hand it to a second simulator.
    int port = 0;
    {
        // The probe lives only inside this block, so it is gone before the child starts and does
        // not compete for the same port. Only the number outlives it.
        support::FakeKaggle probe;
        port = probe.port();
    }
    support::Child child(FAKE_KAGGLE_BINARY, {"--port", std::to_string(port)});
    auto line = child.read_line();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "listening on http://127.0.0.1:" + std::to_string(port));
    // Stopped the moment it has said where it listens: it still ends on SIGTERM alone.
    support::RunResult end = child.stop();
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.exit_code, 0);
}

// Each bad start must end with code 2, explain itself on stderr and leave stdout empty, so a
// caller waiting for the address line never mistakes an error for it.
TEST(FakeProgram, RefusesBadArgumentsAndScenarios) {
    support::TempDir tmp;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the simulator reads it.
    std::ofstream(tmp / "array.json") << "[1, 2]";
    std::ofstream(tmp / "broken.json") << "{\"kernels\": ";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    // "[1, 2]" parses but is an array, while the text in broken.json stops halfway; both end in
    // the same message. The messages are fragments searched for in stderr, not whole lines.
    const std::vector<Case> cases = {
        {"missing file", {"--scenario", (tmp / "none.json").string()}, "cannot read"},
        {"not an object", {"--scenario", (tmp / "array.json").string()}, "not a JSON object"},
        {"not JSON", {"--scenario", (tmp / "broken.json").string()}, "not a JSON object"},
        {"bad port", {"--port", "http"}, "not a port number"},
        {"no value", {"--scenario"}, "needs a value"},
        {"unknown", {"--verbose"}, "unknown argument"},
    };
    for (const auto& c : cases) {
        support::RunResult r = support::run(FAKE_KAGGLE_BINARY, c.args);
        EXPECT_EQ(r.exit_code, 2) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
}

TEST(FakeHandle, StartsFromTextOrFileAndWaitsForRequests) {
    // Malformed text is reported as an exception to the caller, so no handle to a half-started
    // simulator comes back.
    EXPECT_THROW(support::FakeKaggle::from_text("{\"kernels\": "), std::invalid_argument);

    support::TempDir tmp;
    std::ofstream(tmp / "scenario.json") << R"({"kernels": {"bob/x": {"statuses": ["ERROR"]}}})";
    for (bool from_file : {false, true}) {
        support::FakeKaggle fake = from_file
                                       ? support::FakeKaggle::from_file(tmp / "scenario.json")
                                       : support::FakeKaggle::from_text(
                                             R"({"kernels": {"bob/x": {"statuses": ["ERROR"]}}})");
        httplib::Client http(fake.url());
        http.set_basic_auth("bob", "any");
        // The call runs on its own thread so that wait_for can be waiting while the request
        // arrives. The lambda holds http by reference, so the thread has to be joined before the
        // loop body ends.
        std::thread caller([&] {
            http.Post("/v1/kernels.KernelsApiService/GetKernelSessionStatus",
                      R"({"userName": "bob", "kernelSlug": "x"})", "application/json");
        });
        // Not an ASSERT: returning here would destroy a thread that is still joinable, and that
        // ends the whole test program.
        EXPECT_TRUE(fake.wait_for("GetKernelSessionStatus", 1)) << from_file;
        caller.join();
        EXPECT_EQ(fake.requests("GetKernelSessionStatus").at(0)["user"], "bob");
        // Only one call was made, so a count of 2 is not reached and the wait runs out. The
        // explicit 100 ms keeps this expected failure short.
        EXPECT_FALSE(fake.wait_for("GetKernelSessionStatus", 2, std::chrono::milliseconds(100)));
    }
}

// "fail" counts the calls to spoil: with 2, the first two status calls get 502 and the third gets
// 200. Each key has its own count, so the faults do not use each other up.
TEST_F(Fake, FailsTheNextCallsOfAMethodThenAnswers) {
    start(Json{{"kernels", {{"alice/demo", {{"statuses", {"RUNNING"}}}}}},
               {"faults",
                {{"GetKernelSessionStatus", {{"fail", 2}, {"status", 502}, {"message", "bad gw"}}},
                 {"ListKernels", {{"fail", 1}, {"status", 429}, {"retry_after", 3}}},
                 {"logs", {{"fail", 1}, {"status", 500}}},
                 {"storage", {{"fail", 1}, {"status", 503}}}}}});
    Answer first = status_of_answer("alice", "demo");
    EXPECT_EQ(first.status, 502);
    EXPECT_EQ(first.body, (Json{{"code", 502}, {"message", "bad gw"}}));
    EXPECT_EQ(status_of_answer("alice", "demo").status, 502);
    Answer third = status_of_answer("alice", "demo");
    EXPECT_EQ(third.status, 200);
    // A failed call does not consume a state.
    EXPECT_EQ(third.body["status"], "RUNNING");

    Answer limited = rpc("ListKernels");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body["error"]["status"], "RESOURCE_EXHAUSTED");
    std::string retry_after;
    // If the header is missing the string stays empty and the comparison below fails. The number 3
    // in the scenario arrives as the text "3".
    for (const auto& [k, v] : limited.headers)
        if (k == "Retry-After") retry_after = v;
    EXPECT_EQ(retry_after, "3");
    EXPECT_EQ(rpc("ListKernels").status, 200);

    // The log stream takes its fault from the key "logs", not from a method name.
    EXPECT_EQ(stream("alice/demo").status, 500);
    EXPECT_EQ(stream("alice/demo").status, 200);

    // Faults come before the credential check.
    Json records = fake().requests();
    // A call that was answered by a fault is still recorded, with the status that was sent.
    EXPECT_EQ(records[0]["status"], 502);
}

TEST_F(Fake, SlowAnswersStillArrive) {
    // A delay without "fail" or "status" leaves the answer itself alone. The test checks that both
    // answers arrive, not how long they took.
    start(Json{{"faults", {{"GetAcceleratorQuotaStatistics", {{"delay_ms", 50}}}}}});
    EXPECT_EQ(rpc("GetAcceleratorQuotaStatistics").status, 200);
    EXPECT_EQ(rpc("GetAcceleratorQuotaStatistics").status, 200);
}

TEST_F(Fake, ReplacedScenarioRestartsCountersButKeepsPushes) {
    start(Json{{"kernels", {{"alice/demo", {{"statuses", {"QUEUED", "RUNNING"}}}}}}});
    EXPECT_EQ(status_of("alice", "demo")["status"], "QUEUED");
    rpc("SaveKernel", {{"slug", "alice/pushed"}, {"text", "x"}});

    // Merge: only the named parts change.
    fake().set_scenario(Json{{"kernels", {{"alice/demo", {{"failureMessage", "boom"}}}}}}, true);
    // The first call above used up "QUEUED". Seeing it again shows that the merge kept the
    // statuses and restarted their counter; otherwise this would be "RUNNING".
    EXPECT_EQ(status_of("alice", "demo")["status"], "QUEUED");
    EXPECT_EQ(fake().state()["kernels"]["alice/pushed"]["version"], 1);

    // Replace: the old kernels are gone, pushes stay.
    fake().set_scenario(with_credentials(Json{{"kernels", {{"alice/other", Json::object()}}}}));
    EXPECT_EQ(status_of_answer("alice", "demo").status, 403);
    EXPECT_EQ(status_of_answer("alice", "pushed").status, 200);
    EXPECT_EQ(fake().requests("SaveKernel").size(), 1u);

    // Reset: back to the start, nothing pushed or recorded.
    fake().reset();
    // Read before the status calls below, which would add records of their own. The "QUEUED" that
    // follows shows that reset returns to the scenario given at start, not to the replacement.
    EXPECT_TRUE(fake().requests().empty());
    EXPECT_TRUE(fake().state()["kernels"].empty());
    EXPECT_EQ(status_of("alice", "demo")["status"], "QUEUED");
    EXPECT_EQ(status_of_answer("alice", "pushed").status, 403);
}

TEST_F(Fake, RefusesAScenarioThatIsNotAnObject) {
    start();
    // "[1]" is valid JSON, so it is the type of the document that is refused, not its syntax.
    support::HttpReply r = support::http_exchange(fake().port(), "POST", "/_fake/scenario", "[1]");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(support::http_exchange(fake().port(), "GET", "/_fake/nothing").status, 404);
}

TEST_F(Fake, StorageHostNamesAnotherOrigin) {
    start(
        Json{{"storage_host", "localhost"},
             {"kernels", {{"alice/demo", {{"outputs", {{{"name", "a.txt"}, {"content", "a"}}}}}}}},
             {"datasets", {{{"ref", "alice/d"}, {"files", {{{"name", "f"}, {"content", "f"}}}}}}}});
    Answer out = rpc("ListKernelSessionOutput", {{"userName", "alice"}, {"kernelSlug", "demo"}});
    const std::string port = std::to_string(fake().port());
    // Only the host name changes; the port is still that of the simulator. The address ends in the
    // position of the output, 0, not in its name.
    EXPECT_EQ(out.body["files"][0]["url"],
              "http://localhost:" + port + "/storage/kernels/alice/demo/0");
    Answer upload = rpc("StartBlobUpload", {{"name", "x"}}, BLOBS);
    EXPECT_EQ(
        upload.body["createUrl"].get<std::string>().rfind("http://localhost:" + port + "/", 0), 0u);
    // A storage fetch that carries credentials is marked as such.
    get("/storage/kernels/alice/demo/0", true);
    get("/storage/kernels/alice/demo/0", false);
    auto fetches = fake().requests("storage");
    // Fatal, because the next lines index both records. They stand in the order of the two
    // fetches.
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0]["auth"], "sent");
    EXPECT_EQ(fetches[1]["auth"], "none");
}

}  // namespace
}  // namespace fktest
