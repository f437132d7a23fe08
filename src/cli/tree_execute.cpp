// The command tree's execute family: a local notebook or script run on Kaggle in one go, and the
// GPU and TPU quota such runs draw on.

#include <string>

#include "cli/tree.hpp"
#include "commands/quota.hpp"
#include "commands/run.hpp"
#include "identity/identity.hpp"

namespace ostrel::cli::tree {

// execute and quota.
void declare_execute(Group& root) {
    using namespace ostrel::commands;
    // The using directive above makes the handlers visible as if they were declared in namespace
    // ostrel. A function called execute added to cli or cli::tree would therefore hide the one
    // meant below.
    const std::string word(identity::CLI_COMMAND);
    // For "execute my_model.ipynb --runtime gpu --dir ./project", notebook holds the file, rt_name
    // holds gpu and folder holds ./project; the file is copied into the project, the gpu runtime
    // is applied, and push, wait and download follow. Without a notebook the project already in
    // the folder runs. The paired --gpu/--no-gpu writes one field, apart from rt_name, and the
    // deprecated --save-to has its own field beside output_dir. Nothing here rules out combining
    // them, so execute has to settle which one counts.
    root.command("execute")
        .describe(
            "Run a local notebook or Python script on Kaggle using the configured runtime.\n\n" +
            B +
            "This is the main day-to-day command.  It:\n"
            "  1. Optionally copies a local notebook or script into the project folder\n"
            "  2. Applies the active (or specified) runtime to kernel-metadata.json\n"
            "  3. Pushes to Kaggle and waits for completion\n"
            "  4. Downloads output files to your local machine\n\n" +
            B + "A script project (" + word +
            " init train.py) runs the .py directly \u2014 the\n"
            "per-cell report is a notebook feature; for scripts the streamed logs\n"
            "are the run record.\n\n" +
            B +
            "Examples:\n"
            "  " +
            word +
            " execute                              # run the project in this folder\n"
            "  " +
            word +
            " execute my_model.ipynb              # run a specific local notebook\n"
            "  " +
            word +
            " execute --runtime gpu               # override runtime for this run only\n"
            "  " +
            word + " execute my_model.ipynb --runtime gpu --dir ./project")
        .add(argument("notebook")
                 .optional()
                 .path(PathRule{})
                 .placeholder("[NOTEBOOK]")
                 .bind(&ExecuteArgs::notebook))
        .add(dir_option(&ExecuteArgs::folder,
                        "Notebook project folder (must contain kernel-metadata.json)"))
        .add(option({"--runtime", "rt_name"})
                 .describe("Runtime to use (overrides the active runtime for this run only)")
                 .bind(&ExecuteArgs::rt_name))
        .add(option({"--output-dir"})
                 .describe("Save here instead of the per-kernel output folder")
                 .bind(&ExecuteArgs::output_dir))
        .add(interval_option(&ExecuteArgs::interval, "Poll interval in seconds"))
        .add(timeout_option(&ExecuteArgs::timeout, "Give up after N seconds"))
        .add(flag({"--pull-notebook", "pull_nb"})
                 .describe("Also download the kernel source Kaggle last saved (.ipynb or .py)")
                 .bind(&ExecuteArgs::pull_nb))
        .add(flag({"--no-pull", "no_pull"})
                 .describe("Skip downloading outputs after run")
                 .bind(&ExecuteArgs::no_pull))
        .add(flag({"--no-cell-report", "skip_cell_report"})
                 .describe("Disable the per-cell summary shown after the run")
                 .bind(&ExecuteArgs::skip_cell_report))
        .add(option({"--gpu/--no-gpu", "gpu"})
                 .describe("Shorthand for --runtime gpu / --runtime default")
                 .bind(&ExecuteArgs::gpu))
        .add(option({"--save-to"})
                 .deprecate("use --output-dir instead")
                 .describe("Local directory for outputs")
                 .bind(&ExecuteArgs::save_to))
        .add(on_timeout_option(&ExecuteArgs::on_timeout))
        .add(notify_flag(&ExecuteArgs::notify))
        .call<ExecuteArgs>(execute);

    // The handler is written as commands::quota so that lookup goes straight to that namespace;
    // another quota visible from ostrel can neither be picked instead nor make the name ambiguous.
    // It takes no options, hence call() without a struct.
    root.command("quota")
        .describe("Show remaining weekly GPU and TPU quota on your Kaggle account.")
        .call(commands::quota);
}

}  // namespace ostrel::cli::tree
