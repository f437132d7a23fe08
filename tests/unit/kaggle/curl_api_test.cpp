/*
 * Checks the function tables through which libcurl and libzip are reached at run time, and that
 * the program leaves those libraries alone until it needs them. The loading tests pass a table of
 * their own to _try_load, so failures can be provoked without touching the shared table that get()
 * returns. An empty string from _try_load means success; otherwise the text names the library or
 * the function that is missing. The last test runs the built program as a child process and
 * searches the dynamic loader's report.
 */
#include "kaggle/curl_api.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "kaggle/errors.hpp"
#include "kaggle/transport.hpp"
#include "kaggle/zip_api.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace curl_api = kaggle::curl_api;

TEST(CurlApi, FirstUseFromManyThreadsGivesOneTable) {
    // Sized up front, so each thread writes a slot of its own and no growth moves the slots.
    std::vector<const curl_api::Functions*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = &curl_api::get(); });
    for (auto& t : threads) t.join();
    for (const auto* s : seen) EXPECT_EQ(s, seen.front());
    // Usable at once: the global initialisation has run.
    EXPECT_EQ(kaggle::transport::escape_segment("a b/c"), "a%20b%2Fc");
}

TEST(CurlApi, LoadsEveryFunctionFromTheSystemLibrary) {
    curl_api::Functions f{};
    EXPECT_EQ(curl_api::_try_load(curl_api::LIBRARY, f), "");
    EXPECT_NE(f.global_init, nullptr);
    EXPECT_NE(f.easy_setopt, nullptr);
    EXPECT_NE(f.getdate, nullptr);  // the last one looked up
}

TEST(CurlApi, MissingLibraryIsNamed) {
    curl_api::Functions f{};
    const std::string error = curl_api::_try_load("libostrel-no-such-library.so.9", f);
    EXPECT_THAT(error, HasSubstr("libostrel-no-such-library.so.9 could not be loaded"));
    // The program using the client says what to install, in its own words.
    EXPECT_THAT(error, Not(HasSubstr("ostrel needs")));
    EXPECT_EQ(f.global_init, nullptr);  // the table is left alone
}

TEST(CurlApi, LibraryWithoutCurlNamesTheMissingFunction) {
    curl_api::Functions f{};
    // The maths library loads but has no curl functions, so this reaches the symbol lookup, unlike
    // the missing library above. The first name looked up is the one reported.
    const std::string error = curl_api::_try_load("libm.so.6", f);
    EXPECT_THAT(error, HasSubstr("libm.so.6 is too old: it lacks curl_global_init"));
    EXPECT_EQ(f.global_init, nullptr);
}

TEST(ZipApi, LoadsEveryFunctionFromTheSystemLibrary) {
    kaggle::zip_api::Functions f{};
    EXPECT_EQ(kaggle::zip_api::_try_load(kaggle::zip_api::LIBRARY, f), "");
    EXPECT_NE(f.open, nullptr);
    EXPECT_NE(f.file_add, nullptr);  // the last one looked up
    EXPECT_EQ(&kaggle::zip_api::get(), &kaggle::zip_api::get());
}

TEST(ZipApi, MissingOrWrongLibraryIsNamed) {
    kaggle::zip_api::Functions f{};
    EXPECT_THAT(kaggle::zip_api::_try_load("libostrel-no-such-library.so.9", f),
                HasSubstr("libostrel-no-such-library.so.9 could not be loaded"));
    // The same table goes through both failures, so the check below covers both.
    EXPECT_THAT(kaggle::zip_api::_try_load("libm.so.6", f),
                HasSubstr("libm.so.6 is too old: it lacks zip_open"));
    EXPECT_EQ(f.open, nullptr);
}

// What the dynamic loader reports while the program runs `args`: every library it loads, linked
// or opened later.
std::string loader_report(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    // argv needs writable strings. Pointers are taken only once the vector is complete, since
    // growth could move the strings; env_text below follows the same order.
    std::vector<std::string> copies = args;
    std::string program = OSTREL_BINARY;
    std::vector<char*> argv{program.data()};
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        // Inherited loader settings could distort the report; LD_DEBUG_OUTPUT, for one, would send
        // it to a file instead of stderr.
        if (std::string_view(*e).starts_with("LD_")) continue;
        env_text.emplace_back(*e);
    }
    env_text.emplace_back("LD_DEBUG=files");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The loader writes its report to stderr, so only that goes into the pipe.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // Once the child is started, the parent must also give up its write end, or the read loop
    // below would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        // The pipe is drained before waitpid: a report larger than the pipe's buffer would block
        // the child while the parent waited for it.
        ssize_t n = 0;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Both failure marks begin with "[the program", the text the test below searches for.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\n[the program failed]";
    } else {
        out = "[the program could not be started]";
    }
    ::close(fds[0]);
    return out;
}

// Start-up stays cheap: a command that never reaches the network loads neither libcurl nor
// libcrypto (nor anything that brings them: libzip, the TLS libraries).
TEST(CurlApi, VersionAndHelpLoadNoNetworkOrCryptoLibrary) {
    for (const auto& args : {std::vector<std::string>{"--version"}, {"--help"}}) {
        const std::string report = loader_report(args);
        // Shows that a report was captured at all; the negative checks below would pass on empty
        // text.
        ASSERT_THAT(report, HasSubstr("file=libc.so.6")) << "no loader report for " << args[0];
        EXPECT_THAT(report, Not(HasSubstr("[the program")));
        for (const char* lib :
             {"libcurl", "libcrypto", "libssl", "libgnutls", "libnghttp2", "libzip"}) {
            // Matching only the start of the name covers any version suffix, such as libcurl.so.4.
            EXPECT_THAT(report, Not(HasSubstr(std::string("file=") + lib))) << args[0];
        }
    }
}

}  // namespace
