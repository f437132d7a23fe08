// The command tree: every group, command and parameter of the `ostrel` command line.
//
// Built once, on first use, in registration order. The declarations only bind callbacks; nothing
// here talks to Kaggle or touches a file, so building the tree stays cheap enough for every start.

#include <cctype>
#include <memory>
#include <string>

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

// A command's returned exit code ends the line with that code.
void _finish(Context& ctx, int code) {
    if (code != EXIT_OK) ctx.exit(code);
}

std::string _text(const Context& ctx, std::string_view name, std::string fallback = {}) {
    return ctx.text(name).value_or(std::move(fallback));
}

std::int64_t _int(const Context& ctx, std::string_view name, std::int64_t fallback) {
    return ctx.integer(name).value_or(fallback);
}

// The no-rewrap marker: the paragraph after it keeps its line breaks.
const std::string B = "\b\n";

Param _dir(std::string help = {}) {
    Param p = option({"--dir", "folder"}).defaults_to(".").shown();
    if (!help.empty()) p.describe(std::move(help));
    return p;
}

Param _interval(std::string help) {
    return option({"--interval"}).integer().defaults_to(15).shown().describe(std::move(help));
}

Param _timeout(std::string help) {
    return option({"--timeout"}).integer().defaults_to(3600).shown().describe(std::move(help));
}

Param _on_timeout() {
    return option({"--on-timeout"})
        .choice({"warn", "cancel"})
        .defaults_to("warn")
        .shown()
        .describe("On timeout: warn only, or also ask Kaggle to cancel the session");
}

Param _notify() {
    return flag({"--notify"}).describe("Ring the terminal bell when the run ends, for any outcome");
}

// A kernel reference typed on the command line is checked while the line is parsed, before any
// call: "owner/slug", each part a letter or digit and then letters, digits, ".", "_" or "-".
clikit::Value _checked_kernel_ref(Context&, const Param&, const clikit::Value& value) {
    if (!value.is_text() || value.as_text().empty()) return value;
    const std::string& ref = value.as_text();
    auto plain = [](std::string_view part) {
        if (part.empty() || !std::isalnum(static_cast<unsigned char>(part.front()))) return false;
        for (char c : part) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
                return false;
        }
        return true;
    };
    const auto slash = ref.find('/');
    if (slash != std::string::npos && plain(std::string_view(ref).substr(0, slash)) &&
        plain(std::string_view(ref).substr(slash + 1)))
        return value;
    throw clikit::BadParameter("'" + ui::clean_text(ref) +
                               "' is not a kernel reference: expected OWNER/SLUG, such as "
                               "alice/my-notebook.");
}

Param _kernel_ref() { return argument("kernel_ref").optional().on_value(_checked_kernel_ref); }

// ---- the frame's own commands -------------------------------------------------------------------

