// auth --setup against the Kaggle simulator: new credentials replace kaggle.json only once the
// service has accepted them, and the key is never shown.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "api/api.hpp"
#include "base/env.hpp"
#include "base/fs.hpp"
#include "dispatch/dispatch.hpp"
#include "session/session.hpp"
#include "support/fake_kaggle.hpp"
#include "ui/output.hpp"

namespace ostrel::cli {
namespace {

namespace fs = std::filesystem;

// Runs the real command line in-process against a simulator, with config, data and Kaggle folders
// under one temporary directory and standard input fed from a pipe. A test calls type() before
// dispatch() whenever the command will ask questions.
class SetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes running at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("ostrel-setup-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "kaggle");
        kaggle_ = std::make_unique<support::FakeKaggle>(support::FakeJson::parse(
            R"({"credentials": {"username": "alice", "key": "good-key-1234",
                                "token": "KGAT_good0123"}})"));
        env_.set("OSTREL_CONFIG_DIR", (dir_ / "config").string());
        env_.set("OSTREL_DATA_DIR", (dir_ / "data").string());
        env_.set("KAGGLE_CONFIG_DIR", (dir_ / "kaggle").string());
        env_.set("HOME", dir_.string());
        // The credential variables are removed so that those of the person running the tests
        // cannot take part: a test starts with no credentials except what it writes or types.
        env_.set("KAGGLE_USERNAME", std::nullopt);
        env_.set("KAGGLE_KEY", std::nullopt);
        env_.set("KAGGLE_API_TOKEN", std::nullopt);
        env_.set("KAGGLE_API_ENDPOINT", kaggle_->url());
        api::reset_api_cache();
        // type() replaces descriptor 0, so a duplicate is kept here for TearDown to put back.
        saved_stdin_ = ::dup(STDIN_FILENO);
        // The answers come through a pipe, which is not a terminal, so the hook has to claim one
        // for the setup questions to be asked.
        ui::test_hook::set_stdin_terminal(true);
    }
    void TearDown() override {
        ::dup2(saved_stdin_, STDIN_FILENO);
        ::close(saved_stdin_);
        ui::test_hook::set_stdin_terminal(std::nullopt);
        api::reset_api_cache();
        fs::remove_all(dir_);
    }

    // What the user types, one answer per line.
    void type(const std::string& answers) {
        // The answers are written before anything reads them, so they must fit in the pipe's
        // buffer or the write would block. Closing the write end makes a read past the last answer
        // see end of file instead of waiting forever.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], answers.data(), answers.size()),
                  static_cast<ssize_t>(answers.size()));
        ::close(fds[1]);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
    }

    fs::path cred() const { return dir_ / "kaggle" / "kaggle.json"; }

    fs::path dir_;
    base::ScopedEnv env_;
    std::unique_ptr<support::FakeKaggle> kaggle_;
    int saved_stdin_ = -1;
};

// Setup is run over a working kaggle.json with a name and key the simulator does not know. The
// file must stay byte for byte the same, and the refused key must appear on neither output stream
// nor linger in the environment.
TEST_F(SetupTest, RefusedCredentialsLeaveTheWorkingFileAlone) {
    const std::string working = R"({"username": "alice", "key": "good-key-1234"})";
    base::atomic_replace(cred(), working, fs::perms::owner_read | fs::perms::owner_write);
    type("mallory\nzz-bad-key-zz\n");
    ui::test_hook::Capture capture({.stdin_terminal = true});

    EXPECT_EQ(dispatch::dispatch({"auth", "--setup"}), 1);
    EXPECT_EQ(base::read_file(cred()), working);
    EXPECT_NE(capture.err().find("Kaggle auth failed"), std::string::npos) << capture.err();
    EXPECT_EQ((capture.out() + capture.err()).find("zz-bad-key-zz"), std::string::npos)
        << "the key was shown";
    // The process is back on the credentials it had: the next client signs in as before.
    EXPECT_EQ(base::env_get("KAGGLE_KEY"), std::nullopt);
    EXPECT_EQ(api::whoami(true)["username"], "alice");
}

