#include "base/waker.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <vector>

namespace base {

Waker::Waker() {
    int p[2];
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
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(write_fd_, &byte, 1);  // full pipe: already awake
    errno = saved;
}

void Waker::drain() const {
    if (read_fd_ < 0) return;
    char buf[64];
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

constexpr int kSignals = 65;
std::atomic<SignalFlag*> g_signal_flags[kSignals];

extern "C" void _on_signal(int signum) {
    if (signum < 0 || signum >= kSignals) return;
    const int saved = errno;
    if (SignalFlag* flag = g_signal_flags[signum].load()) flag->raise();
    errno = saved;
}

}  // namespace

void SignalFlag::install(int signum) {
    if (signum < 0 || signum >= kSignals) return;
    SignalFlag* expected = nullptr;
    if (!g_signal_flags[signum].compare_exchange_strong(expected, this)) return;
    struct sigaction sa {};
    sa.sa_handler = _on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(signum, &sa, nullptr);
}

void SignalFlag::raise() {
    raised.store(true);
    waker.wake();
}

bool SignalFlag::take() {
    waker.drain();
    return raised.exchange(false);
}

int wait_readable(const int* fds, int count, double seconds) {
    std::vector<struct pollfd> polls;
    std::vector<int> index;
    for (int i = 0; i < count; ++i) {
        if (fds[i] < 0) continue;
        polls.push_back({fds[i], POLLIN, 0});
        index.push_back(i);
    }
    using clock = std::chrono::steady_clock;
    // Longer than a century (or infinite) is held there, so the deadline cannot overflow.
    constexpr double longest = 100.0 * 365 * 86400;
    const bool forever = seconds < 0 || std::isnan(seconds);
    if (seconds > longest) seconds = longest;
    const auto deadline = clock::now() + (forever ? clock::duration::zero()
                                                  : std::chrono::duration_cast<clock::duration>(
                                                        std::chrono::duration<double>(seconds)));
    for (;;) {
        int timeout = -1;
        if (!forever) {
            const auto left = deadline - clock::now();
            const auto ms = left <= clock::duration::zero()
                                ? 0
                                : std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeout = ms > 1000000 ? 1000000 : static_cast<int>(ms);
        }
        const int rc = ::poll(polls.data(), static_cast<nfds_t>(polls.size()), timeout);
        if (rc > 0) {
            for (std::size_t i = 0; i < polls.size(); ++i) {
                // A hang-up or error counts as readable: the read that follows reports it.
                if (polls[i].revents != 0) return index[i];
            }
        }
        if (rc < 0 && errno != EINTR) return -1;
        if (!forever && clock::now() >= deadline) return -1;
    }
}

}  // namespace base
