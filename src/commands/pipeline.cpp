/*
 * Drives a Kaggle kernel from a local project folder to a finished run and its downloaded outputs.
 * Preparation settles the folder, the code file and the runtime, then reads the metadata again so
 * that the later steps work from what is on disk. One deadline, taken just before the push, bounds
 * the settling pause and the watch together. The outcome check stands between the watch and the
 * downloads, so outputs are pulled only for a completed run. Failures leave by exception, which is
 * why the spinners and the tracker guard sit in narrow blocks.
 */
#include "commands/pipeline.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "api/api.hpp"
#include "base/clock.hpp"
#include "base/exit.hpp"
#include "commands/run_cells.hpp"
#include "commands/run_guards.hpp"
#include "commands/run_outcome.hpp"
#include "commands/run_outputs.hpp"
#include "commands/run_runtime.hpp"
#include "commands/run_stream.hpp"
#include "commands/runtime_files.hpp"
#include "common/quota_cache.hpp"
#include "identity/identity.hpp"
#include "kernel_metadata/kernel_metadata.hpp"
#include "notebook/json_form.hpp"
#include "notebook/tracker.hpp"
#include "runtime/runtime.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace fs = std::filesystem;

namespace {

const std::string _word(identity::CLI_COMMAND);

void _blank() { ui::emit(""); }

std::string _kind_or(const std::optional<std::string>& kind, std::string_view fallback) {
    return kind ? *kind : std::string(fallback);
}

// A path that does not exist makes equivalent report an error, which counts here as "not the same
// file", so callers need no existence test of their own.
bool _same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

// Copies a NOTEBOOK given on the command line onto the project's code file (step 7), or ends
// the command when it is missing or of the other kind.
void _copy_notebook_in(const std::string& typed, const fs::path& project, const base::Json& meta) {
    const fs::path source = _resolve_folder(typed);
    std::error_code ec;
    if (!fs::exists(source, ec)) {
        ui::error("Notebook not found: " + source.string());
        throw base::CommandExit(EXIT_FAILURE);
    }
    fs::path dest;
    // The recorded code file decides the target name, so typing draft.ipynb in a project whose
    // code_file is main.ipynb overwrites main.ipynb. Without a recorded name the source keeps its
    // own.
    if (meta.is_object() && meta.contains("code_file")) {
        // The code file is confined to the project folder (an unsafe name fails here).
        auto confined = kernel_metadata::code_file_path(project, meta);
        dest = confined ? *confined : project / source.filename();
    } else {
        dest = project / source.filename();
    }
    const std::string source_name = source.filename().string();
    const std::string dest_name = dest.filename().string();
    const auto source_kind = kernel_metadata::kernel_type_for(source_name);
    const auto dest_kind = kernel_metadata::kernel_type_for(dest_name);
    // Both kinds come from the file names alone and are compared before the copy, so a mismatch
    // leaves the project's code file untouched.
    if (source_kind != dest_kind) {
        ui::error(source_name + " is a " + _kind_or(source_kind, "file ostrel cannot push") +
                  ", but this project runs " + dest_name + " (" + _kind_or(dest_kind, "unknown") +
                  ").");
        ui::info("Switch the project's format with:  " + _word + " init " + source_name +
                 " --dir \"" + project.string() + "\"");
        throw base::CommandExit(EXIT_FAILURE);
    }
    // Copying a file onto itself makes copy_file fail, so this case returns early. The first test
    // also catches links to one file; the second compares the resolved paths.
    if (_same_file(source, dest) || _resolve_folder(dest.string()) == source) return;
    fs::copy_file(source, dest, fs::copy_options::overwrite_existing);
    // The copy takes over the source's modification time as well as its content, rather than the
    // time of this command.
    fs::last_write_time(dest, fs::last_write_time(source));
    fs::permissions(dest, fs::status(source).permissions(), fs::perm_options::replace);
    ui::info("Copied  " + source_name + "  \u2192  " + dest.string());
}

// Whether this pull wrote the tracker's progress file into `out_dir`.
bool _pulled_progress(const std::vector<std::string>& files, const fs::path& out_dir) {
    const fs::path progress = out_dir / identity::PROGRESS_FILE;
    // Entries are compared as files, not as text, so a different spelling of the same path still
    // matches. If the progress file does not exist, no entry matches.
    return std::any_of(files.begin(), files.end(),
                       [&](const std::string& file) { return _same_file(file, progress); });
}

// Text comes back without JSON quotes and other values as their JSON form, so the banner can print
// a malformed entry instead of failing on it.
std::string _text_or(const base::Json& meta, std::string_view key, std::string fallback) {
    const base::Json& value = notebook::member(meta, key);
    if (value.is_null()) return fallback;
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

void _warn_refused(const api::PushResult& pushed) {
    if (pushed.refused.empty()) return;
    for (const auto& item : pushed.refused) ui::warn(item.line());
    ui::warn(std::string("Kaggle saved the new version; the run goes on without ") +
             (pushed.refused.size() == 1 ? "it." : "them."));
}

void _settle_after_push(double deadline) {
    const double remaining = deadline - base::Clock::now();
    if (remaining <= 0) return;
    // With 60 seconds left this sleeps min(5, 30) = 5; with 6 left it sleeps 3. Halving keeps part
    // of a short time-out for the watch.
    base::Clock::sleep(std::min(detail::PUSH_SETTLE_SECONDS, remaining / 2));
}

void _run_pipeline(const PipelineArgs& args) {
    // Preparation: nothing is sent to the service yet.
    const std::optional<std::string> chosen = _runtime_choice(args.rt_name, args.gpu);
    const fs::path project = _resolve_folder(args.folder);
    _require_project(project);
    base::Json meta = kernel_metadata::read_kernel_metadata(project);
    _require_coherent_metadata(meta, project);
    _ensure_init(project);
    // Uses the metadata read before the runtime is applied; only code_file matters here. An empty
    // NOTEBOOK counts as none given.
    if (args.notebook && !args.notebook->empty()) _copy_notebook_in(*args.notebook, project, meta);

    auto [rt_name, settings] = _select_runtime(project, chosen);
    // Must run before apply_to_metadata writes the settings into the project, or there would be no
    // disagreement left to find. A runtime chosen on the command line is a deliberate change, so
    // it reports no drift.
    const std::vector<std::string> drift =
        chosen ? std::vector<std::string>{} : _runtime_drift(project, settings);
    runtime::apply_to_metadata(project, settings);

    meta = kernel_metadata::read_kernel_metadata(project);
    // A reference into meta, so meta must not be assigned again while id is in use. A missing "id"
    // makes at() throw here, before the push.
    const base::Json& id = meta.at("id");
    const std::string kernel_ref = id.is_string() ? id.get<std::string>() : id.dump();
    const fs::path out_dir = _output_path(kernel_ref, args.output_dir, project);

    const bool script = notebook::member(meta, "kernel_type") == "script";
    // Local copies, because args is const and the kernel type can overrule both flags.
    bool cell_report = args.cell_report;
    bool pull_nb = args.pull_nb;
    if (script && cell_report) {
        cell_report = false;
        ui::dim("Script kernel \u2014 no per-cell report; the streamed logs are the run record.");
    }
    // The cell report is built from the pulled notebook, so asking for it forces that download
    // even when pull_nb was off.
    if (cell_report) pull_nb = true;

    // The banner.
    ui::header(args.title);
    ui::info("Kernel:    " + kernel_ref);
    ui::info("Runtime:   " + rt_name + "  (" + runtime::accel_label(settings) + ")");
    ui::info(std::string(script ? "Script:  " : "Notebook:") + "  " +
             _text_or(meta, "code_file", "?"));
    ui::info("Outputs \u2192  " + out_dir.string());
    const std::vector<std::string> datasets = kernel_metadata::list_kernel_datasets(project);
    if (!datasets.empty()) {
        std::string joined;
        for (const auto& d : datasets) joined += (joined.empty() ? "" : ", ") + d;
        ui::info("Datasets:  " + joined);
    }
    if (!drift.empty()) {
        ui::warn("kernel-metadata.json disagreed with the active runtime '" + rt_name +
                 "' \u2014 the runtime above wins:");
        for (const auto& line : drift) ui::dim("    " + line);
        ui::dim("    Change it with:  " + _word + " runtime use <name>");
    }
    _blank();

    // The push. The tracker cell is in the user's notebook only inside this block; the guard puts
    // the file back byte for byte on every way out, an interrupt included.
    const double deadline = base::Clock::now() + static_cast<double>(args.timeout);
    {
        // Declared outside the condition so that the guard outlives the push; it stays empty for
        // scripts and when no report is wanted.
        std::optional<notebook::TrackerGuard> tracker;
        const std::optional<fs::path> local_notebook =
            kernel_metadata::code_file_path(project, meta);
        std::error_code ec;
        if (local_notebook && cell_report && fs::exists(*local_notebook, ec)) {
            tracker.emplace(*local_notebook);
            if (tracker->injected())
                ui::dim("Cell tracker injected \u2014 per-cell report will be shown after run.");
        }
        api::PushResult pushed;
        {
            ui::Spinner spinner("Pushing to Kaggle\u2026");
            pushed = api::push_kernel(project);
        }
        _warn_refused(pushed);
        // Reached only when push_kernel returned, so a push that throws records no new snapshot
        // for this kernel.
        common::_remember_quota_at_push(kernel_ref);
        // The ordinary path restores the notebook here, ahead of the queued message and the long
        // watch; the guard itself covers the exits by exception.
        if (tracker) tracker->restore();
    }
    ui::ok("Pushed \u2014 kernel is queued.");
    _blank();
    {
        // The pause is silent on Kaggle's side; the spinner shows the command is not stuck.
        ui::Spinner spinner("Waiting for Kaggle to queue the run\u2026");
        _settle_after_push(deadline);
    }

    // The watch.
    api::RunStatus final_record;
    if (args.stream_logs) {
        ui::info("Watching execution \u2014 streaming live logs\u2026");
        _blank();
        final_record = _stream_and_watch(kernel_ref, args.timeout,
                                         static_cast<double>(args.interval), deadline);
    } else {
        ui::info("Watching execution\u2026");
        // The push and the pause have already used part of the time-out: of 600 seconds, a
        // 20-second push and a 5-second pause leave 575. The clamp keeps an overrun from passing a
        // negative time.
        const double left = std::max(0.0, deadline - base::Clock::now());
        final_record = api::poll_until_done(kernel_ref, static_cast<double>(args.interval), left,
                                            _tick_reporter());
    }
    _blank();
    // Any outcome but completion throws from here, so the code below can assume a completed run.
    _finalise(final_record, kernel_ref, args.timeout, args.on_timeout, args.success_message,
              args.notify);
    _blank();

    // The downloads: the run has completed.
    if (args.no_pull) {
        // Returning here also skips the kernel source and the cell report, whatever pull_nb and
        // cell_report say.
        ui::info("Skipping pull (--no-pull).");
        return;
    }
    std::vector<std::string> files;
    std::optional<fs::path> log_file;
    {
        ui::Spinner spinner("Downloading output files\u2026");
        // log_file is filled by the call and stays empty when no log is set; the report below
        // takes it separately from the file list.
        files = api::pull_output(kernel_ref, out_dir, {}, {}, &log_file);
    }
    _report_output_files(files, out_dir,
                         "No output files found \u2014 did your notebook save anything to "
                         "/kaggle/working/?",
                         "execute", base::Json{{"ref", kernel_ref}}, log_file);
    if (pull_nb) {
        // A subfolder of its own keeps the pulled source apart from the run's output files.
        const fs::path source_dir = out_dir / "_notebook";
        fs::path pulled;
        {
            ui::Spinner spinner("Downloading the kernel source\u2026");
            pulled = api::pull_notebook(kernel_ref, source_dir);
        }
        const std::string pulled_text = pulled.string();
        // The length test must come first: for a shorter path size() - 3 would wrap round and
        // compare would throw.
        const bool is_script =
            pulled_text.size() >= 3 && pulled_text.compare(pulled_text.size() - 3, 3, ".py") == 0;
        ui::ok(std::string(is_script ? "Source" : "Executed notebook") + " \u2192  " + pulled_text);
        // A progress file left in the folder by an earlier pull belongs to another run.
        if (cell_report)
            _show_cell_report(pulled, _pulled_progress(files, out_dir)
                                          ? std::optional<fs::path>(out_dir)
                                          : std::nullopt);
    }
    _blank();
    ui::ok("All done.");
}

}  // namespace ostrel::commands