void _declare_frame(Group& root) {
    root.command("repl")
        .describe("Start the interactive shell.\n\n" + B +
                  "The same as a bare `" + std::string(identity::CLI_COMMAND) +
                  "` on a terminal, spelled out\nfor a shell alias or a desktop launcher.\n\n" + B +
                  "Inside it:\n"
                  "  use <folder>   make the folder the default for every --dir\n"
                  "  help           the built-in words\n"
                  "  exit           leave (Ctrl-D does too)")
        .call([](Context&) { repl_cmd(); });

    root.command("ui")
        .describe(
            "Open the live dashboard.\n\n" + B +
            "A monitor, not a second front end: it watches your notebooks, the state of\n"
            "the attached run, its log tail and your accelerator quota. It refuses to\n"
            "start without a terminal rather than paint escape codes into a pipe.\n\n" + B +
            "Keys:\n"
            "  j / k     move the selection\n"
            "  Enter     attach the log pane to the selected notebook\n"
            "  f         pause or resume the log stream\n"
            "  r         refresh everything now\n"
            "  x         run `execute` on the terminal, then come back\n"
            "  q / Esc   leave")
        .add(_dir("Project folder the dashboard opens on and 'x' runs"))
        .add(_interval("Status poll interval (seconds)"))
        .call([](Context& ctx) { ui_cmd(_text(ctx, "folder", "."), _int(ctx, "interval", 15)); });

    const std::string word(identity::CLI_COMMAND);
    root.command("auth")
        .describe("Manage Kaggle credentials and the local session.\n\n" + B +
                  "First-time setup:\n  " + word + " auth --setup\n\n" + B +
                  "Check what's currently cached:\n  " + word + " auth --status\n\n" + B +
                  "Change session timeout (days):\n  " + word + " auth --session-ttl 14\n\n" + B +
                  "Force a fresh login next time:\n  " + word + " auth --logout")
        .add(flag({"--setup"}).describe("Interactively enter API credentials"))
        .add(flag({"--logout"}).describe("Clear the local session (force re-auth next run)"))
        .add(option({"--session-ttl"})
                 .integer()
                 .placeholder("DAYS")
                 .describe("How many days to remember a verified login (default: " +
                           std::to_string(session::_DEFAULT_TTL_DAYS) + ")"))
        .add(flag({"--status", "show_status"}).describe("Show session status and exit"))
        .call([](Context& ctx) {
            AuthArgs args;
            args.setup = ctx.flag("setup");
            args.logout = ctx.flag("logout");
            args.session_ttl = ctx.integer("session_ttl");
            args.show_status = ctx.flag("show_status");
            _finish(ctx, auth(args));
        });

    root.command("whoami")
        .describe("Print the authenticated Kaggle username.")
        .call([](Context& ctx) { _finish(ctx, whoami()); });

    root.command("commands")
        .describe(
            "List every command, for a menu built outside the terminal.\n\n"
            "Hidden because it serves tools rather than readers: a person asks with --help.\n\n"
            "It reuses the command palette's own flattening of the tree, so a new command shows "
            "up in an outside menu without a second list being kept.")
        .hide()
        .call([](Context& ctx) { _finish(ctx, commands_cmd()); });

    Group& paths = root.group("paths");
    paths.describe("View and configure where files are stored on this machine.");
    paths.command("show")
        .describe("Show current local path configuration.")
        .add(option({"--kernel"})
                 .on_value(_checked_kernel_ref)
                 .describe("Show effective paths for a specific kernel ref"))
        .call([](Context& ctx) { _finish(ctx, paths_show(ctx.text("kernel"))); });
    paths.command("set")
        .describe("Set a local storage path.\n\n" + B +
                  "Keys:  output_dir  |  datasets_dir  |  notebooks_dir\n\n" + B +
                  "Examples:\n"
                  "  " + word + " paths set output_dir ~/ml/outputs\n"
                  "  " + word + " paths set datasets_dir D:\\data\\kaggle   (Windows)\n"
                  "  " + word + " paths set output_dir ~/ml/out --kernel owner/model")
        .add(argument("key").placeholder("KEY"))
        .add(argument("path").placeholder("PATH"))
        .add(option({"--kernel"})
                 .on_value(_checked_kernel_ref)
                 .describe("Apply only to this kernel ref"))
        .call([](Context& ctx) {
            _finish(ctx, paths_set(_text(ctx, "key"), _text(ctx, "path"), ctx.text("kernel")));
        });
    paths.command("unset")
        .describe("Remove per-kernel path overrides for KERNEL_REF.")
        .add(argument("kernel").placeholder("KERNEL_REF").on_value(_checked_kernel_ref))
        .add(option({"--key"}).describe("Unset only this key (default: all overrides)"))
        .call([](Context& ctx) {
            _finish(ctx, paths_unset(_text(ctx, "kernel"), ctx.text("key")));
        });
    paths.command("reset")
        .describe("Restore all paths to their defaults.")
        .add(clikit::confirmation_option("Reset ALL paths to defaults?"))
        .call([](Context& ctx) { _finish(ctx, paths_reset()); });
}

// ---- datasets, first run ------------------------------------------------------------------------

