/*
 * Turns the folder settings into paths and lists where the state files live. The folder functions
 * read a setting for the given kernel through get or get_json and expand a leading "~"; _resolve
 * also makes a path absolute and gives one folder one spelling. kernel_output_dir combines them:
 * it chooses between project mode and a base folder, then adds a subfolder named after the
 * reference.
 */
#ifndef _WIN32
#include <sys/utsname.h>
#endif

#include <stdexcept>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "paths/paths.hpp"
#include "paths/resolve.hpp"

namespace ostrel::paths {

namespace fs = std::filesystem;

fs::path _resolve(std::string_view typed) {
    fs::path p(base::expand_user(typed));
    if (p.empty()) p = fs::current_path();
    if (p.is_relative()) p = fs::current_path() / p;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(p, ec);
    // Canonicalising can fail, for example on a folder that may not be searched. The path is then
    // only tidied as text, with its symbolic links left in.
    if (ec) resolved = p.lexically_normal();
    // "/a/b/" and "/a/b" name the same folder; keep one spelling (the root stays "/").
    if (resolved.has_relative_path() && resolved.filename().empty())
        resolved = resolved.parent_path();
    return resolved;
}

namespace {

std::string _as_text(const base::Json& value) {
    return value.is_string() ? value.get<std::string>() : base::dump_line(value);
}

}  // namespace

bool wants_project_output(std::string_view kernel_ref) {
    return base::lower(base::strip(_as_text(get_json("output_dir", kernel_ref)))) == PROJECT_OUTPUT;
}

fs::path effective_output_dir(std::string_view kernel_ref) {
    return fs::path(base::expand_user(get("output_dir", kernel_ref)));
}

fs::path kernel_output_dir(std::string_view kernel_ref, const std::optional<fs::path>& project) {
    const bool project_mode = wants_project_output(kernel_ref);
    if (project_mode && project) {
        return _resolve(project->string()) / std::string(PROJECT_OUTPUT_SUBDIR);
    }
    // In project mode without a project folder, the stored word "project" must not be taken as a
    // path, so the default outputs folder is used.
    fs::path base_dir =
        project_mode ? fs::path(base::expand_user(_defaults()["output_dir"].get<std::string>()))
                     : effective_output_dir(kernel_ref);
    if (kernel_ref.empty()) return base_dir;
    std::string sub(kernel_ref);
    for (char& c : sub) {
        // Makes one path component: "alice/digits" becomes "alice_digits". A leading "/" must go
        // too, because joining an absolute path with operator/ would drop base_dir.
        if (c == '/') c = '_';
    }
    // The subfolder must stay inside the base: "." and ".." would name the base or its parent.
    if (sub == "." || sub == "..") {
        throw std::invalid_argument("not a kernel reference: " + std::string(kernel_ref));
    }
    return base_dir / sub;
}

fs::path effective_datasets_dir(std::string_view kernel_ref) {
    return fs::path(base::expand_user(get("datasets_dir", kernel_ref)));
}

fs::path effective_notebooks_dir(std::string_view kernel_ref) {
    return fs::path(base::expand_user(get("notebooks_dir", kernel_ref)));
}

base::Json config_locations() {
    base::Json out = base::Json::object();
    out["config_file"] = _config_file().string();
    out["dataset_index"] = _dataset_index().string();
    out["history_file"] = history_file().string();
    out["default_data"] = _data_dir().string();
#ifdef _WIN32
    out["platform"] = "Windows";
#else
    struct utsname u {};
    out["platform"] = ::uname(&u) == 0 ? std::string(u.sysname) : std::string("unknown");
#endif
    return out;
}

}  // namespace ostrel::paths
