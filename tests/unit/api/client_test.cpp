// The client cache, sign-in with the authentication cache, and the wrapper's one repeat after an
// authorisation failure.

#include "kaggle/client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "api/api.hpp"
#include "api_fixture.hpp"
#include "base/exit.hpp"
#include "session/session.hpp"
#include "ui/output.hpp"

namespace api = ostrel::api;
namespace fs = std::filesystem;
using apitest::Json;
using apitest::Reply;

namespace {

// Adds a counter of created clients to the service fixture, which has already set alice's name and
// key and emptied the client cache. Each test therefore starts signed out, and its first
// `_get_api` has to sign in.
class ClientCore : public apitest::ServiceTest {
  protected:
    // Counts the clients made (one per sign-in).
    void count_clients() {
        // The factory still makes a real client and only counts on the way. It holds `this`, so it
        // must not outlive the fixture, and the destructor below puts the normal factory back.
        api::_set_client_factory([this] {
            ++made_;
            return api::_new_kaggle_client();
        });
    }
    ~ClientCore() override { api::_restore_client_factory(); }
    int made_ = 0;
};

// Turns an exit into text that can be compared. An exit without a message gives "<code 2>" for
// code 2, and a function that returns normally gives "<no exit>", so a wrong outcome shows up
// readably in a failed check. Other exceptions are not caught and fail the test.
std::string exit_message(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const base::CommandExit& e) {
        return e.message().value_or("<code " + std::to_string(e.code()) + ">");
    }
    return "<no exit>";
}

}  // namespace

TEST_F(ClientCore, SecondCallReusesTheClient) {
    count_clients();
    api::ClientPtr first = api::_get_api();
    api::ClientPtr second = api::_get_api();
    // Both calls must give the same client object and not merely an equal one, and the service is
    // greeted only once.
    EXPECT_EQ(first, second);
    EXPECT_EQ(made_, 1);
    EXPECT_EQ(stub_.count("Hello"), 1);
    EXPECT_FALSE(api::_api_cache_empty());
}

TEST_F(ClientCore, ChangedCredentialsSignInAgain) {
    count_clients();
    api::ClientPtr first = api::_get_api();
    // The first sign-in is followed by three changes, to the key, the user name and the
    // configuration folder, and each one makes the cached client stale, which gives four clients.
    // The folder counts even though the credentials themselves come from the environment.
    env_.set("KAGGLE_KEY", "another-key");
    api::ClientPtr second = api::_get_api();
    EXPECT_NE(first, second);
    env_.set("KAGGLE_USERNAME", "bob");
    api::_get_api();
    env_.set("KAGGLE_CONFIG_DIR", (tmp() / "elsewhere").string());
    api::_get_api();
    EXPECT_EQ(made_, 4);
}

TEST_F(ClientCore, ACredentialsFileChangeSignsInAgain) {
    count_clients();
    fs::create_directories(tmp() / "kaggle");
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the next call looks at it.
    std::ofstream(tmp() / "kaggle" / "kaggle.json") << R"({"username": "alice", "key": "k"})";
    api::_get_api();
    // The added newline leaves the JSON's meaning as it was, and the environment variables are
    // still set. A change to the file is enough for a new sign-in, without a comparison of the
    // credentials in it.
    std::ofstream(tmp() / "kaggle" / "kaggle.json", std::ios::app) << "\n";
    api::_get_api();
    EXPECT_EQ(made_, 2);
}

TEST_F(ClientCore, FullPathRecordsTheSignInAndQuickPathSkipsTheRoundTrip) {
    api::_get_api();
    EXPECT_EQ(stub_.count("Hello"), 1);
    ASSERT_TRUE(fs::exists(session_file()));
    EXPECT_EQ(ostrel::session::get_username(), "alice");

    // A new process (an empty cache) with a valid record: no round trip.
    api::reset_api_cache();
    // Only the in-memory cache was emptied, the session file is still there. The count staying at
    // 1 shows that the new client was accepted on the strength of that record.
    api::_get_api();
    EXPECT_EQ(stub_.count("Hello"), 1);

    // Forced: the full path again, whatever the record says.
    api::_get_api(true);
    EXPECT_EQ(stub_.count("Hello"), 2);
}