void _declare_datasets_first(Group& dataset) {
    using namespace ostrel::commands;
    const std::string word(identity::CLI_COMMAND);
    dataset.command("search")
        .describe("Search Kaggle datasets.")
        .add(argument("query"))
        .add(option({"--limit"}).integer().defaults_to(20).shown())
        .call([](Context& ctx) {
            _finish(ctx, dataset_search({_text(ctx, "query"), _int(ctx, "limit", 20)}));
        });
    dataset.command("list")
        .describe("List your Kaggle datasets, or local downloads with --local.")
        .add(flag({"--local"}).describe("List datasets already on this machine"))
        .call([](Context& ctx) { _finish(ctx, dataset_list({ctx.flag("local")})); });
    dataset.command("files")
        .describe("List files inside a Kaggle dataset without downloading.")
        .add(argument("owner_slug").placeholder("OWNER_SLUG"))
        .call([](Context& ctx) { _finish(ctx, dataset_files({_text(ctx, "owner_slug")})); });
    dataset.command("pull")
        .describe("Download a dataset from Kaggle to your local machine.\n\n" + B +
                  "OWNER_SLUG is the dataset reference, e.g.  kaggle/titanic\n\n"
                  "Saves to <datasets_dir>/<owner>/<slug>/ by default; set datasets_dir with  " +
                  word + " paths set datasets_dir <path>.")
        .add(argument("owner_slug").placeholder("OWNER_SLUG"))
        .add(option({"--dest"}).describe("Override local save directory"))
        .add(flag({"--no-unzip"}).describe("Keep files zipped"))
        .call([](Context& ctx) {
            _finish(ctx, dataset_pull({_text(ctx, "owner_slug"), ctx.text("dest"),
                                       ctx.flag("no_unzip")}));
        });
    dataset.command("remove")
        .describe("Remove a dataset from the local index (optionally delete files too).")
        .add(argument("owner_slug").placeholder("OWNER_SLUG"))
        .add(flag({"--files", "remove_files"})
                 .describe("Also delete the local files (not just the index entry)"))
        .call([](Context& ctx) {
            _finish(ctx, dataset_remove({_text(ctx, "owner_slug"), ctx.flag("remove_files")}));
        });
}

// ---- run commands -------------------------------------------------------------------------------

