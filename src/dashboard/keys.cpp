// Single keystrokes from the terminal for the dashboard.
#include "term/keys.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/utf8.hpp"
#include "dashboard/dashboard.hpp"
#include "term/input.hpp"
#include "term/modes.hpp"

namespace ostrel::dashboard {

namespace {

constexpr double POLL = 0.2;       // the reader looks at its stop flag at least this often
constexpr double ESC_HOLD = 0.05;  // how long a lone Esc is held to tell it from an arrow

void push(detail::KeyReader::Shared& shared, std::string key) {
    shared.queue.with([&](std::deque<std::string>& q) { q.push_back(std::move(key)); });
    shared.queued.set();
}

// Reads up to `n` bytes; 0 at end of input, -1 on an error (an interrupted read is retried).
ssize_t _read_some(int fd, char* buf, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace

std::optional<std::string> _key_text(const term::Key& key) {
    switch (key.code) {
        case term::KeyCode::character:
            if (key.alt) return std::nullopt;
            if (key.ctrl) {
                // The control byte itself ("\x04" for Ctrl-D): no binding uses one.
                const auto letter = static_cast<unsigned char>(key.ch);
                return std::string(
                    1, static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 1
                                                                        : letter & 0x1f));
            }
            return base::encode_utf8(key.ch);
        case term::KeyCode::enter:
            return key.alt ? std::nullopt : std::optional<std::string>("\n");
        case term::KeyCode::escape:
            return key.alt ? std::nullopt : std::optional<std::string>("\x1b");
        case term::KeyCode::up:
            return "k";  // with or without a modifier (Ctrl-Up is still up)
        case term::KeyCode::down:
            return "j";
        default:
            return std::nullopt;  // every other key and every unknown sequence, whole
    }
}

void _read_posix(int fd, detail::KeyReader::Shared& shared) {
    term::KeyDecoder decoder;
    std::vector<term::Key> keys;
    bool ended = false;
    while (!ended && !shared.stop.is_set()) {
        const term::InputReady ready =
            term::wait_for_input(fd, decoder.pending() ? ESC_HOLD : POLL);
        if (ready == term::InputReady::input) {
            char buf[256];
            const ssize_t got = _read_some(fd, buf, sizeof buf);
            if (got > 0) {
                decoder.feed(std::string_view(buf, static_cast<std::size_t>(got)), keys);
            } else {
                // End of input (the terminal has gone away) or an error ends the reader; what
                // was typed before it still counts.
                decoder.timeout(keys);
                ended = true;
            }
        } else if (decoder.pending()) {
            decoder.timeout(keys);  // quiet for the hold: a lone Esc is Esc
        }
        for (const term::Key& key : keys) {
            if (std::optional<std::string> text = _key_text(key)) push(shared, std::move(*text));
        }
        keys.clear();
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

void detail::KeyReader::suspend() { mode_.reset(); }

void detail::KeyReader::resume() {
    if (!thread_.joinable() || mode_) return;
    mode_ = std::make_unique<term::CbreakMode>(fd_);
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
