// `dataset attach`, `detach`, `sources` and `uploads`: which datasets a project's kernel mounts
// (the "dataset_sources" of kernel-metadata.json), and which local folders were uploaded.
//
// attach checks a reference twice, for its form and against Kaggle, because a wrong one fails only
// much later: as a push Kaggle rejects, or as a notebook reading a folder that was never mounted.

#include <string>
#include <system_error>
#include <vector>

#include "api/api.hpp"
#include "base/text.hpp"
#include "commands/datasets.hpp"
#include "commands/run_guards.hpp"
#include "common/exit_codes.hpp"
#include "identity/identity.hpp"
#include "kernel_metadata/kernel_metadata.hpp"
#include "paths/paths.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace fs = std::filesystem;

namespace {

std::string _word() { return std::string(identity::CLI_COMMAND); }

// Both attach and sources print the path through this helper, so they name the same folder for the
// same reference.
std::string _mount(std::string_view ref) {
    return "/kaggle/input/" + api::dataset_mount_slug(ref) + "/";
}

}  // namespace

// The order matters: folder, project and reference form are checked before Kaggle is asked, and
// the metadata is changed last, so a refused attach leaves it as it was.
int dataset_attach(const DatasetAttachArgs& args) {
    const fs::path folder = _resolve_folder(args.folder);
    _require_project(folder);
    // This check runs even with --no-verify, which skips only the question to Kaggle.
    if (!api::split_dataset_ref(args.dataset_ref)) {
        ui::error("'" + args.dataset_ref + "' is not a valid dataset reference.");
        ui::info("Expected  owner/slug  (optionally  owner/slug/versions/N)");
        ui::dim("Find the ref with:  " + _word() + " dataset search <query>");
        return EXIT_FAILURE;
    }
    // Stored as the form check read it: blanks around it would make a source Kaggle rejects.
    const std::string ref = base::strip(args.dataset_ref);

    // --no-verify is the way to attach a dataset that the check below would refuse.
    if (args.no_verify) {
        ui::dim("Skipping the Kaggle existence check (--no-verify).");
    } else {
        api::DatasetCheck check;
        {
            ui::Spinner spinner("Verifying " + ref + " on Kaggle…");
            check = api::check_dataset(ref);
        }
        // Missing and forbidden get one answer, since either way this account cannot be shown to
        // reach the dataset. Upload treats them differently: there, only missing drops a record.
        if (check.presence == api::DatasetPresence::missing ||
            check.presence == api::DatasetPresence::forbidden) {
            ui::error("Dataset  " + ref + "  not found on Kaggle, or not visible to your account.");
            ui::info("Search for it:      " + _word() + " dataset search <query>");
            ui::info("Upload it first:    " + _word() + " dataset upload <path>");
            ui::dim("Attach it anyway:   " + _word() + " dataset attach " + ref + " --no-verify");
            return EXIT_FAILURE;
        }
        // No clear answer is not a refusal: the reason is shown and the attach goes ahead. Only
        // the two cases above stop it.
        if (check.presence == api::DatasetPresence::unverified) {
            ui::warn("Could not verify  " + ref + "  on Kaggle (" + check.reason +
                     "); attaching it unchecked.");
        }
    }

    // Has to come before the listing below, which reads the sources back so that the summary
    // includes the new one.
    kernel_metadata::add_dataset_to_kernel(folder, ref);
    ui::ok("Attached  " + ref + "  to  " + folder.filename().string());
    ui::dim("Inside the kernel:  " + _mount(ref));
    // The separator goes in front of every item but the first, so "a/x" and "b/y" give "a/x, b/y"
    // with no trailing comma.
    std::string all;
    for (const auto& source : kernel_metadata::list_kernel_datasets(folder))
        all += (all.empty() ? "" : ", ") + source;
    ui::info("All attached datasets: " + all);
    return common::EXIT_OK;
}

// The reference is passed on as typed, with no form check and no question to Kaggle, so an entry
// can be detached even after its dataset is gone.
int dataset_detach(const DatasetDetachArgs& args) {
    const fs::path folder = _resolve_folder(args.folder);
    _require_project(folder);
    const std::string name = folder.filename().string();
    // The result tells whether something was removed. Finding nothing is a warning with EXIT_OK,
    // so a script may detach twice.
    if (kernel_metadata::remove_dataset_from_kernel(folder, args.dataset_ref)) {
        ui::ok("Detached  " + args.dataset_ref + "  from  " + name);
    } else {
        ui::warn(args.dataset_ref + "  was not attached to  " + name);
    }
    return common::EXIT_OK;
}

// Unlike attach and detach, this does not call _require_project; an empty list ends in a hint and
// EXIT_OK.
int dataset_sources(const DatasetSourcesArgs& args) {
    const fs::path folder = _resolve_folder(args.folder);
    const std::vector<std::string> sources = kernel_metadata::list_kernel_datasets(folder);
    if (sources.empty()) {
        ui::info("No datasets attached.  Use  '" + _word() + " dataset attach <ref>'  to add one.");
        return common::EXIT_OK;
    }
    ui::header("Attached Datasets  —  " + folder.filename().string());
    for (const auto& ref : sources) {
        std::string line = "  " + ref + "  →  " + _mount(ref);
        // The local path is added only for a reference found in the uploads index. It is the
        // recorded path, and whether it still exists is not checked here; dataset_uploads does
        // that.
        if (auto record = paths::get_local_upload(ref)) line += "  ← " + record->local_path;
        ui::info(line);
    }
    return common::EXIT_OK;
}

int dataset_uploads() {
    const auto uploads = paths::list_local_uploads();
    if (uploads.empty()) {
        ui::info("No local uploads recorded.  Use  '" + _word() + " dataset upload <path>'.");
        return common::EXIT_OK;
    }
    ui::header("Local Dataset Uploads");
    std::vector<ui::Row> rows;
    rows.reserve(uploads.size());
    for (const auto& [ref, record] : uploads) {
        std::error_code ec;
        // An error while looking counts as missing. The row is shown all the same and the record
        // stays, since this command only reports.
        const bool present = fs::exists(fs::path(record.local_path), ec);
        rows.push_back({ref, record.local_path, present ? "✓" : "✗ missing"});
    }
    ui::print_table(std::to_string(rows.size()) + " upload(s)",
                    {"Kaggle ref", "Local path", "On disk"}, rows);
    ui::dim("Re-upload with:  " + _word() + " dataset upload <path> --update");
    return common::EXIT_OK;
}

}  // namespace ostrel::commands
