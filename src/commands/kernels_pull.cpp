// `pull`: a kernel's output files into its output folder, filtered before anything is fetched,
// and on request the kernel's source into `_notebook` beneath it. No run state is consulted, so a
// failed or unfinished run still gives back what it wrote.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "base/json.hpp"
#include "commands/kernels.hpp"
#include "commands/run_guards.hpp"
#include "commands/run_outputs.hpp"
#include "common/exit_codes.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace fs = std::filesystem;
using base::Json;

int pull(const PullArgs& args) {
    // The current and the deprecated flag mean the same, and giving both still fetches the source
    // once.
    const bool want_source = args.pull_nb || args.pull_nb_legacy;
    const std::string ref = _resolve_ref(args.kernel_ref, args.folder);

    ui::header("Pull Output  ←  " + ref);
    const fs::path project = _resolve_folder(args.folder);
    // The reference has to be resolved first, because the output folder is worked out from it
    // together with the project folder and --output-dir.
    const fs::path out_path = _output_path(ref, args.output_dir, project);
    ui::info("Saving to:  " + out_path.string());

    const bool filtered = !args.only.empty() || !args.exclude.empty();
    if (filtered) {
        std::vector<std::string> items;
        for (const auto& glob : args.only) items.push_back("--only " + glob);
        for (const auto& glob : args.exclude) items.push_back("--exclude " + glob);
        std::string line = "Filter:      ";
        // The separator is put before each item except the first: --only *.csv with --exclude
        // *.tmp gives the two items with two spaces between them.
        for (std::size_t i = 0; i < items.size(); ++i) line += (i ? "  " : "") + items[i];
        ui::info(line);
    }

    std::vector<std::string> files;
    // Filled in by pull_output through the pointer, and handed on to the report separately from
    // the list of files.
    std::optional<fs::path> log_file;
    {
        ui::Spinner spinner("Downloading output files…");
        files = api::pull_output(ref, out_path, args.only, args.exclude, &log_file);
    }

    Json extra = Json::object();
    extra["ref"] = ref;
    std::optional<long long> skipped;
    if (filtered) {
        extra["filters"] = {{"only", args.only}, {"exclude", args.exclude}};
        // The total is asked for only when a filter is set. When no count comes back, skipped
        // stays unset, the document has no skipped_count and the closing remark is left out.
        if (const auto total = api::count_output_files(ref)) {
            // With 10 files in the kernel's output and 3 fetched, 7 were skipped. The count comes
            // from a separate call and can be lower than the number fetched, so the result is held
            // at zero or above.
            skipped = std::max<long long>(*total - static_cast<long long>(files.size()), 0);
            extra["skipped_count"] = *skipped;
        }
    }
    const char* empty_message =
        filtered ? "No files matched the filter.  Drop --only/--exclude to see everything."
                 : "No output files found.  Has the run completed?";
    _report_output_files(files, out_path, empty_message, "pull", extra, log_file);
    // When nothing matched, the empty message already speaks of the filter, so the count is shown
    // only beside files that were fetched.
    if (filtered && !files.empty() && skipped && *skipped != 0)
        ui::dim("    (" + std::to_string(*skipped) + " file(s) skipped by the filter)");

    // The source comes after the output has been reported, so a failure here leaves that report
    // already made.
    if (want_source) {
        fs::path source;
        {
            ui::Spinner spinner("Downloading the kernel source…");
            source = api::pull_notebook(ref, out_path / "_notebook");
        }
        const std::string text = source.string();
        // The length test comes first because size() - 3 would wrap around for a shorter path. A
        // path ending in .py is announced as Source, one ending in .ipynb as Notebook.
        const bool script = text.size() >= 3 && text.compare(text.size() - 3, 3, ".py") == 0;
        ui::ok(std::string(script ? "Source" : "Notebook") + " →  " + text);
    }
    return common::EXIT_OK;
}

}  // namespace ostrel::commands
