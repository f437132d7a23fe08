// Kernel listing, push, run status, polling and cancel against a scripted service.

#include <gtest/gtest.h>

#include <fstream>

#include "api/api.hpp"
#include "api_fixture.hpp"
#include "base/clock.hpp"
#include "base/exit.hpp"
#include "kaggle/client.hpp"

namespace api = ostrel::api;
namespace fs = std::filesystem;
using apitest::Json;
using apitest::Reply;

namespace {

// Common ground for the kernel tests: a project folder that push can read, and a helper that turns
// a refused push into its message. Handlers are registered by service method name; a later
// registration for the same name takes over, which the tests that loop over answers depend on.
class Kernels : public apitest::ServiceTest {
  protected:
    // Calls within one test share the same folder, and both files are rewritten because ofstream
    // truncates, so a loop may call this once per case. The id "alice/k" in the default metadata
    // is what the fallback test later expects as the ref.
    fs::path project(std::string_view meta = R"({"id": "alice/k", "title": "Kernel k",
        "code_file": "k.py", "language": "python", "kernel_type": "script"})") {
        fs::path dir = tmp() / "project";
        fs::create_directories(dir);
        std::ofstream(dir / "kernel-metadata.json") << meta;
        std::ofstream(dir / "k.py") << "print('hi')\n";
        return dir;
    }

    // Returns the refusal's message, or "<accepted>" when push_kernel comes back normally, so an
    // unexpected success shows as a text mismatch in the caller's comparison.
    std::string push_refusal(const Json& answer) {
        // The handler stays registered after this function has returned, so it keeps its own copy
        // of the answer rather than a reference to the parameter.
        stub_.on("SaveKernel", [answer](const Json&) { return Reply(answer); });
        try {
            api::push_kernel(project());
        } catch (const base::CommandExit& e) {
            // EXPECT and not ASSERT, because gtest's fatal assertions can be used only in
            // functions that return void.
            EXPECT_EQ(e.code(), 1);
            return e.message().value_or("");
        }
        return "<accepted>";
    }
};

}  // namespace

// --- listing ---------------------------------------------------------------------------------

TEST_F(Kernels, ListAsksForOwnKernelsTwentyRowsNoSearch) {
    // An empty array is a successful answer: the call must give no rows instead of throwing.
    stub_.on("ListKernels", [](const Json&) { return Reply(Json{{"kernels", Json::array()}}); });
    EXPECT_TRUE(api::list_kernels().empty());
    auto bodies = stub_.bodies("ListKernels");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["group"], "PROFILE");
    EXPECT_EQ(bodies[0]["pageSize"], 20);
    // Without a search text the key is left out of the body altogether, not sent as an empty
    // string.
    EXPECT_FALSE(bodies[0].contains("search"));
}

TEST_F(Kernels, ListRowsShowNullForWhatIsMissing) {
    // The three rows cover the ways a value can be absent or spelled: row a is complete, row b has
    // an empty string, an explicit null and a missing run time, and row c uses snake_case names
    // and has no language.
    stub_.on("ListKernels", [](const Json&) {
        return Reply(Json::parse(R"({"kernels": [
            {"ref": "alice/a", "title": "A", "language": "python", "kernelType": "notebook",
             "lastRunTime": "2024-05-01T12:30:00Z"},
            {"ref": "alice/b", "title": "B", "language": "", "kernelType": null},
            {"ref": "alice/c", "title": "C", "kernel_type": "script", "last_run_time": "2024-01-01"}
        ]})"));
    });
    // The first argument decides whose kernels are listed: false asks for the group "EVERYONE",
    // while the default in the test above asks for "PROFILE".
    auto rows = api::list_kernels(false, "x", 5);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(
        base::dump_line(rows[0].to_json()),
        R"({"ref": "alice/a", "title": "A", "language": "python", "type": "notebook", "last_run": "2024-05-01T12:30:00Z"})");
    EXPECT_EQ(
        base::dump_line(rows[1].to_json()),
        R"({"ref": "alice/b", "title": "B", "language": null, "type": null, "last_run": null})");
    // Row c came in snake_case, so both kernelType and kernel_type must be read, and likewise both
    // spellings of the last run time.
    EXPECT_EQ(rows[2].type, "script");
    EXPECT_EQ(rows[2].last_run, "2024-01-01");
    auto body = stub_.bodies("ListKernels").at(0);
    EXPECT_EQ(body["group"], "EVERYONE");
    EXPECT_EQ(body["search"], "x");
    EXPECT_EQ(body["pageSize"], 5);
}

