// Parameter declarations as completion and help read them: names, spellings, kinds, placeholders.

#include <gtest/gtest.h>

#include <filesystem>

#include "clikit/clikit.hpp"

namespace {

using clikit::Param;
using clikit::ValueType;

// A bare word among the declarations becomes the name, so {"--dir", "folder"} gives "folder".
// Otherwise the name comes from the long spelling: "--session-ttl" loses its leading dashes and
// becomes "session_ttl", "--Force" is lowered to "force", and {"-s", "--search"} gives "search"
// rather than "s".
TEST(Declarations, NameAndSpellings) {
    struct Case {
        Param param;
        std::string name;
        std::vector<std::string> opts;
        // Holds the half after the slash: "--gpu/--no-gpu" splits into opts {"--gpu"} and
        // secondary {"--no-gpu"}, and the slash is also what makes the type Switch instead of
        // Text.
        std::vector<std::string> secondary;
        ValueType type;
    };
    const std::vector<Case> cases = {
        {clikit::option({"--session-ttl"}), "session_ttl", {"--session-ttl"}, {}, ValueType::Text},
        {clikit::option({"-s", "--search"}), "search", {"-s", "--search"}, {}, ValueType::Text},
        {clikit::option({"--dir", "folder"}), "folder", {"--dir"}, {}, ValueType::Text},
        {clikit::option({"--gpu/--no-gpu", "gpu"}),
         "gpu",
         {"--gpu"},
         {"--no-gpu"},
         ValueType::Switch},
        {clikit::option({"--internet/--no-internet"}),
         "internet",
         {"--internet"},
         {"--no-internet"},
         ValueType::Switch},
        {clikit::flag({"--Force"}), "force", {"--Force"}, {}, ValueType::Flag},
        {clikit::flag({"-f", "--follow"}), "follow", {"-f", "--follow"}, {}, ValueType::Flag},
        {clikit::argument("kernel_ref"), "kernel_ref", {"kernel_ref"}, {}, ValueType::Text},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.param.name, c.name);
        EXPECT_EQ(c.param.opts, c.opts) << c.name;
        EXPECT_EQ(c.param.secondary_opts, c.secondary) << c.name;
        EXPECT_EQ(c.param.type, c.type) << c.name;
    }
}

