// The command tree's runtime family: the compute runtimes of a notebook.

#include <string>

#include "cli/tree.hpp"
#include "commands/runtime_cmds.hpp"
#include "identity/identity.hpp"

namespace ostrel::cli::tree {

// The runtime group.
void declare_runtime(Group& root) {
    using namespace ostrel::commands;
    // Made a std::string once because the help texts below build themselves with +, which does not
    // join a string_view to a string.
    const std::string word(identity::CLI_COMMAND);
    // Each command below hangs off this one group, so its words are typed after "runtime".
    Group& runtime = root.group("runtime");
    // Neighbouring literals merge before any + is applied, so each + marks a spot where a run-time
    // value enters the text.
    runtime.describe("Manage compute runtimes (CPU / GPU / TPU) for a notebook.\n\n" + B +
                     "A runtime is a named accelerator config stored in runtime.json\n"
                     "alongside your notebook.  Switch between them with '" +
                     word + " runtime use'.\n\n" + B +
                     "Built-in runtimes:  default (CPU)  |  gpu  |  tpu");
    // The struct named in call<> is the one whose members the options point into; the two must
    // change together.
    runtime.command("list")
        .describe("Show all runtimes configured for this notebook.")
        .add(dir_option(&RuntimeListArgs::folder, "Notebook folder containing runtime.json"))
        .call<RuntimeListArgs>(runtime_list);
    // The blanks before each # line the remarks up: every name is padded to 11 characters,
    // "default" with 4 blanks, "gpu" with 8, "my-config" with 2. A longer example name means
    // padding the other three again.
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
        .add(dir_option(&RuntimeUseArgs::folder))
        .call<RuntimeUseArgs>(runtime_use);
    // The quotes in the --label example keep a label with a blank in it one shell argument. --gpu
    // and --tpu fill separate fields, and no rule declared here ties them together.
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
        .add(dir_option(&RuntimeAddArgs::folder))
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
    // The name is bound as typed, 'default' included, so refusing the built-in one is left to
    // runtime_remove.
    runtime.command("remove")
        .describe("Remove a custom runtime (built-in 'default' cannot be removed).")
        .add(argument("name").bind(&RuntimeRemoveArgs::name))
        .add(dir_option(&RuntimeRemoveArgs::folder))
        .call<RuntimeRemoveArgs>(runtime_remove);
    // Takes no name: the folder alone decides what is reported.
    runtime.command("show")
        .describe("Show which runtime is currently active.")
        .add(dir_option(&RuntimeShowArgs::folder))
        .call<RuntimeShowArgs>(runtime_show);
}

}  // namespace ostrel::cli::tree