TEST_F(Kernels, ListFailuresPassThrough) {
    // The error has to reach the caller; an empty list here would look like an account without
    // kernels. kernel_row, tested further down, treats a failed listing differently.
    stub_.on("ListKernels", [](const Json&) { return Reply(503, Json{{"message", "down"}}); });
    EXPECT_THROW(api::list_kernels(), kaggle::HttpError);
}

TEST_F(Kernels, ListedFieldsThatKaggleLeftOutAreTheirDefaults) {
    // Kaggle omits every field at its default: a kernel with an empty title has none.
    stub_.on("ListKernels", [](const Json&) {
        return Reply(Json::parse(R"({"kernels": [{"ref": "alice/k"}]})"));
    });
    std::vector<api::KernelListRow> rows = api::list_kernels();
    ASSERT_EQ(rows.size(), 1u);
    // The defaults differ by field: a missing title becomes an empty string, while a missing
    // language, type or last run becomes null.
    EXPECT_EQ(
        base::dump_line(rows[0].to_json()),
        R"({"ref": "alice/k", "title": "", "language": null, "type": null, "last_run": null})");
}

TEST_F(Kernels, KernelRowLooksInOwnThenPublicListing) {
    // The handler answers by the group asked for, so the test can tell which of the two listings a
    // row came from. A body without a group would get the public answer.
    stub_.on("ListKernels", [](const Json& body) {
        if (body.value("group", "") == "PROFILE") {
            // The first row belongs to someone else and carries a machine shape of its own, so a
            // lookup that took the first search hit instead of comparing the whole ref would
            // return "Wrong".
            return Reply(Json::parse(R"({"kernels": [
                {"ref": "bob/k", "title": "other owner", "machineShape": "Wrong"},
                {"ref": "alice/mine", "title": "mine", "machineShape": "NvidiaTeslaT4",
                 "lastRunTime": "2024-05-01T12:30:00Z"}]})"));
        }
        return Reply(Json::parse(R"({"kernels": [
            {"ref": "carol/pub", "title": "public", "machine_shape": ""}]})"));
    });

    auto own = api::kernel_row("alice/mine");
    ASSERT_TRUE(own);
    EXPECT_EQ(base::dump_line(own->to_json()),
              R"({"machine_shape": "NvidiaTeslaT4", "last_run": "2024-05-01T12:30:00Z"})");
    auto bodies = stub_.bodies("ListKernels");
    // A hit in the own listing ends the lookup: one request and no public listing.
    ASSERT_EQ(bodies.size(), 1u);
    // The search text is the slug alone, "mine" and not "alice/mine"; the owner is checked against
    // the returned rows.
    EXPECT_EQ(bodies[0]["search"], "mine");
    EXPECT_EQ(bodies[0]["pageSize"], 50);

    // Forgets the earlier request, so that the count below covers this lookup alone.
    stub_.clear_requests();
    auto pub = api::kernel_row("carol/pub");
    ASSERT_TRUE(pub);
    // A row that was found but has nothing to tell is still a result with null fields, which
    // callers can distinguish from the empty optional for a kernel that was not found. The empty
    // machine_shape reads as null.
    EXPECT_EQ(base::dump_line(pub->to_json()), R"({"machine_shape": null, "last_run": null})");
    // Two requests: the own listing has no carol/pub, so the public one is asked next.
    EXPECT_EQ(stub_.count("ListKernels"), 2);

    EXPECT_FALSE(api::kernel_row("Alice/Mine"));  // letter case counts
    EXPECT_FALSE(api::kernel_row("dave/private"));
}

// The row is extra information, so a failing listing gives no row instead of an exception, unlike
// list_kernels, which lets the same kind of failure out.
TEST_F(Kernels, KernelRowIsNoneWhenTheListingFails) {
    stub_.on("ListKernels", [](const Json&) { return Reply(500, Json{{"message", "boom"}}); });
    EXPECT_EQ(api::kernel_row("alice/k"), std::nullopt);
}