TEST_F(SetupTest, AcceptedCredentialsAreSavedOwnerOnlyWithTheGivenLifetime) {
    // The spaces around the user name are deliberate: the saved file holds plain "alice", so the
    // answer is trimmed before use.
    type("  alice \ngood-key-1234\n");
    ui::test_hook::Capture capture({.stdin_terminal = true});

    EXPECT_EQ(dispatch::dispatch({"auth", "--setup", "--session-ttl", "14"}), 0) << capture.err();
    // A missing file becomes the JSON value null, so the comparison below fails with a readable
    // message instead of reading an empty optional.
    base::Json saved = base::Json::parse(base::read_file(cred()).value_or("null"));
    EXPECT_EQ(saved, base::Json::parse(R"({"username": "alice", "key": "good-key-1234"})"));
    // The mask keeps the nine permission bits, and the equality demands exactly 0600: a group or
    // other bit fails it as surely as a missing owner bit.
    EXPECT_EQ(fs::status(cred()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(session::get_ttl(), 14);
    EXPECT_EQ(session::get_username(), "alice");
    const std::string out = capture.out();
    EXPECT_NE(out.find("Credentials saved \u2192 " + cred().string()), std::string::npos) << out;
    EXPECT_NE(out.find("Authenticated as  alice  (session valid for 14 day(s))"), std::string::npos)
        << out;
    EXPECT_EQ((out + capture.err()).find("good-key-1234"), std::string::npos)
        << "the key was shown";
}

// A pasted API token is checked with Kaggle on its own and saved owner-only as the access-token
// file; kaggle.json, where Kaggle would refuse it, is left as it was.
TEST_F(SetupTest, APastedTokenIsCheckedAndSavedAsTheAccessTokenFile) {
    const std::string working = R"({"username": "alice", "key": "good-key-1234"})";
    base::atomic_replace(cred(), working, fs::perms::owner_read | fs::perms::owner_write);
    type("alice\nKGAT_good0123\n");
    ui::test_hook::Capture capture({.stdin_terminal = true});

    EXPECT_EQ(dispatch::dispatch({"auth", "--setup"}), 0) << capture.err();
    const fs::path token_file = dir_ / "kaggle" / "access_token";
    // The token file ends in a newline that was not part of the answer, so this compares the whole
    // content and not just the token.
    EXPECT_EQ(base::read_file(token_file), "KGAT_good0123\n");
    EXPECT_EQ(fs::status(token_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(base::read_file(cred()), working);
    EXPECT_EQ(session::get_username(), "alice");
    // One request shows that the token was really put to the service, and that setup did not ask
    // twice.
    EXPECT_EQ(kaggle_->requests("IntrospectToken").size(), 1u);
    const std::string out = capture.out();
    EXPECT_NE(out.find("Credentials saved \u2192 " + token_file.string()), std::string::npos)
        << out;
    EXPECT_EQ((out + capture.err()).find("KGAT_good0123"), std::string::npos)
        << "the token was shown";
}

// Neither file exists beforehand, so both checks for absence show that a refused token is written
// nowhere, not even into kaggle.json as a key.
TEST_F(SetupTest, ARefusedTokenIsNotSaved) {
    type("alice\nKGAT_wrong999\n");
    ui::test_hook::Capture capture({.stdin_terminal = true});
    EXPECT_EQ(dispatch::dispatch({"auth", "--setup"}), 1);
    EXPECT_FALSE(fs::exists(dir_ / "kaggle" / "access_token"));
    EXPECT_FALSE(fs::exists(cred()));
    EXPECT_EQ(base::env_get("KAGGLE_API_TOKEN"), std::nullopt);
    EXPECT_EQ((capture.out() + capture.err()).find("KGAT_wrong999"), std::string::npos);
}

// A token in kaggle.json's "key" is not sent as a key for a bare 401: the message says what it
// is and where it belongs.
TEST_F(SetupTest, ATokenInKaggleJsonSaysWhereItBelongs) {
    base::atomic_replace(cred(), R"({"username": "alice", "key": "KGAT_good0123"})",
                         fs::perms::owner_read | fs::perms::owner_write);
    ui::test_hook::Capture capture;
    EXPECT_EQ(dispatch::dispatch({"whoami"}), 1);
    const std::string err = capture.err();
    EXPECT_NE(err.find("is an API token"), std::string::npos) << err;
    EXPECT_NE(err.find("KAGGLE_API_TOKEN or in " + (dir_ / "kaggle" / "access_token").string()),
              std::string::npos)
        << err;
    // An empty request list proves the token was recognised locally, before any sign-in with a key
    // was attempted.
    EXPECT_TRUE(kaggle_->requests("Hello").empty()) << "the token went out as a key";
}

TEST_F(SetupTest, ZeroLifetimeAtSetupRecordsTheDefault) {
    type("alice\ngood-key-1234\n");
    ui::test_hook::Capture capture({.stdin_terminal = true});
    // A stored lifetime of 3 tells the outcomes apart: 3 afterwards would mean the option was
    // ignored, 0 that it was stored as typed, and 7 that the default was recorded.
    session::set_ttl(3);
    EXPECT_EQ(dispatch::dispatch({"auth", "--setup", "--session-ttl", "0"}), 0) << capture.err();
    EXPECT_EQ(session::get_ttl(), 7);
}

}  // namespace
}  // namespace ostrel::cli
