#pragma once
// A small command tree in the shape of the program's own, and a runner that captures what a line
// printed, which command ran and with which values.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clikit/clikit.hpp"

namespace clikit_test {

// What the last command callback saw.
struct Seen {
    std::string command;  // command path, "" when no callback ran
    std::map<std::string, clikit::Value, std::less<>> params;
    std::map<std::string, std::optional<clikit::ParameterSource>> sources;
    std::string root_invoked;  // the root callback's invoked_subcommand
    bool root_ran = false;
    bool json_at_resolution = false;
};

// A root group that records whether JSON mode was already on when the command word was resolved,
// the way the program's own root group relies on it.
class RecordingRoot : public clikit::Group {
  public:
    RecordingRoot(std::string root_name, bool& json, Seen& seen)
        : Group(std::move(root_name)), json_(json), seen_(seen) {}
    clikit::Resolved resolve_command(clikit::Context& ctx,
                                     const std::vector<std::string>& args) override {
        seen_.json_at_resolution = json_;
        return Group::resolve_command(ctx, args);
    }

  private:
    bool& json_;
    Seen& seen_;
};

struct Tree {
    bool json = false;
    Seen seen;
    std::unique_ptr<RecordingRoot> root;
    // Behaviour of the `act` command, chosen per test.
    std::function<void(clikit::Context&)> act;

    Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
};

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs `args` one-shot (run_main) against the tree with captured sinks.
Outcome run_line(Tree& tree, std::vector<std::string> args, clikit::RunOptions options = {});

}  // namespace clikit_test
