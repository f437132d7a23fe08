#pragma once
// The terminal's input modes as scoped objects, and its size read on demand.
//
// A mode object changes the terminal attributes of one descriptor for its lifetime and puts back
// the attributes it found when it goes away, on every way out (return, exception, interrupt). A
// process ended by SIGTERM, SIGHUP or SIGQUIT while a mode is held puts the terminal back before it
// ends (unless the program handles that signal itself). When the descriptor is not a terminal
// nothing changes and active() is false.
//
//   {
//       term::CbreakMode keys(STDIN_FILENO);   // keys one at a time, no echo, Ctrl-C still a
//       signal
//       ...
//   }                                          // restored once pending output has drained
//
//   term::RawMode raw(STDIN_FILENO);           // the line editor: every key as bytes, Ctrl-C too

#include <memory>

namespace term {

// The terminal's size in cells.
struct Size {
    int columns = 0;
    int rows = 0;
};

// The size of the terminal on `fd`, read now (after a resize the next call sees the new size);
// {0, 0} when `fd` is not a terminal or the size is unknown.
Size terminal_size(int fd);

#ifdef _WIN32
// Sets the Windows console up once at start: UTF-8 both ways, escape sequences read on output.
void prepare_console();
#endif

class TerminalMode {
  public:
    enum class Kind {
        // Character at a time: echo and canonical input off; signal generation (Ctrl-C stays an
        // interrupt) and output post-processing (a line feed still returns the carriage) kept;
        // a read returns after one byte (VMIN 1, VTIME 0). Set and restored after pending output
        // has drained.
        cbreak,
        // What a line editor needs: like cbreak, and also signal generation, extended input
        // processing, flow control and the carriage-return translation off, 8-bit characters, so
        // every key (Ctrl-C, Ctrl-Z, Ctrl-S, Ctrl-V, Enter as CR) arrives as its bytes. Output
        // post-processing stays on, so lines printed above a prompt keep their line ends. Set and
        // restored after pending output has drained; typed-ahead input is kept.
        raw,
        // A secret typed: echo off, canonical input kept. Set and restored with pending input
        // discarded.
        echo_off,
    };

    TerminalMode(int fd, Kind kind);
    ~TerminalMode();
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;

    // True while the mode is held (false off a terminal, or when it could not be set).
    bool active() const { return saved_ != nullptr; }
    // Puts the saved attributes back now; later calls (and the destructor) do nothing. Never
    // throws; an error restoring is ignored.
    void restore() noexcept;
    int fd() const { return fd_; }

  private:
    struct Saved;
    int fd_;
    Kind kind_;
    std::unique_ptr<Saved> saved_;
};

class RawMode : public TerminalMode {
  public:
    explicit RawMode(int fd) : TerminalMode(fd, Kind::raw) {}
};

class CbreakMode : public TerminalMode {
  public:
    explicit CbreakMode(int fd) : TerminalMode(fd, Kind::cbreak) {}
};

}  // namespace term