void _declare_run_commands(Group& root) {
    using namespace ostrel::commands;
    const std::string word(identity::CLI_COMMAND);

    root.command("notebooks")
        .describe("List your Kaggle notebooks.\n\n"
                  "Was '" + word + " list', which said nothing about what it listed \u2014 this "
                  "tool also\nlists datasets, runtimes, local uploads and paths.  The old "
                  "spelling still\nworks and prints a deprecation notice on stderr.")
        .add(option({"--search", "-s"}).defaults_to("").describe("Filter by keyword"))
        .add(flag({"--all", "show_all"}).describe("Include public notebooks"))
        .add(option({"--limit"}).integer().defaults_to(20).shown())
        .add(flag({"--status", "with_status"})
                 .describe("Also ask Kaggle each notebook's run state (one extra API call per "
                           "row, so it is opt-in)"))
        .call([](Context& ctx) {
            NotebooksArgs args;
            args.search = _text(ctx, "search");
            args.show_all = ctx.flag("show_all");
            args.limit = _int(ctx, "limit", 20);
            args.with_status = ctx.flag("with_status");
            _finish(ctx, notebooks_cmd(args));
        });

    root.command("init")
        .describe(
            "Scaffold a local notebook + kernel-metadata.json for Kaggle.\n\n" + B +
            "Re-running init on an existing project MERGES: only the flags you actually\n"
            "pass are written, so attached datasets, machine_shape and an edited title\n"
            "survive.  Use --force to start over from a clean metadata file.\n\n" + B +
            "The accelerator and internet flags are three-state \u2014 passing neither leaves\n"
            "the project's current setting alone:\n"
            "  --gpu / --no-gpu            --internet / --no-internet\n\n" + B +
            "A .py argument makes a SCRIPT kernel \u2014 Kaggle runs the file directly, no\n"
            "conversion, no cells.  An .ipynb makes a notebook kernel, as always.\n\n" + B +
            "Examples:\n"
            "  " + word + " init my_model.ipynb --gpu\n"
            "  " + word + " init train.py --gpu")
        .add(argument("notebook").optional().defaults_to("notebook.ipynb"))
        .add(option({"--gpu/--no-gpu", "gpu"}).describe("Request (or explicitly decline) a GPU"))
        .add(option({"--internet/--no-internet", "internet"})
                 .describe("Allow (or block) internet access inside the kernel"))
        .add(option({"--dir", "folder"})
                 .describe("Target directory (default: notebooks_dir/<notebook-stem>/)"))
        .add(flag({"--force"}).describe("Regenerate kernel-metadata.json from scratch (discards "
                                        "attached datasets, machine_shape and an edited title)"))
        .call([](Context& ctx) {
            InitArgs args;
            args.notebook = _text(ctx, "notebook", "notebook.ipynb");
            args.notebook_typed = ctx.source("notebook") == clikit::ParameterSource::CommandLine;
            args.gpu = ctx.opt_bool("gpu");
            args.internet = ctx.opt_bool("internet");
            args.folder = ctx.text("folder");
            args.force = ctx.flag("force");
            args.handback = ctx.obj;
            _finish(ctx, init(args));
        });

    root.command("push")
        .describe("Push the local notebook or script to Kaggle and start a run.")
        .add(_dir())
        .add(flag({"--gpu"}).describe("Override: enable GPU"))
        .add(flag({"--no-gpu", "no_gpu"}).describe("Override: disable GPU"))
        .call([](Context& ctx) {
            _finish(ctx, push({_text(ctx, "folder", "."), ctx.flag("gpu"), ctx.flag("no_gpu")}));
        });

    root.command("status")
        .describe("Show the current run status of a kernel.")
        .add(_kernel_ref())
        .add(_dir())
        .add(flag({"--detail"}).describe(
            "Also show hardware, timing and GPU quota (up to three extra API calls)"))
        .call([](Context& ctx) {
            _finish(ctx, status({ctx.text("kernel_ref"), _text(ctx, "folder", "."),
                                 ctx.flag("detail")}));
        });

    root.command("watch")
        .describe("Poll until a Kaggle kernel finishes, showing live status.")
        .add(_kernel_ref())
        .add(_dir())
        .add(_interval("Poll interval (seconds)"))
        .add(_timeout("Give up after N seconds"))
        .add(_on_timeout())
        .add(_notify())
        .call([](Context& ctx) {
            WatchArgs args;
            args.kernel_ref = ctx.text("kernel_ref");
            args.folder = _text(ctx, "folder", ".");
            args.interval = _int(ctx, "interval", 15);
            args.timeout = _int(ctx, "timeout", 3600);
            args.on_timeout = _text(ctx, "on_timeout", "warn");
            args.notify = ctx.flag("notify");
            _finish(ctx, watch(args));
        });

    root.command("logs")
        .describe(
            "Print the log output of a kernel run.\n\n" + B +
            "Works while the kernel is still running, which is what makes it the right\n"
            "follow-up after a timeout: '" + word + " execute' stops watching, the kernel does\n"
            "not stop, and this is how you see what it is doing now.\n\n" + B +
            "The log goes to STDOUT, so it redirects and pipes like any other program's\n"
            "output.  --output FILE is a copy, not a replacement.\n\n" + B +
            "Examples:\n"
            "  " + word + " logs                              # the project in this folder\n"
            "  " + word + " logs tessaly/my-model --tail 50     # the last 50 lines\n"
            "  " + word + " logs --follow                     # until the kernel finishes\n"
            "  " + word + " logs > run.txt                    # plain redirection\n\n" + B +
            "--follow keeps going until the kernel reaches a terminal state, like\n"
            "'tail -f'.  Ctrl-C stops watching; it does not stop the kernel.\n\n" + B +
            "This is a reader, not a status check: a kernel that FAILED still has logs,\n"
            "and printing them is a success.  Exit code 0 means \"here is the log\", never\n"
            "\"the run was fine\" \u2014 use '" + word + " status' for that.")
        .add(_kernel_ref())
        .add(_dir("Project folder to read the kernel ref from"))
        .add(flag({"--follow", "-f"})
                 .describe("Keep printing new lines until the kernel reaches a terminal state"))
        .add(option({"--tail"}).integer().placeholder("N").describe(
            "Print only the last N lines (cannot be combined with --follow)"))
        .add(option({"--output", "output_file"})
                 .path(PathRule{.exists = false, .file_okay = true, .dir_okay = false,
                                .writable = true, .resolve = false})
                 .placeholder("FILE")
                 .describe("Also write the log to FILE (stdout still gets everything)"))
        .add(option({"--since"}).integer().placeholder("N").describe(
            "Skip the first N lines \u2014 pass the number a previous --cursor printed, to see "
            "only what is new"))
        .add(flag({"--cursor"})
                 .describe("After printing, report the total line count for the next --since"))
        .call([](Context& ctx) {
            LogsArgs args;
            args.kernel_ref = ctx.text("kernel_ref");
            args.folder = _text(ctx, "folder", ".");
            args.follow = ctx.flag("follow");
            args.tail = ctx.integer("tail");
            args.output_file = ctx.text("output_file");
            args.since = ctx.integer("since");
            args.cursor = ctx.flag("cursor");
            _finish(ctx, logs(args));
        });

    root.command("pull")
        .describe(
            "Download output files from a kernel run.\n\n" + B +
            "Works on ANY run, including one that errored out -- whatever the kernel\n"
            "wrote before it stopped comes back.  The run does not have to have\n"
            "succeeded, or even finished.\n\n" + B +
            "A GLOB matches the file's path in the output, or its name in any folder:\n"
            "  " + word + " pull --only \"metrics*.json\"          # just the numbers\n"
            "  " + word + " pull --exclude \"*.pt\"                # everything but checkpoints\n"
            "Filtering happens before download -- skipped files are never fetched.\n\n" + B +
            "Files land in  <output_dir>/<owner>_<slug>/  (see '" + word + " paths show'),\n"
            "unless --output-dir names a directory, which is then used exactly as given.\n\n" +
            B + "--notebook was renamed to --pull-notebook: on '" + word +
            " execute', NOTEBOOK is\n"
            "a positional argument meaning the notebook to run, so a --notebook flag\n"
            "that meant \"download one\" could not be read the same way twice.")
        .add(_kernel_ref())
        .add(_dir())
        .add(option({"--output-dir"}).describe("Save here instead of the per-kernel output folder"))
        .add(flag({"--pull-notebook", "pull_nb"})
                 .describe("Also pull the kernel source Kaggle last saved (.ipynb or .py)"))
        .add(flag({"--notebook", "pull_nb_legacy"})
                 .deprecate("use --pull-notebook instead")
                 .describe("Also pull the kernel source Kaggle last saved (.ipynb or .py)"))
        .add(option({"--only"}).repeatable().placeholder("GLOB").describe(
            "Download only files matching GLOB (repeatable)"))
        .add(option({"--exclude"}).repeatable().placeholder("GLOB").describe(
            "Skip files matching GLOB (repeatable)"))
        .call([](Context& ctx) {
            PullArgs args;
            args.kernel_ref = ctx.text("kernel_ref");
            args.folder = _text(ctx, "folder", ".");
            args.output_dir = ctx.text("output_dir");
            args.pull_nb = ctx.flag("pull_nb");
            args.pull_nb_legacy = ctx.flag("pull_nb_legacy");
            args.only = ctx.list("only");
            args.exclude = ctx.list("exclude");
            _finish(ctx, pull(args));
        });

    root.command("run")
        .describe(
            "Full cycle: push notebook \u2192 wait \u2192 pull outputs to local machine.\n\n" + B +
            "DEPRECATED \u2014 '" + word + " execute' does the same thing and more.  This is the\n"
            "same pipeline with two of execute's features turned off, kept so existing\n"
            "scripts keep behaving exactly as they did:\n"
            "  * no live log streaming (status ticks only)\n"
            "  * no per-cell report, so your .ipynb is never written to\n\n" + B +
            "Common usage:\n"
            "  " + word + " run                       # current directory, active runtime\n"
            "  " + word + " run --gpu                 # same as --runtime gpu\n"
            "  " + word + " run --dir ~/notebooks/exp # specify folder\n\n" + B +
            "Everything here works identically under '" + word + " execute --no-cell-report'.")
        .deprecate("use '" + word + " execute' instead")
        .add(_dir())
        .add(option({"--runtime", "rt_name"}).describe("Runtime to use for this run only"))
        .add(option({"--output-dir"}).describe("Save here instead of the per-kernel output folder"))
        .add(option({"--gpu/--no-gpu", "gpu"})
                 .describe("Shorthand for --runtime gpu / --runtime default"))
        .add(_interval("Poll interval (seconds)"))
        .add(_timeout("Timeout (seconds)"))
        .add(flag({"--pull-notebook", "pull_nb"})
                 .describe("Also download the kernel source Kaggle last saved (.ipynb or .py)"))
        .add(flag({"--no-pull", "no_pull"}).describe("Skip pulling outputs after run"))
        .add(_on_timeout())
        .call([](Context& ctx) {
            RunArgs args;
            args.folder = _text(ctx, "folder", ".");
            args.rt_name = ctx.text("rt_name");
            args.output_dir = ctx.text("output_dir");
            args.gpu = ctx.opt_bool("gpu");
            args.interval = _int(ctx, "interval", 15);
            args.timeout = _int(ctx, "timeout", 3600);
            args.pull_nb = ctx.flag("pull_nb");
            args.no_pull = ctx.flag("no_pull");
            args.on_timeout = _text(ctx, "on_timeout", "warn");
            _finish(ctx, run(args));
        });

    root.command("convert")
        .describe(
            "Convert a plain .py script to a .ipynb notebook.\n\n" + B +
            "OPTIONAL since 0.10.0:  " + word + " init train.py  runs a script as-is, no\n"
            "conversion.  Convert when you want the per-cell report instead \u2014 and\n"
            "then retarget the project with  " + word + " init train.ipynb --dir <folder>,\n"
            "because convert writes the notebook and touches nothing else.\n\n" + B +
            "Each top-level block (separated by a blank line) becomes one code cell --\n"
            "but only where that blank line falls BETWEEN statements. A blank line\n"
            "inside a function body or a bracketed call is formatting, and cutting\n"
            "there produced cells that either would not parse or, worse, parsed as a\n"
            "silently truncated function.")
        .add(argument("script").path(PathRule{.exists = true}))
        .add(option({"--out"}).describe("Output .ipynb path"))
        .call([](Context& ctx) {
            _finish(ctx, convert({_text(ctx, "script"), ctx.text("out")}));
        });
}

