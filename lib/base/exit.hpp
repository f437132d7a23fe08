#pragma once
// The two ways out of a command that are not failures.
//
// Neither type derives from std::exception, so `catch (const std::exception&)` catches exactly the
// ordinary failures and lets a command's exit and a user interrupt pass through.

#include <optional>
#include <string>

namespace base {

// Ends the current command: either with an exit code, or with a ready-made message that is printed
// to standard error unchanged and means exit code 1.
class CommandExit {
  public:
    explicit CommandExit(int code) : code_(code) {}
    explicit CommandExit(std::string message) : code_(1), message_(std::move(message)) {}

    int code() const { return code_; }
    // The ready-made message, when the exit carries one.
    const std::optional<std::string>& message() const { return message_; }

  private:
    int code_;
    std::optional<std::string> message_;
};

// The user pressed Ctrl-C (SIGINT). Raised by interruptible waits once the interrupt flag is set.
class Interrupted {
  public:
    Interrupted() = default;
};

// The exit code of a command the user interrupted while the program goes on (a shell's line, the
// dashboard's action): 128 + SIGINT, as a shell reports a job Ctrl-C ended.
inline constexpr int EXIT_INTERRUPTED = 130;

}  // namespace base
