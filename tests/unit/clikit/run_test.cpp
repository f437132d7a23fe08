// The two runners and every way a line can end; prompts, confirmations, deprecation warnings, the
// context object, and parsing only to complete.

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/exit.hpp"
#include "unit/clikit/fixture.hpp"

namespace {

using clikit::Context;
using clikit::Value;
using clikit_test::Outcome;
using clikit_test::Tree;

// The ways in which a callback can finish. end_as() turns each into the real return, call or
// throw, so the one-shot and in-process tables drive the same endings.
enum class Ending {
    Returns,
    ExitThree,
    CommandExitFour,
    CommandExitMessage,
    Usage,
    Abort,
    Interrupt,
    AbortWhileInterrupted,
    Failure
};

// Runs inside the act command's callback. No case has a break, because each one leaves the
// function: by returning, by throwing, or through a context call that does not come back.
void end_as(Context& ctx, Ending e) {
    switch (e) {
        case Ending::Returns:
            return;
        case Ending::ExitThree:
            // Must not return. If it did, control would fall into the next case and the line would
            // end with 4 instead of 3.
            ctx.exit(3);
        case Ending::CommandExitFour:
            throw base::CommandExit(4);
        case Ending::CommandExitMessage:
            throw base::CommandExit(std::string("Authentication failed."));
        case Ending::Usage:
            throw clikit::UsageError("--gpu cannot be combined with --runtime");
        case Ending::Abort:
            ctx.abort();
        case Ending::Interrupt:
            throw base::Interrupted();
        case Ending::AbortWhileInterrupted:
            // The abort is raised inside the handler, while the interrupt is still being handled.
            // That is what makes it count as an interruption; the same call outside a handler
            // gives the plain Abort ending.
            try {
                throw base::Interrupted();
            } catch (const base::Interrupted&) {
                ctx.abort();
            }
        // An ordinary exception that does not belong to the framework, standing for a failure in
        // the command's own work.
        case Ending::Failure:
            throw std::runtime_error("disk on fire");
    }
}

// What in-process `invoke` gave: a code, or which kind of exception reached the caller.
struct InProcess {
    // Set only when invoke returned normally. It stays empty when an exception came out, so
    // exactly one of code and thrown tells the result.
    std::optional<int> code;
    std::string thrown;  // "CommandExit:<code>", "UsageError:<code>", "Abort", "Abort:interrupted",
                         // "runtime_error"
    std::string err;
    // Kept apart from err: this text appears because the test asks the error to show itself, while
    // err collects what invoke printed unasked.
    std::string shown;  // what a UsageError shows
};

// Runs the line through invoke and turns whatever comes out into comparable text. The first
// matching handler wins, so std::runtime_error stands last and receives just what the framework's
// own types did not match. An exception of an unlisted type would pass on to the test.
InProcess run_in_process(Tree& tree, std::vector<std::string> args) {
    InProcess r;
    clikit::RunOptions opts;
    // Sets the first word of the command paths, so usage texts can be compared with those of the
    // one-shot runs.
    opts.prog_name = "ostrel";
    opts.out = [](std::string_view) {};
    opts.err = [&r](std::string_view t) { r.err += t; };
    try {
        r.code = clikit::invoke(*tree.root, std::move(args), opts);
    } catch (const base::CommandExit& e) {
        r.thrown = "CommandExit:" + std::to_string(e.code());
    } catch (const clikit::Abort& e) {
        r.thrown = e.interrupted() ? "Abort:interrupted" : "Abort";
    } catch (const clikit::Error& e) {
        r.thrown = "UsageError:" + std::to_string(e.exit_code());
        // The error writes through the function it is given, so the caller decides where the text
        // goes.
        e.show([&r](std::string_view t) { r.shown += t; });
    } catch (const std::runtime_error&) {
        r.thrown = "runtime_error";
    }
    return r;
}

// Describes one ending under both runners: the first pair of expectations is for the one-shot
// runner, the second for invoke.
struct EndingCase {
    const char* label;
    Ending ending;
    // One-shot: the code, or "throws" when the ending passes through to main.
    std::optional<int> one_shot_code;
    // Compared only when a one-shot code is given; for an ending that passes through, this text is
    // not looked at.
    std::string one_shot_err;
    // In-process.
    std::optional<int> in_process_code;
    // Empty when invoke returns a code; otherwise it uses the spellings that run_in_process()
    // builds.
    std::string in_process_thrown;
};

class Endings : public testing::TestWithParam<EndingCase> {};

// Each runner gets its own tree in its own block, so nothing recorded by the first run can affect
// the second.
TEST_P(Endings, MapToExitCodesOrPassThrough) {
    const EndingCase& c = GetParam();
    {
        Tree tree;
        tree.act = [&](Context& ctx) { end_as(ctx, c.ending); };
        if (c.one_shot_code) {
            Outcome o = clikit_test::run_line(tree, {"act"});
            EXPECT_EQ(o.code, *c.one_shot_code);
            EXPECT_EQ(o.err, c.one_shot_err);
        } else {
            // Checks that the failure escapes, but not its type; the in-process half of the same
            // row names the type.
            EXPECT_ANY_THROW(clikit_test::run_line(tree, {"act"}));
        }
    }
    {
        Tree tree;
        tree.act = [&](Context& ctx) { end_as(ctx, c.ending); };
        InProcess r = run_in_process(tree, {"act"});
        // Both sides are optional, so an expected nullopt also demands that invoke did not return
        // a code.
        EXPECT_EQ(r.code, c.in_process_code);
        EXPECT_EQ(r.thrown, c.in_process_thrown);
        EXPECT_EQ(r.err, "") << "in-process the caller prints";
    }
}

// Shared by the one-shot table, the in-process run_main table and the test of what invoke's error
// shows, so the three routes have to agree to the letter.
const std::string usage_text =
    "Usage: ostrel act [OPTIONS]\n"
    "Try 'ostrel act -h' for help.\n"
    "\n"
    "Error: --gpu cannot be combined with --runtime\n";

// The runners differ most on exits. ctx.exit(3) comes back as the return value 3 from both,
// whereas CommandExit(4) becomes code 4 one-shot but reaches the caller of invoke as an exception.
// A CommandExit built from a message has code 1, and its text is printed only one-shot. An
// interrupt prints a line break before "Aborted!", which a plain abort does not.
INSTANTIATE_TEST_SUITE_P(
    Runners, Endings,
    testing::Values(EndingCase{"returns", Ending::Returns, 0, "", 0, ""},
                    EndingCase{"framework_exit", Ending::ExitThree, 3, "", 3, ""},
                    EndingCase{"command_exit_code", Ending::CommandExitFour, 4, "", std::nullopt,
                               "CommandExit:4"},
                    EndingCase{"command_exit_message", Ending::CommandExitMessage, 1,
                               "Authentication failed.\n", std::nullopt, "CommandExit:1"},
                    EndingCase{"usage_error_from_callback", Ending::Usage, 2, usage_text,
                               std::nullopt, "UsageError:2"},
                    EndingCase{"abort", Ending::Abort, 1, "Aborted!\n", std::nullopt, "Abort"},
                    EndingCase{"interrupt", Ending::Interrupt, 1, "\nAborted!\n", std::nullopt,
                               "Abort:interrupted"},
                    EndingCase{"abort_while_interrupted", Ending::AbortWhileInterrupted, 1,
                               "\nAborted!\n", std::nullopt, "Abort:interrupted"},
                    EndingCase{"ordinary_failure", Ending::Failure, std::nullopt, "", std::nullopt,
                               "runtime_error"}),
    [](const testing::TestParamInfo<EndingCase>& p) { return std::string(p.param.label); });

// run_main with the in-process conventions (the shell's dispatcher): the same mapping, an interrupt
// ends with 130 silently, and a failure goes to the caller's on_failure.
TEST(InProcess, RunMainMapsEndingsTheShellsWay) {
    struct Case {
        const char* label;
        Ending ending;
        int code;
        std::string err;
    };
    // Compared with the one-shot table, an abort reads "Aborted." rather than "Aborted!", and both
    // kinds of interruption print nothing. The 70 and the word "failure" come from the test's own
    // on_failure.
    const std::vector<Case> cases = {
        {"returns", Ending::Returns, 0, ""},
        {"framework exit", Ending::ExitThree, 3, ""},
        {"command exit", Ending::CommandExitFour, 4, ""},
        {"command exit with message", Ending::CommandExitMessage, 1, "Authentication failed.\n"},
        {"usage error", Ending::Usage, 2, usage_text},
        {"abort", Ending::Abort, 1, "Aborted.\n"},
        {"interrupt", Ending::Interrupt, 130, ""},
        {"abort while interrupted", Ending::AbortWhileInterrupted, 130, ""},
        {"ordinary failure", Ending::Failure, 70, "failure\n"},
    };
    for (const Case& c : cases) {
        Tree tree;
        tree.act = [&](Context& ctx) { end_as(ctx, c.ending); };
        clikit::RunOptions options;
        // Selects the in-process mapping while still going through run_main, which turns endings
        // into codes and prints, unlike invoke, which lets them through.
        options.runner = clikit::Runner::InProcess;
        // The handler below is written before the Outcome exists, so it captures this pointer by
        // reference. It must point at o.err before run_main starts, or a failing command would
        // write through null.
        std::string* err = nullptr;
        // The returned number becomes the exit code of the line, so the caller decides how a
        // failure is reported.
        options.on_failure = [&err](std::exception_ptr) {
            *err += "failure\n";
            return 70;
        };
        Outcome o;
        err = &o.err;
        options.out = [&o](std::string_view t) { o.out += t; };
        options.err = [&o](std::string_view t) { o.err += t; };
        options.prog_name = "ostrel";
        options.terminal_width = 80;
        o.code = clikit::run_main(*tree.root, {"act"}, options);
        EXPECT_EQ(o.code, c.code) << c.label;
        EXPECT_EQ(o.err, c.err) << c.label;
    }
}

// Covers a usage error thrown by a callback and one found by the parser; both must carry enough
// context to print their usage line after leaving invoke.
TEST(InProcess, UsageErrorShowsAsItWouldOneShot) {
    Tree tree;
    tree.act = [](Context& ctx) { end_as(ctx, Ending::Usage); };
    InProcess r = run_in_process(tree, {"act"});
    EXPECT_EQ(r.shown, usage_text);

    Tree parse;
    // The callback is not reached here: converting "ten" fails first, and the error names watch
    // with its optional argument in brackets.
    InProcess bad = run_in_process(parse, {"watch", "--timeout", "ten"});
    EXPECT_EQ(bad.thrown, "UsageError:2");
    EXPECT_NE(bad.shown.find("Usage: ostrel watch [OPTIONS] [KERNEL_REF]\n"), std::string::npos);
}

// An eager option that ends the line counts as a normal ending, so the caller gets 0 back and
// needs no handler.
TEST(InProcess, EagerExitsReturnTheirCode) {
    Tree tree;
    InProcess r = run_in_process(tree, {"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.thrown, "");
}

// The error's own text is the group's help, so a caller that just shows the error prints the same
// page as a one-shot run.
TEST(InProcess, GroupWithoutWordsIsAUsageErrorShowingTheHelp) {
    Tree tree;
    InProcess r = run_in_process(tree, {"dataset"});
    EXPECT_EQ(r.thrown, "UsageError:2");
    EXPECT_EQ(r.shown.rfind("Usage: ostrel dataset [OPTIONS] COMMAND [ARGS]...\n", 0), 0u)
        << r.shown;
}

TEST(RootCallback, CanRaiseTheNoArgumentsHelp) {
    Tree tree;
    tree.root->call([](Context& ctx) {
        // An empty name means that no command word was typed. Throwing this error gives the root
        // the same ending as any group without words: code 2 and its help on stderr.
        if (ctx.invoked_subcommand.empty()) throw clikit::NoArgsIsHelpError(ctx);
    });
    Outcome o = clikit_test::run_line(tree, {});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("Usage: ostrel [OPTIONS] COMMAND [ARGS]...\n\n  ostrel\n", 0), 0u)
        << o.err;
    EXPECT_NE(o.err.find("Commands:\n"), std::string::npos);
    // The help stands in for the message, so no error line may follow it.
    EXPECT_EQ(o.err.find("Error:"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------

TEST(Confirmation, AskedUnlessAnsweredByYes) {
    struct Case {
        std::vector<std::string> args;
        // Replies handed out in order, where nullopt stands for end of input. Their number is also
        // the exact number of questions expected.
        std::vector<std::optional<std::string>> answers;
        int code;
        bool ran;
        std::string err_has;
    };
    // "--yes" answers in advance, so nothing is asked. Letter case does not matter, as "YES"
    // shows. An empty reply takes the default, which is no, and end of input also aborts. "maybe"
    // is neither, so it prints an error and asks again, and the following "y" lets the command
    // run.
    const std::vector<Case> cases = {
        {{"paths", "reset", "--yes"}, {}, 0, true, ""},
        {{"paths", "reset"}, {"y"}, 0, true, ""},
        {{"paths", "reset"}, {"YES"}, 0, true, ""},
        {{"paths", "reset"}, {"n"}, 1, false, "Aborted!"},
        {{"paths", "reset"}, {""}, 1, false, "Aborted!"},
        {{"paths", "reset"}, {std::nullopt}, 1, false, "Aborted!"},
        {{"paths", "reset"}, {"maybe", "y"}, 0, true, "Error: invalid input\n"},
    };
    for (const Case& c : cases) {
        Tree tree;
        std::vector<clikit::PromptRequest> asked;
        std::size_t next = 0;
        clikit::RunOptions opts;
        opts.prompter = [&](const clikit::PromptRequest& r) -> std::optional<std::string> {
            asked.push_back(r);
            // An extra question is recorded as a failure, and the nullopt returned next ends the
            // asking, so a faulty loop cannot hang the test.
            if (next >= c.answers.size()) ADD_FAILURE() << "asked too often";
            return next < c.answers.size() ? c.answers[next++] : std::nullopt;
        };
        Outcome o = clikit_test::run_line(tree, c.args, opts);
        EXPECT_EQ(o.code, c.code) << c.args.size() << " " << o.err;
        EXPECT_EQ(tree.seen.command == "ostrel paths reset", c.ran);
        EXPECT_EQ(asked.size(), c.answers.size());
        // The "--yes" row asks nothing, so asked[0] must not be touched there.
        if (!asked.empty()) {
            EXPECT_EQ(asked[0].text, "Reset ALL paths to defaults? [y/N]: ");
            EXPECT_TRUE(asked[0].confirm);
        }
        if (!c.err_has.empty()) {
            EXPECT_NE(o.err.find(c.err_has), std::string::npos) << o.err;
        }
        // The confirmation option is consumed by the framework and does not reach the callback's
        // parameters, whether it was typed or not.
        EXPECT_EQ(tree.seen.params.count("yes"), 0u);
    }
}

TEST(Confirmation, DeclinedInProcessIsAnAbort) {
    Tree tree;
    clikit::RunOptions opts;
    opts.prompter = [](const clikit::PromptRequest&) { return std::optional<std::string>("n"); };
    // One-shot, the same refusal gives code 1 and "Aborted!"; here the caller receives the
    // exception and chooses the reaction.
    EXPECT_THROW(clikit::invoke(*tree.root, {"paths", "reset"}, opts), clikit::Abort);
}

TEST(Prompt, HiddenInputGoesThroughTheCallersPrompter) {
    Tree tree;
    std::string got;
    std::vector<clikit::PromptRequest> asked;
    tree.act = [&](Context& ctx) { got = ctx.prompt("Kaggle key", true); };
    clikit::RunOptions opts;
    opts.prompter = [&](const clikit::PromptRequest& r) -> std::optional<std::string> {
        asked.push_back(r);
        // The first reply is empty and there is no default, so the prompt repeats; this is why two
        // requests are expected below.
        if (asked.size() == 1) return std::string();  // empty answers are asked again
        return std::string("s3cret");
    };
    Outcome o = clikit_test::run_line(tree, {"act"}, opts);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(got, "s3cret");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0].hide_input);
    EXPECT_EQ(asked[0].text, "Kaggle key: ");
    EXPECT_EQ(o.out + o.err, "") << "the answer is never echoed by the framework";
}

TEST(Prompt, DefaultAnswerAndEndOfInput) {
    Tree tree;
    std::string got;
    // With a default, an empty reply is an answer: it yields "me" and is not asked again. The
    // default is also shown in brackets after the label.
    tree.act = [&](Context& ctx) { got = ctx.prompt("Username", false, std::string("me")); };
    clikit::RunOptions opts;
    std::string text;
    opts.prompter = [&](const clikit::PromptRequest& r) -> std::optional<std::string> {
        text = r.text;
        return std::string();
    };
    EXPECT_EQ(clikit_test::run_line(tree, {"act"}, opts).code, 0);
    EXPECT_EQ(got, "me");
    EXPECT_EQ(text, "Username [me]: ");

    Tree eof;
    eof.act = [](Context& ctx) { ctx.prompt("Username"); };
    clikit::RunOptions closed;
    // Returns nullopt, the sign for end of input. Without a way to get an answer the prompt aborts
    // instead of repeating.
    closed.prompter = [](const clikit::PromptRequest&) { return std::optional<std::string>(); };
    Outcome o = clikit_test::run_line(eof, {"act"}, closed);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Aborted!\n");
}

// Nobody is there to read the hidden text, so the prompt ends like an abort rather than falling
// back to another way of reading.
TEST(Prompt, HiddenInputWithoutAPrompterAborts) {
    Tree tree;
    tree.act = [](Context& ctx) { ctx.prompt("Kaggle key", true); };
    Outcome o = clikit_test::run_line(tree, {"act"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Aborted!\n");
}

// ---------------------------------------------------------------------------------------------

TEST(Deprecation, WarnsOnUseBeforeTheCallback) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The last row runs pull without its deprecated option and must stay silent, so the warning
    // depends on use and not on the declaration. The command row names its replacement in full.
    const std::vector<Case> cases = {
        {{"run"},
         "DeprecationWarning: The command 'run' is deprecated: use 'ostrel execute' instead.\n"},
        {{"pull", "--notebook"},
         "DeprecationWarning: The option '--notebook' is deprecated: use --pull-notebook "
         "instead.\n"},
        {{"pull"}, ""},
    };
    for (const Case& c : cases) {
        Tree tree;
        Outcome o = clikit_test::run_line(tree, c.args);
        EXPECT_EQ(o.code, 0);
        // Whole-text equality also rules out a warning that is printed twice.
        EXPECT_EQ(o.err, c.err);
        EXPECT_NE(tree.seen.command, "") << "a deprecated command still runs";
    }
}

TEST(ContextObject, IsSharedWithTheCaller) {
    Tree tree;
    tree.act = [](Context& ctx) {
        // obj is the caller's pointer and may be null, as the second half of this test shows, so a
        // callback checks it before writing.
        if (ctx.obj) (*ctx.obj)["project"] = "/work/new";
    };
    clikit::ObjectMap handback;
    clikit::RunOptions opts;
    // The framework works on the caller's map through this pointer, so the map must outlive the
    // call, and entries written by the callback are visible afterwards.
    opts.obj = &handback;
    EXPECT_EQ(clikit::invoke(*tree.root, {"act"}, opts), 0);
    EXPECT_EQ(handback.at("project"), "/work/new");

    Tree none;
    bool saw_null = false;
    none.act = [&](Context& ctx) { saw_null = ctx.obj == nullptr; };
    // Default options carry no map, and callbacks then see a null pointer instead of an empty map.
    EXPECT_EQ(clikit::invoke(*none.root, {"act"}, {}), 0);
    EXPECT_TRUE(saw_null);
}

TEST(ContextObject, SeenAtEveryDepth) {
    Tree tree;
    clikit::ObjectMap handback;
    clikit::Group& paths = *tree.root->find("paths")->as_group();
    // Written two levels below the root, without a null check because this test always supplies
    // the map. The entry proves that the nested context has the same pointer.
    paths.find("show")->call([](Context& ctx) { (*ctx.obj)["depth"] = ctx.command_path(); });
    clikit::RunOptions opts;
    opts.obj = &handback;
    opts.prog_name = "ostrel";
    EXPECT_EQ(clikit::invoke(*tree.root, {"paths", "show"}, opts), 0);
    EXPECT_EQ(handback.at("depth"), "ostrel paths show");
}

// ---------------------------------------------------------------------------------------------

struct ResilientCase {
    const char* label;
    std::vector<std::string> args;
    std::string leaf;  // command path of the deepest context
    // Checked in the deepest context only. An empty map means that the row is just about how far
    // the parse got.
    std::map<std::string, Value> values;
};

class Resilient : public testing::TestWithParam<ResilientCase> {};

// Resilient parsing must have no effects: no output, no question, no parameter or command
// callback, whatever is wrong with the line.
TEST_P(Resilient, ParsesWhatItCanWithoutEffects) {
    const ResilientCase& c = GetParam();
    Tree tree;
    std::string printed;
    clikit::RunOptions opts;
    opts.prog_name = "ostrel";
    opts.out = [&](std::string_view t) { printed += t; };
    opts.err = [&](std::string_view t) { printed += t; };
    // Fails the test if it is ever called; the confirmation row is the one most likely to trigger
    // it.
    opts.prompter = [](const clikit::PromptRequest&) -> std::optional<std::string> {
        ADD_FAILURE() << "resilient parsing never prompts";
        return std::nullopt;
    };
    clikit::ResilientParse parsed = clikit::parse_resilient(*tree.root, c.args, opts);
    // Fatal, because leaf() is used next and needs at least one context.
    ASSERT_FALSE(parsed.contexts.empty());
    EXPECT_EQ(parsed.leaf().command_path(), c.leaf);
    for (const auto& [name, want] : c.values) {
        EXPECT_EQ(parsed.leaf().value(name), want) << name;
    }
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(tree.json) << "no parameter callback runs";
    EXPECT_FALSE(tree.seen.root_ran);
    EXPECT_EQ(tree.seen.command, "");
    // The mark has to be on every level from root to leaf, since code that is handed any of these
    // contexts can use it to hold back effects.
    for (const auto& ctx : parsed.contexts) EXPECT_TRUE(ctx->resilient_parsing);
}

const Value null;

// Problems cost as little as possible. "ten" turns timeout into null, but the later interval is
// still read as 5. An option cut off at the end behaves as if absent: on_timeout shows its default
// "warn", and kernel, which has none, is null. A value read before an unknown option is kept. An
// unknown or half-typed command word such as "sh" is not matched by prefix, so the parse stays at
// the level above.
INSTANTIATE_TEST_SUITE_P(
    Lines, Resilient,
    testing::Values(
        ResilientCase{"empty_line", {}, "ostrel", {}},
        ResilientCase{"eager_json_not_run",
                      {"--json", "push", "--dir", "x"},
                      "ostrel push",
                      {{"folder", "x"}}},
        ResilientCase{"help_and_version_not_run", {"-V", "push", "-h"}, "ostrel push", {}},
        ResilientCase{"bad_integer_becomes_null",
                      {"watch", "--timeout", "ten", "--interval", "5"},
                      "ostrel watch",
                      {{"timeout", null}, {"interval", std::int64_t{5}}}},
        ResilientCase{"missing_value_at_end",
                      {"watch", "--on-timeout"},
                      "ostrel watch",
                      {{"on_timeout", "warn"}}},
        ResilientCase{"unknown_option_keeps_earlier_values",
                      {"push", "--dir", "x", "--bogus"},
                      "ostrel push",
                      {{"folder", "x"}}},
        ResilientCase{"unknown_command_stays_at_root", {"pus", "--dir"}, "ostrel", {}},
        ResilientCase{"half_typed_subcommand", {"paths", "sh"}, "ostrel paths", {}},
        ResilientCase{"nested_command",
                      {"paths", "show", "--kernel"},
                      "ostrel paths show",
                      {{"kernel", null}}},
        ResilientCase{
            "missing_required_argument", {"convert"}, "ostrel convert", {{"script", null}}},
        ResilientCase{"confirmation_not_asked", {"paths", "reset"}, "ostrel paths reset", {}},
        ResilientCase{"surplus_words_kept", {"push", "a", "b"}, "ostrel push", {}}),
    [](const testing::TestParamInfo<ResilientCase>& p) { return std::string(p.param.label); });

TEST(Resilient, LeftoverWordsOfAGroupStayInTheLeaf) {
    Tree tree;
    clikit::ResilientParse parsed = clikit::parse_resilient(*tree.root, {"paths", "sh", "x"}, {});
    ASSERT_EQ(parsed.contexts.size(), 2u);
    // In a group, the word that failed to name a command is kept apart from the words after it, so
    // a completer can tell which is which.
    EXPECT_EQ(parsed.leaf().protected_args, std::vector<std::string>{"sh"});
    EXPECT_EQ(parsed.leaf().args, std::vector<std::string>{"x"});

    clikit::ResilientParse surplus = clikit::parse_resilient(*tree.root, {"push", "a", "b"}, {});
    // A plain command looks for no command word, so all its surplus words stay together in args.
    EXPECT_EQ(surplus.leaf().args, (std::vector<std::string>{"a", "b"}));
}

}  // namespace

namespace {

// A root whose lookup writes a notice for one word and fails for another.
class NoisyRoot : public clikit::Group {
  public:
    using Group::Group;
    // Prints before looking up, then swaps "old" for "new", so a caller that does not suppress the
    // output would show the notice.
    clikit::Command* get_command(clikit::Context& ctx, const std::string& word) override {
        if (word == "old") ctx.echo_err("'old' is retired\n");
        if (word == "boom") throw std::runtime_error("lookup failed");
        return Group::get_command(ctx, word == "old" ? "new" : word);
    }
};

TEST(Resilient, ASubclassLookupNeitherPrintsNorThrows) {
    NoisyRoot root("ostrel");
    root.command("new").add(clikit::option({"--dir", "folder"}));
    std::string printed;
    clikit::RunOptions opts;
    opts.err = [&](std::string_view t) { printed += t; };
    clikit::ResilientParse parsed = clikit::parse_resilient(root, {"old", "--dir", "x"}, opts);
    // The context refers to the command that was found, so its name is the registered "new" and
    // not the typed "old".
    EXPECT_EQ(parsed.leaf().command.name, "new");
    EXPECT_EQ(parsed.leaf().text("folder"), "x");
    // The notice was written through the context during lookup, yet the supplied err function must
    // receive nothing.
    EXPECT_EQ(printed, "");
    // Declared outside the macro so that the result is still in scope for the check after it.
    clikit::ResilientParse failed;
    ASSERT_NO_THROW(failed = clikit::parse_resilient(root, {"boom", "x"}, opts));
    // The throwing lookup counts as a word that names no command: the root context survives alone
    // and the caller still has something to complete from.
    EXPECT_EQ(failed.contexts.size(), 1u);
}

}  // namespace