// ---- runtimes -----------------------------------------------------------------------------------

void _declare_runtime(Group& root) {
    using namespace ostrel::commands;
    const std::string word(identity::CLI_COMMAND);
    Group& runtime = root.group("runtime");
    runtime.describe("Manage compute runtimes (CPU / GPU / TPU) for a notebook.\n\n" + B +
                     "A runtime is a named accelerator config stored in runtime.json\n"
                     "alongside your notebook.  Switch between them with '" + word +
                     " runtime use'.\n\n" + B +
                     "Built-in runtimes:  default (CPU)  |  gpu  |  tpu");
    runtime.command("list")
        .describe("Show all runtimes configured for this notebook.")
        .add(_dir("Notebook folder containing runtime.json"))
        .call([](Context& ctx) { _finish(ctx, runtime_list({_text(ctx, "folder", ".")})); });
    runtime.command("use")
        .describe("Switch the active runtime for this notebook.\n\n" + B +
                  "Examples:\n"
                  "  " + word + " runtime use default    # CPU (no accelerator)\n"
                  "  " + word + " runtime use gpu        # GPU (T4)\n"
                  "  " + word + " runtime use tpu        # TPU\n"
                  "  " + word + " runtime use my-config  # any custom runtime you've added")
        .add(argument("name"))
        .add(_dir())
        .call([](Context& ctx) {
            _finish(ctx, runtime_use({_text(ctx, "name"), _text(ctx, "folder", ".")}));
        });
    runtime.command("add")
        .describe("Add or overwrite a custom runtime configuration.\n\n" + B +
                  "Examples:\n"
                  "  " + word + " runtime add fast-gpu --gpu --label \"GPU no-internet\" "
                  "--no-internet\n"
                  "  " + word + " runtime add p100 --gpu --machine-shape NvidiaTeslaP100")
        .add(argument("name"))
        .add(_dir())
        .add(option({"--label"}).describe("Human-readable label"))
        .add(flag({"--gpu"}).describe("Enable GPU"))
        .add(flag({"--tpu"}).describe("Enable TPU"))
        .add(flag({"--no-internet", "no_internet"}).describe("Disable internet inside the kernel"))
        .add(option({"--machine-shape"}).describe("Specific hardware shape (advanced)"))
        .call([](Context& ctx) {
            RuntimeAddArgs args;
            args.name = _text(ctx, "name");
            args.folder = _text(ctx, "folder", ".");
            args.label = ctx.text("label");
            args.gpu = ctx.flag("gpu");
            args.tpu = ctx.flag("tpu");
            args.no_internet = ctx.flag("no_internet");
            args.machine_shape = ctx.text("machine_shape");
            _finish(ctx, runtime_add(args));
        });
    runtime.command("remove")
        .describe("Remove a custom runtime (built-in 'default' cannot be removed).")
        .add(argument("name"))
        .add(_dir())
        .call([](Context& ctx) {
            _finish(ctx, runtime_remove({_text(ctx, "name"), _text(ctx, "folder", ".")}));
        });
    runtime.command("show")
        .describe("Show which runtime is currently active.")
        .add(_dir())
        .call([](Context& ctx) { _finish(ctx, runtime_show({_text(ctx, "folder", ".")})); });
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
            "  4. Downloads output files to your local machine\n\n" + B +
            "A script project (" + word + " init train.py) runs the .py directly \u2014 the\n"
            "per-cell report is a notebook feature; for scripts the streamed logs\n"
            "are the run record.\n\n" + B +
            "Examples:\n"
            "  " + word + " execute                              # run the project in this folder\n"
            "  " + word + " execute my_model.ipynb              # run a specific local notebook\n"
            "  " + word + " execute --runtime gpu               # override runtime for this run only\n"
            "  " + word + " execute my_model.ipynb --runtime gpu --dir ./project")
        .add(argument("notebook").optional().path(PathRule{}).placeholder("[NOTEBOOK]"))
        .add(_dir("Notebook project folder (must contain kernel-metadata.json)"))
        .add(option({"--runtime", "rt_name"})
                 .describe("Runtime to use (overrides the active runtime for this run only)"))
        .add(option({"--output-dir"}).describe("Save here instead of the per-kernel output folder"))
        .add(_interval("Poll interval in seconds"))
        .add(_timeout("Give up after N seconds"))
        .add(flag({"--pull-notebook", "pull_nb"})
                 .describe("Also download the kernel source Kaggle last saved (.ipynb or .py)"))
        .add(flag({"--no-pull", "no_pull"}).describe("Skip downloading outputs after run"))
        .add(flag({"--no-cell-report", "skip_cell_report"})
                 .describe("Disable the per-cell summary shown after the run"))
        .add(option({"--gpu/--no-gpu", "gpu"})
                 .describe("Shorthand for --runtime gpu / --runtime default"))
        .add(option({"--save-to"})
                 .deprecate("use --output-dir instead")
                 .describe("Local directory for outputs"))
        .add(_on_timeout())
        .add(_notify())
        .call([](Context& ctx) {
            ExecuteArgs args;
            args.notebook = ctx.text("notebook");
            args.folder = _text(ctx, "folder", ".");
            args.rt_name = ctx.text("rt_name");
            args.output_dir = ctx.text("output_dir");
            args.interval = _int(ctx, "interval", 15);
            args.timeout = _int(ctx, "timeout", 3600);
            args.pull_nb = ctx.flag("pull_nb");
            args.no_pull = ctx.flag("no_pull");
            args.skip_cell_report = ctx.flag("skip_cell_report");
            args.gpu = ctx.opt_bool("gpu");
            args.save_to = ctx.text("save_to");
            args.on_timeout = _text(ctx, "on_timeout", "warn");
            args.notify = ctx.flag("notify");
            _finish(ctx, execute(args));
        });

    root.command("quota")
        .describe("Show remaining weekly GPU and TPU quota on your Kaggle account.")
        .call([](Context& ctx) { _finish(ctx, ostrel::commands::quota()); });
}

