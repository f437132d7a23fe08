// `dataset pull` and `dataset remove`: downloading a dataset into its folder and recording it in
// the local index, and forgetting it again, on request with its folder.
//
// Both keep to the datasets folder: a pull builds its default destination from the reference's
// owner and slug only, and a removal deletes only a recorded folder that lies inside the datasets
// folder and is reached without passing through a symbolic link.

#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "api/api.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "clikit/clikit.hpp"
#include "commands/datasets.hpp"
#include "commands/run_guards.hpp"
#include "commands/run_outputs.hpp"
#include "common/exit_codes.hpp"
#include "paths/paths.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t LISTED_FILES = 10;

bool _plain_part(const std::string& text) {
    static const std::regex part{std::string(api::detail::REF_PART)};
    return std::regex_match(text, part);
}

// The absolute, lexically normal form of a path, without a trailing separator.
fs::path _normal(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::absolute(p, ec);
    if (ec) out = p;
    out = out.lexically_normal();
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path())
        out = out.parent_path();
    return out;
}

// `inner` relative to `outer` when it lies strictly below it (lexically), else nothing.
std::optional<fs::path> _strictly_below(const fs::path& inner, const fs::path& outer) {
    const fs::path rel = inner.lexically_relative(outer);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
    return rel;
}

bool _same_or_ancestor(const fs::path& maybe_ancestor, const fs::path& of) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(maybe_ancestor, ec);
    const fs::path b = fs::weakly_canonical(of, ec);
    if (a == b) return true;
    return !ec && _strictly_below(b, a).has_value();
}

}  // namespace

fs::path _pull_destination(std::string_view owner_slug) {
    const std::string ref(owner_slug);
    std::optional<std::pair<std::string, std::string>> parts;
    if (ref.find('/') == std::string::npos) {
        if (_plain_part(ref)) parts.emplace(ref, ref);
    } else if (base::strip(ref) == ref) {
        if (auto split = api::split_dataset_ref(ref)) parts.emplace(split->owner, split->slug);
    }
    if (!parts) {
        throw clikit::BadParameter("'" + ui::clean_text(ref) +
                                       "' is not a dataset reference; expected owner/slug "
                                       "(optionally owner/slug/versions/N).",
                                   nullptr, "'OWNER_SLUG'");
    }
    return paths::effective_datasets_dir() / parts->first / parts->second;
}

std::optional<std::string> _deletion_refusal(const fs::path& folder) {
    const fs::path target = _normal(folder);
    const fs::path datasets = _normal(paths::effective_datasets_dir());
    std::error_code ec;
    const fs::path resolved_datasets = fs::weakly_canonical(datasets, ec);

    // The recorded path as written, or (when it was written with links resolved) against the
    // resolved datasets folder.
    std::optional<fs::path> base;
    std::optional<fs::path> rel;
    for (const fs::path& candidate : {datasets, resolved_datasets}) {
        if (candidate.empty()) continue;
        if ((rel = _strictly_below(target, candidate))) {
            base = candidate;
            break;
        }
    }
    if (!rel) return "it is not inside the datasets folder " + datasets.string();

    // Every step from the datasets folder down must be a real folder, not a link.
    fs::path step = *base;
    for (const fs::path& part : *rel) {
        step /= part;
        const fs::file_status st = fs::symlink_status(step, ec);
        if (fs::is_symlink(st)) return step.string() + " is a symbolic link";
        if (!fs::is_directory(st)) return step.string() + " is not a folder";
    }
    const fs::path home(base::expand_user("~"));
    if (_same_or_ancestor(target, home)) return "it holds the home folder";
    if (_same_or_ancestor(target, datasets)) return "it holds the datasets folder";
    return std::nullopt;
}

int dataset_pull(const DatasetPullArgs& args) {
    const std::string& ref = args.owner_slug;
    const bool has_dest = args.dest && !args.dest->empty();
    // Checked first: a reference that names no dataset makes no folder, whatever --dest says.
    const fs::path by_reference = _pull_destination(ref);
    const fs::path dest = has_dest ? _resolve_folder(*args.dest) : by_reference;

    ui::header("Download Dataset  ←  " + ref);
    ui::info("Saving to:  " + dest.string());

    if (!args.force && !has_dest) {
        if (auto record = paths::get_dataset_record(ref)) {
            std::error_code ec;
            if (fs::exists(fs::path(record->path), ec)) {
                ui::warn("Already downloaded to  " + record->path);
                if (!ui::confirm("  Re-download / update?", false,
                                 "Pass  --force  to download it again.")) {
                    ui::info("Skipped.");
                    return common::EXIT_OK;
                }
            }
        }
    }

    std::vector<std::string> files;
    {
        ui::Spinner spinner("Downloading " + ref + "…");
        files = api::download_dataset(ref, dest, !args.no_unzip);
    }
    paths::record_dataset(ref, dest.string());

    ui::ok(std::to_string(files.size()) + " file(s) saved to  " + dest.string());
    // The client names what it wrote under the resolved folder.
    std::error_code ec;
    fs::path root = fs::canonical(dest, ec);
    if (ec) root = dest;
    for (std::size_t i = 0; i < files.size() && i < LISTED_FILES; ++i)
        ui::dim("    " + _display_name(files[i], root));
    if (files.size() > LISTED_FILES)
        ui::dim("    … and " + std::to_string(files.size() - LISTED_FILES) + " more");
    return common::EXIT_OK;
}

int dataset_remove(const DatasetRemoveArgs& args) {
    const std::string& ref = args.owner_slug;
    const auto record = paths::get_dataset_record(ref);
    if (!record) {
        ui::warn("'" + ref + "' not found in local index.");
        return common::EXIT_OK;
    }
    if (args.remove_files) {
        const fs::path folder(record->path);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(folder, ec))) {
            if (auto why = _deletion_refusal(folder)) {
                ui::error("Not deleting  " + record->path + ":  " + *why + ".");
                ui::info(
                    "The index entry is kept.  Delete the folder yourself, or run without "
                    "--files to forget the entry only.");
                return EXIT_FAILURE;
            }
            if (!ui::confirm("Delete  " + record->path + "  from disk?", false,
                             "Delete the folder yourself, or run this in a terminal.")) {
                ui::info("Left on disk.");
                return common::EXIT_OK;
            }
            fs::remove_all(folder);
            ui::ok("Deleted  " + record->path);
        }
    }
    paths::remove_dataset_record(ref);
    ui::ok("Removed  " + ref + "  from local index.");
    return common::EXIT_OK;
}

}  // namespace ostrel::commands
