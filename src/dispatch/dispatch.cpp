// The in-process dispatcher: one command line in, one exit code out.

#include "dispatch/dispatch.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "cli/cli.hpp"
#include "common/outcome.hpp"

namespace ostrel::dispatch {

// Turns a list of words into a command run inside the process. The words are first walked down the
// command tree to find their target, then a nested default map carrying the project folder is
// built for that target, and the runner receives both. The walk serves only to choose defaults:
// the runner gets the words unchanged, whether or not the walk reached a command.
std::optional<ResolvedPath> resolve_path(const clikit::Group& group,
                                         const std::vector<std::string>& tokens) {
    ResolvedPath resolved;
    const clikit::Command* current = &group;
    for (const auto& token : tokens) {
        if (base::starts_with(token, "-")) break;
        const clikit::Group* sub = current->as_group();
        if (sub == nullptr || sub->commands.empty()) break;
        clikit::Command* found = sub->find(token);
        if (found == nullptr) {
            // The group's own map is asked first, so a live command wins over a retired name
            // spelled the same.
            if (std::optional<std::string> current_name = cli::resolve_alias(token)) {
                found = sub->find(*current_name);
            }
        }
        if (found == nullptr) break;
        // The word is kept as typed even when an alias matched, because build_default_map keys the
        // map's levels by it.
        resolved.path.push_back(token);
        resolved.leaf = found;
        current = found;
    }
    if (resolved.path.empty()) return std::nullopt;
    return resolved;
}

const clikit::Param* dir_param(const clikit::Command& cmd) {
    for (const auto& param : cmd.params) {
        const auto& spellings = param.opts;
        if (std::find(spellings.begin(), spellings.end(), DIR_OPTION) != spellings.end()) {
            return &param;
        }
    }
    return nullptr;
}

clikit::DefaultMap build_default_map(const clikit::Group& group,
                                     const std::vector<std::string>& tokens,
                                     const std::optional<std::string>& project) {
    clikit::DefaultMap result;
    if (!project || project->empty()) return result;
    std::optional<ResolvedPath> resolved = resolve_path(group, tokens);
    if (!resolved) return result;

    std::string canonical;
    // Words are translated to their current names before the comparison, so a retired spelling of
    // an excluded command is excluded too. The whole path is compared: a path of "a" and "init"
    // gives "a init", which does not match "init".
    for (const auto& word : resolved->path) {
        if (!canonical.empty()) canonical += " ";
        canonical += cli::resolve_alias(word).value_or(word);
    }
    if (std::find(detail::NO_INHERIT.begin(), detail::NO_INHERIT.end(), canonical) !=
        detail::NO_INHERIT.end()) {
        return result;
    }
    const clikit::Param* param = dir_param(*resolved->leaf);
    if (param == nullptr || param->name.empty()) return result;

    // Each typed word opens one level, and the value sits on the innermost. With the path "a", "b"
    // and project "/p", the result is a, then b, then the parameter's name set to "/p".
    clikit::DefaultMap* level = &result;
    for (const auto& word : resolved->path) level = &level->child(word);
    level->set(param->name, clikit::Value(*project));
    return result;
}

int dispatch(const std::vector<std::string>& argv, const DispatchOptions& options) {
    const std::vector<std::string> words(argv.begin(), argv.end());
    clikit::Group& group = options.group != nullptr ? *options.group : cli::cli();
    const clikit::DefaultMap defaults = build_default_map(group, words, options.project);

    clikit::RunOptions run = cli::_frame_run_options();
    run.runner = clikit::Runner::InProcess;
    // The runner gets a pointer to this local map, which must stay alive until run_main returns.
    run.default_map = &defaults;
    run.obj = options.obj;
    run.on_failure = [](std::exception_ptr ending) {
        return common::failure_exit_code(ending, std::nullopt);
    };
    return clikit::run_main(group, words, run);
}

}  // namespace ostrel::dispatch
