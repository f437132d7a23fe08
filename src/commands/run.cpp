// The run commands: push, watch, execute and the deprecated run.

#include "commands/run.hpp"

#include <string>

#include "api/api.hpp"
#include "commands/pipeline.hpp"
#include "commands/run_guards.hpp"
#include "commands/run_outcome.hpp"
#include "common/exit_codes.hpp"
#include "common/quota_cache.hpp"
#include "identity/identity.hpp"
#include "kernel_metadata/kernel_metadata.hpp"
#include "notebook/json_form.hpp"
#include "paths/paths.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace fs = std::filesystem;

namespace {

const std::string _word(identity::CLI_COMMAND);

// Gives a string id without its JSON quotes and another type as its JSON text. A missing "id"
// makes at() throw, which ends the command.
std::string _id_of(const base::Json& meta) {
    const base::Json& id = meta.at("id");
    return id.is_string() ? id.get<std::string>() : id.dump();
}

}  // namespace

// Runs the guards first, then applies the GPU flags to the metadata file, then uploads the folder.
// The file is read again after the flag step because push_kernel gets only the folder, not the
// object edited here.
int push(const PushArgs& args) {
    ui::header("Push Kernel \u2192 Kaggle");
    const fs::path folder = _resolve_folder(args.folder);
    _require_project(folder);
    // Checked before the flags are applied, so a project that is refused here keeps its metadata
    // file unchanged.
    _require_coherent_metadata(kernel_metadata::read_kernel_metadata(folder), folder);
    // With neither flag typed the file is not rewritten, and its own enable_gpu setting stands.
    if (args.gpu || args.no_gpu) {
        base::Json meta = kernel_metadata::read_kernel_metadata(folder);
        // When both flags are given, --no-gpu wins: true && !true stores false.
        meta["enable_gpu"] = args.gpu && !args.no_gpu;
        kernel_metadata::write_kernel_metadata(folder, meta);
    }
    // Read once more: what is shown and reported is what the file holds now.
    const base::Json meta = kernel_metadata::read_kernel_metadata(folder);
    const std::string ref = _id_of(meta);
    const bool gpu = notebook::is_set(notebook::member(meta, "enable_gpu"));
    ui::info("Kernel:  " + ref);
    ui::info(std::string("GPU:     ") + (gpu ? "\u2713" : "\u2717"));
    api::PushResult pushed;
    {
        // The inner block ends the spinner before the warnings and results below are printed.
        ui::Spinner spinner("Pushing " + folder.filename().string() + "\u2026");
        pushed = api::push_kernel(folder);
    }
    _warn_refused(pushed);
    common::_remember_quota_at_push(ref);
    ui::data(base::Json{{"ref", ref}, {"gpu", gpu}, {"refused", pushed.to_json()["refused"]}},
             "push");
    ui::ok("Pushed \u2014 Kaggle is queuing:  " + ref);
    ui::info("Watch:  " + _word + " watch");
    ui::info("Pull:   " + _word + " pull");
    return common::EXIT_OK;
}

int watch(const WatchArgs& args) {
    const std::string ref = _resolve_ref(args.kernel_ref, args.folder);
    const fs::path project = _resolve_folder(args.folder);
    ui::header("Watching  " + ref);
    const api::RunStatus final_record =
        api::poll_until_done(ref, static_cast<double>(args.interval),
                             static_cast<long long>(args.timeout), _tick_reporter());
    ui::emit("");
    // Returns only for a completed run; other final states throw, so the pull hint below is not
    // shown for them.
    _finalise(final_record, ref, args.timeout, args.on_timeout, "Run complete!", args.notify);
    ui::info("Pull:  " + _word + " pull  (\u2192 " +
             paths::kernel_output_dir(ref, project).string() + ")");
    return common::EXIT_OK;
}

int run(const RunArgs& args) {
    _run_pipeline({args, /*stream_logs=*/false, /*cell_report=*/false, _word + "  \u00b7  Full Run",
                   "Run complete!"});
    return common::EXIT_OK;
}

// Follows the same pipeline as run, but streams the logs and shows the cell report unless it was
// switched off.
int execute(const ExecuteArgs& args) {
    PipelineArgs p{args, /*stream_logs=*/true, /*cell_report=*/!args.skip_cell_report,
                   _word + "  \u00b7  Execute", "Execution complete!"};
    // An --output-dir with text takes precedence over --save-to; an empty one counts as not given.
    // The choice is made in the pipeline's own arguments, since args is const.
    if (!p.output_dir || p.output_dir->empty()) p.output_dir = args.save_to;
    _run_pipeline(p);
    return common::EXIT_OK;
}

}  // namespace ostrel::commands
