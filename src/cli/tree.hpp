#pragma once
// The command tree's parts (private to the cli library): one declaration function per command
// family, each in a file of its own (tree_<family>.cpp), and the parameters several families
// share. tree.cpp builds the root from them. No listing shows the registration order: the root
// help's order is COMMAND_SECTIONS alone (cli/constants.hpp), a group's help is alphabetical and
// the palette has an order of its own.

#include <cstdint>
#include <optional>
#include <string>

#include "clikit/clikit.hpp"

namespace ostrel::cli::tree {

using clikit::argument;
using clikit::Command;
using clikit::Context;
using clikit::flag;
using clikit::Group;
using clikit::option;
using clikit::Param;
using clikit::PathRule;

// Each declares its family's commands and groups on the root.
// Declared in this order, the tree's registration order (what the groups' command maps keep).
void declare_frame(Group& root);
void declare_datasets(Group& root);
void declare_kernels(Group& root);
void declare_runtime(Group& root);
void declare_execute(Group& root);

// The no-rewrap marker: the paragraph after it keeps its line breaks.
inline const std::string B = "\b\n";

// The options several commands share, each bound to the command's own field (which holds the
// default).
template <class Args>
Param dir_option(std::string Args::*field, std::string help = {}) {
    Param p = option({"--dir", "folder"}).shown();
    if (!help.empty()) p.describe(std::move(help));
    return p.bind(field);
}

template <class Args>
Param interval_option(std::int64_t Args::*field, std::string help) {
    return option({"--interval"}).integer().shown().describe(std::move(help)).bind(field);
}

template <class Args>
Param timeout_option(std::int64_t Args::*field, std::string help) {
    return option({"--timeout"}).integer().shown().describe(std::move(help)).bind(field);
}

template <class Args>
Param on_timeout_option(std::string Args::*field) {
    return option({"--on-timeout"})
        .choice({"warn", "cancel"})
        .shown()
        .describe("On timeout: warn only, or also ask Kaggle to cancel the session")
        .bind(field);
}

template <class Args>
Param notify_flag(bool Args::*field) {
    return flag({"--notify"})
        .describe("Ring the terminal bell when the run ends, for any outcome")
        .bind(field);
}

// A kernel reference typed on the command line is checked while the line is parsed, before any
// call: "owner/slug", each part as a reference part is written everywhere in the program.
clikit::Value checked_kernel_ref(Context&, const Param&, const clikit::Value& value);

template <class Args>
Param kernel_ref_argument(std::optional<std::string> Args::*field) {
    return argument("kernel_ref").optional().on_value(checked_kernel_ref).bind(field);
}

}  // namespace ostrel::cli::tree
