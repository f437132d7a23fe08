// The shell's own words: use, pwd, help and ?, hints, ui, exit and quit.

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "cli/cli.hpp"
#include "common/exit_codes.hpp"
#include "dispatch/dispatch.hpp"
#include "identity/identity.hpp"
#include "repl/repl.hpp"
#include "runtime/runtime.hpp"
#include "ui/output.hpp"

namespace ostrel::repl {

namespace {

// A std::string, so that the messages below can join it to literals with +.
const std::string COMMAND(identity::CLI_COMMAND);

// The folder commands run in now. A folder deleted under the shell is a failure of the word that
// asked (reported, exit 1), not of the shell.
fs::path _cwd() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) throw std::runtime_error("The current folder cannot be read: " + ec.message());
    return cwd;
}

// Whether the project folder holds its metadata file. A folder that cannot be looked into is a
// failure, not a "no".
bool _has_marker(const fs::path& folder) {
    std::error_code ec;
    const fs::path marker = folder / PROJECT_MARKER;
    const bool found = fs::exists(marker, ec);
    if (ec) throw std::runtime_error(folder.string() + ": " + ec.message());
    return found;
}

// The runtime a run in the project would use, without writing anything; "default" whenever it
// cannot be told.
std::string _active_runtime(const fs::path& project) {
    try {
        // peek gives nothing when the project has no runtime document, and the defaults for that
        // project are used instead. A document whose "active" is missing or not text falls through
        // to the last line.
        std::optional<runtime::RuntimeDocument> doc = runtime::peek(project);
        const runtime::RuntimeDocument data = doc ? *doc : runtime::defaults(project);
        if (data.is_object() && data.contains("active") && data["active"].is_string()) {
            return data["active"].get<std::string>();
        }
    } catch (...) {
        // Unreadable metadata or runtime file: the run would fall back to the default too.
    }
    return "default";
}

std::size_t _columns(std::string_view text) { return base::decode_utf8(text).size(); }

std::vector<std::pair<std::string, std::string>> _rows(const std::vector<HelpRow>& rows) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [words, meaning] : rows) out.emplace_back(words, meaning);
    return out;
}

}  // namespace

const std::vector<HelpGroup>& HELP_GROUPS() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. _builtin_help prints the groups and their rows in this order.
    static const std::vector<HelpGroup> groups = {
        {"Project",
         {{"use <folder>", "Work in <folder>: every --dir defaults to it"},
          {"use", "Forget it again"},
          {"pwd", "Show the current project, without changing it"}}},
        {"Session",
         {{"hints on|off", "The one dim line suggesting what usually comes next"},
          {"ui", "Open the dashboard"}}},
        {"The shell",
         {{"help  \u00b7  ?", "This"}, {"exit  \u00b7  quit", "Leave (Ctrl-D does too)"}}},
    };
    return groups;
}

const std::vector<HelpRow>& TYPING_HELP() {
    static const std::vector<HelpRow> rows = {
        {"/", "Opens the command palette"},
        {"Enter", "On a palette choice: puts it on the line, does not run it"},
        {"Tab", "Completes commands, options, paths and runtime names"},
        {"Ctrl-C", "Abandons the line you are typing;  Ctrl-D leaves"},
    };
    return rows;
}

void _help_block(const std::vector<std::pair<std::string, std::string>>& rows,
                 std::string_view indent) {
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, _columns(row.first));
    for (const auto& [words, meaning] : rows) {
        std::string line(indent);
        line += words;
        line.append(width - _columns(words), ' ');
        line += "   ";
        line += meaning;
        ui::dim(line);
    }
}

int _builtin_use(Session& session, const Words& args) {
    if (args.empty()) {
        // Read before the reset: if the current folder cannot be read, this throws and the session
        // keeps its project.
        const fs::path cwd = _cwd();
        session.project.reset();
        ui::info("No project set \u2014 commands run in " + cwd.string());
        return common::EXIT_OK;
    }
    if (args.size() > 1) {
        ui::error("use takes one folder.  Quote it if the path contains spaces.");
        return EXIT_FAILURE;
    }
    // An empty word is not the same as no word. Only the form without words clears the project, so
    // an empty one is reported and the session stays as it was.
    if (args.front().empty()) {
        ui::error("The folder name is empty.  Give a folder, or 'use' alone to set none.");
        return 1;
    }
    const fs::path expanded(base::expand_user(args.front()));
    std::error_code ec;
    // Each step runs only if the one before succeeded, so ec holds the first failure. The result
    // is absolute, which keeps the stored project pointing at the same folder if the current
    // directory changes later. weakly_canonical accepts a path that does not exist; the directory
    // check further down rejects it.
    fs::path folder = fs::absolute(expanded, ec);
    if (!ec) folder = fs::weakly_canonical(folder, ec);
    if (ec) {
        ui::error(expanded.string() + ": " + ec.message());
        return EXIT_FAILURE;
    }
    // "a/missing/.." resolves lexically to "a/"; the folder is "a".
    if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
    // With an error code, is_directory answers false both for a missing path and for one that
    // cannot be examined, so both get this message.
    if (!fs::is_directory(folder, ec)) {
        ui::error("Not a folder: " + folder.string());
        return EXIT_FAILURE;
    }
    // Checked before the session changes: _has_marker throws when the folder cannot be looked
    // into, and the previous project then stays set. A missing marker is no failure; it only adds
    // the note after the success line.
    const bool ready = _has_marker(folder);
    session.project = folder;
    ui::ok("Project: " + folder.string());
    if (!ready) {
        ui::note("No " + std::string(PROJECT_MARKER) + " here yet \u2014 '" + COMMAND +
                 " init' writes one.");
    }
    return common::EXIT_OK;
}