TEST_F(ClientCore, RefusedCredentialsEndWithTheFourLineMessage) {
    // This replaces the fixture's friendly answer, so the service now refuses alice's key.
    stub_.on("Hello", [](const Json&) { return Reply(401, Json{{"message", "bad key"}}); });
    ostrel::session::save(std::string("alice"));
    // The record makes the quick path succeed (a key needs no round trip): force the full path.
    std::string message = exit_message([] { api::_get_api(true); });
    EXPECT_EQ(message.rfind("❌  Kaggle auth failed: 401", 0), 0u) << message;
    EXPECT_NE(message.find("\n    Get a fresh token at: https://www.kaggle.com/settings → API → "
                           "Create New Token\n    Then "),
              std::string::npos)
        << message;
    // Three line breaks separate four lines, and the message has none at its end.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 3) << message;
    // A refusal has to clear both stores. A record left behind would let the next quick path
    // accept the same refused key, and a cached client would do so within this process.
    EXPECT_FALSE(fs::exists(session_file()));
    EXPECT_TRUE(api::_api_cache_empty());
    // The key never shows.
    EXPECT_EQ(message.find("alice-key"), std::string::npos);
}

// The message names where the refused credentials really came from: a token and the two variables
// win over kaggle.json, so naming the file would send the user to the wrong place.
struct OriginCase {
    const char* name;
    bool file;             // a kaggle.json with alice's key
    const char* username;  // KAGGLE_USERNAME, nullptr for unset
    const char* key;       // KAGGLE_KEY
    const char* token;     // KAGGLE_API_TOKEN
    std::string expected;  // the line after the first ("{file}" is kaggle.json's path)
};

// Takes the environment and the stub from `ClientCore` and the case from the parameter, so every
// origin runs in a fresh fixture.
class AuthFailureOrigin : public ClientCore, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(AuthFailureOrigin, NamesWhereTheCredentialsCameFrom) {
    const OriginCase& c = GetParam();
    const fs::path file = tmp() / "kaggle" / "kaggle.json";
    if (c.file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << R"({"username": "alice", "key": "file-key-123"})";
    }
    // All three variables are set or removed for each case, because the fixture has already put
    // alice's name and key into the environment. Left alone, they would hide the file in the
    // "file" case.
    env_.set("KAGGLE_USERNAME", c.username ? std::optional<std::string>(c.username) : std::nullopt)
        .set("KAGGLE_KEY", c.key ? std::optional<std::string>(c.key) : std::nullopt)
        .set("KAGGLE_API_TOKEN", c.token ? std::optional<std::string>(c.token) : std::nullopt);
    // The token itself is reported as active, so that in the token case too it is the 401 from
    // "Hello" that ends the sign-in.
    stub_.on("IntrospectToken", [](const Json&) {
        return Reply(Json{{"active", true}, {"username", "alice"}});
    });
    stub_.on("Hello", [](const Json&) { return Reply(401, Json{{"message", "bad key"}}); });
    std::string message = exit_message([] { api::_get_api(true); });
    std::string expected = c.expected;
    // The file's path is known only once the temporary folder exists, so the table carries a
    // placeholder. The 6 is the length of "{file}".
    if (auto at = expected.find("{file}"); at != std::string::npos)
        expected.replace(at, 6, file.string());
    const auto first_end = message.find('\n');
    ASSERT_NE(first_end, std::string::npos) << message;
    // Cuts out the second line of the message. With line breaks at 30 and 60 it takes 60 - 30 - 1
    // = 29 characters from position 31, which leaves out both breaks.
    EXPECT_EQ(message.substr(first_end + 1, message.find('\n', first_end + 1) - first_end - 1),
              expected)
        << message;
    // Looks through the whole message, not just the second line: the path may appear exactly in
    // those cases whose expected line has the placeholder.
    const bool names_file = message.find(file.string()) != std::string::npos;
    EXPECT_EQ(names_file, c.expected.find("{file}") != std::string::npos) << message;
}

