// One typed line: a word of the shell's own, or a command run in-process; then the project that
// `init` hands back, the next-step hint and the note on log streams still attached.

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>

#include "base/exit.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "base/threads.hpp"
#include "commands/run_stream.hpp"
#include "common/exit_codes.hpp"
#include "dispatch/dispatch.hpp"
#include "repl/repl.hpp"
#include "ui/output.hpp"

namespace ostrel::repl {

namespace {

// A word's handler: its exit code. A failure inside it is reported and ends the line with 1, and a
// Ctrl-C with 130, as for a command: the shell goes on either way.
int _run_builtin(BuiltinHandler handler, Session& session, const Words& args) {
    try {
        return handler(session, args);
    } catch (const base::Interrupted&) {
        return common::EXIT_INTERRUPTED;
    } catch (const std::exception& error) {
        ui::error(error.what());
        return EXIT_FAILURE;
    }
}

template <std::size_t N>
std::optional<std::string> _lookup(
    const std::array<std::pair<std::string_view, std::string_view>, N>& table,
    std::string_view key) {
    for (const auto& [name, step] : table) {
        if (name == key) return std::string(step);
    }
    return std::nullopt;
}

}  // namespace

BuiltinHandler _builtin(std::string_view word) {
    for (const auto& [name, handler] : BUILTINS) {
        if (name == word) return handler;
    }
    return nullptr;
}

std::optional<int> _run_line(std::string_view line, Session& session, clikit::Group* group) {
    // An empty command line is the request for a shell: it is never dispatched from inside one.
    if (base::is_blank(line)) return std::nullopt;
    Words words = tokenize(line);
    if (words.empty()) return std::nullopt;

    // A Ctrl-C that arrived while no command ran must not end the next one.
    base::clear_interrupt();
    if (BuiltinHandler handler = _builtin(words.front())) {
        return _run_builtin(handler, session, Words(words.begin() + 1, words.end()));
    }

    clikit::ObjectMap handback;
    dispatch::DispatchOptions options;
    if (session.project) options.project = session.project->string();
    options.group = group;
    options.obj = &handback;
    const int code = dispatch::dispatch(words, options);
    _adopt_new_project(session, code, handback);
    return code;
}

void _adopt_new_project(Session& session, int code, const clikit::ObjectMap& handback) {
    if (code != 0) return;
    auto found = handback.find("project");
    if (found == handback.end() || found->second.empty()) return;
    // "/work/." and "/work/a/./b" name the folders "/work" and "/work/a/b": the same folder must
    // compare equal, and its label be its own name.
    fs::path folder = fs::path(found->second).lexically_normal();
    if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || (session.project && *session.project == folder)) return;
    session.project = folder;
    ui::note("Project is now " + folder.string());
}

std::string _command_word(std::string_view line) {
    const std::vector<std::string> words = base::split_ws(line);
    if (words.empty()) return "";
    return _strip_quotes(words.front());
}

std::optional<std::string> next_step(std::string_view command, int code) {
    return code == 0 ? _lookup(NEXT_STEPS, command) : _lookup(FAILED_NEXT_STEPS, command);
}

namespace {

// "owner/slug": a kernel named on the line rather than read from a project's metadata.
bool _is_kernel_ref(std::string_view word) {
    const auto slash = word.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == word.size()) return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_' ||
               c == '.';
    });
}

// The commands a hint names that take a kernel reference of their own.
constexpr std::string_view TAKES_KERNEL_REF[] = {"watch", "pull", "logs", "status"};

// What `step` must carry to act where the line did: the kernel it named, or the folder its
// --dir gave. Nothing when the line named neither (the hint then acts on the session's project).
std::string _where(std::string_view line, std::string_view step) {
    std::vector<std::string> words;
    try {
        words = _split(line);
    } catch (const std::invalid_argument&) {
        return "";
    }
    std::optional<std::string> ref, dir;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--dir" && i + 1 < words.size()) {
            dir = words[++i];
        } else if (w.rfind("--dir=", 0) == 0) {
            dir = w.substr(6);
        } else if (w.rfind("-", 0) != 0 && !ref && _is_kernel_ref(w) && i >= 1 &&
                   words[i - 1].rfind("-", 0) != 0) {
            ref = w;
        }
    }
    const std::string_view command = step.substr(0, step.find(' '));
    const bool takes_ref = std::find(std::begin(TAKES_KERNEL_REF), std::end(TAKES_KERNEL_REF),
                                     command) != std::end(TAKES_KERNEL_REF);
    if (ref && takes_ref) return " " + *ref;
    if (dir && command != "whoami") {
        const bool plain = dir->find_first_of(" \t'\"") == std::string::npos && !dir->empty();
        return " --dir " + (plain ? *dir
                                  : (dir->find('"') == std::string::npos ? "\"" + *dir + "\""
                                                                         : "'" + *dir + "'"));
    }
    return "";
}

}  // namespace

std::optional<std::string> _suggest_next(std::string_view line, int code, const Session& session) {
    if (!session.hints) return std::nullopt;
    std::optional<std::string> step = next_step(_command_word(line), code);
    if (!step) return std::nullopt;
    *step += _where(line, *step);
    ui::note("next:  " + *step);
    return step;
}

int leaked_streamers() { return base::live_threads(commands::LOG_STREAM_THREAD); }

int _report_leaked_streamers(int reported) {
    const int count = leaked_streamers();
    if (count > 0 && count != reported) {
        ui::note(std::to_string(count) +
                 " log stream(s) still attached in the background (muted; they end when the "
                 "shell does).");
    }
    return count;
}

}  // namespace ostrel::repl