// Sign-in goes through the "Hello" request. Its 401 must surface as a CommandExit and not be
// folded into "no row", or bad credentials would look like a kernel that isn't listed.
TEST_F(Kernels, KernelRowLetsAFailedSignInThrough) {
    stub_.on("Hello", [](const Json&) { return Reply(401, Json{{"message", "no"}}); });
    EXPECT_THROW(api::kernel_row("alice/k"), base::CommandExit);
}

// --- push ----------------------------------------------------------------------------------------

TEST_F(Kernels, AcceptedPushGivesTheResult) {
    // The empty error text and the empty invalid lists are present but say nothing, so they must
    // not turn this answer into a refusal.
    stub_.on("SaveKernel", [](const Json&) {
        return Reply(
            Json::parse(R"({"ref": "alice/k", "url": "https://kaggle/k", "versionNumber": 4,
            "error": "", "invalidTags": [], "invalidDatasetSources": []})"));
    });
    fs::path dir = project();
    api::PushResult r = api::push_kernel(dir);
    // The folder is spliced into the expected JSON unescaped, which holds as long as the temporary
    // path contains no quote or backslash.
    EXPECT_EQ(base::dump_line(r.to_json()),
              R"({"ref": "alice/k", "folder": ")" + dir.string() +
                  R"(", "version": 4, "url": "https://kaggle/k", "refused": []})");
    // The request's slug is the complete id from the metadata, owner included.
    EXPECT_EQ(stub_.bodies("SaveKernel").at(0)["slug"], "alice/k");
}

TEST_F(Kernels, PushWithoutRefOrVersionFallsBackToTheMetadata) {
    // Both answers lack a usable ref, one by leaving everything out and one by sending empty
    // defaults in snake_case. Neither holds an error or a refused item, so both count as accepted.
    for (Json answer : {Json::object(), Json{{"ref", ""}, {"version_number", 0}}}) {
        stub_.on("SaveKernel", [answer](const Json&) { return Reply(answer); });
        api::PushResult r = api::push_kernel(project());
        EXPECT_EQ(r.ref, "alice/k");
        EXPECT_EQ(r.url, std::nullopt);
        // A version that is absent becomes null, but a version sent as 0 is kept as 0; only the
        // ref falls back to the metadata.
        EXPECT_EQ(r.version, answer.empty() ? Json(nullptr) : Json(0));
    }
}

