/*
 * Checks the file helpers on a real file system: replacing a file, writing everything to a
 * descriptor, reading, expanding a leading ~, keeping a copy of a bad file, wording an error and
 * locking between processes. Tests that need files make a TempDir of their own, so they share
 * none. The umask and the HOME override reach beyond one test, so they are put back, the first by
 * hand and the second by ScopedEnv.
 */
#include "base/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/env.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"

namespace {

namespace fs = std::filesystem;
using support::mode_of;
using support::read_text;
using support::TempDir;
using support::write_text;

TEST(AtomicReplace, WritesNewFileWithUmaskMode) {
    TempDir dir;
    // A fixed umask makes the mode of a new file known: 0666 without the bits of 022 is 0644. It
    // applies to the whole process, so the old one returns right after the write.
    const mode_t old = ::umask(022);
    base::atomic_replace(dir / "new.json", "{}");
    ::umask(old);
    EXPECT_EQ(read_text(dir / "new.json"), "{}");
    EXPECT_EQ(mode_of(dir / "new.json"), static_cast<fs::perms>(0644));
}

TEST(AtomicReplace, KeepsTheExistingPermissionBits) {
    TempDir dir;
    const auto file = dir / "secret.json";
    write_text(file, "old");
    // 0600 differs from the 0644 a new file gets under umask 022, so the check can tell
    // carried-over bits from fresh ones.
    fs::permissions(file, static_cast<fs::perms>(0600));
    base::atomic_replace(file, "new content");
    EXPECT_EQ(read_text(file), "new content");
    EXPECT_EQ(mode_of(file), static_cast<fs::perms>(0600));
}

TEST(AtomicReplace, ExplicitModeAppliesToNewAndExistingFiles) {
    TempDir dir;
    const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
    base::atomic_replace(dir / "a", "1", owner_only);
    EXPECT_EQ(mode_of(dir / "a"), owner_only);
    write_text(dir / "b", "0");
    // Starts wider than the requested mode, so keeping the old bits, as happens when no mode is
    // given, would fail the check.
    fs::permissions(dir / "b", static_cast<fs::perms>(0644));
    base::atomic_replace(dir / "b", "1", owner_only);
    EXPECT_EQ(mode_of(dir / "b"), owner_only);
}

TEST(AtomicReplace, LeavesNoTemporaryFilesBehind) {
    TempDir dir;
    for (int i = 0; i < 3; ++i) base::atomic_replace(dir / "f", std::to_string(i));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    // Only f itself may remain; a temporary file left by one of the three writes would raise the
    // count.
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(read_text(dir / "f"), "2");
}

TEST(AtomicReplace, FollowsASymbolicLink) {
    TempDir dir;
    write_text(dir / "real.json", "old");
    fs::create_symlink(dir / "real.json", dir / "link.json");
    base::atomic_replace(dir / "link.json", "new");
    // A rename onto the link's own path would put a plain file in its place and leave the old text
    // in real.json.
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(read_text(dir / "real.json"), "new");
}

TEST(AtomicReplace, FailsWhenTheFolderIsMissing) {
    TempDir dir;
    EXPECT_THROW(base::atomic_replace(dir / "no" / "such" / "file", "x"), fs::filesystem_error);
}

TEST(WriteAll, GoesOnAfterShortWritesAndTellsAFailure) {
    // A pipe takes a few pages at a time: a larger text arrives whole through many short writes.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // This is 1 MiB, far more than a pipe holds by default, so write_all can finish only while
    // another thread reads.
    const std::string text(1 << 20, 'x');
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        // read returns 0 only after the write end is closed, so closing fds[1] is what ends this
        // loop and lets the join return.
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(base::write_all(fds[1], text));
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(got, text);

    // Both ends are closed by now. Zeroing errno first makes sure that the EBADF seen below comes
    // from this write.
    errno = 0;
    EXPECT_FALSE(base::write_all(fds[1], "closed"));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(base::write_all(fds[1], ""));  // nothing to write: nothing fails
}

TEST(ReadFile, WholeContentOrNothing) {
    TempDir dir;
    // The length of 3 keeps the NUL byte; built from the literal alone, the string would stop
    // after "a".
    write_text(dir / "f", std::string("a\0b", 3));
    EXPECT_EQ(base::read_file(dir / "f"), std::string("a\0b", 3));
    EXPECT_EQ(base::read_file(dir / "missing"), std::nullopt);
    EXPECT_EQ(base::read_file(dir.path()), std::nullopt);  // a folder is not a file
}

TEST(ExpandUser, LikePythonsExpanduser) {
    base::ScopedEnv env;
    // The slash at the end matters: "~/x/y" must not come out with two slashes in a row, and a
    // lone "~" must lose it.
    env.set("HOME", "/home/tester/");
    struct Case {
        const char* in;
        const char* out;
    };
    // A ~ counts only as the very first character, and the name of an unknown user stays as it
    // stands. "~root/x" does not depend on HOME; the expected value holds where root's home folder
    // is /root.
    const Case cases[] = {
        {"~", "/home/tester"},  {"~/x/y", "/home/tester/x/y"},
        {"rel/~", "rel/~"},     {" ~/x", " ~/x"},
        {"/abs", "/abs"},       {"~no-such-user-here/x", "~no-such-user-here/x"},
        {"~root/x", "/root/x"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(base::expand_user(c.in), c.out) << c.in;
    // Removing the slash at the end of HOME must not turn the root folder into an empty path.
    env.set("HOME", "/");
    EXPECT_EQ(base::expand_user("~"), "/");
}

TEST(KeepBadCopy, CopiesContentAndMode) {
    TempDir dir;
    const auto file = dir / "session.json";
    write_text(file, "garbage");
    fs::permissions(file, static_cast<fs::perms>(0600));
    EXPECT_TRUE(base::keep_bad_copy(file));
    EXPECT_EQ(read_text(dir / "session.json.bad"), "garbage");
    // The copy takes the mode along, so content that only the owner could read does not become
    // readable to others through it.
    EXPECT_EQ(mode_of(dir / "session.json.bad"), static_cast<fs::perms>(0600));
    EXPECT_EQ(read_text(file), "garbage");  // the original stays until the caller replaces it
    EXPECT_FALSE(base::keep_bad_copy(dir / "missing"));
}

TEST(LocalFailure, ThePathAndThePlainReason) {
    const std::pair<std::errc, std::string> cases[] = {
        {std::errc::permission_denied, "permission denied"},
        {std::errc::not_a_directory, "is a file, not a folder"},
        {std::errc::is_a_directory, "is a folder, not a file"},
        {std::errc::no_such_file_or_directory, "does not exist"},
        {std::errc::no_space_on_device, "the disk is full"},
    };
    for (const auto& [code, reason] : cases) {
        // The text of the exception must not reach the result: only its path and a reason picked
        // by the error code do.
        const std::filesystem::filesystem_error e("cannot create directories", "/data/x",
                                                  std::make_error_code(code));
        EXPECT_EQ(base::local_failure(e), "/data/x: " + reason);
    }
}

TEST(FileLock, HeldByOneHolderAtATimeAcrossProcesses) {
    support::TempDir tmp;
    // The folder "state" does not exist yet, so taking the lock has to create it as well as the
    // .lock file.
    const std::filesystem::path file = tmp.path() / "state" / "config.json";
    std::optional<base::FileLock> held(std::in_place, file);
    ASSERT_TRUE(held->held());
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".lock"));
    // A child process finds it taken, and takes it once it is let go.
    int tried[2];
    ASSERT_EQ(::pipe(tried), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Opens the file anew, because a flock belongs to the open file description: a descriptor
        // inherited through fork would share the parent's lock and not be refused.
        const int fd = ::open((file.string() + ".lock").c_str(), O_RDWR);
        // LOCK_NB turns the wait into a question. A failed open would make flock fail too and look
        // like a held lock, so the exit code also asks for fd >= 0.
        const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        const char told = 'x';
        (void)!::write(tried[1], &told, 1);
        { base::FileLock waits(file); }  // returns once the parent lets go
        ::_exit(taken && fd >= 0 ? 0 : 1);
    }
    char seen = 0;
    // Blocks until the child has made its attempt; letting go sooner could let the child find the
    // lock free.
    ASSERT_EQ(::read(tried[0], &seen, 1), 1);
    // The child still has a copy of the locked descriptor, so closing the parent's alone would not
    // free a flock. The child's wait ends only if letting go unlocks explicitly.
    held.reset();
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(tried[0]);
    ::close(tried[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
