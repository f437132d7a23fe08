/*
 * Lets threads and signal handlers wake a thread that blocks in wait_readable. On POSIX a waker is
 * a non-blocking pipe; on Windows it is an event, found through a table of numbers that stand in
 * for descriptors. SignalFlag joins a waker to an atomic flag: the installed handler raises the
 * flag and wakes, and take() drains the waker and clears the flag. wait_readable turns its limit
 * into a steady-clock deadline and waits in rounds until a descriptor is ready, the deadline
 * passes or the wait fails.
 */
#include "base/waker.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <csignal>
#include <map>
#include <mutex>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cmath>
#include <vector>

namespace base {

#ifdef _WIN32

namespace {

// The events behind the wakers' numbers; numbered from far above any C runtime descriptor.
constexpr int FIRST_WAKER_ID = 1 << 24;
// Never destroyed, like the map below, so wakers can still be used or destroyed while the process
// ends.
std::mutex& _ids_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::map<int, HANDLE>& _ids() {
    static auto* ids = new std::map<int, HANDLE>;
    return *ids;
}

// Looks up a waker's number in the table and asks the C runtime about any other descriptor. Null
// means no handle is known, and wait_readable then skips the entry.
HANDLE _handle_of(int fd) {
    if (fd >= FIRST_WAKER_ID) {
        std::lock_guard guard(_ids_lock());
        auto it = _ids().find(fd);
        return it != _ids().end() ? it->second : nullptr;
    }
    const intptr_t h = ::_get_osfhandle(fd);
    return h == -1 ? nullptr : reinterpret_cast<HANDLE>(h);
}

}  // namespace

Waker::Waker() {
    // Manual reset (TRUE) keeps the event set through any number of waits until drain(), as a byte
    // stays in a pipe; it starts unset.
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return;
    static std::atomic<int> next{FIRST_WAKER_ID};
    event_ = event;
    read_fd_ = next.fetch_add(1);
    std::lock_guard guard(_ids_lock());
    _ids()[read_fd_] = event;
}

Waker::~Waker() {
    if (event_ == nullptr) return;
    {
        // The number goes before the handle is closed, so a later lookup cannot return a closed
        // handle.
        std::lock_guard guard(_ids_lock());
        _ids().erase(read_fd_);
    }
    ::CloseHandle(static_cast<HANDLE>(event_));
}

void Waker::wake() const {
    if (event_ != nullptr) ::SetEvent(static_cast<HANDLE>(event_));
}

void Waker::drain() const {
    if (event_ != nullptr) ::ResetEvent(static_cast<HANDLE>(event_));
}

bool Waker::pending() const {
    return event_ != nullptr &&
           ::WaitForSingleObject(static_cast<HANDLE>(event_), 0) == WAIT_OBJECT_0;
}

namespace {

// Windows sends Ctrl-C and Ctrl-Break to a console control handler, run on a thread of its own;
// SIGINT is the one signal a flag is installed for there.
std::atomic<SignalFlag*> g_interrupt_flag{nullptr};

BOOL WINAPI _on_console_control(DWORD type) {
    // FALSE passes the event on to the next handler; TRUE, below, ends the handling, so the
    // default action of ending the process does not run.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    SignalFlag* flag = g_interrupt_flag.load();
    if (flag == nullptr) return FALSE;
    flag->raise();
    return TRUE;
}

}  // namespace

void SignalFlag::install(int signum) {
    if (signum != SIGINT) return;
    SignalFlag* expected = nullptr;
    // The first flag installed stays: a later call, by the same flag or another, changes nothing.
    if (!g_interrupt_flag.compare_exchange_strong(expected, this)) return;
    ::SetConsoleCtrlHandler(_on_console_control, TRUE);
}

#else

Waker::Waker() {
    int p[2];
    // Non-blocking on both ends: wake() must not hang in a signal handler when the pipe is full,
    // and drain() must return once it is empty. O_CLOEXEC keeps the pipe out of programs started
    // by exec.
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
        read_fd_ = p[0];
        write_fd_ = p[1];
    }
}

