// The command tree: every group, command and parameter of the `ostrel` command line.
//
// Built once, on first use, in registration order. The declarations only bind callbacks; nothing
// here talks to Kaggle or touches a file, so building the tree stays cheap enough for every start.

#include <memory>
#include <regex>
#include <string>

#include "api/api.hpp"
#include "cli/cli.hpp"
#include "commands/datasets.hpp"
#include "commands/kernels.hpp"
#include "commands/quota.hpp"
#include "commands/run.hpp"
#include "commands/runtime_cmds.hpp"
#include "identity/identity.hpp"
#include "session/session.hpp"
#include "ui/output.hpp"

namespace ostrel::cli {

namespace {

using clikit::argument;
using clikit::Command;
using clikit::Context;
using clikit::flag;
using clikit::Group;
using clikit::option;
using clikit::Param;
using clikit::PathRule;

// The no-rewrap marker: the paragraph after it keeps its line breaks.
const std::string B = "\b\n";

// The options several commands share, each bound to the command's own field (which holds the
// default).
template <class Args>
Param _dir(std::string Args::*field, std::string help = {}) {
    Param p = option({"--dir", "folder"}).shown();
    if (!help.empty()) p.describe(std::move(help));
    return p.bind(field);
}

template <class Args>
Param _interval(std::int64_t Args::*field, std::string help) {
    return option({"--interval"}).integer().shown().describe(std::move(help)).bind(field);
}

template <class Args>
Param _timeout(std::int64_t Args::*field, std::string help) {
    return option({"--timeout"}).integer().shown().describe(std::move(help)).bind(field);
}

template <class Args>
Param _on_timeout(std::string Args::*field) {
    return option({"--on-timeout"})
        .choice({"warn", "cancel"})
        .shown()
        .describe("On timeout: warn only, or also ask Kaggle to cancel the session")
        .bind(field);
}

template <class Args>
Param _notify(bool Args::*field) {
    return flag({"--notify"})
        .describe("Ring the terminal bell when the run ends, for any outcome")
        .bind(field);
}

// A kernel reference typed on the command line is checked while the line is parsed, before any
// call: "owner/slug", each part as a reference part is written everywhere in the program.
clikit::Value _checked_kernel_ref(Context&, const Param&, const clikit::Value& value) {
    if (!value.is_text() || value.as_text().empty()) return value;
    const std::string& ref = value.as_text();
    static const std::regex form{std::string(api::detail::REF_PART) + "/" +
                                 std::string(api::detail::REF_PART)};
    if (std::regex_match(ref, form)) return value;
    throw clikit::BadParameter("'" + ui::clean_text(ref) +
                               "' is not a kernel reference: expected OWNER/SLUG, such as "
                               "alice/my-notebook.");
}

template <class Args>
Param _kernel_ref(std::optional<std::string> Args::*field) {
    return argument("kernel_ref").optional().on_value(_checked_kernel_ref).bind(field);
}

// ---- the frame's own commands -------------------------------------------------------------------

void _declare_frame(Group& root) {
    root.command("repl")
        .describe("Start the interactive shell.\n\n" + B + "The same as a bare `" +
                  std::string(identity::CLI_COMMAND) +
                  "` on a terminal, spelled out\nfor a shell alias or a desktop launcher.\n\n" + B +
                  "Inside it:\n"
                  "  use <folder>   make the folder the default for every --dir\n"
                  "  help           the built-in words\n"
                  "  exit           leave (Ctrl-D does too)")
        .call(repl_cmd);

    root.command("ui")
        .describe("Open the live dashboard.\n\n" + B +
                  "A monitor, not a second front end: it watches your notebooks, the state of\n"
                  "the attached run, its log tail and your accelerator quota. It refuses to\n"
                  "start without a terminal rather than paint escape codes into a pipe.\n\n" +
                  B +
                  "Keys:\n"
                  "  j / k     move the selection\n"
                  "  Enter     attach the log pane to the selected notebook\n"
                  "  f         pause or resume the log stream\n"
                  "  r         refresh everything now\n"
                  "  x         run `execute` on the terminal, then come back\n"
                  "  q / Esc   leave")
        .add(_dir(&UiArgs::folder, "Project folder the dashboard opens on and 'x' runs"))
        .add(_interval(&UiArgs::interval, "Status poll interval (seconds)"))
        .call<UiArgs>(ui_cmd);

    const std::string word(identity::CLI_COMMAND);
    root.command("auth")
        .describe("Manage Kaggle credentials and the local session.\n\n" + B +
                  "First-time setup:\n  " + word + " auth --setup\n\n" + B +
                  "Check what's currently cached:\n  " + word + " auth --status\n\n" + B +
                  "Change session timeout (days):\n  " + word + " auth --session-ttl 14\n\n" + B +
                  "Force a fresh login next time:\n  " + word + " auth --logout")
        .add(flag({"--setup"})
                 .describe("Interactively enter API credentials")
                 .bind(&AuthArgs::setup))
        .add(flag({"--logout"})
                 .describe("Clear the local session (force re-auth next run)")
                 .bind(&AuthArgs::logout))
        .add(option({"--session-ttl"})
                 .integer()
                 .placeholder("DAYS")
                 .describe("How many days to remember a verified login (default: " +
                           std::to_string(session::detail::DEFAULT_TTL_DAYS) + ")")
                 .bind(&AuthArgs::session_ttl))
        .add(flag({"--status", "show_status"})
                 .describe("Show session status and exit")
                 .bind(&AuthArgs::show_status))
        .call<AuthArgs>(auth);

    root.command("whoami").describe("Print the authenticated Kaggle username.").call(whoami);

    root.command("commands")
        .describe(
            "List every command, for a menu built outside the terminal.\n\n"
            "Hidden because it serves tools rather than readers: a person asks with --help.\n\n"
            "It reuses the command palette's own flattening of the tree, so a new command shows "
            "up in an outside menu without a second list being kept.")
        .hide()
        .call(commands_cmd);

    Group& paths = root.group("paths");
    paths.describe("View and configure where files are stored on this machine.");
    paths.command("show")
        .describe("Show current local path configuration.")
        .add(option({"--kernel"})
                 .on_value(_checked_kernel_ref)
                 .describe("Show effective paths for a specific kernel ref")
                 .bind(&PathsShowArgs::kernel))
        .call<PathsShowArgs>(paths_show);
    paths.command("set")
        .describe("Set a local storage path.\n\n" + B +
                  "Keys:  output_dir  |  datasets_dir  |  notebooks_dir\n\n" + B +
                  "Examples:\n"
                  "  " +
                  word +
                  " paths set output_dir ~/ml/outputs\n"
                  "  " +
                  word +
                  " paths set datasets_dir D:\\data\\kaggle   (Windows)\n"
                  "  " +
                  word + " paths set output_dir ~/ml/out --kernel owner/model")
        .add(argument("key").placeholder("KEY").bind(&PathsSetArgs::key))
        .add(argument("path").placeholder("PATH").bind(&PathsSetArgs::path))
        .add(option({"--kernel"})
                 .on_value(_checked_kernel_ref)
                 .describe("Apply only to this kernel ref")
                 .bind(&PathsSetArgs::kernel))
        .call<PathsSetArgs>(paths_set);
    paths.command("unset")
        .describe("Remove per-kernel path overrides for KERNEL_REF.")
        .add(argument("kernel")
                 .placeholder("KERNEL_REF")
                 .on_value(_checked_kernel_ref)
                 .bind(&PathsUnsetArgs::kernel))
        .add(option({"--key"})
                 .describe("Unset only this key (default: all overrides)")
                 .bind(&PathsUnsetArgs::key))
        .call<PathsUnsetArgs>(paths_unset);
    paths.command("reset")
        .describe("Restore all paths to their defaults.")
        .add(clikit::confirmation_option("Reset ALL paths to defaults?"))
        .call(paths_reset);
}

// ---- datasets, first run ------------------------------------------------------------------------

void _declare_datasets_first(Group& dataset) {
    using namespace ostrel::commands;
    const std::string word(identity::CLI_COMMAND);
    dataset.command("search")
        .describe("Search Kaggle datasets.")
        .add(argument("query").bind(&DatasetSearchArgs::query))
        .add(option({"--limit"}).integer().shown().bind(&DatasetSearchArgs::limit))
        .call<DatasetSearchArgs>(dataset_search);
    dataset.command("list")
        .describe("List your Kaggle datasets, or local downloads with --local.")
        .add(flag({"--local"})
                 .describe("List datasets already on this machine")
                 .bind(&DatasetListArgs::local))
        .call<DatasetListArgs>(dataset_list);
    dataset.command("files")
        .describe("List files inside a Kaggle dataset without downloading.")
        .add(argument("owner_slug").placeholder("OWNER_SLUG").bind(&DatasetFilesArgs::owner_slug))
        .call<DatasetFilesArgs>(dataset_files);
    dataset.command("pull")
        .describe("Download a dataset from Kaggle to your local machine.\n\n" + B +
                  "OWNER_SLUG is the dataset reference, e.g.  kaggle/titanic\n\n"
                  "Saves to <datasets_dir>/<owner>/<slug>/ by default.\n"
                  "Configure datasets_dir with:  " +
                  word + " paths set datasets_dir <path>")
        .add(argument("owner_slug").placeholder("OWNER_SLUG").bind(&DatasetPullArgs::owner_slug))
        .add(option({"--dest"})
                 .describe("Override local save directory")
                 .bind(&DatasetPullArgs::dest))
        .add(flag({"--no-unzip"}).describe("Keep files zipped").bind(&DatasetPullArgs::no_unzip))
        .add(flag({"--force"})
                 .describe("Download again without asking, also when already downloaded")
                 .bind(&DatasetPullArgs::force))
        .call<DatasetPullArgs>(dataset_pull);
    dataset.command("remove")
        .describe("Remove a dataset from the local index (optionally delete files too).")
        .add(argument("owner_slug").placeholder("OWNER_SLUG").bind(&DatasetRemoveArgs::owner_slug))
        .add(flag({"--files", "remove_files"})
                 .describe("Also delete the local files (not just the index entry)")
                 .bind(&DatasetRemoveArgs::remove_files))
        .call<DatasetRemoveArgs>(dataset_remove);
}

// ---- run commands -------------------------------------------------------------------------------

void _declare_run_commands(Group& root) {
    using namespace ostrel::commands;
    const std::string word(identity::CLI_COMMAND);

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
            args.handback = ctx.obj;
            return init(args);
        });

