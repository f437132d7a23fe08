#pragma once
// The `runtime` group's commands.
//
// Each command receives its parsed parameters as one struct (std::nullopt where a value was not
// given) and returns its exit code; it may also end by throwing base::CommandExit.

#include <optional>
#include <string>

namespace ostrel::commands {

struct RuntimeListArgs {
    std::string folder = ".";
};
int runtime_list(const RuntimeListArgs& args);

struct RuntimeUseArgs {
    std::string name;
    std::string folder = ".";
};
int runtime_use(const RuntimeUseArgs& args);

// --gpu, --tpu and --no-internet are three independent flags.
struct RuntimeAddArgs {
    std::string name;
    std::string folder = ".";
    std::optional<std::string> label;
    bool gpu = false;
    bool tpu = false;
    bool no_internet = false;
    std::optional<std::string> machine_shape;
};
int runtime_add(const RuntimeAddArgs& args);

struct RuntimeRemoveArgs {
    std::string name;
    std::string folder = ".";
};
int runtime_remove(const RuntimeRemoveArgs& args);

struct RuntimeShowArgs {
    std::string folder = ".";
};
int runtime_show(const RuntimeShowArgs& args);

}  // namespace ostrel::commands
