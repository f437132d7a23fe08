// The line editor's terminal on the Windows console: the console in raw mode hands the keys over
// as escape sequences (virtual-terminal input), so the editor reads the same bytes as on POSIX.
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <stdexcept>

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

class WindowsRaw final : public ModeScope {
  public:
    WindowsRaw() : mode_(0) {}

  private:
    term::RawMode mode_;
};

// Consumes the console's input records that carry no character (focus, mouse, menu, resize),
// so that a wait does not wake for them again and a read does not block; a resize is raised.
// True when a key remains to be read.
bool _key_pending(HANDLE input) {
    for (;;) {
        INPUT_RECORD record{};
        DWORD count = 0;
        if (!::PeekConsoleInputW(input, &record, 1, &count) || count == 0) return false;
        if (record.EventType == KEY_EVENT) return true;
        ::ReadConsoleInputW(input, &record, 1, &count);
        if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) base::raise_resize();
    }
}

class WindowsTerminal final : public detail::ConsoleTerminal {
  public:
    std::optional<std::string> read(double timeout_seconds) override {
        const auto ready = term::wait_for_input(
            0, timeout_seconds, {&waker_, &base::resize_waker(), &base::interrupt_waker()});
        if (ready == term::InputReady::woken) return take_wakeup();
        if (ready == term::InputReady::timed_out) return std::string();
        HANDLE input = reinterpret_cast<HANDLE>(::_get_osfhandle(0));
        if (!_key_pending(input)) return std::string();
        // Read as UTF-16 and handed on as UTF-8; a high surrogate at the end waits for its pair.
        wchar_t wide[2048];
        std::size_t count = 0;
        if (high_surrogate_ != 0) wide[count++] = high_surrogate_;
        high_surrogate_ = 0;
        DWORD n = 0;
        if (!::ReadConsoleW(input, wide + count, static_cast<DWORD>(std::size(wide) - count), &n,
                            nullptr))
            return std::nullopt;
        count += n;
        if (count > 0 && wide[count - 1] >= 0xD800 && wide[count - 1] <= 0xDBFF)
            high_surrogate_ = wide[--count];
        if (count == 0) return std::string();
        const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(count), nullptr,
                                                0, nullptr, nullptr);
        std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
        if (bytes > 0)
            ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(count), out.data(), bytes,
                                  nullptr, nullptr);
        return out;
    }

    void write(std::string_view bytes) override {
        std::fflush(stdout);
        while (!bytes.empty()) {
            const unsigned chunk =
                bytes.size() > (1u << 20) ? (1u << 20) : static_cast<unsigned>(bytes.size());
            const int n = ::_write(1, bytes.data(), chunk);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    TerminalSize size() override {
        const term::Size s = term::terminal_size(1);
        return {s.columns > 0 ? s.columns : 80, s.rows > 0 ? s.rows : 24};
    }

    std::unique_ptr<ModeScope> raw_mode() override { return std::make_unique<WindowsRaw>(); }

    TerminalEvents take_events() override {
        TerminalEvents ev;
        ev.resized = base::take_resize();
        return ev;
    }

    // The Windows console has no job control: Ctrl-Z suspends nothing.
    void suspend() override {}

  private:
    wchar_t high_surrogate_ = 0;
};

}  // namespace

std::unique_ptr<Terminal> open_posix_terminal() {
    if (!term::is_terminal(0) || !term::is_terminal(1))
        throw std::runtime_error("standard input and output are not a terminal");
    return std::make_unique<WindowsTerminal>();
}

}  // namespace lineedit
