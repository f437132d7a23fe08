/*
 * Turns what was typed into a resolved folder or a kernel reference, and stops a command early
 * when its project cannot be used. _resolve_ref goes through _resolve_folder itself, while the two
 * _require_ functions expect a folder that is already resolved. Refusals print an error and a hint
 * before throwing CommandExit.
 */
#include "commands/run_guards.hpp"

#include <string>
#include <system_error>

#include "base/exit.hpp"
#include "base/fs.hpp"
#include "identity/identity.hpp"
#include "kernel_metadata/kernel_metadata.hpp"
#include "notebook/json_form.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace fs = std::filesystem;

// Filesystem errors do not throw here; each step falls back to the best path so far. If making the
// path absolute fails, the typed path is used, and if resolving links fails, "." and ".." are
// removed by text alone.
fs::path _resolve_folder(std::string_view typed) {
    fs::path path(base::expand_user(typed));
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) resolved = absolute.lexically_normal();
    // "a/b/" resolves to "a/b/" with an empty last component; the folder is "a/b".
    if (!resolved.has_filename() && resolved.has_parent_path() && resolved != resolved.root_path())
        resolved = resolved.parent_path();
    return resolved;
}

fs::path _require_project(const fs::path& folder_path) {
    fs::path meta = folder_path / kernel_metadata::METADATA_FILE;
    std::error_code ec;
    // symlink_status does not follow links, so a metadata file that is a link with a missing
    // target still counts as present.
    if (fs::exists(fs::symlink_status(meta, ec)) || fs::exists(meta, ec)) return meta;
    ui::error("No kernel-metadata.json in " + folder_path.string());
    ui::info("Run  '" + std::string(identity::CLI_COMMAND) + " init'  first.");
    throw base::CommandExit(EXIT_FAILURE);
}

void _require_coherent_metadata(const base::Json& meta, const fs::path& folder_path) {
    std::optional<std::string> reason = kernel_metadata::metadata_incoherence(meta);
    if (!reason) return;
    // The placeholder stays in the suggested command when the metadata has no usable code_file
    // string.
    std::string code_file = "<code_file>";
    const base::Json& value = notebook::member(meta, "code_file");
    if (value.is_string() && !value.get<std::string>().empty())
        code_file = value.get<std::string>();
    ui::error(*reason);
    ui::info("Fix kernel-metadata.json, or retarget the project with:  " +
             std::string(identity::CLI_COMMAND) + " init " + code_file + " --dir \"" +
             folder_path.string() + "\"");
    throw base::CommandExit(EXIT_FAILURE);
}

std::string _resolve_ref(const std::optional<std::string>& kernel_ref, std::string_view folder) {
    // A typed reference returns at once, so the folder is neither resolved nor read and need not
    // be a project.
    if (kernel_ref && !kernel_ref->empty()) return *kernel_ref;
    const fs::path dir = _resolve_folder(folder);
    std::error_code ec;
    if (!fs::exists(dir / kernel_metadata::METADATA_FILE, ec)) {
        ui::error("No KERNEL_REF given and no kernel-metadata.json found.");
        ui::info("Pass the ref explicitly:  username/notebook-slug");
        throw base::CommandExit(EXIT_FAILURE);
    }
    const base::Json meta = kernel_metadata::read_kernel_metadata(dir);
    // A document without "id" (or not an object) fails here as an ordinary error.
    const base::Json& id = meta.at("id");
    // An id that is not a string is returned as its JSON text, so 42 becomes "42".
    return id.is_string() ? id.get<std::string>() : id.dump();
}

}  // namespace ostrel::commands
