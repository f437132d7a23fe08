// `dataset upload` and `dataset status`: a local folder becomes a private dataset (or a new
// version of the one it became before), and Kaggle is asked whether a dataset is ready to use.
//
// The local uploads index remembers which folder became which dataset, so that a second upload of
// a folder asks for a new version instead of starting a second dataset. It is written only after
// Kaggle accepted an upload, and a record is dropped only when Kaggle says the dataset is gone.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "base/text.hpp"
#include "clikit/clikit.hpp"
#include "commands/datasets.hpp"
#include "commands/run_guards.hpp"
#include "common/exit_codes.hpp"
#include "identity/identity.hpp"
#include "kaggle/client.hpp"
#include "kaggle/errors.hpp"
#include "paths/paths.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace fs = std::filesystem;

namespace {

std::string _word() { return std::string(identity::CLI_COMMAND); }

// The slug sent with an upload: lower-cased, blanks and underscores made hyphens.
std::string _slug_of(std::string_view name) {
    std::string slug = base::lower(name);
    std::replace(slug.begin(), slug.end(), ' ', '-');
    std::replace(slug.begin(), slug.end(), '_', '-');
    return slug;
}

std::string _joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

std::string _contents(const api::DatasetCensus& census) {
    std::string line = fmt::format("{} file(s), {:.1f} MB", census.files,
                                   static_cast<double>(census.bytes) / 1'000'000.0);
    if (census.dirs.empty()) return line + "  (no subfolders)";
    return line + "  in " + std::to_string(census.dirs.size()) +
           " folder(s): " + _joined(census.dirs);
}

// Kaggle takes a new dataset's slug and title only when each is 6 to 50 characters long; the
// title, when not given, is the slug.
void _check_new_dataset_name(const std::string& slug, const std::optional<std::string>& title) {
    if (std::string problem = kaggle::dataset_name_problem("slug", slug); !problem.empty()) {
        // Refused within 50 bytes, it is too short (a long one has more than 50 characters).
        const bool too_short = slug.size() <= kaggle::DATASET_NAME_MAX;
        throw clikit::UsageError(problem + "  Name it with  --name NAME" +
                                 (too_short ? ", e.g.  --name " + slug + "-files" : std::string()) +
                                 ".");
    }
    if (title) {
        if (std::string problem = kaggle::dataset_name_problem("title", *title); !problem.empty())
            throw clikit::UsageError(problem + "  Give another with  --title TITLE.");
    }
}

}  // namespace

int dataset_upload(const DatasetUploadArgs& args) {
    const fs::path folder = _resolve_folder(args.path);
    std::string slug =
        _slug_of(args.name && !args.name->empty() ? *args.name : folder.filename().string());
    bool update = args.update;

    if (!update) {
        if (auto found = paths::find_upload_by_path(folder.string())) {
            const auto& [ref, record] = *found;
            const api::DatasetCheck check = api::check_dataset(ref);
            if (check.presence == api::DatasetPresence::missing) {
                ui::dim(ref + " is no longer on Kaggle — uploading as a new dataset.");
                paths::forget_local_upload(ref);
            } else {
                ui::warn("This folder was already uploaded as  " + ref);
                if (check.presence == api::DatasetPresence::forbidden) {
                    // A refusal to answer is no proof that it is gone: a new dataset beside it
                    // would be a duplicate.
                    ui::warn("Kaggle refused to confirm that it is still there (" + check.reason +
                             "); the record is kept.");
                }
                if (!ui::confirm("  Upload again as a new version?", false,
                                 "Pass  --update  to upload a new version, or " + _word() +
                                     " dataset attach " + ref + "  to use the one there.")) {
                    ui::info("Skipped.  Use  " + _word() + " dataset attach " + ref +
                             "  to attach it to a kernel.");
                    return common::EXIT_OK;
                }
                update = true;
                slug = record.slug;
            }
        }
    }

    const std::optional<std::string> title =
        args.title && !args.title->empty() ? args.title : std::nullopt;
    // A new dataset's name and title must suit Kaggle; said before anything is sent.
    if (!update) _check_new_dataset_name(slug, title);

    const api::DatasetCensus census = api::dataset_census(folder);
    const api::UploadScan scan = api::scan_upload_folder(folder);
    ui::header("Upload Dataset  →  Kaggle (private)");
    ui::info("Local path:  " + folder.string());
    ui::info("Slug:        " + slug);
    ui::info(std::string("Mode:        ") + (update ? "new version" : "new dataset"));
    ui::info("Contents:    " + _contents(census));
    if (!scan.left_out.empty())
        ui::warn("Left out, never uploaded (credentials):  " + _joined(scan.left_out));
    if (!scan.hidden.empty())
        ui::dim("Hidden files that are uploaded too:  " + _joined(scan.hidden));
    ui::emit("");

    const std::optional<std::string> note =
        args.message && !args.message->empty() ? args.message : std::nullopt;
    std::string ref;
    try {
        ui::Spinner spinner("Uploading to Kaggle…");
        ref = api::upload_local_dataset(folder, slug, title, update, note);
    } catch (const kaggle::UploadRefused& refused) {
        // Kaggle's answer about the name came before any byte went up.
        if (refused.kind() == kaggle::UploadRefused::Kind::name) throw;
        ui::error(refused.what());
        if (refused.kind() == kaggle::UploadRefused::Kind::exists) {
            ui::note(
                "Pass  --update  to upload this folder as its new version, or  --name  to "
                "give this dataset another name.");
        } else {
            ui::note("Leave out  --update  to create it as a new dataset.");
        }
        return 1;
    }
    paths::record_local_upload(ref, folder.string(), slug);

    ui::ok("Uploaded →  " + ref);
    if (!census.dirs.empty())
        ui::dim(
            "Subfolders were uploaded as archives; Kaggle unpacks them, which can take a minute.");
    ui::dim("Inside your kernel:  /kaggle/input/" + slug + "/");
    ui::info("Attach to a kernel with:  " + _word() + " dataset attach " + ref + " --dir <folder>");
    return common::EXIT_OK;
}

int dataset_status_cmd(const DatasetStatusArgs& args) {
    ui::header("Dataset Status  ←  " + args.ref);
    std::string state;
    {
        ui::Spinner spinner("Asking Kaggle…");
        state = api::dataset_processing_status(args.ref);
    }
    const bool missing = state == "missing";
    ui::data(base::Json{{"ref", args.ref}, {"status", state}}, "dataset status", !missing);
    if (missing) {
        ui::error(args.ref + " is not visible to this account.");
        return EXIT_FAILURE;
    }
    if (state == "ready") {
        ui::ok(args.ref + " is ready.");
        return common::EXIT_OK;
    }
    ui::info(args.ref + ":  " + state);
    ui::dim("Kaggle is still processing it — attach will work once it is ready.");
    return common::EXIT_OK;
}

}  // namespace ostrel::commands