// The cases cover each source alone and the mixtures: both variables win over a file, one variable
// is completed from the file, and a token wins over the file. The names become part of the test
// names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Origins, AuthFailureOrigin,
    ::testing::Values(OriginCase{"file", true, nullptr, nullptr, nullptr,
                                 "    Credentials file: {file}"},
                      OriginCase{"variables", false, "alice", "alice-key", nullptr,
                                 "    Credentials: KAGGLE_USERNAME/KAGGLE_KEY (environment)"},
                      OriginCase{"variables_beside_a_file", true, "alice", "alice-key", nullptr,
                                 "    Credentials: KAGGLE_USERNAME/KAGGLE_KEY (environment)"},
                      OriginCase{"one_variable_and_the_file", true, "alice", nullptr, nullptr,
                                 "    Credentials: KAGGLE_USERNAME with {file} (environment)"},
                      OriginCase{"token", true, nullptr, nullptr, "tok-abcdef-123",
                                 "    Credentials: the API token from KAGGLE_API_TOKEN"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(ClientCore, ASignInThatReachesNoServiceSaysSoAndNotThatTheKeyIsBad) {
    // The stub lives only inside the block. Its port was in use a moment ago and has no listener
    // afterwards, which makes the connection fail with "connection refused" instead of a timeout.
    int port;
    {
        apitest::StubKaggle gone;
        // The port follows the last colon of the address, as the first one belongs to "http:".
        port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
    }
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    env_.set("KAGGLE_API_ENDPOINT", address);
    std::string message = exit_message([] { api::_get_api(true); });
    EXPECT_EQ(message.rfind("❌  Cannot reach Kaggle at " + address + ": connection refused\n", 0),
              0u)
        << message;
    EXPECT_EQ(message.find("auth failed"), std::string::npos) << message;
    // Advice to get a new token would mislead the user when the network is the cause.
    EXPECT_EQ(message.find("token"), std::string::npos) << message;
}

TEST_F(ClientCore, AServiceFailureDuringSignInIsNotCalledACredentialsProblem) {
    // A 503 says nothing about the key, so the message has to differ from the one for a 401.
    stub_.on("Hello", [](const Json&) { return Reply(503, Json{{"message", "down"}}); });
    std::string message = exit_message([] { api::_get_api(true); });
    EXPECT_EQ(message.rfind("❌  Kaggle could not check the sign-in: 503 Service Unavailable", 0),
              0u)
        << message;
    EXPECT_EQ(message.find("auth failed"), std::string::npos) << message;
}

TEST_F(ClientCore, MissingCredentialsFailTheSignIn) {
    env_.set("KAGGLE_USERNAME", std::nullopt).set("KAGGLE_KEY", std::nullopt);
    std::string message = exit_message([] { api::_get_api(); });
    EXPECT_EQ(message.rfind("❌  Kaggle auth failed: ", 0), 0u) << message;
    // Without credentials there is nothing to send, so the sign-in fails before any request is
    // made.
    EXPECT_EQ(stub_.count("Hello"), 0);
}

TEST_F(ClientCore, AQuickPathThatFailsDropsTheRecordAndGoesTheFullWay) {
    // The saved record makes the unforced call try the quick path. That fails for want of
    // credentials, and the full path then fails for the same reason, so its message is the one
    // seen and the record is gone.
    ostrel::session::save(std::string("alice"));
    env_.set("KAGGLE_USERNAME", std::nullopt).set("KAGGLE_KEY", std::nullopt);
    std::string message = exit_message([] { api::_get_api(); });
    EXPECT_EQ(message.rfind("❌  Kaggle auth failed: ", 0), 0u) << message;
    EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(ClientCore, ASessionFileThatCannotBeWrittenFailsTheSignIn) {
    // A file where the configuration folder should be.
    std::ofstream(tmp() / "config") << "x";
    std::string message = exit_message([] { api::_get_api(); });
    EXPECT_EQ(message.rfind("❌  Kaggle auth failed: ", 0), 0u) << message;
    // The stub accepts the key, yet the sign-in counts as failed because it could not be recorded,
    // and no half-finished client may stay in the cache.
    EXPECT_TRUE(api::_api_cache_empty());
}

TEST_F(ClientCore, ThreadsAskingAtOnceShareOneSignIn) {
    count_clients();
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, so each thread writes only its own
    // element and nothing is moved under it. `i` is captured by value because the loop goes on
    // changing it.
    std::vector<api::ClientPtr> got(8);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&got, i] { got[i] = api::_get_api(); });
    // All threads are joined before the counter and the results are read, so these reads cannot
    // race with the writes.
    for (auto& t : threads) t.join();
    EXPECT_EQ(made_, 1);
    for (const auto& c : got) EXPECT_EQ(c, got[0]);
}

TEST_F(ClientCore, WithApiRepeatsOnceAfterAnAuthorisationFailure) {
    int calls = 0;
    stub_.on("GetKernelSessionStatus", [&calls](const Json&) {
        // The first call is refused and the second one answered, so `calls` ends at 2: the
        // original and one repeat. The service's "RUNNING" reaches the caller in lower case.
        return ++calls == 1 ? Reply(401, Json{{"message", "stale"}})
                            : Reply(Json{{"status", "RUNNING"}});
    });
    EXPECT_EQ(api::kernel_status("alice/k").status, "running");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(stub_.count("Hello"), 2);  // the repeat signed in afresh
}

TEST_F(ClientCore, WithApiGivesUpAfterTheSecondAuthorisationFailure) {
    stub_.on("GetKernelSessionStatus", [](const Json&) {
        return Reply(403, Json{{"message", "denied"}});
    });
    try {
        // Goes through the wrapper directly, because `kernel_status` turns a 403 into a message
        // for the user and the original error could not be seen. A 403 is repeated once, just like
        // a 401.
        api::_with_api([](kaggle::Client& c) { return c.kernels_status("alice/k"); });
        // Reached only if nothing was thrown; without it the test would pass that far unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (const kaggle::HttpError& e) {
        EXPECT_EQ(e.status(), 403);
    }
    EXPECT_EQ(stub_.count("GetKernelSessionStatus"), 2);
}

// Kaggle answers 403 or 404 for a wrong reference and for someone else's private kernel alike: the
// user reads that, not the service's internals.
TEST_F(ClientCore, AKernelThatCannotBeSeenIsSaidToBeMissingOrHidden) {
    // Both codes must lead to the same text, as the service's answer does not tell the two
    // situations apart. The message carries the account's name and not the service's own wording.
    for (int status : {403, 404}) {
        stub_.on("GetKernelSessionStatus", [status](const Json&) {
            return Reply(status, Json{{"message", "Permission 'kernels.get' was denied"}});
        });
        const std::string message = exit_message([] { api::kernel_status("nobody/nothing"); });
        EXPECT_EQ(
            message,
            "❌  Kernel nobody/nothing does not exist or is not visible to this account "
            "(alice).\n    Check the reference (owner/slug): ostrel notebooks lists your own.")
            << status;
        EXPECT_EQ(message.find("HttpError"), std::string::npos);
    }
    stub_.on("GetKernelSessionStatus", [](const Json&) {
        return Reply(500, Json{{"message", "upstream"}});
    });
    // A 500 says nothing about the reference, so it stays an `HttpError` and is not reworded.
    EXPECT_THROW(api::kernel_status("nobody/nothing"), kaggle::HttpError);
}

TEST_F(ClientCore, WithApiDoesNotRepeatOtherFailures) {
    stub_.on("GetKernelSessionStatus", [](const Json&) {
        // The text mentions 403 on purpose while the status is 500. Whether to repeat must depend
        // on the status alone, so there is just one request.
        return Reply(500, Json{{"message", "upstream said 403"}});
    });
    EXPECT_THROW(api::kernel_status("alice/k"), kaggle::HttpError);
    EXPECT_EQ(stub_.count("GetKernelSessionStatus"), 1);
}

TEST_F(ClientCore, WithApiLetsAnExitThrough) {
    int calls = 0;
    // An exit thrown inside the wrapper is a decision already made and not a failed request. It
    // passes through after one call, and the signed-in client stays in the cache.
    EXPECT_THROW(api::_with_api([&calls](kaggle::Client&) -> int {
                     ++calls;
                     throw base::CommandExit(std::string("❌  stop"));
                 }),
                 base::CommandExit);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(api::_api_cache_empty());
}

TEST_F(ClientCore, WhoamiNamesTheAccount) {
    EXPECT_EQ(api::whoami(), Json({{"username", "alice"}}));
}

TEST_F(ClientCore, SavedCredentialsAreUsedByTheNextClient) {
    api::_get_api();
    api::save_credentials("carol", "carol-key");
    // Saving has to empty the cache, or the next call would go on using alice's client.
    EXPECT_TRUE(api::_api_cache_empty());
    // The stub still answers "alice" to every "Hello", so the name "carol" can only come from the
    // saved credentials.
    EXPECT_EQ(api::whoami()["username"], "carol");
    // `auth --setup` verifies them with the service.
    EXPECT_EQ(api::whoami(true)["username"], "carol");
    std::vector<apitest::Request> hellos;
    for (const auto& r : stub_.requests()) {
        if (r.method == "Hello") hellos.push_back(r);
    }
    // One greeting comes from alice's sign-in and one from the verifying `whoami(true)`; the plain
    // `whoami()` needed none. The differing authorization values show that the second was really
    // sent with carol's key.
    ASSERT_EQ(hellos.size(), 2u);
    EXPECT_NE(hellos[0].authorization, hellos[1].authorization);
}

TEST_F(ClientCore, TheClientsLinesGoToStdoutAndToStderrInJsonMode) {
    // Every transfer's lines alike, inside the wrapper or not: JSON mode keeps stdout for JSON.
    kaggle::Event note;
    note.text = "Downloading x.zip\n";
    kaggle::Event downloaded = note;
    downloaded.kind = kaggle::Event::Kind::downloaded;
    downloaded.text = "Downloaded x.zip\n";
    for (bool json : {false, true}) {
        ostrel::ui::set_json(json);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        api::_with_api([&](kaggle::Client&) { api::_shown_events()(note); });
        // The kinds in the list are held back. "Downloaded" may therefore appear only once in the
        // captured text, from the call on the next line.
        api::_shown_events({kaggle::Event::Kind::downloaded})(downloaded);  // hidden
        api::_shown_events()(downloaded);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        // JSON mode is shared by the whole process, so it is switched off again before the checks
        // and cannot leak into later tests.
        ostrel::ui::set_json(false);
        const std::string both = "Downloading x.zip\nDownloaded x.zip\n";
        EXPECT_EQ(out, json ? "" : both) << json;
        EXPECT_EQ(err, json ? both : "") << json;
    }
}
