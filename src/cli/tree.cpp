// The command tree: every group, command and parameter of the `ostrel` command line.
//
// Built once, on first use, from the families' declaration functions (tree.hpp). The declarations
// only bind callbacks; nothing here talks to Kaggle or touches a file, so building the tree stays
// cheap enough for every start.

#include "cli/tree.hpp"

#include <algorithm>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "cli/cli.hpp"
#include "cli/constants.hpp"
#include "identity/identity.hpp"
#include "ui/output.hpp"

namespace ostrel::cli {

namespace tree {

// A kernel reference typed on the command line is checked while the line is parsed, before any
// call: "owner/slug", each part as a reference part is written everywhere in the program.
clikit::Value checked_kernel_ref(Context&, const Param&, const clikit::Value& value) {
    if (!value.is_text() || value.as_text().empty()) return value;
    const std::string& ref = value.as_text();
    static const std::regex form{std::string(api::detail::REF_PART) + "/" +
                                 std::string(api::detail::REF_PART)};
    if (std::regex_match(ref, form)) return value;
    throw clikit::BadParameter("'" + ui::clean_text(ref) +
                               "' is not a kernel reference: expected OWNER/SLUG, such as "
                               "alice/my-notebook.");
}

}  // namespace tree

namespace {

// The command families, each declared by a function of its own, in registration order.
constexpr void (*FAMILIES[])(clikit::Group&) = {
    tree::declare_frame,   tree::declare_datasets, tree::declare_kernels,
    tree::declare_runtime, tree::declare_execute,
};

// The root help lists its commands by COMMAND_SECTIONS alone: a visible root command that no
// section names is a programming error, found when the tree is built.
void _check_sections(const clikit::Group& root) {
    for (const auto& command : root.commands) {
        if (command->hidden) continue;
        const bool listed = std::any_of(
            COMMAND_SECTIONS.begin(), COMMAND_SECTIONS.end(), [&](const CommandSection& section) {
                return std::find(section.names.begin(), section.names.begin() + section.count,
                                 command->name) != section.names.begin() + section.count;
            });
        if (!listed) {
            throw std::logic_error("root command '" + command->name +
                                   "' is in no section of COMMAND_SECTIONS");
        }
    }
}

std::unique_ptr<detail::AliasedGroup> _build() {
    auto root = std::make_unique<detail::AliasedGroup>(std::string(identity::CLI_COMMAND));
    root->describe(ui::banner());
    root->invoke_without_command = true;
    root->context_settings.help_option_names = std::vector<std::string>{"-h", "--help"};
    root->add(clikit::version_option(std::string(identity::VERSION)));
    root->add(clikit::flag({"--json", "json_mode"})
                  .make_eager()
                  .unexposed()
                  .on_value(_set_json_mode)
                  .describe("Emit machine-readable JSON on stdout (for scripts and editors)"));
    root->call(_root_callback);
    for (const auto declare : FAMILIES) declare(*root);
    _check_sections(*root);
    return root;
}

}  // namespace

detail::AliasedGroup& cli() {
    static const std::unique_ptr<detail::AliasedGroup> root = _build();
    return *root;
}

}  // namespace ostrel::cli
