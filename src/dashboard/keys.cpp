// Single keystrokes from the terminal for the dashboard.
#include <unistd.h>

#include <cerrno>

#include "dashboard/dashboard.hpp"
#include "term/input.hpp"
#include "term/modes.hpp"

namespace ostrel::dashboard {

namespace {

constexpr double POLL = 0.2;       // the reader looks at its stop flag at least this often
constexpr double ESC_HOLD = 0.05;  // how long a lone Esc is held to tell it from an arrow
constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";

void push(detail::KeyReader::Shared& shared, std::string key) {
    shared.queue.with([&](std::deque<std::string>& q) { q.push_back(std::move(key)); });
    shared.queued.set();
}

// One byte as a key: ASCII as itself, any other byte (read alone, so never valid UTF-8) as U+FFFD.
std::string decode(unsigned char byte) {
    if (byte < 0x80) return std::string(1, static_cast<char>(byte));
    return REPLACEMENT;
}

// Reads up to `n` bytes; 0 at end of input, -1 on an error (an interrupted read is retried).
ssize_t _read_some(int fd, char* buf, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace

void _read_posix(int fd, detail::KeyReader::Shared& shared) {
    while (!shared.stop.is_set()) {
        if (term::wait_for_input(fd, POLL) != term::InputReady::input) continue;
        char byte = 0;
        // End of input (the terminal has gone away) or an error ends the reader.
        if (_read_some(fd, &byte, 1) <= 0) return;
        if (byte != '\x1b') {
            push(shared, decode(static_cast<unsigned char>(byte)));
            continue;
        }
        if (term::wait_for_input(fd, ESC_HOLD) != term::InputReady::input) {
            push(shared, "\x1b");
            continue;
        }
        char rest[2] = {0, 0};
        const ssize_t got = _read_some(fd, rest, sizeof rest);
        if (got <= 0) return;
        const std::string_view seq(rest, static_cast<std::size_t>(got));
        push(shared, seq == "[A" ? "k" : seq == "[B" ? "j" : "");
    }
}

detail::KeyReader::KeyReader(int fd) : fd_(fd), shared_(std::make_shared<Shared>()) {}

detail::KeyReader::~KeyReader() { close(); }

detail::KeyReader& detail::KeyReader::open() {
    // Keys one at a time (VMIN 1, VTIME 0), no echo; Ctrl-C stays an interrupt and a line feed
    // still returns the carriage.
    mode_ = std::make_unique<term::CbreakMode>(fd_);
    if (!mode_->active()) {
        mode_.reset();
        return *this;
    }
    const int fd = fd_;
    thread_ =
        base::spawn_named("ostrel-keys", [fd, shared = shared_] { _read_posix(fd, *shared); });
    return *this;
}

void detail::KeyReader::close() {
    shared_->stop.set();
    if (thread_.joinable()) thread_.join_for(1.0);
    // Restored after pending output has drained, even when the thread has not ended in time.
    mode_.reset();
}

std::vector<std::string> detail::KeyReader::take() {
    shared_->queued.clear();
    return shared_->queue.with([](std::deque<std::string>& q) {
        std::vector<std::string> out(std::make_move_iterator(q.begin()),
                                     std::make_move_iterator(q.end()));
        q.clear();
        return out;
    });
}

bool detail::KeyReader::wait_key(double seconds) const { return shared_->queued.wait(seconds); }

}  // namespace ostrel::dashboard
