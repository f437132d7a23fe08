#pragma once
// A real terminal for a test: one private tmux server per Terminal, on a socket inside the test's
// own temporary folder, running one program in an isolated HOME and state folders.
//
//   support::Terminal term({.columns = 80});
//   term.start({OSTREL_BINARY});
//   term.wait_for("^D  exit");
//   term.type("pwd");
//   term.key("Enter");
//   term.wait_for("No project");
//
// The screen is read with capture-pane; every wait polls it against a deadline (never a fixed
// sleep) and reports the screen when the deadline passes. The program runs under a small wrapper
// that records the terminal's settings (`stty -g`) before and after it, and its exit code, in
// files beside the socket, and its process id for tests that signal it. Only this Terminal's own
// server is ever ended.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/text.hpp"
#include "support/tmp.hpp"

namespace support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TerminalOptions {
    int columns = 80;
    int rows = 24;
    std::string endpoint{};   // KAGGLE_API_ENDPOINT; empty: a closed port
    bool credentials = true;  // KAGGLE_USERNAME and KAGGLE_KEY set
};

// One shell-quoted word.
inline std::string shell_quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

class Terminal {
  public:
    explicit Terminal(TerminalOptions options = {}) : options_(std::move(options)) {
        env_ = isolated_env(root_.path(), {.endpoint = options_.endpoint,
                                           .username = options_.credentials ? "alice" : "",
                                           .key = options_.credentials ? "fake-key" : ""});
        // A terminal that takes colour; the screen is read without its attributes.
        env_.erase("NO_COLOR");
        env_.erase("TERM");
        fs::create_directories(work());
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() {
        if (started_) tmux({"kill-server"});
    }

    const fs::path& root() const { return root_.path(); }
    fs::path work() const { return root_ / "work"; }
    fs::path home() const { return root_ / "home"; }
    fs::path config() const { return root_ / "config"; }
    fs::path data() const { return root_ / "data"; }
    std::map<std::string, std::string>& env() { return env_; }

    // Starts `argv` in a new window of the given size, working in work(). May be called again
    // once the previous program has ended (a new window of the same server).
    void start(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
        ++runs_;
        fs::remove(status_file("exit"));
        const fs::path script = root_ / ("run" + std::to_string(runs_) + ".sh");
        std::string text =
            "cd " + shell_quoted((cwd.empty() ? work() : cwd).string()) + " || exit 1\n";
        // Ctrl-C and Ctrl-\\ reach the whole foreground group: the wrapper outlives them to record
        // the program's end (its children still get the signals' default action).
        text += "trap : INT QUIT\n";
        text += "stty -g > " + shell_quoted(status_file("before").string()) + "\n";
        // The program's own process id is kept: the shell that writes it becomes the program.
        text += "sh -c 'echo $$ > \"$0\" && exec \"$@\"' " +
                shell_quoted(status_file("pid").string()) + " env -i TERM=\"$TERM\"";
        for (const auto& [name, value] : env_) text += " " + shell_quoted(name + "=" + value);
        for (const auto& word : argv) text += " " + shell_quoted(word);
        text += "\ncode=$?\n";
        text += "stty -g > " + shell_quoted(status_file("after").string()) + "\n";
        text += "echo $code > " + shell_quoted(status_file("exit.tmp").string()) + "\n";
        text += "mv " + shell_quoted(status_file("exit.tmp").string()) + " " +
                shell_quoted(status_file("exit").string()) + "\n";
        write_text(script, text);
        const std::string command = "sh " + shell_quoted(script.string());
        const std::string window = "w" + std::to_string(runs_);
        if (!started_) {
            // The window stays on screen after its program has ended, so the last lines it wrote
            // can still be read.
            check(tmux({"new-session", "-d", "-s", "t", "-n", window, "-x",
                        std::to_string(options_.columns), "-y", std::to_string(options_.rows),
                        command, ";", "set-option", "-g", "remain-on-exit", "on"}));
            started_ = true;
        } else {
            // The new window first: a session whose last window goes ends the server.
            check(tmux({"new-window", "-d", "-t", "t", "-n", window, command}));
            check(tmux({"kill-window", "-t", target()}));
            check(tmux({"resize-window", "-t", "t:" + window, "-x",
                        std::to_string(options_.columns), "-y", std::to_string(options_.rows)}));
        }
        window_ = window;
    }

    // Text typed as it stands (no key names).
    void type(const std::string& text) {
        check(tmux({"send-keys", "-t", target(), "-l", "--", text}));
    }
    // One key by tmux's name: "Enter", "C-c", "C-d", "Up", "Right", "BSpace".
    void key(const std::string& name) { check(tmux({"send-keys", "-t", target(), name})); }
    void line(const std::string& text) {
        type(text);
        key("Enter");
    }
    // `text` pasted as a terminal pastes it: bracketed when the program asked for that, each
    // line break sent as a carriage return.
    void paste(const std::string& text) {
        check(tmux({"set-buffer", "-b", "paste", "--", text}));
        check(tmux({"paste-buffer", "-p", "-d", "-b", "paste", "-t", target()}));
    }

    void resize(int columns, int rows) {
        check(tmux({"resize-window", "-t", target(), "-x", std::to_string(columns), "-y",
                    std::to_string(rows)}));
    }

    // The visible screen, one line per row, trailing blanks removed by tmux.
    std::string screen() {
        RunResult result = tmux({"capture-pane", "-p", "-t", target()});
        return result.out;
    }
    // The screen with the scroll-back, for output that has scrolled away.
    std::string history() {
        RunResult result = tmux({"capture-pane", "-p", "-S", "-", "-t", target()});
        return result.out;
    }
    std::vector<std::string> rows() { return split(screen()); }
    // A pane variable of tmux ("#{alternate_on}", "#{cursor_flag}", "#{pane_tty}"), as text.
    std::string pane(const std::string& format) {
        std::string out = tmux({"display-message", "-p", "-t", target(), format}).out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    // The visible screen with the colours and attributes of its cells, as SGR codes.
    std::string styled_screen() {
        RunResult result = tmux({"capture-pane", "-p", "-e", "-t", target()});
        return result.out;
    }

    // The cursor's row and column on the screen.
    std::pair<int, int> cursor() {
        RunResult result =
            tmux({"display-message", "-p", "-t", target(), "#{cursor_y} #{cursor_x}"});
        int y = 0, x = 0;
        std::sscanf(result.out.c_str(), "%d %d", &y, &x);
        return {y, x};
    }

    // Waits until the screen (with `with_history`, the scroll-back too) satisfies `test`; false
    // (with the screen reported) at the deadline.
    template <class Test>
    bool wait_until(Test test, const std::string& what, std::chrono::milliseconds deadline = 30s,
                    bool with_history = false) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        std::string shown;
        for (;;) {
            shown = with_history ? history() : screen();
            if (test(shown)) return true;
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "waited in vain for " << what << "; the screen:\n" << shown;
        return false;
    }
    // Waits until `text` has been written: on the screen or in the scroll-back above it.
    bool wait_for(const std::string& text, std::chrono::milliseconds deadline = 30s) {
        return wait_until([&](const std::string& s) { return has(s, text); }, "\"" + text + "\"",
                          deadline, true);
    }
    // Waits until `text` has been written `count` times (screen and scroll-back).
    bool wait_count(const std::string& text, std::size_t count,
                    std::chrono::milliseconds deadline = 30s) {
        return wait_until([&](const std::string& s) { return occurrences(s, text) >= count; },
                          std::to_string(count) + " x \"" + text + "\"", deadline, true);
    }

    // Waits for the program to end; its exit code, or nullopt at the deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds deadline = 30s) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!fs::exists(status_file("exit"))) {
            if (std::chrono::steady_clock::now() >= until) {
                ADD_FAILURE() << "the program did not end; the screen:\n" << screen();
                return std::nullopt;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::stoi(read_text(status_file("exit")));
    }

    // The process id of the program of the last start(), once it has started.
    pid_t pid() const { return static_cast<pid_t>(std::stol(read_text(status_file("pid")))); }

    // `stty -g` right before the program started and right after it ended.
    std::string stty_before() const { return read_text(status_file("before")); }
    std::string stty_after() const { return read_text(status_file("after")); }

    static std::vector<std::string> split(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

  private:
    std::string target() const { return "t:" + window_; }
    fs::path status_file(const std::string& name) const {
        return root_ / (name + std::to_string(runs_));
    }

    RunResult tmux(const std::vector<std::string>& args) const {
        std::vector<std::string> full{"-S", (root_ / "sock").string(), "-f", "/dev/null"};
        full.insert(full.end(), args.begin(), args.end());
        RunOptions options;
        options.timeout = 30s;
        // The server starts from a plain environment: nothing of the test runner's leaks into
        // the panes but what start() passes on.
        options.clean_env = true;
        options.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                       {"HOME", home().string()},
                       {"LANG", "C.UTF-8"},
                       {"TERM", "xterm-256color"}};
        return run("tmux", full, options);
    }
    static void check(const RunResult& result) {
        if (result.exit_code != 0) {
            ADD_FAILURE() << "tmux failed (" << result.exit_code << "): " << result.err;
        }
    }

    TerminalOptions options_;
    TempDir root_{"ostrel-tty"};
    std::map<std::string, std::string> env_;
    bool started_ = false;
    int runs_ = 0;
    std::string window_;
};

}  // namespace support
