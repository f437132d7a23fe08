// The logs command's own rules: how a log text is cut into lines, and which option combinations
// are refused before anything is asked of the service.

#include "commands/kernels_logs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "clikit/clikit.hpp"
#include "commands/kernels.hpp"
#include "commands/kernels_notebooks.hpp"

namespace {

using ostrel::commands::_split_log_lines;
using Lines = std::vector<std::string>;

// Checks three parts of the notebook commands through tables of input and expected result. Log
// text goes through _split_log_lines in one piece and through LogLineSplitter in several, and both
// must yield the same lines. Refused option sets go to logs, which must throw a UsageError with
// the exact message. Listing rows go to _notebook_cells as JSON and come back as display strings.
struct SplitCase {
    std::string text;
    Lines lines;
};

TEST(LogLines, CutAtEveryBoundary) {
    // CR LF counts as one boundary, so "a\r\r\nb" gives "a", "" and "b": the first CR ends "a",
    // the pair ends an empty line. A final boundary adds no empty line after it. Literals are
    // broken after hex escapes because a following b, c or d would be read as another hex digit.
    const std::vector<SplitCase> cases = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\ntwo", {"one", "two"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\vb\fc", {"a", "b", "c"}},
        {"a\x1c"
         "b\x1d"
         "c\x1e"
         "d",
         {"a", "b", "c", "d"}},
        {"a\xc2\x85"
         "b",
         {"a", "b"}},
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         {"a", "b"}},
        {"caf\xc3\xa9\n", {"caf\xc3\xa9"}},
        {"tab\there", {"tab\there"}},
        {"a\xc2\xa0"
         "b\xe2\x82\xac",
         {"a\xc2\xa0"
          "b\xe2\x82\xac"}},  // NBSP and the euro sign are text
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(_split_log_lines(c.text), c.lines) << "text: " << c.text;
        // The same lines when the text arrives in two pieces cut anywhere, a boundary of two or
        // three bytes (CR LF, NEL, LS) included, and byte by byte.
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            Lines got;
            // The callback copies each view into a string of its own, so the collected lines do
            // not depend on how long the viewed bytes live.
            ostrel::commands::detail::LogLineSplitter splitter(
                [&got](std::string_view line) { got.emplace_back(line); });
            // At the first and last cut one of the two pieces is empty, so feeding nothing must
            // change nothing.
            splitter.feed(std::string_view(c.text).substr(0, cut));
            splitter.feed(std::string_view(c.text).substr(cut));
            // Text without a final boundary, such as "two" in "one\ntwo", is delivered only once
            // the splitter knows that no more will come.
            splitter.finish();
            EXPECT_EQ(got, c.lines) << "text: " << c.text << ", cut at " << cut;
        }
        Lines bytewise;
        ostrel::commands::detail::LogLineSplitter splitter(
            [&bytewise](std::string_view line) { bytewise.emplace_back(line); });
        // Each view points at the loop variable, which is gone by the next call, so the splitter
        // has to keep unfinished text itself.
        for (char ch : c.text) splitter.feed(std::string_view(&ch, 1));
        splitter.finish();
        EXPECT_EQ(bytewise, c.lines) << "text: " << c.text;
    }
}

// One option set that logs must refuse, with the full text of the refusal.
struct RefusalCase {
    const char* name;
    ostrel::commands::LogsArgs args;
    std::string message;
};

TEST(LogsCommand, RefusesCombinationsInOrder) {
    using ostrel::commands::LogsArgs;
    const std::string follow_tail =
        "--tail cannot be combined with --follow: the end of a live log has not happened yet.";
    const std::string bad_tail = "--tail must be a positive number of lines.";
    const std::string follow_since =
        "--since/--cursor work with the fetched log, not with --follow: a follow already resumes "
        "itself, and the two count different things.";
    const std::string bad_since =
        "--since must be a line count from a previous --cursor (zero or more).";
    // An absent option is nullopt, which differs from a typed 0: zero is a bad tail but a valid
    // since.
    auto make = [](bool follow, std::optional<std::int64_t> tail, std::optional<std::int64_t> since,
                   bool cursor) {
        LogsArgs a;
        a.kernel_ref = "alice/demo";
        a.follow = follow;
        a.tail = tail;
        a.since = since;
        a.cursor = cursor;
        return a;
    };
    // Where two rules are broken the first one decides. Tail 0 with follow reports the
    // combination, not the bad number, and tail -3 with since -1 reports the tail.
    const std::vector<RefusalCase> cases = {
        {"follow with tail", make(true, 5, std::nullopt, false), follow_tail},
        {"follow with tail 0", make(true, 0, std::nullopt, false), follow_tail},
        {"tail 0", make(false, 0, std::nullopt, false), bad_tail},
        {"tail -3 and since -1", make(false, -3, -1, false), bad_tail},
        {"follow with since 0", make(true, std::nullopt, 0, false), follow_since},
        {"follow with cursor", make(true, std::nullopt, std::nullopt, true), follow_since},
        {"since -1", make(false, std::nullopt, -1, false), bad_since},
    };
    for (const RefusalCase& c : cases) {
        try {
            ostrel::commands::logs(c.args);
            // Reached only if logs returns normally; another exception type would not be caught
            // here and would fail the test too.
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const clikit::UsageError& e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
            // 2 is the exit code for wrong usage, apart from the 1 of a command that failed.
            EXPECT_EQ(e.exit_code(), 2) << c.name;
        }
    }
}

TEST(NotebookCells, EmptyAndNullShowAsDash) {
    using ostrel::commands::_notebook_cells;
    const base::Json full = {{"ref", "a/b"},
                             {"title", "T"},
                             {"language", "python"},
                             {"type", "notebook"},
                             {"last_run", "2026-01-02T03:04:05Z"},
                             {"status", "running"}};
    // Both kinds of missing value appear: empty strings for language and type, null for last_run
    // and status.
    const base::Json bare = {{"ref", "a/c"}, {"title", ""},         {"language", ""},
                             {"type", ""},   {"last_run", nullptr}, {"status", nullptr}};
    EXPECT_EQ(_notebook_cells(full, false),
              Lines({"a/b", "T", "python", "notebook", "2026-01-02T03:04:05Z"}));
    // The flag appends the status as a sixth cell; without it the status is left out even though
    // the row has one.
    EXPECT_EQ(_notebook_cells(full, true),
              Lines({"a/b", "T", "python", "notebook", "2026-01-02T03:04:05Z", "running"}));
    // An empty title stays empty, while the four cells after it turn into dashes.
    EXPECT_EQ(_notebook_cells(bare, true), Lines({"a/c", "", "—", "—", "—", "—"}));
}

}  // namespace
