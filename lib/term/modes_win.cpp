// The terminal modes on the Windows console: the console's input mode stands for the termios
// attributes, and its output is set to read the escape sequences the renderer writes.
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include <cstdint>

#include "term/input.hpp"
#include "term/modes.hpp"

namespace term {

namespace {

HANDLE _console(int fd) {
    if (!is_terminal(fd)) return nullptr;
    const intptr_t h = ::_get_osfhandle(fd);
    return h == -1 ? nullptr : reinterpret_cast<HANDLE>(h);
}

DWORD _adjust(DWORD mode, TerminalMode::Kind kind) {
    switch (kind) {
        case TerminalMode::Kind::echo_off:
            return (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT;
        case TerminalMode::Kind::raw:
            // Every key as its bytes (Ctrl-C too), as escape sequences for the special keys.
            return (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT |
                                               ENABLE_PROCESSED_INPUT)) |
                   ENABLE_VIRTUAL_TERMINAL_INPUT;
        case TerminalMode::Kind::cbreak:
            // Ctrl-C stays an interrupt (processed input kept).
            return (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT)) |
                   ENABLE_VIRTUAL_TERMINAL_INPUT;
    }
    return mode;
}

}  // namespace

Size terminal_size(int fd) {
    HANDLE h = _console(fd);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (h == nullptr || !::GetConsoleScreenBufferInfo(h, &info)) return {};
    return {info.srWindow.Right - info.srWindow.Left + 1,
            info.srWindow.Bottom - info.srWindow.Top + 1};
}

namespace {

// The C runtime ends the process when handed a closed descriptor; the program asks that of
// descriptors that may be closed (a terminal gone), so the call answers an error instead.
void _ignore_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned,
                               uintptr_t) {}

}  // namespace

void prepare_console() {
    ::_set_invalid_parameter_handler(_ignore_invalid_parameter);
    // The key bytes are read untranslated (a Ctrl-Z byte is no end of file).
    ::_setmode(0, _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = ::GetStdHandle(which);
        DWORD mode = 0;
        if (h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode))
            ::SetConsoleMode(h,
                             mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

struct TerminalMode::Saved {
    DWORD mode = 0;
};

TerminalMode::TerminalMode(int fd, Kind kind) : fd_(fd), kind_(kind) {
    HANDLE h = _console(fd);
    if (h == nullptr) return;
    auto saved = std::make_unique<Saved>();
    if (!::GetConsoleMode(h, &saved->mode)) return;
    // The secret prompt discards what was typed before it, as on POSIX.
    if (kind == Kind::echo_off) ::FlushConsoleInputBuffer(h);
    if (!::SetConsoleMode(h, _adjust(saved->mode, kind))) return;
    saved_ = std::move(saved);
}

TerminalMode::~TerminalMode() { restore(); }

void TerminalMode::restore() noexcept {
    if (!saved_) return;
    if (HANDLE h = _console(fd_)) ::SetConsoleMode(h, saved_->mode);
    saved_.reset();
}

}  // namespace term
