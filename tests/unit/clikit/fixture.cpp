/*
 * Builds the command tree that the clikit tests run lines against, and runs a line with its output
 * captured. The Tree constructor hands the root references to the tree's own `json` and `seen`,
 * then declares the commands, most of them with a callback from `recorder`. A line goes through
 * `run_line` into `run_main`: `--json` switches `json` on, the root notes that state when it
 * resolves the command word, and the callback that runs fills `seen`. Exit code and text come back
 * in an Outcome. Neither `seen` nor `json` is reset between lines, so a test that needs a clean
 * start builds a new Tree.
 */
#include "unit/clikit/fixture.hpp"

#include <functional>

namespace clikit_test {

using clikit::argument;
using clikit::Context;
using clikit::flag;
using clikit::option;
using clikit::Param;
using clikit::PathRule;

namespace {

// A callback that records the values and sources of its command's context.
clikit::Callback recorder(Seen& seen) {
    // The callback outlives this function and keeps only a reference, so `seen` must live as long
    // as the command does. It is a member of the same Tree that owns the root.
    return [&seen](Context& ctx) {
        seen.command = ctx.command_path();
        seen.params = ctx.params;
        // `params` is replaced as a whole, but `sources` is filled key by key, so without the
        // clear it would still hold entries of the command that ran before.
        seen.sources.clear();
        for (const Param& p : ctx.command.params) seen.sources[p.name] = ctx.source(p.name);
    };
}

}  // namespace

Tree::Tree() {
    // `json` and `seen` are declared before `root` in Tree, so they are initialized by now and are
    // destroyed after it. These references, and the lambdas below that capture `this`, are why a
    // Tree must not be copied.
    root = std::make_unique<RecordingRoot>("ostrel", json, seen);
    RecordingRoot& r = *root;
    // The leading `\b` marks the paragraph as not to be rewrapped; otherwise the two lines would
    // be joined into one on the help page.
    r.help = "\b\nostrel\nrun notebooks on Kaggle";
    r.invoke_without_command = true;
    r.context_settings.help_option_names = std::vector<std::string>{"-h", "--help"};
    r.add(clikit::version_option("0.10.2"));
    // The callback only ever turns `json` on, and it passes the value through unchanged. Once a
    // line has used `--json`, the mode stays on for later lines on the same tree.
    r.add(flag({"--json", "json_mode"})
              .make_eager()
              .unexposed()
              .describe("Emit machine-readable JSON on stdout (for scripts and editors)")
              .on_value([this](Context&, const Param&, const clikit::Value& v) {
                  if (v.as_bool()) json = true;
                  return v;
              }));
    // The root writes to fields of its own and leaves `seen.command` alone, so that stays "" when
    // the root's callback is the only one to run.
    r.call([this](Context& ctx) {
        seen.root_ran = true;
        seen.root_invoked = ctx.invoked_subcommand;
    });

    // `--gpu` and `--no-gpu` are two separate flags here, each with its own value. In `init` they
    // are two sides of one switch that has a single value named `gpu`.
    r.command("push")
        .describe("Push the local notebook or script to Kaggle and start a run.")
        .add(option({"--dir", "folder"}).defaults_to(".").shown())
        .add(flag({"--gpu"}).describe("Override: enable GPU"))
        .add(flag({"--no-gpu"}).describe("Override: disable GPU"))
        .call(recorder(seen));

    r.command("init")
        .describe("Scaffold a local notebook + kernel-metadata.json for Kaggle.")
        .add(argument("notebook").optional().defaults_to("notebook.ipynb"))
        .add(option({"--gpu/--no-gpu", "gpu"}).describe("Request (or explicitly decline) a GPU"))
        .add(option({"--internet/--no-internet", "internet"}))
        .add(option({"--dir", "folder"}))
        .add(flag({"--force"}))
        .call(recorder(seen));

    r.command("watch")
        .describe("Poll until a Kaggle kernel finishes, showing live status.")
        .add(argument("kernel_ref").optional())
        .add(option({"--dir", "folder"}).defaults_to(".").shown())
        .add(option({"--interval"})
                 .integer()
                 .defaults_to(15)
                 .shown()
                 .describe("Poll interval (seconds)"))
        .add(option({"--timeout"})
                 .integer()
                 .defaults_to(3600)
                 .shown()
                 .describe("Give up after N seconds"))
        .add(option({"--on-timeout"})
                 .choice({"warn", "cancel"})
                 .defaults_to("warn")
                 .shown()
                 .describe("On timeout: warn only, or also ask Kaggle to cancel the session"))
        .call(recorder(seen));

    // FILE is a target to be written, so it need not exist, but a directory is refused. Its value
    // is recorded under `output_file`, not under the option's own name.
    r.command("logs")
        .describe("Print the log output of a kernel run.")
        .add(argument("kernel_ref").optional())
        .add(flag({"--follow", "-f"}).describe("Keep printing new lines"))
        .add(option({"--tail"}).integer().placeholder("N").describe("Print only the last N lines"))
        .add(option({"--output", "output_file"})
                 .path(PathRule{
                     .exists = false, .file_okay = true, .dir_okay = false, .writable = true})
                 .placeholder("FILE"))
        .call(recorder(seen));

    r.command("pull")
        .describe("Download output files from a kernel run.")
        .add(flag({"--notebook", "pull_nb_legacy"}).deprecate("use --pull-notebook instead"))
        .add(option({"--only"}).repeatable().placeholder("GLOB"))
        .add(option({"--exclude"}).repeatable().placeholder("GLOB"))
        .call(recorder(seen));

    // SCRIPT must exist, so a line that is meant to reach the callback has to name a real path.
    r.command("convert")
        .describe("Convert a plain .py script to a .ipynb notebook.")
        .add(argument("script").path(PathRule{.exists = true}).placeholder("SCRIPT"))
        .add(option({"--out"}))
        .call(recorder(seen));

    r.command("notebooks")
        .describe("List your Kaggle notebooks.")
        .add(option({"--search", "-s"}).defaults_to("").describe("Filter by keyword"))
        .call(recorder(seen));

    r.command("cluster")
        .describe("Short options.")
        .add(flag({"-a"}))
        .add(flag({"-b"}))
        .add(option({"-n"}).integer())
        .call(recorder(seen));

    r.command("run")
        .describe("Full cycle: push notebook, wait, pull outputs to local machine.")
        .deprecate("use 'ostrel execute' instead")
        .call(recorder(seen));

    r.command("commands").describe("List every command.").hide().call(recorder(seen));

    // `act` is looked up when the command runs, so a test can assign it after building the tree.
    // The command path is stored first and is kept even if `act` throws. An empty `act` is
    // skipped, since calling an empty std::function throws.
    r.command("act").describe("Does what the test asks.").call([this](Context& ctx) {
        seen.command = ctx.command_path();
        if (act) act(ctx);
    });

    clikit::Group& paths = r.group("paths");
    paths.describe("View and configure where files are stored on this machine.");
    paths.command("show")
        .describe("Show current local path configuration.")
        .add(option({"--kernel"}).describe("Show effective paths for a specific kernel ref"))
        .call(recorder(seen));
    paths.command("reset")
        .describe("Restore all paths to their defaults.")
        .add(clikit::confirmation_option("Reset ALL paths to defaults?"))
        .call(recorder(seen));
    paths.command("set")
        .describe("Set a local storage path.")
        .add(argument("key").placeholder("KEY"))
        .add(argument("path").placeholder("PATH"))
        .call(recorder(seen));

    clikit::Group& dataset = r.group("dataset");
    dataset.describe("Download and manage Kaggle datasets on your local machine.");
    // With `file_okay` off and `exists` on, only an existing directory is accepted.
    dataset.command("upload")
        .describe("Upload a local folder as a private Kaggle dataset.")
        .add(
            argument("path").path(PathRule{.exists = true, .file_okay = false}).placeholder("PATH"))
        .call(recorder(seen));
    dataset.command("list").describe("List your Kaggle datasets.").call(recorder(seen));
}

// `options` is a copy, so the sinks set here do not reach the caller's object, and sinks the
// caller had set are replaced. They refer to the local `o`, which is enough because `run_main`
// returns before `o` does.
Outcome run_line(Tree& tree, std::vector<std::string> args, clikit::RunOptions options) {
    Outcome o;
    options.out = [&o](std::string_view t) { o.out += t; };
    options.err = [&o](std::string_view t) { o.err += t; };
    // Zero stands for a width the caller did not choose. A fixed 80 keeps wrapped text the same
    // whatever terminal the tests run in.
    if (options.terminal_width == 0) options.terminal_width = 80;
    if (options.prog_name.empty()) options.prog_name = "ostrel";
    o.code = clikit::run_main(*tree.root, std::move(args), options);
    return o;
}

}  // namespace clikit_test