    root.command("push")
        .describe("Push the local notebook or script to Kaggle and start a run.")
        .add(_dir(&PushArgs::folder))
        .add(flag({"--gpu"}).describe("Override: enable GPU").bind(&PushArgs::gpu))
        .add(flag({"--no-gpu", "no_gpu"}).describe("Override: disable GPU").bind(&PushArgs::no_gpu))
        .call<PushArgs>(push);

    root.command("status")
        .describe("Show the current run status of a kernel.")
        .add(_kernel_ref(&StatusArgs::kernel_ref))
        .add(_dir(&StatusArgs::folder))
        .add(flag({"--detail"})
                 .describe("Also show hardware, timing and GPU quota (up to three extra API calls)")
                 .bind(&StatusArgs::detail))
        .call<StatusArgs>(status);

    root.command("watch")
        .describe("Poll until a Kaggle kernel finishes, showing live status.")
        .add(_kernel_ref(&WatchArgs::kernel_ref))
        .add(_dir(&WatchArgs::folder))
        .add(_interval(&WatchArgs::interval, "Poll interval (seconds)"))
        .add(_timeout(&WatchArgs::timeout, "Give up after N seconds"))
        .add(_on_timeout(&WatchArgs::on_timeout))
        .add(_notify(&WatchArgs::notify))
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
        .add(_kernel_ref(&LogsArgs::kernel_ref))
        .add(_dir(&LogsArgs::folder, "Project folder to read the kernel ref from"))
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
        .add(_kernel_ref(&PullArgs::kernel_ref))
        .add(_dir(&PullArgs::folder))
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
        .add(_dir(&RunArgs::folder))
        .add(option({"--runtime", "rt_name"})
                 .describe("Runtime to use for this run only")
                 .bind(&RunArgs::rt_name))
        .add(option({"--output-dir"})
                 .describe("Save here instead of the per-kernel output folder")
                 .bind(&RunArgs::output_dir))
        .add(option({"--gpu/--no-gpu", "gpu"})
                 .describe("Shorthand for --runtime gpu / --runtime default")
                 .bind(&RunArgs::gpu))
        .add(_interval(&RunArgs::interval, "Poll interval (seconds)"))
        .add(_timeout(&RunArgs::timeout, "Timeout (seconds)"))
        .add(flag({"--pull-notebook", "pull_nb"})
                 .describe("Also download the kernel source Kaggle last saved (.ipynb or .py)")
                 .bind(&RunArgs::pull_nb))
        .add(flag({"--no-pull", "no_pull"})
                 .describe("Skip pulling outputs after run")
                 .bind(&RunArgs::no_pull))
        .add(_on_timeout(&RunArgs::on_timeout))
        .call<RunArgs>(ostrel::commands::run);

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

// ---- runtimes -----------------------------------------------------------------------------------

void _declare_runtime(Group& root) {
    using namespace ostrel::commands;
    const std::string word(identity::CLI_COMMAND);
    Group& runtime = root.group("runtime");
    runtime.describe("Manage compute runtimes (CPU / GPU / TPU) for a notebook.\n\n" + B +
                     "A runtime is a named accelerator config stored in runtime.json\n"
                     "alongside your notebook.  Switch between them with '" +
                     word + " runtime use'.\n\n" + B +
                     "Built-in runtimes:  default (CPU)  |  gpu  |  tpu");
    runtime.command("list")
        .describe("Show all runtimes configured for this notebook.")
        .add(_dir(&RuntimeListArgs::folder, "Notebook folder containing runtime.json"))
        .call<RuntimeListArgs>(runtime_list);
    runtime.command("use")
        .describe("Switch the active runtime for this notebook.\n\n" + B +
                  "Examples:\n"
                  "  " +
                  word +
                  " runtime use default    # CPU (no accelerator)\n"
                  "  " +
                  word +
                  " runtime use gpu        # GPU (T4)\n"
                  "  " +
                  word +
                  " runtime use tpu        # TPU\n"
                  "  " +
                  word + " runtime use my-config  # any custom runtime you've added")
        .add(argument("name").bind(&RuntimeUseArgs::name))
        .add(_dir(&RuntimeUseArgs::folder))
        .call<RuntimeUseArgs>(runtime_use);
    runtime.command("add")
        .describe("Add or overwrite a custom runtime configuration.\n\n" + B +
                  "Examples:\n"
                  "  " +
                  word +
                  " runtime add fast-gpu --gpu --label \"GPU no-internet\" "
                  "--no-internet\n"
                  "  " +
                  word + " runtime add p100 --gpu --machine-shape NvidiaTeslaP100")
        .add(argument("name").bind(&RuntimeAddArgs::name))
        .add(_dir(&RuntimeAddArgs::folder))
        .add(option({"--label"}).describe("Human-readable label").bind(&RuntimeAddArgs::label))
        .add(flag({"--gpu"}).describe("Enable GPU").bind(&RuntimeAddArgs::gpu))
        .add(flag({"--tpu"}).describe("Enable TPU").bind(&RuntimeAddArgs::tpu))
        .add(flag({"--no-internet", "no_internet"})
                 .describe("Disable internet inside the kernel")
                 .bind(&RuntimeAddArgs::no_internet))
        .add(option({"--machine-shape"})
                 .describe("Specific hardware shape (advanced)")
                 .bind(&RuntimeAddArgs::machine_shape))
        .call<RuntimeAddArgs>(runtime_add);
    runtime.command("remove")
        .describe("Remove a custom runtime (built-in 'default' cannot be removed).")
        .add(argument("name").bind(&RuntimeRemoveArgs::name))
        .add(_dir(&RuntimeRemoveArgs::folder))
        .call<RuntimeRemoveArgs>(runtime_remove);
    runtime.command("show")
        .describe("Show which runtime is currently active.")
        .add(_dir(&RuntimeShowArgs::folder))
        .call<RuntimeShowArgs>(runtime_show);
}

// ---- execute, quota and the second run of dataset commands --------------------------------------

void _declare_execute(Group& root) {
    using namespace ostrel::commands;
    const std::string word(identity::CLI_COMMAND);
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
        .add(_dir(&ExecuteArgs::folder,
                  "Notebook project folder (must contain kernel-metadata.json)"))
        .add(option({"--runtime", "rt_name"})
                 .describe("Runtime to use (overrides the active runtime for this run only)")
                 .bind(&ExecuteArgs::rt_name))
        .add(option({"--output-dir"})
                 .describe("Save here instead of the per-kernel output folder")
                 .bind(&ExecuteArgs::output_dir))
        .add(_interval(&ExecuteArgs::interval, "Poll interval in seconds"))
        .add(_timeout(&ExecuteArgs::timeout, "Give up after N seconds"))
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
        .add(_on_timeout(&ExecuteArgs::on_timeout))
        .add(_notify(&ExecuteArgs::notify))
        .call<ExecuteArgs>(execute);

    root.command("quota")
        .describe("Show remaining weekly GPU and TPU quota on your Kaggle account.")
        .call(ostrel::commands::quota);
}

void _declare_datasets_second(Group& dataset) {
    using namespace ostrel::commands;
    const std::string word(identity::CLI_COMMAND);
    dataset.command("upload")
        .describe("Upload a local folder as a private Kaggle dataset.\n\n" + B +
                  "The folder's files become available to any of your kernels at:\n"
                  "  /kaggle/input/<slug>/\n\n" +
                  B +
                  "Examples:\n"
                  "  " +
                  word +
                  " dataset upload ./data/train-csv --name my-training-data\n"
                  "  " +
                  word + " dataset upload ./data/train-csv --update   # re-upload a new version")
        .add(argument("path")
                 .path(PathRule{.exists = true, .file_okay = false})
                 .bind(&DatasetUploadArgs::path))
        .add(option({"--name"})
                 .describe("Kaggle dataset slug  (default: folder name)")
                 .bind(&DatasetUploadArgs::name))
        .add(option({"--title"}).describe("Human-readable title").bind(&DatasetUploadArgs::title))
        .add(flag({"--update"})
                 .describe("Create a new version if dataset already exists")
                 .bind(&DatasetUploadArgs::update))
        .add(option({"--message"})
                 .placeholder("TEXT")
                 .describe("Version note recorded on Kaggle for this upload")
                 .bind(&DatasetUploadArgs::message))
        .call<DatasetUploadArgs>(dataset_upload);
    dataset.command("status")
        .describe("Ask Kaggle whether a dataset is ready to use.\n\n" + B +
                  "An upload with subfolders arrives as archives, and Kaggle unpacks them on\n"
                  "its own schedule.  Attach before that finishes and the kernel mounts a\n"
                  "half-unpacked dataset.  This is the \"is it done yet?\" check:\n"
                  "  ready       safe to attach and run\n"
                  "  missing     not visible to this account (deleted, or someone else's)\n"
                  "  (anything else is Kaggle still working; check again in a minute)")
        .add(argument("ref").bind(&DatasetStatusArgs::ref))
        .call<DatasetStatusArgs>(dataset_status_cmd);
    dataset.command("attach")
        .describe("Add a dataset to a kernel so it's available at /kaggle/input/<slug>/.\n\n" + B +
                  "DATASET_REF is  owner/slug, e.g.  tessaly/my-training-data\n"
                  "A version suffix is accepted too:  tessaly/my-training-data/versions/3\n\n" +
                  B +
                  "The ref is checked twice before it is written into kernel-metadata.json \u2014\n"
                  "once for syntax, then once against Kaggle \u2014 because a typo here does not\n"
                  "fail here.  It fails much later, as a push rejected for an unknown data\n"
                  "source, or as a notebook reading a directory that was never mounted.\n\n" +
                  B +
                  "Examples:\n"
                  "  " +
                  word +
                  " dataset attach tessaly/my-training-data\n"
                  "  " +
                  word +
                  " dataset attach tessaly/my-training-data --dir ./my-project\n"
                  "  " +
                  word + " dataset attach tessaly/not-uploaded-yet --no-verify")
        .add(argument("dataset_ref")
                 .placeholder("DATASET_REF")
                 .bind(&DatasetAttachArgs::dataset_ref))
        .add(_dir(&DatasetAttachArgs::folder,
                  "Kernel project folder containing kernel-metadata.json"))
        .add(flag({"--no-verify", "no_verify"})
                 .describe(
                     "Skip the Kaggle existence check (offline, or a dataset that is about to be "
                     "uploaded)")
                 .bind(&DatasetAttachArgs::no_verify))
        .call<DatasetAttachArgs>(dataset_attach);
    dataset.command("detach")
        .describe("Remove a dataset from a kernel's dataset_sources.")
        .add(argument("dataset_ref")
                 .placeholder("DATASET_REF")
                 .bind(&DatasetDetachArgs::dataset_ref))
        .add(_dir(&DatasetDetachArgs::folder, "Kernel project folder"))
        .call<DatasetDetachArgs>(dataset_detach);
    dataset.command("sources")
        .describe("List datasets currently attached to a kernel.")
        .add(_dir(&DatasetSourcesArgs::folder, "Kernel project folder"))
        .call<DatasetSourcesArgs>(dataset_sources);
    dataset.command("uploads")
        .describe("List local folders previously uploaded as private Kaggle datasets.")
        .call(dataset_uploads);
}

std::unique_ptr<detail::AliasedGroup> _build() {
    auto root = std::make_unique<detail::AliasedGroup>(std::string(identity::CLI_COMMAND));
    root->describe(ui::banner());
    root->invoke_without_command = true;
    root->context_settings.help_option_names = std::vector<std::string>{"-h", "--help"};
    root->add(clikit::version_option(std::string(identity::VERSION)));
    root->add(flag({"--json", "json_mode"})
                  .make_eager()
                  .unexposed()
                  .on_value(_set_json_mode)
                  .describe("Emit machine-readable JSON on stdout (for scripts and editors)"));
    root->call(_root_callback);

    _declare_frame(*root);
    Group& dataset = root->group("dataset");
    dataset.describe("Download and manage Kaggle datasets on your local machine.");
    _declare_datasets_first(dataset);
    _declare_run_commands(*root);
    _declare_runtime(*root);
    _declare_execute(*root);
    _declare_datasets_second(dataset);
    return root;
}

}  // namespace

detail::AliasedGroup& cli() {
    static const std::unique_ptr<detail::AliasedGroup> root = _build();
    return *root;
}

}  // namespace ostrel::cli
