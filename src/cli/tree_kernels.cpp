// The command tree's kernel family: a notebook project and its kernel on Kaggle (list, set up,
// push, follow, fetch, run, convert).

#include <string>

#include "cli/tree.hpp"
#include "commands/kernels.hpp"
#include "commands/run.hpp"
#include "identity/identity.hpp"

namespace ostrel::cli::tree {

// notebooks, init, push, status, watch, logs, pull, run and convert.
void declare_kernels(Group& root) {
    using namespace ostrel::commands;
    const std::string word(identity::CLI_COMMAND);
    // The cost of --status grows with the number of rows: "--limit 10 --status" can add ten API
    // calls to the listing itself. That is why it has its own field, with_status, and is off
    // unless asked for. --search and -s are two spellings of one option and fill the same field.
    root.command("notebooks")
        .describe(
            "List your Kaggle notebooks.\n\n"
            "Was '" +
            word +
            " list', which said nothing about what it listed \u2014 this "
            "tool also\nlists datasets, runtimes, local uploads and paths.  The old "
            "spelling still\nworks and prints a deprecation notice on stderr.")
        .add(option({"--search", "-s"}).describe("Filter by keyword").bind(&NotebooksArgs::search))
        .add(flag({"--all", "show_all"})
                 .describe("Include public notebooks")
                 .bind(&NotebooksArgs::show_all))
        .add(option({"--limit"}).integer().shown().bind(&NotebooksArgs::limit))
        .add(flag({"--status", "with_status"})
                 .describe("Also ask Kaggle each notebook's run state (one extra API call per "
                           "row, so it is opt-in)")
                 .bind(&NotebooksArgs::with_status))
        .call<NotebooksArgs>(notebooks_cmd);

    // Merging relies on init being able to tell "not passed" from "passed as no". Each paired
    // option therefore writes one three-state field: --gpu asks for a GPU, --no-gpu declines it,
    // and neither leaves the project's setting as it is. Turning these into plain flags would lose
    // the third state. The notebook argument fills two fields, its value and notebook_typed,
    // through bind_typed. --dir is spelled out here instead of coming from dir_option because its
    // default depends on the notebook: my_model.ipynb goes to notebooks_dir/my_model/.
    root.command("init")
        .describe(
            "Scaffold a local notebook + kernel-metadata.json for Kaggle.\n\n" + B +
            "Re-running init on an existing project MERGES: only the flags you actually\n"
            "pass are written, so attached datasets, machine_shape and an edited title\n"
            "survive.  Use --force to start over from a clean metadata file.\n\n" +
            B +
            "The accelerator and internet flags are three-state \u2014 passing neither leaves\n"
            "the project's current setting alone:\n"
            "  --gpu / --no-gpu            --internet / --no-internet\n\n" +
            B +
            "A .py argument makes a SCRIPT kernel \u2014 Kaggle runs the file directly, no\n"
            "conversion, no cells.  An .ipynb makes a notebook kernel, as always.\n\n" +
            B +
            "Examples:\n"
            "  " +
            word +
            " init my_model.ipynb --gpu\n"
            "  " +
            word + " init train.py --gpu")
        .add(argument("notebook")
                 .optional()
                 .bind(&InitArgs::notebook)
                 .bind_typed(&InitArgs::notebook_typed))
        .add(option({"--gpu/--no-gpu", "gpu"})
                 .describe("Request (or explicitly decline) a GPU")
                 .bind(&InitArgs::gpu))
        .add(option({"--internet/--no-internet", "internet"})
                 .describe("Allow (or block) internet access inside the kernel")
                 .bind(&InitArgs::internet))
        .add(option({"--dir", "folder"})
                 .describe("Target directory (default: notebooks_dir/<notebook-stem>/)")
                 .bind(&InitArgs::folder))
        .add(flag({"--force"})
                 .describe("Regenerate kernel-metadata.json from scratch (discards "
                           "attached datasets, machine_shape and an edited title)")
                 .bind(&InitArgs::force))
        .call<InitArgs>([](Context& ctx, InitArgs& args) {
            // Must come before the call below: init receives just args and never sees the context,
            // so ctx.obj has to travel inside the struct. This is why the command uses a lambda
            // with a mutable args instead of naming init directly.
            args.handback = ctx.obj;
            // Passes init's result on as the command's own result; without the return it would be
            // lost to the caller.
            return init(args);
        });

    // Unlike the paired option in init, execute and run, --gpu and --no-gpu are two independent
    // flags with a field each. Typing both sets both, so push has to deal with that case; typing
    // neither leaves both unset and requests no override.
    root.command("push")
        .describe("Push the local notebook or script to Kaggle and start a run.")
        .add(dir_option(&PushArgs::folder))
        .add(flag({"--gpu"}).describe("Override: enable GPU").bind(&PushArgs::gpu))
        .add(flag({"--no-gpu", "no_gpu"}).describe("Override: disable GPU").bind(&PushArgs::no_gpu))
        .call<PushArgs>(push);

    // The kernel can be named in two ways, by a reference on the command line or through the
    // project folder, and both values reach the handler, which chooses between them. watch, logs
    // and pull follow the same pattern. --detail is separate because it can turn one status
    // request into four.
    root.command("status")
        .describe("Show the current run status of a kernel.")
        .add(kernel_ref_argument(&StatusArgs::kernel_ref))
        .add(dir_option(&StatusArgs::folder))
        .add(flag({"--detail"})
                 .describe("Also show hardware, timing and GPU quota (up to three extra API calls)")
                 .bind(&StatusArgs::detail))
        .call<StatusArgs>(status);

    // Offers the waiting part of execute by itself: interval, timeout, the on-timeout choice and
    // the notification come from the same helpers, but nothing is pushed or downloaded. A change
    // to one of those helpers therefore reaches this command, execute and, except for the
    // notification, run.
    root.command("watch")
        .describe("Poll until a Kaggle kernel finishes, showing live status.")
        .add(kernel_ref_argument(&WatchArgs::kernel_ref))
        .add(dir_option(&WatchArgs::folder))
        .add(interval_option(&WatchArgs::interval, "Poll interval (seconds)"))
        .add(timeout_option(&WatchArgs::timeout, "Give up after N seconds"))
        .add(on_timeout_option(&WatchArgs::on_timeout))
        .add(notify_flag(&WatchArgs::notify))
        .call<WatchArgs>(watch);

    root.command("logs")
        .describe("Print the log output of a kernel run.\n\n" + B +
                  "Works while the kernel is still running, which is what makes it the right\n"
                  "follow-up after a timeout: '" +
                  word +
                  " execute' stops watching, the kernel does\n"
                  "not stop, and this is how you see what it is doing now.\n\n" +
                  B +
                  "The log goes to STDOUT, so it redirects and pipes like any other program's\n"
                  "output.  --output FILE is a copy, not a replacement.\n\n" +
                  B +
                  "Examples:\n"
                  "  " +
                  word +
                  " logs                              # the project in this folder\n"
                  "  " +
                  word +
                  " logs tessaly/my-model --tail 50     # the last 50 lines\n"
                  "  " +
                  word +
                  " logs --follow                     # until the kernel finishes\n"
                  "  " +
                  word + " logs > run.txt                    # plain redirection\n\n" + B +
                  "--follow keeps going until the kernel reaches a terminal state, like\n"
                  "'tail -f'.  Ctrl-C stops watching; it does not stop the kernel.\n\n" +
                  B +
                  "This is a reader, not a status check: a kernel that FAILED still has logs,\n"
                  "and printing them is a success.  Exit code 0 means \"here is the log\", never\n"
                  "\"the run was fine\" \u2014 use '" +
                  word + " status' for that.")
        .add(kernel_ref_argument(&LogsArgs::kernel_ref))
        .add(dir_option(&LogsArgs::folder, "Project folder to read the kernel ref from"))
        .add(flag({"--follow", "-f"})
                 .describe("Keep printing new lines until the kernel reaches a terminal state")
                 .bind(&LogsArgs::follow))
        .add(option({"--tail"})
                 .integer()
                 .placeholder("N")
                 .describe("Print only the last N lines (cannot be combined with --follow)")
                 .bind(&LogsArgs::tail))
        .add(option({"--output", "output_file"})
                 .path(PathRule{.exists = false,
                                .file_okay = true,
                                .dir_okay = false,
                                .writable = true,
                                .resolve = false})
                 .placeholder("FILE")
                 .describe("Also write the log to FILE (stdout still gets everything)")
                 .bind(&LogsArgs::output_file))
        .add(option({"--since"})
                 .integer()
                 .placeholder("N")
                 .describe("Skip the first N lines \u2014 pass the number a previous --cursor "
                           "printed, to see "
                           "only what is new")
                 .bind(&LogsArgs::since))
        .add(flag({"--cursor"})
                 .describe("After printing, report the total line count for the next --since")
                 .bind(&LogsArgs::cursor))
        .call<LogsArgs>(logs);

    // By default tessaly/my-model lands in <output_dir>/tessaly_my-model/; an explicit
    // --output-dir gets no such subfolder. --only and --exclude may be repeated, and each gathers
    // its patterns in its own field. As a pattern also matches the bare file name, "*.pt" catches
    // checkpoints/a.pt as well as a.pt, and an excluded file costs no download. The old --notebook
    // has its own field, pull_nb_legacy, apart from pull_nb, so the handler must honour either one
    // for old scripts to keep working.
    root.command("pull")
        .describe(
            "Download output files from a kernel run.\n\n" + B +
            "Works on ANY run, including one that errored out -- whatever the kernel\n"
            "wrote before it stopped comes back.  The run does not have to have\n"
            "succeeded, or even finished.\n\n" +
            B +
            "A GLOB matches the file's path in the output, or its name in any folder:\n"
            "  " +
            word +
            " pull --only \"metrics*.json\"          # just the numbers\n"
            "  " +
            word +
            " pull --exclude \"*.pt\"                # everything but checkpoints\n"
            "Filtering happens before download -- skipped files are never fetched.\n\n" +
            B + "Files land in  <output_dir>/<owner>_<slug>/  (see '" + word +
            " paths show'),\n"
            "unless --output-dir names a directory, which is then used exactly as given.\n\n" +
            B + "--notebook was renamed to --pull-notebook: on '" + word +
            " execute', NOTEBOOK is\n"
            "a positional argument meaning the notebook to run, so a --notebook flag\n"
            "that meant \"download one\" could not be read the same way twice.")
        .add(kernel_ref_argument(&PullArgs::kernel_ref))
        .add(dir_option(&PullArgs::folder))
        .add(option({"--output-dir"})
                 .describe("Save here instead of the per-kernel output folder")
                 .bind(&PullArgs::output_dir))
        .add(flag({"--pull-notebook", "pull_nb"})
                 .describe("Also pull the kernel source Kaggle last saved (.ipynb or .py)")
                 .bind(&PullArgs::pull_nb))
        .add(flag({"--notebook", "pull_nb_legacy"})
                 .deprecate("use --pull-notebook instead")
                 .describe("Also pull the kernel source Kaggle last saved (.ipynb or .py)")
                 .bind(&PullArgs::pull_nb_legacy))
        .add(option({"--only"})
                 .repeatable()
                 .placeholder("GLOB")
                 .describe("Download only files matching GLOB (repeatable)")
                 .bind(&PullArgs::only))
        .add(option({"--exclude"})
                 .repeatable()
                 .placeholder("GLOB")
                 .describe("Skip files matching GLOB (repeatable)")
                 .bind(&PullArgs::exclude))
        .call<PullArgs>(pull);

    // Declares a subset of execute's options under the same names and leaves out the notebook
    // argument, --no-cell-report, --save-to and the notification flag. The help promises that what
    // works here works the same under "execute --no-cell-report", so a change to a shared option
    // there has to be matched here. The deprecation notice is built from word, so it points at the
    // right program name. The handler is written in full as ostrel::commands::run, which keeps any
    // other run in scope from being chosen.
    root.command("run")
        .describe(
            "Full cycle: push notebook \u2192 wait \u2192 pull outputs to local machine.\n\n" + B +
            "DEPRECATED \u2014 '" + word +
            " execute' does the same thing and more.  This is the\n"
            "same pipeline with two of execute's features turned off, kept so existing\n"
            "scripts keep behaving exactly as they did:\n"
            "  * no live log streaming (status ticks only)\n"
            "  * no per-cell report, so your .ipynb is never written to\n\n" +
            B +
            "Common usage:\n"
            "  " +
            word +
            " run                       # current directory, active runtime\n"
            "  " +
            word +
            " run --gpu                 # same as --runtime gpu\n"
            "  " +
            word + " run --dir ~/notebooks/exp # specify folder\n\n" + B +
            "Everything here works identically under '" + word + " execute --no-cell-report'.")
        .deprecate("use '" + word + " execute' instead")
        .add(dir_option(&RunArgs::folder))
        .add(option({"--runtime", "rt_name"})
                 .describe("Runtime to use for this run only")
                 .bind(&RunArgs::rt_name))
        .add(option({"--output-dir"})
                 .describe("Save here instead of the per-kernel output folder")
                 .bind(&RunArgs::output_dir))
        .add(option({"--gpu/--no-gpu", "gpu"})
                 .describe("Shorthand for --runtime gpu / --runtime default")
                 .bind(&RunArgs::gpu))
        .add(interval_option(&RunArgs::interval, "Poll interval (seconds)"))
        .add(timeout_option(&RunArgs::timeout, "Timeout (seconds)"))
        .add(flag({"--pull-notebook", "pull_nb"})
                 .describe("Also download the kernel source Kaggle last saved (.ipynb or .py)")
                 .bind(&RunArgs::pull_nb))
        .add(flag({"--no-pull", "no_pull"})
                 .describe("Skip pulling outputs after run")
                 .bind(&RunArgs::no_pull))
        .add(on_timeout_option(&RunArgs::on_timeout))
        .call<RunArgs>(ostrel::commands::run);

    // A blank line splits cells only between top-level statements. A script with an import, a
    // blank line, a function with a blank line in its body, another blank line and a call gives
    // three cells, not four, because the blank inside the function is skipped. The script must
    // exist before the handler starts. Converting train.py leaves kernel-metadata.json untouched,
    // so the project goes on running the .py until init is called with train.ipynb and the
    // project's --dir.
    root.command("convert")
        .describe("Convert a plain .py script to a .ipynb notebook.\n\n" + B +
                  "OPTIONAL since 0.10.0:  " + word +
                  " init train.py  runs a script as-is, no\n"
                  "conversion.  Convert when you want the per-cell report instead \u2014 and\n"
                  "then retarget the project with  " +
                  word +
                  " init train.ipynb --dir <folder>,\n"
                  "because convert writes the notebook and touches nothing else.\n\n" +
                  B +
                  "Each top-level block (separated by a blank line) becomes one code cell --\n"
                  "but only where that blank line falls BETWEEN statements. A blank line\n"
                  "inside a function body or a bracketed call is formatting, and cutting\n"
                  "there produced cells that either would not parse or, worse, parsed as a\n"
                  "silently truncated function.")
        .add(argument("script").path(PathRule{.exists = true}).bind(&ConvertArgs::script))
        .add(option({"--out"}).describe("Output .ipynb path").bind(&ConvertArgs::out))
        .call<ConvertArgs>(convert);
}

}  // namespace ostrel::cli::tree
