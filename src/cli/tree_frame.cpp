// The command tree's frame family: the commands the frame itself implements (the shell, the
// dashboard, signing in, who is signed in, the list of every command for an outside menu, where
// files are stored).

#include <string>

#include "cli/cli.hpp"
#include "cli/tree.hpp"
#include "identity/identity.hpp"
#include "session/session.hpp"

namespace ostrel::cli::tree {

// repl, ui, auth, whoami, commands and the paths group.
void declare_frame(Group& root) {
    // The command name is converted in place because word is not declared until further down. The
    // explicit std::string makes it an operand that the surrounding concatenation accepts.
    root.command("repl")
        .describe("Start the interactive shell.\n\n" + B + "The same as a bare `" +
                  std::string(identity::CLI_COMMAND) +
                  "` on a terminal, spelled out\nfor a shell alias or a desktop launcher.\n\n" + B +
                  "Inside it:\n"
                  "  use <folder>   make the folder the default for every --dir\n"
                  "  help           the built-in words\n"
                  "  exit           leave (Ctrl-D does too)")
        .call(repl_cmd);

    // The folder serves two purposes: the dashboard opens on it, and the x key runs execute there.
    // The interval sets the pace of the status polls; r refreshes without waiting for the next
    // one.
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
        .add(dir_option(&UiArgs::folder, "Project folder the dashboard opens on and 'x' runs"))
        .add(interval_option(&UiArgs::interval, "Status poll interval (seconds)"))
        .call<UiArgs>(ui_cmd);

    // Shared by the auth and paths help texts below, which quote the command name repeatedly.
    const std::string word(identity::CLI_COMMAND);
    // The four switches land in separate fields and nothing here makes them exclude one another,
    // so auth decides what a combination such as --setup --logout does. The default in the
    // --session-ttl help is built from DEFAULT_TTL_DAYS, so changing that constant updates the
    // text; a typed 14 arrives as the integer 14 in session_ttl.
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

    // hide() affects how the command is listed, while its handler stays wired like the others.
    // Outside menus depend on the name "commands", so renaming it breaks them without any sign in
    // the normal help.
    root.command("commands")
        .describe(
            "List every command, for a menu built outside the terminal.\n\n"
            "Hidden because it serves tools rather than readers: a person asks with --help.\n\n"
            "It reuses the command palette's own flattening of the tree, so a new command shows "
            "up in an outside menu without a second list being kept.")
        .hide()
        .call(commands_cmd);

    // Held by reference for the same reason as any group: show, set, unset and reset must be added
    // to the object that root keeps.
    Group& paths = root.group("paths");
    paths.describe("View and configure where files are stored on this machine.");
    // Without --kernel this shows the general configuration; with it, the paths in effect for that
    // kernel. The typed reference goes through checked_kernel_ref, the same hook that set and
    // unset use, so the three agree on what a valid reference is.
    paths.command("show")
        .describe("Show current local path configuration.")
        .add(option({"--kernel"})
                 .on_value(checked_kernel_ref)
                 .describe("Show effective paths for a specific kernel ref")
                 .bind(&PathsShowArgs::kernel))
        .call<PathsShowArgs>(paths_show);
    // "paths set output_dir ~/ml/out --kernel owner/model" fills key, path and kernel, and changes
    // that one kernel; leaving --kernel out changes the general setting. The key is bound as plain
    // text, so paths_set has to reject anything outside the three names in the help. The doubled
    // backslashes in the Windows example print as single ones.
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
                 .on_value(checked_kernel_ref)
                 .describe("Apply only to this kernel ref")
                 .bind(&PathsSetArgs::kernel))
        .call<PathsSetArgs>(paths_set);
    // Here the kernel is a positional argument, not an option as in show and set, because this
    // command works on per-kernel overrides alone. Without --key all overrides of that kernel go;
    // with "--key output_dir" its other overrides stay.
    paths.command("unset")
        .describe("Remove per-kernel path overrides for KERNEL_REF.")
        .add(argument("kernel")
                 .placeholder("KERNEL_REF")
                 .on_value(checked_kernel_ref)
                 .bind(&PathsUnsetArgs::kernel))
        .add(option({"--key"})
                 .describe("Unset only this key (default: all overrides)")
                 .bind(&PathsUnsetArgs::key))
        .call<PathsUnsetArgs>(paths_unset);
    // The confirmation is bound to no field and call() names no struct, so paths_reset is never
    // told the answer. Dropping this option would leave the reset with no question asked.
    paths.command("reset")
        .describe("Restore all paths to their defaults.")
        .add(clikit::confirmation_option("Reset ALL paths to defaults?"))
        .call(paths_reset);
}

}  // namespace ostrel::cli::tree
