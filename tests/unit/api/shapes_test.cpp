// Reading answers of either spelling, run states, sizes and row formats.

#include <gtest/gtest.h>

#include "api/api.hpp"

namespace api = ostrel::api;
using api::Json;

// Names are tried in the order of the list, and a null counts as missing: with "kernel_type" null
// the lookup goes on to "kernelType" and finds "script". When both hold a value, the name listed
// first wins. An answer that is not an object, such as [1, 2], gives the fallback instead of
// throwing.
TEST(Sdk, TakesTheFirstNameWithAValue) {
    struct Case {
        const char* answer;
        Json expected;
    };
    const Case cases[] = {
        {R"({"kernelType": "script"})", "script"},
        {R"({"kernel_type": "notebook"})", "notebook"},
        {R"({"kernel_type": null, "kernelType": "script"})", "script"},
        {R"({"kernel_type": "notebook", "kernelType": "script"})", "notebook"},
        {R"({"kernel_type": ""})", ""},        // empty text is a value
        {R"({"kernel_type": 0})", 0},          // so is zero
        {R"({"kernel_type": false})", false},  // and false
        {R"({})", "fallback"},
        {R"([1, 2])", "fallback"},
        {R"(null)", "fallback"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(api::_sdk(Json::parse(c.answer), {"kernel_type", "kernelType"}, "fallback"),
                  c.expected)
            << c.answer;
    }
    // Without a fallback argument, a miss comes back as JSON null.
    EXPECT_TRUE(api::_sdk(Json::object(), {"x"}).is_null());
    // The zero sits under the second name, so it must survive the whole search; a check for
    // truthiness would lose it and return null.
    EXPECT_EQ(
        api::_sdk(Json::parse(R"({"versionNumber": 0})"), {"version_number", "versionNumber"}), 0);
}

// Empty text counts as nothing here, unlike in _sdk, where it is a value. A number is not turned
// into a date: it passes as its decimal text.
TEST(IsoOrNone, TextPassesAndNothingIsNull) {
    EXPECT_EQ(api::_iso_or_none(nullptr), std::nullopt);
    EXPECT_EQ(api::_iso_or_none(""), std::nullopt);
    EXPECT_EQ(api::_iso_or_none("2024-05-01T12:30:00.250Z"), "2024-05-01T12:30:00.250Z");
    EXPECT_EQ(api::_iso_or_none(1714566600), "1714566600");
}

TEST(NormaliseState, EverySpellingMapsToOneWord) {
    struct Case {
        Json value;
        const char* expected;
    };
    // Prefixes such as "KernelWorkerStatus." and "KERNEL_WORKER_STATUS_" fall away, and a prefix
    // with nothing after it is "unknown". Camel case, hyphens, spaces and capitals all end as
    // lower case with underscores. The cancel words need a further split: one that also mentions a
    // request is still "cancelling", so "cancel_request_pending" must not end as "cancelled",
    // while "user_cancelled_run" must.
    const Case cases[] = {
        {nullptr, "unknown"},
        {"", "unknown"},
        {"   ", "unknown"},
        {"KernelWorkerStatus.", "unknown"},
        {"COMPLETE", "complete"},
        {"complete", "complete"},
        {"KernelWorkerStatus.RUNNING", "running"},
        {"KERNEL_WORKER_STATUS_RUNNING", "running"},
        {"KERNEL_WORKER_STATUS_CANCEL_ACKNOWLEDGED", "cancelled"},
        {"Cancel-Requested", "cancelling"},
        {"CANCEL_REQUESTED", "cancelling"},
        {"cancelRequested", "cancelling"},
        {"cancelAcknowledged", "cancelled"},
        {"Canceled", "cancelled"},
        {"cancel_request_pending", "cancelling"},
        {"user_cancelled_run", "cancelled"},
        {"New Script", "new_script"},
        {"NEW_SCRIPT", "new_script"},
        {"  Running  ", "running"},
        {"queued", "queued"},
        {"ERROR", "error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(api::_normalise_state(c.value), c.expected) << c.value.dump();
    }
    // Plain C++ strings must give the same words as Json values do.
    EXPECT_EQ(api::_normalise_state(std::string_view("Running")), "running");
    EXPECT_EQ(api::_normalise_state(std::string("cancelAcknowledged")), "cancelled");
}

TEST(IsTerminal, OnlyCompleteErrorAndCancelled) {
    // Raw spellings are passed on purpose: "cancelAcknowledged" is an end state only once it has
    // been normalised to "cancelled".
    for (const char* state : {"COMPLETE", "error", "cancelAcknowledged", "cancelled", "ERROR"}) {
        EXPECT_TRUE(api::is_terminal(state)) << state;
    }
    // "cancelling" is a run that has not stopped yet. A word outside the three end states, such as
    // "timeout", does not count as an end either.
    for (const char* state : {"cancelling", "running", "queued", "timeout", "unknown", ""}) {
        EXPECT_FALSE(api::is_terminal(state)) << state;
    }
    EXPECT_FALSE(api::is_terminal(Json(nullptr)));
}

TEST(ParseStatus, MapAnswers) {
    struct Case {
        const char* raw;
        const char* status;
        const char* failure;
        // Json rather than double, so that an answer without "runningDuration" stays null and can
        // be told from a run of zero seconds.
        Json run_time;
    };
    // An absent "status" and an empty one differ: {} is "queued", but "" and null are "unknown". A
    // null or absent failure message becomes empty text, so failure can be read without a null
    // check.
    const Case cases[] = {
        {R"({"status": "complete"})", "complete", "", nullptr},
        // Kaggle leaves out a field at its default: no "status" is the zero state, QUEUED.
        {R"({"failureMessage": null})", "queued", "", nullptr},
        {R"({"status": "ERROR", "failureMessage": "boom"})", "error", "boom", nullptr},
        {R"({"status": "cancelAcknowledged"})", "cancelled", "", nullptr},
        {R"({"status": "RUNNING", "runningDuration": 12.5})", "running", "", 12.5},
        {R"({"status": "", "failureMessage": ""})", "unknown", "", nullptr},
        {R"({})", "queued", "", nullptr},
        {R"({"failureMessage": "boom"})", "queued", "boom", nullptr},
        {R"({"status": null})", "unknown", "", nullptr},
    };
    for (const Case& c : cases) {
        api::RunStatus s = api::_parse_status(Json::parse(c.raw));
        EXPECT_EQ(s.status, c.status) << c.raw;
        EXPECT_EQ(s.failure, c.failure) << c.raw;
        EXPECT_EQ(s.run_time, c.run_time) << c.raw;
        // Parsing one answer leaves elapsed unset; poll_until_done is what returns a status with
        // it filled in.
        EXPECT_FALSE(s.elapsed.has_value());
    }
}

TEST(RunStatus, JsonKeysInOrder) {
    api::RunStatus s{"running", "", nullptr, std::nullopt};
    // The dumped text is compared, so the order of the keys counts as well as their values. An
    // unset elapsed drops its key, while an empty run_time is still written as null.
    EXPECT_EQ(base::dump_line(s.to_json()),
              R"({"status": "running", "failure": "", "run_time": null})");
    s.elapsed = 1.5;
    EXPECT_EQ(base::dump_line(s.to_json()),
              R"({"status": "running", "failure": "", "run_time": null, "elapsed": 1.5})");
}

TEST(FmtSize, StepsOf1024) {
    struct Case {
        double n;
        const char* expected;
    };
    // PB is the last unit, so 1024 of them stay "1024.0 PB" instead of stepping on.
    const double pb = 1024.0 * 1024 * 1024 * 1024 * 1024;
    // 1048575 / 1024 is about 1023.999, still below 1024, so the unit stays KB and one decimal
    // then shows 1024.0. One byte more gives 1.0 MB. A negative size stays in bytes.
    const Case cases[] = {
        {0, "0.0 B"},           {1023, "1023.0 B"}, {1024, "1.0 KB"},         {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},  // the step is decided before rounding
        {1048576, "1.0 MB"},    {pb, "1.0 PB"},     {pb * 1024, "1024.0 PB"}, {-5, "-5.0 B"},
    };
    for (const Case& c : cases) EXPECT_EQ(api::_fmt_size(c.n), c.expected) << c.n;
    EXPECT_EQ(api::_fmt_size(Json(2048)), "2.0 KB");
    // A 64-bit size may come as its decimal text (protobuf's JSON form); other text is no size.
    EXPECT_EQ(api::_fmt_size(Json("2048")), "2.0 KB");
    // 12 * 1024^3, too large for 32 bits, so the text has to be read as a wider number.
    EXPECT_EQ(api::_fmt_size(Json("12884901888")), "12.0 GB");
    // Digits followed by other text must fail as a whole, not be read as 12.
    EXPECT_THROW(api::_fmt_size(Json("12 MB")), std::exception);
    // A boolean must not slip through as the number 1.
    EXPECT_THROW(api::_fmt_size(Json(true)), std::exception);
}

TEST(FmtDataset, BothGenerationsGiveTheSameRow) {
    Json older = Json::parse(
        R"({"ref": "o/d", "title": "T", "totalBytes": 2048, "lastUpdated": "2024-01-02"})");
    Json newer = Json::parse(
        R"({"ref": "o/d", "title": "T", "total_bytes": 2048, "last_updated": "2024-01-02"})");
    EXPECT_EQ(api::_fmt_dataset(older).to_json(), api::_fmt_dataset(newer).to_json());
    EXPECT_EQ(base::dump_line(api::_fmt_dataset(older).to_json()),
              R"({"ref": "o/d", "title": "T", "size": "2.0 KB", "last_update": "2024-01-02"})");

    // Null fields still give a printable row: the size counts as 0 bytes and the date becomes a
    // dash.
    api::DatasetRow bare = api::_fmt_dataset(
        Json::parse(R"({"ref": "o/d", "title": "T", "totalBytes": null, "lastUpdated": null})"));
    EXPECT_EQ(bare.size, "0.0 B");
    EXPECT_EQ(bare.last_update, "—");

    // Kaggle leaves out a field at its default: an absent title is the empty one.
    EXPECT_EQ(api::_fmt_dataset(Json::parse(R"({"ref": "o/d"})")).title, "");
    EXPECT_EQ(api::_fmt_dataset(Json::parse(R"({"title": "T"})")).ref, "");
}

TEST(Constants, AsPromised) {
    EXPECT_EQ(api::default_version_note(), "Updated via ostrel");
    EXPECT_EQ(api::DIR_MODE, "zip");
    // Depends on what ran earlier in the same process: a cached client left behind by another test
    // would fail it. The Simulator fixture clears the cache in its destructor.
    EXPECT_TRUE(api::_api_cache_empty());
}