TEST_F(Kernels, RefusedPushNamesEverythingRefused) {
    struct Case {
        const char* answer;
        const char* message;
    };
    // The message puts the trimmed error text first and the refused items after it, grouped by
    // kind in a fixed order and not in the order of the answer's keys: in the third case the tags
    // come first in the answer but last in the message. An item that isn't text, such as 7, is
    // printed in its JSON form. An error of blanks still refuses the push and leaves a line of
    // four spaces, and an escape character is shown as "^[" so that it can't act on the terminal.
    const Case cases[] = {
        {R"({"error": "  Notebook is too big  "})",
         "❌  Kaggle rejected the push.\n    Notebook is too big\n"
         "    Nothing was started; fix the above and push again."},
        {R"({"invalidDatasetSources": ["alice/missing"], "invalidKernelSources": ["bob/k"]})",
         "❌  Kaggle rejected the push.\n    invalid dataset: alice/missing\n"
         "    invalid notebook: bob/k\n    Nothing was started; fix the above and push again."},
        {R"({"error": "bad", "invalidTags": ["x", 7], "invalidModelSources": ["m/1"],
             "invalidCompetitionSources": ["c"], "invalidDatasetSources": ["d/1", "d/2"]})",
         "❌  Kaggle rejected the push.\n    bad\n    invalid dataset: d/1\n    invalid dataset: "
         "d/2\n"
         "    invalid competition: c\n    invalid model: m/1\n    invalid tag: x\n    invalid tag: "
         "7\n"
         "    Nothing was started; fix the above and push again."},
        {R"({"error": "   "})",
         "❌  Kaggle rejected the push.\n    \n    Nothing was started; fix the above and push "
         "again."},
        {R"({"invalid_dataset_sources": ["snake/case"]})",
         "❌  Kaggle rejected the push.\n    invalid dataset: snake/case\n"
         "    Nothing was started; fix the above and push again."},
        {R"({"error": "line\u001b[31m red"})",
         "❌  Kaggle rejected the push.\n    line^[[31m red\n"
         "    Nothing was started; fix the above and push again."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(push_refusal(Json::parse(c.answer)), c.message) << c.answer;
}

// Refused items beside a saved version (a number, its text, or a URL) are warnings of an accepted
// push; the version is read whichever form it comes in.
TEST_F(Kernels, PushWithRefusedItemsAndAVersionIsAccepted) {
    struct Case {
        const char* answer;
        // Json and not int, because an answer with just a URL counts as a saved version whose
        // number is unknown, which is null. The text "4" must come out as the number 4.
        Json version;
    };
    const Case cases[] = {
        {R"({"versionNumber": 4, "invalidDatasetSources": ["alice/missing"], "invalidTags": ["x"]})",
         4},
        {R"({"versionNumber": "4", "error": "", "invalidDatasetSources": ["alice/missing"],
             "invalidTags": ["x"]})",
         4},
        {R"({"url": "https://www.kaggle.com/code/alice/demo",
             "invalidDatasetSources": ["alice/missing"], "invalidTags": ["x"]})",
         nullptr},
    };
    for (const Case& c : cases) {
        const Json answer = Json::parse(c.answer);
        stub_.on("SaveKernel", [answer](const Json&) { return Reply(answer); });
        api::PushResult r = api::push_kernel(project());
        EXPECT_EQ(r.version, c.version) << c.answer;
        // Fatal, because the lines below index the first two entries.
        ASSERT_EQ(r.refused.size(), 2u) << c.answer;
        // Items keep the kind-by-kind order of the refusal message, datasets before tags, and
        // line() gives the same wording as that message.
        EXPECT_EQ(r.refused[0].line(), "invalid dataset: alice/missing");
        EXPECT_EQ(r.refused[1].line(), "invalid tag: x");
        EXPECT_EQ(r.to_json()["refused"][0],
                  (Json{{"kind", "dataset"}, {"name", "alice/missing"}}));
    }
}

TEST_F(Kernels, PushReadsTheMetadataEvenWhenRefused) {
    stub_.on("SaveKernel", [this](const Json&) {
        // The file disappears while the request is being answered: it still exists when the
        // request is built, but is gone for whatever push_kernel reads after the reply.
        fs::remove(tmp() / "project" / "kernel-metadata.json");
        return Reply(Json{{"error", "refused"}});
    });
    // The metadata failure, not the refusal (which would be a CommandExit, no std::exception).
    EXPECT_THROW(api::push_kernel(project()), std::runtime_error);
}

TEST_F(Kernels, PushIsRepeatedOnceAfterAnAuthorisationFailureAndTheRepeatsRefusalCounts) {
    int calls = 0;
    stub_.on("SaveKernel", [&calls](const Json&) {
        // The first answer is an authorisation failure and later ones are refusals. A third call
        // would mean that a refusal is retried too.
        return ++calls == 1 ? Reply(401, Json{{"message", "stale"}}) : Reply(Json{{"error", "no"}});
    });
    EXPECT_THROW(api::push_kernel(project()), base::CommandExit);
    EXPECT_EQ(calls, 2);
}

// --- status and polling --------------------------------------------------------------------------

namespace {
// Answers the status requests from a list, the last one repeating.
apitest::StubKaggle::Handler status_sequence(std::vector<Json> answers, int* calls) {
    // The list moves into the handler, but the counter is only pointed to, so the caller's int
    // must live for as long as requests can arrive.
    return [answers = std::move(answers), calls](const Json&) {
        // Counts past the end of the list as well, so tests can read the true number of polls from
        // it.
        int i = (*calls)++;
        // Clamps to the last answer: with five answers, the eighth request (i = 7) gets index 4.
        // The list must not be empty, since size() - 1 would then wrap round to a huge index.
        return Reply(answers[std::min<std::size_t>(i, answers.size() - 1)]);
    };
}
}  // namespace