void _declare_datasets_second(Group& dataset) {
    using namespace ostrel::commands;
    const std::string word(identity::CLI_COMMAND);
    dataset.command("upload")
        .describe("Upload a local folder as a private Kaggle dataset.\n\n" + B +
                  "The folder's files become available to any of your kernels at\n"
                  "/kaggle/input/<slug>/.\n\n" + B +
                  "Examples:\n"
                  "  " + word + " dataset upload ./data/train-csv --name my-training-data\n"
                  "  " + word + " dataset upload ./data/train-csv --name my-training-data "
                  "--update")
        .add(argument("path").path(PathRule{.exists = true, .file_okay = false}))
        .add(option({"--name"}).describe("Kaggle dataset slug  (default: folder name)"))
        .add(option({"--title"}).describe("Human-readable title"))
        .add(flag({"--update"}).describe("Create a new version if dataset already exists"))
        .add(option({"--message"})
                 .placeholder("TEXT")
                 .describe("Version note recorded on Kaggle for this upload"))
        .call([](Context& ctx) {
            DatasetUploadArgs args;
            args.path = _text(ctx, "path");
            args.name = ctx.text("name");
            args.title = ctx.text("title");
            args.update = ctx.flag("update");
            args.message = ctx.text("message");
            _finish(ctx, dataset_upload(args));
        });
    dataset.command("status")
        .describe(
            "Ask Kaggle whether a dataset is ready to use.\n\n" + B +
            "An upload with subfolders arrives as archives that Kaggle unpacks on its\n"
            "own schedule; attaching before that finishes makes the kernel mount a\n"
            "half-unpacked dataset. This is the check whether it is done yet:\n"
            "  ready      safe to attach and run\n"
            "  missing    not visible to this account (deleted, or someone else's)\n"
            "  anything else: Kaggle is still working; check again in a minute")
        .add(argument("ref"))
        .call([](Context& ctx) { _finish(ctx, dataset_status_cmd({_text(ctx, "ref")})); });
    dataset.command("attach")
        .describe(
            "Add a dataset to a kernel so it's available at /kaggle/input/<slug>/.\n\n" + B +
            "DATASET_REF is owner/slug; a version suffix (/versions/3) is accepted too.\n\n" + B +
            "The reference is checked twice before it is written into\n"
            "kernel-metadata.json, once for syntax and once against Kaggle, because a\n"
            "typo does not fail here but much later: as a push rejected for an unknown\n"
            "data source, or a notebook reading a folder that was never mounted.\n\n" + B +
            "Examples:\n"
            "  " + word + " dataset attach owner/my-data\n"
            "  " + word + " dataset attach owner/my-data --dir ./my-project\n"
            "  " + word + " dataset attach owner/not-uploaded-yet --no-verify")
        .add(argument("dataset_ref").placeholder("DATASET_REF"))
        .add(_dir("Kernel project folder containing kernel-metadata.json"))
        .add(flag({"--no-verify", "no_verify"}).describe(
            "Skip the Kaggle existence check (offline, or a dataset that is about to be "
            "uploaded)"))
        .call([](Context& ctx) {
            _finish(ctx, dataset_attach({_text(ctx, "dataset_ref"), _text(ctx, "folder", "."),
                                         ctx.flag("no_verify")}));
        });
    dataset.command("detach")
        .describe("Remove a dataset from a kernel's dataset_sources.")
        .add(argument("dataset_ref").placeholder("DATASET_REF"))
        .add(_dir("Kernel project folder"))
        .call([](Context& ctx) {
            _finish(ctx, dataset_detach({_text(ctx, "dataset_ref"), _text(ctx, "folder", ".")}));
        });
    dataset.command("sources")
        .describe("List datasets currently attached to a kernel.")
        .add(_dir("Kernel project folder"))
        .call([](Context& ctx) { _finish(ctx, dataset_sources({_text(ctx, "folder", ".")})); });
    dataset.command("uploads")
        .describe("List local folders previously uploaded as private Kaggle datasets.")
        .call([](Context& ctx) { _finish(ctx, dataset_uploads()); });
}

std::unique_ptr<_AliasedGroup> _build() {
    auto root = std::make_unique<_AliasedGroup>(std::string(identity::CLI_COMMAND));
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

_AliasedGroup& cli() {
    static const std::unique_ptr<_AliasedGroup> root = _build();
    return *root;
}

}  // namespace ostrel::cli
