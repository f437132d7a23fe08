// The process's own terminal: standard input and output, the editor's raw mode, and the signals
// that must not leave the terminal in that mode (termination, a stop from outside, continuing).

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/resize.hpp"
#include "base/waker.hpp"
#include "lineedit/console_terminal.hpp"
#include "lineedit/lineedit.hpp"
#include "term/input.hpp"
#include "term/modes.hpp"
#include "term/sink.hpp"
#include "term/surface.hpp"

namespace lineedit {

namespace {

// What the signal handlers need while the raw mode is held. Written only while no handler of ours
// is installed.
struct termios g_original;
struct termios g_raw;
volatile std::sig_atomic_t g_held = 0;
volatile std::sig_atomic_t g_resumed = 0;
const base::Waker* g_waker = nullptr;

constexpr char LEAVE[] = "\x1b[?2004l\x1b[?25h";
constexpr char ENTER[] = "\x1b[?2004h";

void _put_back_terminal() {
    if (!g_held) return;
    (void)!::write(STDOUT_FILENO, LEAVE, sizeof LEAVE - 1);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_original);
}

// Termination: the terminal as it was found, then the signal's own action.
extern "C" void on_fatal_signal(int sig) {
    _put_back_terminal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

extern "C" void on_continue(int) {
    const int saved_errno = errno;
    if (g_held) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_raw);
        (void)!::write(STDOUT_FILENO, ENTER, sizeof ENTER - 1);
        g_resumed = 1;
        if (g_waker) g_waker->wake();
    }
    errno = saved_errno;
}

// A stop from outside (kill -TSTP, or Ctrl-Z reaching us as a signal): the terminal goes back to
// the shell's mode while stopped, and the editor's mode returns when continued.
extern "C" void on_stop_signal(int) {
    const int saved_errno = errno;
    _put_back_terminal();
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGTSTP);  // stops here until continued (an orphaned job is not stopped at all)
    ::signal(SIGTSTP, on_stop_signal);
    on_continue(SIGCONT);
    errno = saved_errno;
}

constexpr int FATAL_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT};

class PosixRaw final : public ModeScope {
  public:
    explicit PosixRaw(const base::Waker& waker) {
        ::tcgetattr(STDIN_FILENO, &g_original);
        mode_ = std::make_unique<term::RawMode>(STDIN_FILENO);
        ::tcgetattr(STDIN_FILENO, &g_raw);
        g_waker = &waker;
        g_held = mode_->active() ? 1 : 0;
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = on_fatal_signal;
        for (std::size_t i = 0; i < std::size(FATAL_SIGNALS); ++i)
            ::sigaction(FATAL_SIGNALS[i], &sa, &old_fatal_[i]);
        // Without a handler of the program's own, an interrupt sent from outside would end the
        // process with the terminal left raw; with one, it is read as Ctrl-C (see read()).
        ::sigaction(SIGINT, nullptr, &old_int_);
        int_taken_ = old_int_.sa_handler == SIG_DFL;
        if (int_taken_) ::sigaction(SIGINT, &sa, nullptr);
        sa.sa_handler = on_stop_signal;
        ::sigaction(SIGTSTP, &sa, &old_stop_);
        sa.sa_handler = on_continue;
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGCONT, &sa, &old_cont_);
    }
    ~PosixRaw() override {
        for (std::size_t i = 0; i < std::size(FATAL_SIGNALS); ++i)
            ::sigaction(FATAL_SIGNALS[i], &old_fatal_[i], nullptr);
        ::sigaction(SIGTSTP, &old_stop_, nullptr);
        ::sigaction(SIGCONT, &old_cont_, nullptr);
        if (int_taken_) ::sigaction(SIGINT, &old_int_, nullptr);
        g_held = 0;
        mode_.reset();
    }

  private:
    std::unique_ptr<term::RawMode> mode_;
    struct sigaction old_fatal_[std::size(FATAL_SIGNALS)];
    struct sigaction old_stop_;
    struct sigaction old_cont_;
    struct sigaction old_int_;
    bool int_taken_ = false;
};

class PosixTerminal final : public detail::ConsoleTerminal {
  public:
    PosixTerminal() { base::install_resize_handler(); }

    std::optional<std::string> read(double timeout_seconds) override {
        const auto ready =
            term::wait_for_input(STDIN_FILENO, timeout_seconds,
                                 {&waker_, &base::resize_waker(), &base::interrupt_waker()});
        if (ready == term::InputReady::woken) return take_wakeup();
        if (ready == term::InputReady::timed_out) return std::string();
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
            if (n == 0) return std::nullopt;
            if (errno == EINTR) return std::string();
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::string();
            return std::nullopt;
        }
    }

    void write(std::string_view bytes) override {
        std::fflush(stdout);
        // A terminal that takes no more: nothing else can be done here.
        (void)base::write_all(STDOUT_FILENO, bytes);
    }

    TerminalSize size() override {
        const term::Size s = term::terminal_size(STDOUT_FILENO);
        return {s.columns > 0 ? s.columns : 80, s.rows > 0 ? s.rows : 24};
    }

    std::unique_ptr<ModeScope> raw_mode() override { return std::make_unique<PosixRaw>(waker_); }

    TerminalEvents take_events() override {
        TerminalEvents ev;
        ev.resized = base::take_resize();
        if (g_resumed) {
            g_resumed = 0;
            ev.resumed = true;
        }
        return ev;
    }

    void suspend() override {
        // The whole job stops, as it would had the terminal sent the signal itself.
        ::kill(0, SIGTSTP);
    }
};

}  // namespace

std::unique_ptr<Terminal> open_posix_terminal() {
    if (!term::is_terminal(STDIN_FILENO) || !term::is_terminal(STDOUT_FILENO))
        throw std::runtime_error("standard input and output are not a terminal");
    return std::make_unique<PosixTerminal>();
}

}  // namespace lineedit