TEST_F(Kernels, StatusIsNormalised) {
    int calls = 0;
    stub_.on(
        "GetKernelSessionStatus",
        status_sequence({Json{{"status", "KERNEL_WORKER_STATUS_ERROR"}, {"failureMessage", "OOM"}}},
                        &calls));
    api::RunStatus s = api::kernel_status("alice/k");
    // The long prefix is dropped and the rest put in lower case, so KERNEL_WORKER_STATUS_ERROR
    // becomes "error".
    EXPECT_EQ(s.status, "error");
    EXPECT_EQ(s.failure, "OOM");
    // The answer has no runningDuration, and the run time stays null instead of becoming 0.
    EXPECT_TRUE(s.run_time.is_null());
    auto body = stub_.bodies("GetKernelSessionStatus").at(0);
    // The ref is split at the slash, and the two halves travel as separate fields.
    EXPECT_EQ(body["userName"], "alice");
    EXPECT_EQ(body["kernelSlug"], "k");
}

TEST_F(Kernels, PollStopsAtTheFirstTerminalState) {
    // Waits advance this clock instead of real time, so the poll below covers 40 seconds without
    // taking them.
    base::ScopedFakeClock clock;
    int calls = 0;
    stub_.on(
        "GetKernelSessionStatus",
        status_sequence({Json::object(), Json{{"status", "QUEUED"}}, Json{{"status", "RUNNING"}},
                         Json{{"status", "cancelRequested"}}, Json{{"status", "COMPLETE"}}},
                        &calls));
    std::vector<api::RunStatus> seen;
    api::RunStatus last = api::poll_until_done(
        "alice/k", 10, 3600, [&seen](const api::RunStatus& s) { seen.push_back(s); });
    EXPECT_EQ(last.status, "complete");
    // Five answers need five polls with four waits of 10 seconds between them, which gives the
    // 40.0 in the checks below. There is no wait after the terminal state.
    EXPECT_EQ(calls, 5);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].status, "queued");      // {}: every field at its default
    EXPECT_EQ(seen[3].status, "cancelling");  // a requested cancel is not an end
    EXPECT_EQ(seen[0].elapsed, 0.0);
    EXPECT_EQ(seen[4].elapsed, 40.0);
    EXPECT_EQ(last.elapsed, 40.0);
    EXPECT_EQ(clock.slept(), 40.0);
}

TEST_F(Kernels, PollOfAFinishedKernelAsksOnce) {
    base::ScopedFakeClock clock;
    int calls = 0;
    stub_.on("GetKernelSessionStatus",
             status_sequence({Json{{"status", "cancelAcknowledged"}}}, &calls));
    int callbacks = 0;
    api::RunStatus last =
        api::poll_until_done("alice/k", 10, 3600, [&](const api::RunStatus&) { ++callbacks; });
    EXPECT_EQ(last.status, "cancelled");
    EXPECT_EQ(calls, 1);
    // The callback also gets the final state, even when the very first poll already finds it.
    EXPECT_EQ(callbacks, 1);
    // The state is tested before the wait, so a finished kernel costs no time.
    EXPECT_EQ(clock.slept(), 0.0);
}

