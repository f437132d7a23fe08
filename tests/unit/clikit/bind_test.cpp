// Parameters bound to the fields of a command's argument struct: values, defaults stated once,
// declaration mistakes caught when the tree is built, and the returned exit code.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "clikit/clikit.hpp"

namespace {

using clikit::argument;
using clikit::Command;
using clikit::flag;
using clikit::option;

// Each initializer here is also the parameter's default, so changing one changes what the tests
// expect. The optional fields can express "not given", which a plain number or bool cannot.
struct Args {
    std::string ref;
    bool ref_typed = false;
    std::string folder = ".";
    std::optional<std::string> label;
    std::int64_t interval = 15;
    std::optional<std::int64_t> tail;
    bool follow = false;
    std::optional<bool> gpu;
    std::vector<std::string> only;
};

// The field has the same name and type as `Args::folder`, so only the owning struct can make the
// binding wrong.
struct Other {
    std::string folder;
};

// A command declaring one parameter per kind of field; `seen` receives what the callback got.
void declare(Command& cmd, Args& seen, int code = 0) {
    cmd.add(argument("ref").optional().bind(&Args::ref).bind_typed(&Args::ref_typed))
        .add(option({"--dir", "folder"}).shown().bind(&Args::folder))
        .add(option({"--label"}).bind(&Args::label))
        .add(option({"--interval"}).integer().shown().bind(&Args::interval))
        .add(option({"--tail"}).integer().bind(&Args::tail))
        .add(flag({"--follow", "-f"}).bind(&Args::follow))
        .add(option({"--gpu/--no-gpu", "gpu"}).bind(&Args::gpu))
        .add(option({"--only"}).repeatable().bind(&Args::only))
        .call<Args>([&seen, code](const Args& args) {
            // `seen` is held by reference and must outlive every run of `cmd`. The whole struct is
            // assigned, so nothing from before the run survives in it.
            seen = args;
            return code;
        });
}

int run(Command& cmd, std::vector<std::string> words, std::string* out = nullptr) {
    clikit::RunOptions options;
    // `out` may be null, in which case the text is dropped. Error text is dropped as well, so a
    // failed line shows only in the exit code.
    options.out = [out](std::string_view text) {
        if (out) *out += text;
    };
    options.err = [](std::string_view) {};
    return clikit::run_main(cmd, std::move(words), options);
}

TEST(Bind, TypedValuesReachTheirFields) {
    Command cmd("show");
    Args seen;
    declare(cmd, seen);
    ASSERT_EQ(run(cmd, {"owner/k", "--dir", "p", "--label", "L", "--interval", "3", "--tail", "7",
                        "-f", "--no-gpu", "--only", "a", "--only", "b"}),
              0);
    EXPECT_EQ(seen.ref, "owner/k");
    EXPECT_TRUE(seen.ref_typed);
    EXPECT_EQ(seen.folder, "p");
    EXPECT_EQ(seen.label, "L");
    EXPECT_EQ(seen.interval, 3);
    EXPECT_EQ(seen.tail, 7);
    EXPECT_TRUE(seen.follow);
    // An empty optional does not equal `false`, so this proves that `--no-gpu` was recorded as an
    // answer and not left unset.
    EXPECT_EQ(seen.gpu, false);
    EXPECT_EQ(seen.only, (std::vector<std::string>{"a", "b"}));
}

TEST(Bind, TheFieldsInitializerIsTheOneDefault) {
    Command cmd("show");
    Args seen;
    // These values differ from the initializers on purpose. They must be gone after the run, which
    // shows that the callback ran and that defaults come from a fresh `Args`, not from `seen`.
    seen.folder = "stale";
    seen.follow = true;
    declare(cmd, seen);
    ASSERT_EQ(run(cmd, {}), 0);
    EXPECT_EQ(seen.ref, "");
    EXPECT_FALSE(seen.ref_typed);
    EXPECT_EQ(seen.folder, ".");
    EXPECT_EQ(seen.label, std::nullopt);
    EXPECT_EQ(seen.interval, 15);
    EXPECT_EQ(seen.tail, std::nullopt);
    EXPECT_FALSE(seen.follow);
    EXPECT_EQ(seen.gpu, std::nullopt);
    EXPECT_TRUE(seen.only.empty());

    // Help shows the default the field holds.
    std::string help;
    // Only `--dir` and `--interval` are declared with `shown()`, so theirs are the two defaults
    // looked for on the page.
    ASSERT_EQ(run(cmd, {"--help"}, &help), 0);
    EXPECT_NE(help.find("[default: .]"), std::string::npos) << help;
    EXPECT_NE(help.find("[default: 15]"), std::string::npos) << help;
}

TEST(Bind, AReturnedCodeEndsTheLine) {
    Command cmd("show");
    Args seen;
    declare(cmd, seen, 124);
    EXPECT_EQ(run(cmd, {}), 124);
}

// A contradicting default is refused by `bind` itself, since the field's initializer is already
// known there. The mismatches in the table surface later, in `call<Args>`.
TEST(Bind, DeclarationMistakesAreCaughtWhenTheTreeIsBuilt) {
    // A second default that disagrees with the field's.
    EXPECT_THROW(option({"--dir", "folder"}).defaults_to("elsewhere").bind(&Args::folder),
                 std::logic_error);
    // The same default stated twice is harmless.
    EXPECT_NO_THROW(option({"--dir", "folder"}).defaults_to(".").bind(&Args::folder));

    struct Case {
        const char* what;
        clikit::Param param;
    };
    // These parameters are built outside any EXPECT_THROW, so binding a field of the wrong kind
    // must not throw yet. An on/off switch has a third state, not given, hence a plain bool field
    // is refused where `declare` uses an optional one.
    const std::vector<Case> cases = {
        {"a text field for an integer option",
         option({"--interval"}).integer().bind(&Args::folder)},
        {"an integer field for a text option", option({"--interval"}).bind(&Args::interval)},
        {"a flag field for an on/off switch",
         option({"--gpu/--no-gpu", "gpu"}).bind(&Args::follow)},
        {"a list field for a single option", option({"--only"}).bind(&Args::only)},
        {"a field of another struct", option({"--dir", "folder"}).bind(&Other::folder)},
        {"no field at all", option({"--dir", "folder"})},
    };
    for (const Case& c : cases) {
        // A new command for each case keeps an earlier bad parameter from causing the exception.
        Command cmd("show");
        cmd.add(c.param);
        EXPECT_THROW(cmd.call<Args>([](const Args&) {}), std::logic_error) << c.what;
    }
}

TEST(Bind, TheCallbackMayTakeTheContext) {
    Command cmd("show");
    cmd.add(option({"--dir", "folder"}).bind(&Args::folder));
    std::string path;
    // This callback returns nothing, and the line then ends with code 0, unlike the callback in
    // `declare`, whose return value becomes the code.
    cmd.call<Args>([&path](clikit::Context& ctx, Args& args) {
        path = ctx.command_path() + " " + args.folder;
    });
    ASSERT_EQ(run(cmd, {}), 0);
    EXPECT_EQ(path, "show .");
}

}  // namespace