int _builtin_pwd(Session& session, const Words&) {
    if (!session.project) {
        ui::info("No project \u2014 commands run in " + _cwd().string());
        ui::dim("  '" + COMMAND + " init <notebook>'  or  'use <folder>'  to set one");
        return common::EXIT_OK;
    }
    const fs::path& project = *session.project;
    ui::info(project.string());
    // The project's path is already printed at this point, so if this check throws, the user still
    // sees which project is set.
    if (_has_marker(project)) {
        ui::dim("  ready \u00b7 runtime " + _active_runtime(project));
    } else {
        ui::dim("  no " + std::string(PROJECT_MARKER) + " yet \u2014 '" + COMMAND +
                " init' writes one");
    }
    return common::EXIT_OK;
}

int _builtin_help(Session&, const Words&) {
    ui::header(COMMAND + " shell");
    for (const auto& group : HELP_GROUPS()) {
        ui::dim("\n  " + std::string(group.heading));
        _help_block(_rows(group.rows));
    }
    ui::dim("\n  Commands \u2014 everything else is a " + COMMAND + " command");
    std::vector<std::string> names;
    // The list is taken from the command tree itself, so a new command shows up here without an
    // edit to this function, unless it is marked hidden.
    for (const auto& command : cli::cli().commands) {
        if (!command->hidden) names.push_back(command->name);
    }
    std::vector<std::pair<std::string, std::string>> rows;
    // Each section becomes one row, with its label on the left and its command names on the right,
    // two blanks apart.
    for (const auto& [label, members] : cli::command_sections(names)) {
        std::string joined;
        for (const auto& name : members) {
            if (!joined.empty()) joined += "  ";
            joined += name;
        }
        rows.emplace_back(label, joined);
    }
    _help_block(rows);
    ui::dim("\n    '<command> --help' explains one;  '" + COMMAND + " --help' lists them all.");
    ui::dim("\n  Typing");
    _help_block(_rows(TYPING_HELP()));
    return common::EXIT_OK;
}

int _builtin_hints(Session& session, const Words& args) {
    if (args.empty()) {
        ui::info(std::string("Next-step hints are ") + (session.hints ? "on" : "off") + ".");
        return common::EXIT_OK;
    }
    // Case and surrounding blanks are ignored, so "ON" counts as "on". The setting changes only
    // after the word and the number of words have passed the check.
    const std::string word = base::lower(base::strip(args.front()));
    if (args.size() > 1 || (word != "on" && word != "off")) {
        ui::error("hints takes 'on' or 'off'.");
        return EXIT_FAILURE;
    }
    session.hints = word == "on";
    ui::ok("Next-step hints " + word + ".");
    return common::EXIT_OK;
}

int _builtin_ui(Session& session, const Words& args) {
    if (args.empty()) return _open_dashboard(session);
    // With arguments, the word is treated as an ordinary "ui" command line: it is put back in
    // front and dispatched, with the session's project passed along as an option. Without
    // arguments, the dashboard opens directly on the session, so it can work with that state.
    Words line{"ui"};
    line.insert(line.end(), args.begin(), args.end());
    dispatch::DispatchOptions options;
    if (session.project) options.project = session.project->string();
    return dispatch::dispatch(line, options);
}

// Leaves by throwing, not through its return value, so code between this call and the handler of
// Leave must let the exception pass.
int _builtin_exit(Session&, const Words&) { throw detail::Leave{}; }

DashboardEntry& dashboard_entry() {
    // One entry for the whole process, handed out by mutable reference. Whatever is assigned
    // through that reference is what _open_dashboard calls from then on.
    static DashboardEntry entry;
    return entry;
}

int _open_dashboard(Session& session) { return dashboard_entry()(session); }

}  // namespace ostrel::repl