Waker::~Waker() {
    if (read_fd_ >= 0) ::close(read_fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
}

void Waker::wake() const {
    if (write_fd_ < 0) return;
    // A handler may interrupt code that is about to read errno, so the write must leave it
    // unchanged.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(write_fd_, &byte, 1);  // full pipe: already awake
    errno = saved;
}

void Waker::drain() const {
    if (read_fd_ < 0) return;
    char buf[64];
    // Reads until the pipe is empty, since several wakes may have left a byte each.
    while (::read(read_fd_, buf, sizeof buf) > 0) {
    }
}

bool Waker::pending() const {
    if (read_fd_ < 0) return false;
    struct pollfd p {
        read_fd_, POLLIN, 0
    };
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

namespace {

// One slot for each signal number from 0 to 64; other numbers are ignored.
constexpr int SIGNALS = 65;
std::atomic<SignalFlag*> g_signal_flags[SIGNALS];

extern "C" void _on_signal(int signum) {
    if (signum < 0 || signum >= SIGNALS) return;
    const int saved = errno;
    if (SignalFlag* flag = g_signal_flags[signum].load()) flag->raise();
    errno = saved;
}

}  // namespace

void SignalFlag::install(int signum) {
    if (signum < 0 || signum >= SIGNALS) return;
    SignalFlag* expected = nullptr;
    // The flag is in its slot before the handler is installed, so the first signal already finds
    // it.
    if (!g_signal_flags[signum].compare_exchange_strong(expected, this)) return;
    struct sigaction sa {};
    sa.sa_handler = _on_signal;
    sigemptyset(&sa.sa_mask);
    // poll() is not restarted even with SA_RESTART, which is why wait_readable handles EINTR
    // itself.
    sa.sa_flags = SA_RESTART;
    ::sigaction(signum, &sa, nullptr);
}

#endif

void SignalFlag::raise() {
    // Set before the wake, so a thread woken by it finds the flag raised.
    raised.store(true);
    waker.wake();
}

bool SignalFlag::take() {
    waker.drain();
    return raised.exchange(false);
}

namespace {

using clock = std::chrono::steady_clock;

// Longer than a century (or infinite) is held there, so the deadline cannot overflow.
bool _forever(double seconds) { return seconds < 0 || std::isnan(seconds); }

clock::time_point _deadline(double seconds) {
    constexpr double longest = 100.0 * 365 * 86400;
    // The value returned for an unlimited wait is not used as a limit; the callers test for that
    // case first. NaN must leave here too, since it would slip past the comparison with `longest`.
    if (_forever(seconds)) return clock::now();
    if (seconds > longest) seconds = longest;
    return clock::now() +
           std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
}

// Milliseconds left until `deadline`, at most 1000 s per wait (-1: no limit).
int _timeout_ms(bool forever, clock::time_point deadline) {
    if (forever) return -1;
    const auto left = deadline - clock::now();
    // Rounded up: with 0.4 ms left, a time-out of 0 would make the caller spin until the deadline,
    // while 1 lets it sleep.
    const auto ms = left <= clock::duration::zero()
                        ? 0
                        : std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // The cap keeps the count within an int; a wait of 2500 s runs as rounds of 1000, 1000 and 500
    // s.
    return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

}  // namespace

#ifdef _WIN32

int wait_readable(const int* fds, int count, double seconds) {
    std::vector<HANDLE> handles;
    // Maps a position in `handles` back to the caller's array, as entries may be skipped: for {-1,
    // 7}, handle 0 belongs to index 1.
    std::vector<int> index;
    for (int i = 0; i < count; ++i) {
        if (fds[i] < 0) continue;
        HANDLE h = _handle_of(fds[i]);
        if (h == nullptr) continue;
        handles.push_back(h);
        index.push_back(i);
    }
    const bool forever = _forever(seconds);
    const auto deadline = _deadline(seconds);
    for (;;) {
        const int timeout = _timeout_ms(forever, deadline);
        const DWORD ms = timeout < 0 ? INFINITE : static_cast<DWORD>(timeout);
        DWORD rc = WAIT_TIMEOUT;
        // WaitForMultipleObjects does not accept an empty list, so the time is slept away instead.
        if (handles.empty()) {
            ::Sleep(ms);
        } else {
            rc = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                          ms);
        }
        if (rc < WAIT_OBJECT_0 + handles.size()) return index[rc - WAIT_OBJECT_0];
        if (rc == WAIT_FAILED) return -1;
        if (!forever && clock::now() >= deadline) return -1;
    }
}

#else

int wait_readable(const int* fds, int count, double seconds) {
    std::vector<struct pollfd> polls;
    std::vector<int> index;
    for (int i = 0; i < count; ++i) {
        if (fds[i] < 0) continue;
        // Skipped entries shift the positions, so `index` keeps each one's place in `fds`. With
        // none left, poll() just sleeps for the time-out.
        polls.push_back({fds[i], POLLIN, 0});
        index.push_back(i);
    }
    const bool forever = _forever(seconds);
    const auto deadline = _deadline(seconds);
    for (;;) {
        const int timeout = _timeout_ms(forever, deadline);
        const int rc = ::poll(polls.data(), static_cast<nfds_t>(polls.size()), timeout);
        if (rc > 0) {
            // Goes in the caller's order, so the earliest entry wins when several are ready.
            for (std::size_t i = 0; i < polls.size(); ++i) {
                // A hang-up or error counts as readable: the read that follows reports it.
                if (polls[i].revents != 0) return index[i];
            }
        }
        if (rc < 0 && errno != EINTR) return -1;
        // A round can end early, by a signal or the cap on one time-out, so only the clock decides
        // that time is up.
        if (!forever && clock::now() >= deadline) return -1;
    }
}

#endif

}  // namespace base
