// Credentials: where kaggle.json lies, whether credentials exist, saving them, the fingerprint, and
// telling an authorisation failure from other failures.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "api/api.hpp"
#include "api_fixture.hpp"
#include "base/env.hpp"
#include "base/exit.hpp"
#include "kaggle/errors.hpp"

namespace api = ostrel::api;
namespace fs = std::filesystem;

namespace {

// A home, a Kaggle folder and an empty credential environment of the test's own.
struct CredEnv {
    // Declared before env, so it is constructed first and destroyed last: the folder outlives the
    // environment object whose values point into it.
    apitest::TempDir tmp;
    base::ScopedEnv env;
    CredEnv() {
        // HOME moves too, because the path lookup falls back to folders under it. std::nullopt
        // means unset, which the tests keep apart from an empty string. The kcfg folder is only
        // named here, not created.
        env.set("HOME", tmp.path().string())
            .set("KAGGLE_CONFIG_DIR", (tmp.path() / "kcfg").string())
            .set("KAGGLE_USERNAME", std::nullopt)
            .set("KAGGLE_KEY", std::nullopt)
            .set("KAGGLE_API_TOKEN", std::nullopt)
            .set("OSTREL_CONFIG_DIR", (tmp.path() / "cfg").string());
    }
    // Must stay in step with the KAGGLE_CONFIG_DIR value set in the constructor. It creates
    // nothing, so a test that writes the file itself has to make the parent folder first.
    fs::path cred_file() const { return tmp.path() / "kcfg" / "kaggle.json"; }
};

}  // namespace

