// The editor on a real terminal: a private tmux server runs the driver program; the screen is
// read with capture-pane and every wait polls it against a deadline.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/process.hpp"
#include "support/tmp.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Tmux {
  public:
    Tmux() {
        const std::string script = "stty -g > " + (dir_.path() / "before").string() + "\n" +
                                   "echo $$ > " + (dir_.path() / "pid").string() + "\n" + "exec " +
                                   LINEEDIT_TTY_DRIVER + " " + (dir_.path() / "history").string() +
                                   "\n";
        std::ofstream(dir_.path() / "run.sh") << script;
        // The pane's shell records the terminal's settings after the driver has ended.
        const std::string command = "sh " + (dir_.path() / "run.sh").string() + "; stty -g > " +
                                    (dir_.path() / "after").string() + "; sleep 600";
        tmux({"new-session", "-d", "-x", "60", "-y", "12", "sh", "-c", command});
    }
    ~Tmux() { tmux({"kill-server"}); }

    support::RunResult tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"-S", (dir_.path() / "sock").string(), "-f", "/dev/null"});
        support::RunOptions options;
        options.env = {{"TERM", "xterm-256color"}};
        return support::run("tmux", args, options);
    }
    std::string screen() { return tmux({"capture-pane", "-p"}).out; }
    void wait_for(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (screen().find(text) == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "no " << text << " in\n"
                                                             << screen();
            std::this_thread::sleep_for(20ms);
        }
    }
    void wait_for_file(const std::string& name) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(dir_.path() / name) || slurp(dir_.path() / name).empty()) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "no file " << name;
            std::this_thread::sleep_for(20ms);
        }
    }
    void keys(std::vector<std::string> k) {
        k.insert(k.begin(), {"send-keys", "-t", "0"});
        tmux(k);
    }
    void text(const std::string& t) { tmux({"send-keys", "-t", "0", "-l", t}); }
    std::string file(const std::string& name) { return slurp(dir_.path() / name); }
    pid_t pid() { return static_cast<pid_t>(std::stol(file("pid"))); }
    fs::path path(const std::string& name) const { return dir_.path() / name; }

  private:
    support::TempDir dir_{"lineedit-tty"};
};

TEST(LineEditorTty, TypesRecallsSuggestsAndLeavesTheTerminalAsItWas) {
    Tmux t;
    t.wait_for("> ");
    t.wait_for("right");
    t.text("echo one");
    t.keys({"Enter"});
    t.wait_for("got [echo one]");
    t.text("ec");
    t.wait_for("> echo one");  // the grey suggestion
    t.keys({"Right"});
    t.text(" two");
    t.keys({"Enter"});
    t.wait_for("got [echo one two]");
    t.text("dropped");
    t.keys({"C-c"});
    t.keys({"Up"});
    t.wait_for("> echo one two");
    t.keys({"C-u"});
    t.keys({"C-d"});
    t.wait_for("bye");
    t.wait_for_file("after");
    EXPECT_EQ(t.file("after"), t.file("before"));
    EXPECT_EQ(t.screen().find("dropped]"), std::string::npos);
    EXPECT_EQ(slurp(t.path("history")), "echo one\necho one two\n");
    EXPECT_EQ(fs::status(t.path("history")).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LineEditorTty, AnotherThreadsLineGoesAboveTheTypedText) {
    Tmux t;
    t.wait_for("> ");
    t.text("later");
    t.keys({"Enter"});
    t.wait_for("got [later]");
    t.text("half typed");
    t.wait_for("from the other thread");
    t.wait_for("from the console");
    t.wait_for("> half typed");
    const std::string s = t.screen();
    EXPECT_LT(s.find("from the other thread"), s.find("from the console"));
    EXPECT_LT(s.find("from the console"), s.rfind("+--+"));
    EXPECT_LT(s.rfind("+--+"), s.rfind("> half typed"));
    t.keys({"Enter"});
    t.wait_for("got [half typed]");
    t.keys({"C-d"});
    t.wait_for_file("after");
}

TEST(LineEditorTty, TerminationPutsTheTerminalBack) {
    Tmux t;
    t.wait_for("> ");
    t.text("abc");
    t.wait_for("> abc");
    ASSERT_EQ(::kill(t.pid(), SIGTERM), 0);
    t.wait_for_file("after");
    EXPECT_EQ(t.file("after"), t.file("before"));
}

TEST(LineEditorTty, AStopFromOutsideGivesTheTerminalBackAndTheEditorGoesOn) {
    Tmux t;
    t.wait_for("> ");
    t.text("abc");
    t.wait_for("> abc");
    ASSERT_EQ(::kill(t.pid(), SIGTSTP), 0);
    ::kill(t.pid(), SIGCONT);
    t.text("d");
    t.wait_for("> abcd");
    t.keys({"Enter"});
    t.wait_for("got [abcd]");
    t.keys({"C-d"});
    t.wait_for_file("after");
    EXPECT_EQ(t.file("after"), t.file("before"));
}

TEST(LineEditorTty, ResizeRedrawsThePrompt) {
    Tmux t;
    t.wait_for("> ");
    t.text("some words");
    t.wait_for("> some words");
    t.tmux({"resize-window", "-x", "30", "-y", "12"});
    t.text("!");
    t.wait_for("> some words!");
    t.keys({"Enter"});
    t.wait_for("got [some words!]");
    t.keys({"C-d"});
    t.wait_for_file("after");
}

}  // namespace