TEST_F(Kernels, PollTimeOutRecord) {
    struct Case {
        // The number keeps the way it was written: 10.0 is reported as "10.0s" but 3600 as
        // "3600s".
        api::Seconds timeout;
        double interval;
        int polls;
        const char* failure;
        double elapsed;
    };
    // Polls happen at 0, after each interval, and once more at the deadline. For a timeout of 2.5
    // and an interval of 1 that is 0, 1, 2 and 2.5, so four polls; for 3600 and 1000 it is 0,
    // 1000, 2000, 3000 and 3600, so five. A timeout of 0 still asks once.
    const Case cases[] = {
        {0, 10, 1, "Timed out after 0s", 0},
        {2, 15, 2, "Timed out after 2s", 2},  // the last wait is cut to the time left
        {2.5, 1, 4, "Timed out after 2.5s", 2.5},
        {10.0, 4, 4, "Timed out after 10.0s", 10},
        {3600, 1000, 5, "Timed out after 3600s", 3600},
    };
    for (const Case& c : cases) {
        // A new clock for each case, so no time carries over from the one before.
        base::ScopedFakeClock clock;
        int calls = 0;
        stub_.on("GetKernelSessionStatus",
                 status_sequence({Json{{"status", "RUNNING"}, {"runningDuration", 12}}}, &calls));
        int callbacks = 0;
        api::RunStatus out =
            api::poll_until_done("alice/k", c.interval, c.timeout, [&](const api::RunStatus& s) {
                ++callbacks;
                // The time-out record is only returned. The callback sees states the service
                // reported, hence as many callbacks as polls.
                EXPECT_NE(s.status, "timeout");
            });
        EXPECT_EQ(out.status, "timeout") << c.failure;
        EXPECT_EQ(out.failure, c.failure);
        // The record replaces the status and failure of the last poll but keeps its run time.
        EXPECT_EQ(out.run_time, 12);
        EXPECT_EQ(out.elapsed, c.elapsed) << c.failure;
        EXPECT_EQ(calls, c.polls) << c.failure;
        EXPECT_EQ(callbacks, c.polls);
        // rfind with start position 0 can match only at the beginning, so this is a prefix test:
        // status and failure lead the JSON line.
        EXPECT_EQ(base::dump_line(out.to_json()).rfind(R"({"status": "timeout", "failure": )", 0),
                  0u);
    }
}

TEST_F(Kernels, PollFailuresPassThrough) {
    base::ScopedFakeClock clock;
    stub_.on("GetKernelSessionStatus", [](const Json&) {
        return Reply(500, Json{{"message", "x"}});
    });
    // A failed request ends the polling with its exception; it isn't turned into a status or
    // retried until the time-out.
    EXPECT_THROW(api::poll_until_done("alice/k", 1, 60), kaggle::HttpError);
}

// --- cancel
// ---------------------------------------------------------------------------------------

TEST_F(Kernels, CancelOutcomes) {
    struct Case {
        Json status;
        int cancel_reply;
        const char* outcome;
        int cancels;
    };
    // Cancelling needs a session id from the status answer. When it is missing or 0, the outcome
    // is "unsupported" and no cancel request goes out; with id 42, the cancel reply decides
    // between "cancelled" and "failed".
    const Case cases[] = {
        {Json{{"status", "RUNNING"}, {"kernelSessionId", 42}}, 200, "cancelled", 1},
        {Json{{"status", "RUNNING"}, {"kernelSessionId", 42}}, 500, "failed", 1},
        {Json{{"status", "RUNNING"}}, 200, "unsupported", 0},
        {Json{{"status", "RUNNING"}, {"kernelSessionId", 0}}, 200, "unsupported", 0},
    };
    for (const Case& c : cases) {
        // Requests add up within a test, so they are dropped before each case to keep the counts
        // per case.
        stub_.clear_requests();
        Json status = c.status;
        int reply = c.cancel_reply;
        stub_.on("GetKernelSessionStatus", [status](const Json&) { return Reply(status); });
        stub_.on("CancelKernelSession",
                 [reply](const Json&) { return Reply(reply, Json::object()); });
        EXPECT_EQ(api::cancel_kernel("alice/k"), c.outcome) << status.dump();
        EXPECT_EQ(stub_.count("CancelKernelSession"), c.cancels) << status.dump();
        // Without a cancel request there is no body to index.
        if (c.cancels) {
            EXPECT_EQ(stub_.bodies("CancelKernelSession")[0]["kernelSessionId"], 42);
        }
        // Checked for each outcome: a cancel that fails or isn't possible must not fall back to
        // deleting the kernel.
        EXPECT_EQ(stub_.count("DeleteKernel"), 0);
    }
}

TEST_F(Kernels, CancelWithAFailedSignInIsFailed) {
    stub_.on("Hello", [](const Json&) { return Reply(401, Json{{"message", "no"}}); });
    // Here the failed sign-in becomes an outcome, where kernel_row lets it through as a
    // CommandExit.
    EXPECT_EQ(api::cancel_kernel("alice/k"), "failed");
    EXPECT_EQ(stub_.count("CancelKernelSession"), 0);
}