TEST(Declarations, WhatCompletionReads) {
    // In these rows is_flag and takes_value are opposites, and nargs follows them: 1 where a value
    // is taken, 0 for a flag or switch.
    struct Case {
        Param param;
        bool is_flag;
        bool takes_value;
        int nargs;
        // True needs both a path type and permission for files: "script" passes with the default
        // file_okay, "path" turns it off, and "--dir" is plain text and so does not count as a
        // path.
        bool accepts_files;
        // An explicit placeholder wins; otherwise a choice joins its words as "[warn|cancel]" and
        // an argument shows its name in capitals. optional() adds square brackets, but
        // "[NOTEBOOK]" given as a placeholder gets no second pair.
        std::string metavar;
        // Options quote each primary spelling and join them with " / ", while arguments quote
        // their metavar. The off half of a switch is left out, hence just '--gpu'.
        std::string hint;
    };
    const std::vector<Case> cases = {
        {clikit::option({"--dir", "folder"}), false, true, 1, false, "TEXT", "'--dir'"},
        {clikit::option({"--tail"}).integer().placeholder("N"), false, true, 1, false, "N",
         "'--tail'"},
        {clikit::option({"--on-timeout"}).choice({"warn", "cancel"}), false, true, 1, false,
         "[warn|cancel]", "'--on-timeout'"},
        {clikit::option({"--output"}).path({.dir_okay = false}), false, true, 1, true, "FILE",
         "'--output'"},
        {clikit::argument("path").path({.exists = true, .file_okay = false}), false, true, 1, false,
         "PATH", "'PATH'"},
        {clikit::argument("script").path({.exists = true}), false, true, 1, true, "SCRIPT",
         "'SCRIPT'"},
        {clikit::option({"--gpu/--no-gpu", "gpu"}), true, false, 0, false, "", "'--gpu'"},
        {clikit::flag({"--follow", "-f"}), true, false, 0, false, "", "'--follow' / '-f'"},
        {clikit::argument("kernel_ref").optional(), false, true, 1, false, "[KERNEL_REF]",
         "'[KERNEL_REF]'"},
        {clikit::argument("notebook").optional().placeholder("[NOTEBOOK]"), false, true, 1, false,
         "[NOTEBOOK]", "'[NOTEBOOK]'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.param.is_flag(), c.is_flag) << c.param.name;
        EXPECT_EQ(c.param.takes_value(), c.takes_value) << c.param.name;
        EXPECT_EQ(c.param.nargs(), c.nargs) << c.param.name;
        EXPECT_EQ(c.param.accepts_files(), c.accepts_files) << c.param.name;
        EXPECT_EQ(c.param.make_metavar(), c.metavar) << c.param.name;
        EXPECT_EQ(c.param.error_hint(), c.hint) << c.param.name;
        EXPECT_FALSE(c.param.is_counter());
    }
}

TEST(Declarations, AllOptsListsBothHalvesOfASwitch) {
    EXPECT_EQ(clikit::option({"--gpu/--no-gpu"}).all_opts(),
              (std::vector<std::string>{"--gpu", "--no-gpu"}));
}

TEST(Declarations, CommandParamsExcludeTheAutomaticHelp) {
    clikit::Group root("ostrel");
    // Naming the help options must not put a "help" entry into params, so the size check below
    // expects exactly the one option added by hand.
    root.context_settings.help_option_names = std::vector<std::string>{"-h", "--help"};
    root.command("push").add(clikit::option({"--dir", "folder"}));
    const clikit::Command* push = root.find("push");
    // Fatal on purpose, because the following checks dereference push.
    ASSERT_NE(push, nullptr);
    ASSERT_EQ(push->params.size(), 1u);
    EXPECT_NE(push->find_param("folder"), nullptr);
    EXPECT_EQ(push->find_param("help"), nullptr);
    EXPECT_EQ(root.find("nope"), nullptr);
    // as_group() doubles as a kind test: null for a plain command, the object's own address for a
    // group.
    EXPECT_EQ(push->as_group(), nullptr);
    EXPECT_EQ(root.as_group(), &root);
}

TEST(Values, AccessorsAndKinds) {
    EXPECT_TRUE(clikit::Value().is_null());
    EXPECT_EQ(clikit::Value().opt_bool(), std::nullopt);
    // A stored false must stay distinct from null, since a switch reports "turned off" and "not
    // given" that way.
    EXPECT_EQ(clikit::Value(false).opt_bool(), std::optional<bool>(false));
    EXPECT_EQ(clikit::Value(7).as_int(), 7);
    EXPECT_EQ(clikit::Value("x").opt_text(), std::optional<std::string>("x"));
    // The as_ accessors throw on a null or on another kind, whereas the opt_ ones turn null into
    // nullopt.
    EXPECT_THROW(clikit::Value("x").as_int(), std::logic_error);
    EXPECT_THROW(clikit::Value().as_text(), std::logic_error);
    EXPECT_EQ(clikit::Value(std::vector<std::string>{"a", "b"}).display(), "a, b");
    EXPECT_EQ(clikit::Value(15).display(), "15");
    // Equality compares the kind as well as the content, so tables of expected values also catch a
    // wrong type.
    EXPECT_NE(clikit::Value(1), clikit::Value(true)) << "an integer is not a flag";
}

// An option whose missing value is asked for, and a path made absolute before the callback.
TEST(Declarations, PromptedAndResolvedValues) {
    namespace fs = std::filesystem;
    clikit::Command cmd("tool");
    std::optional<std::string> key;
    std::optional<clikit::ParameterSource> key_source;
    std::string where;
    cmd.add(clikit::option({"--key"}).prompting("Kaggle key", true))
        .add(clikit::option({"--at"}).path({.resolve = true}).defaults_to("."))
        .call([&](clikit::Context& ctx) {
            key = ctx.text("key");
            key_source = ctx.source("key");
            where = *ctx.text("at");
        });
    std::vector<clikit::PromptRequest> asked;
    clikit::RunOptions opts;
    opts.prompter = [&](const clikit::PromptRequest& r) -> std::optional<std::string> {
        asked.push_back(r);
        return std::string("abc");
    };
    opts.out = opts.err = [](std::string_view) {};
    // With no words at all, --key has to be prompted for and --at falls back to ".", which shows
    // that resolving applies to defaults too.
    ASSERT_EQ(clikit::run_main(cmd, {}, opts), 0);
    EXPECT_EQ(key, "abc");
    EXPECT_EQ(key_source, clikit::ParameterSource::Prompt);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].hide_input);
    EXPECT_EQ(asked[0].text, "Kaggle key: ");
    // The right side is canonicalised as well, so a working directory reached through a symbolic
    // link still compares equal.
    EXPECT_EQ(fs::path(where), fs::weakly_canonical(fs::current_path()));

    // The same command and options serve a second run, so the earlier request must go before the
    // emptiness check.
    asked.clear();
    ASSERT_EQ(clikit::run_main(cmd, {"--key", "typed"}, opts), 0);
    EXPECT_EQ(key, "typed");
    EXPECT_TRUE(asked.empty()) << "a typed value is never asked for";
}

}  // namespace