// Unset and empty give the same empty digest, so a digest of "" means that no usable value was
// there.
TEST(HashSecret, Sha256HexOrEmpty) {
    EXPECT_EQ(api::_hash_secret(std::string("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(api::_hash_secret(std::string("")), "");
    EXPECT_EQ(api::_hash_secret(std::nullopt), "");
}

// The steps share one environment and build on each other, so their order matters. Together they
// fix the precedence: KAGGLE_CONFIG_DIR, then an existing ~/.kaggle, then XDG_CONFIG_HOME, then
// ~/.config.
TEST(KaggleCredPath, ConfigDirOrHome) {
    CredEnv e;
    EXPECT_EQ(api::_kaggle_cred_path(), e.tmp.path() / "kcfg" / "kaggle.json");
    // An empty KAGGLE_CONFIG_DIR counts as unset. XDG_CONFIG_HOME is cleared here because CredEnv
    // leaves it alone, and a value from the developer's own session would change the expected
    // path.
    e.env.set("KAGGLE_CONFIG_DIR", "").set("XDG_CONFIG_HOME", std::nullopt);
    // No ~/.kaggle: the XDG folder.
    EXPECT_EQ(api::_kaggle_cred_path(), e.tmp.path() / ".config" / "kaggle" / "kaggle.json");
    e.env.set("XDG_CONFIG_HOME", (e.tmp.path() / "xdg").string());
    EXPECT_EQ(api::_kaggle_cred_path(), e.tmp.path() / "xdg" / "kaggle" / "kaggle.json");
    // The folder alone is enough: it holds no kaggle.json, yet it wins over XDG_CONFIG_HOME, which
    // is still set.
    fs::create_directories(e.tmp.path() / ".kaggle");
    EXPECT_EQ(api::_kaggle_cred_path(), e.tmp.path() / ".kaggle" / "kaggle.json");
    // The tilde is kept as written, not expanded to HOME, and the variable beats the ~/.kaggle
    // folder made above.
    e.env.set("KAGGLE_CONFIG_DIR", "~/literal");
    EXPECT_EQ(api::_kaggle_cred_path(), fs::path("~/literal") / "kaggle.json");
}

TEST(CheckCredentials, FileOrBothVariables) {
    struct Case {
        std::optional<std::string> user;
        std::optional<std::string> key;
        bool file;
        bool expected;
    };
    // An empty variable is as good as a missing one: "u" with "" fails like "u" alone. Neither
    // half of the pair is enough, while a file is enough whatever the variables hold.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, false},
        {"u", std::nullopt, false, false},
        {std::nullopt, "k", false, false},
        {"u", "", false, false},
        {"", "k", false, false},
        {"u", "k", false, true},
        {std::nullopt, std::nullopt, true, true},
        {"", "", true, true},
    };
    // A token alone counts, from the variable or the access-token file.
    {
        CredEnv e;
        // Username and key are unset in this block and the next, so the token is the only thing
        // that can make the check pass.
        e.env.set("KAGGLE_API_TOKEN", "KGAT_t");
        EXPECT_TRUE(api::check_credentials());
        EXPECT_EQ(api::credentials_source(), "API token from KAGGLE_API_TOKEN");
    }
    {
        CredEnv e;
        fs::create_directories(e.tmp.path() / "kcfg");
        std::ofstream(e.tmp.path() / "kcfg" / "access_token") << "KGAT_t\n";
        EXPECT_TRUE(api::check_credentials());
        EXPECT_EQ(api::credentials_source(),
                  "API token from " + (e.tmp.path() / "kcfg" / "access_token").string());
    }
    for (const Case& c : cases) {
        // A fresh environment for each row, so a file written for one row cannot satisfy another.
        CredEnv e;
        e.env.set("KAGGLE_USERNAME", c.user).set("KAGGLE_KEY", c.key);
        if (c.file) {
            fs::create_directories(e.cred_file().parent_path());
            // The contents are deliberately not JSON: the check passes on the file's presence and
            // does not depend on parsing it.
            std::ofstream(e.cred_file()) << "not even json";
        }
        EXPECT_EQ(api::check_credentials(), c.expected)
            << c.user.value_or("<unset>") << " " << c.key.value_or("<unset>") << " " << c.file;
    }
}

TEST(SaveCredentials, OwnerOnlyFileAndInProcessValues) {
    CredEnv e;
    // Taken before the save, which changes both the file and the variables that feed the
    // fingerprint.
    api::CredentialsFingerprint before = api::_credentials_fingerprint();
    fs::path written = api::save_credentials("alice", "s3cret");
    EXPECT_EQ(written, e.cred_file());

    std::ifstream in(written);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole text is pinned: two-space indent, username before key, and no newline at the end.
    EXPECT_EQ(content, "{\n  \"username\": \"alice\",\n  \"key\": \"s3cret\"\n}");

    struct stat st {};
    ASSERT_EQ(::stat(written.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. A file created plainly under a
    // umask of 022 would be 0644, so 0600 has to come from the save itself.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(base::env_get("KAGGLE_USERNAME"), "alice");
    EXPECT_EQ(base::env_get("KAGGLE_KEY"), "s3cret");
    // A cached client would still carry the former sign-in, so none may be left once new
    // credentials are saved.
    EXPECT_TRUE(api::_api_cache_empty());
    EXPECT_NE(api::_credentials_fingerprint(), before);
}

// The mode passed when opening a file applies only if the file is created, so an existing 0644
// file keeps its mode unless the save narrows it explicitly. The chmod makes the starting mode
// certain under any umask.
TEST(SaveCredentials, ExistingReadableFileIsNarrowed) {
    CredEnv e;
    fs::create_directories(e.cred_file().parent_path());
    std::ofstream(e.cred_file()) << R"({"username": "old", "key": "old"})";
    ::chmod(e.cred_file().c_str(), 0644);
    api::save_credentials("bob", "k2");
    struct stat st {};
    ASSERT_EQ(::stat(e.cred_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SaveCredentials, FailureLeavesTheEnvironmentAsItWas) {
    CredEnv e;
    // A file where the folder should be: the folder cannot be made.
    std::ofstream(e.tmp.path() / "kcfg") << "x";
    EXPECT_THROW(api::save_credentials("carol", "k3"), std::exception);
    // CredEnv began with both unset, so this shows that a failed save does not leave the process
    // using credentials that never reached the disk.
    EXPECT_EQ(base::env_get("KAGGLE_USERNAME"), std::nullopt);
    EXPECT_EQ(base::env_get("KAGGLE_KEY"), std::nullopt);
}

TEST(Fingerprint, ChangesWithEveryInput) {
    CredEnv e;
    fs::create_directories(e.cred_file().parent_path());
    std::ofstream(e.cred_file()) << R"({"username": "u", "key": "k"})";
    const api::CredentialsFingerprint base_fp = api::_credentials_fingerprint();
    // Unchanged inputs must give an equal value, otherwise the inequality checks below would prove
    // nothing.
    EXPECT_EQ(api::_credentials_fingerprint(), base_fp);
    EXPECT_TRUE(base_fp.mtime_ns.has_value());
    // The JSON text written above is exactly 29 bytes long.
    EXPECT_EQ(base_fp.size, 29u);
    // Never the secrets themselves.
    EXPECT_EQ(base_fp.username_digest, "");

    {
        base::ScopedEnv more;
        more.set("KAGGLE_USERNAME", "someone");
        api::CredentialsFingerprint fp = api::_credentials_fingerprint();
        EXPECT_NE(fp, base_fp);
        EXPECT_EQ(fp.username_digest, api::_hash_secret(std::string("someone")));
    }
    {
        base::ScopedEnv more;
        more.set("KAGGLE_KEY", "key");
        EXPECT_NE(api::_credentials_fingerprint(), base_fp);
    }
    {
        base::ScopedEnv more;
        // The new folder does not exist. A missing kaggle.json leaves time and size without a
        // value instead of zero, and raises nothing.
        more.set("KAGGLE_CONFIG_DIR", (e.tmp.path() / "elsewhere").string());
        api::CredentialsFingerprint fp = api::_credentials_fingerprint();
        EXPECT_NE(fp, base_fp);
        EXPECT_FALSE(fp.mtime_ns.has_value());
        EXPECT_FALSE(fp.size.has_value());
    }
    {
        base::ScopedEnv more;
        more.set("KAGGLE_API_TOKEN", "KGAT_a");
        EXPECT_NE(api::_credentials_fingerprint(), base_fp);
    }
    {
        // A saved token replaces the client's sign-in like an edited kaggle.json.
        std::ofstream(e.tmp.path() / "kcfg" / "access_token") << "KGAT_b";
        EXPECT_NE(api::_credentials_fingerprint(), base_fp);
        // Removed so that the last check sees only the change to kaggle.json.
        fs::remove(e.tmp.path() / "kcfg" / "access_token");
    }
    // One more byte makes the size 30, so the fingerprint differs even if the file system's clock
    // is too coarse to move the time. The temporary stream closes at the end of the statement, so
    // the byte is written before the comparison.
    std::ofstream(e.cred_file(), std::ios::app) << " ";
    EXPECT_NE(api::_credentials_fingerprint(), base_fp);
}

TEST(IsAuthError, StatusFirstThenText) {
    EXPECT_TRUE(api::_is_auth_error(kaggle::HttpError(401, "401 Unauthorized: no")));
    EXPECT_TRUE(api::_is_auth_error(kaggle::HttpError(403, "403 Forbidden")));
    EXPECT_TRUE(api::_is_auth_error(kaggle::HttpError(403, "nothing in the text")));
    // A status decides on its own: a 500 whose text mentions 403 is not one.
    EXPECT_FALSE(api::_is_auth_error(kaggle::HttpError(500, "500 Internal: upstream said 403")));
    EXPECT_FALSE(api::_is_auth_error(kaggle::HttpError(404, "404 Not Found")));
    // No status: the text decides, in any case.
    EXPECT_TRUE(api::_is_auth_error(std::runtime_error("Access FORBIDDEN")));
    EXPECT_TRUE(api::_is_auth_error(std::runtime_error("Unauthorized")));
    EXPECT_TRUE(api::_is_auth_error(std::runtime_error("got 401")));
    // A TransportError carries no status here, so its text is searched like that of a plain
    // runtime_error.
    EXPECT_TRUE(api::_is_auth_error(kaggle::TransportError("log stream cut after 403")));
    EXPECT_FALSE(api::_is_auth_error(std::runtime_error("connection reset")));
    EXPECT_FALSE(api::_is_auth_error(kaggle::TransportError("Couldn't connect to server")));
    api::LogStreamInterrupted cut(3, nullptr, "403 Forbidden: stream");
    EXPECT_TRUE(api::_is_auth_error(cut));
}

TEST(LibraryUnavailable, EndsTheCommandNamingWhatToInstall) {
    try {
        // The first line of the exit message is the exception's third argument; the second line is
        // put together from the first two, the file name and the requirement.
        api::_library_unavailable(kaggle::LibraryUnavailable(
            "libcurl.so.4", "libcurl 7.85 or newer, with TLS",
            "the network library libcurl.so.4 could not be loaded (not found)"));
    } catch (const base::CommandExit& exit) {
        ASSERT_TRUE(exit.message());
        EXPECT_EQ(
            *exit.message(),
            "❌  the network library libcurl.so.4 could not be loaded (not found)\n"
            "    ostrel needs libcurl.so.4 (libcurl 7.85 or newer, with TLS): install it with "
            "your system's package manager.");
    }
}

// The port 4013 contains the digits 401, so a bare search of the text would mistake a refused
// connection for a refused sign-in.
TEST(IsAuthError, AnAddressNeverReachedRefusedNothing) {
    EXPECT_FALSE(api::_is_auth_error(
        kaggle::TransportError("http://127.0.0.1:4013", "connection refused", "Hello")));
}

TEST(ImportKaggleClass, MissingClientTypeEndsWithTheInstallMessage) {
    // An empty factory stands for a missing client type. The setting outlives this call, so it has
    // to be put back before other tests need a client.
    api::_set_client_factory({});
    try {
        api::_import_kaggle_class();
        ADD_FAILURE() << "no exit";
    } catch (const base::CommandExit& exit) {
        ASSERT_TRUE(exit.message());
        // rfind with position 0 tests for a prefix; the install hint that follows it is left open.
        EXPECT_EQ(exit.message()->rfind("❌  Could not import the Kaggle API class.\n"
                                        "    Make sure kaggle is installed:  ",
                                        0),
                  0u);
        EXPECT_EQ(exit.code(), 1);
    }
    api::_restore_client_factory();
    EXPECT_NO_THROW(api::_import_kaggle_class());
}
