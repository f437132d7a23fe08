// The live log stream's counts across replays, stops and cuts, and the whole-log fetch.

#include <gtest/gtest.h>

#include "api/api.hpp"
#include "api_fixture.hpp"
#include "base/exit.hpp"
#include "kaggle/client.hpp"

namespace api = ostrel::api;
using apitest::Json;
using apitest::Reply;
using apitest::StreamScript;

namespace {

// Builds one log event as JSON text, the form in which the stub's stream sends it.
std::string event(const std::string& text) {
    return Json{{"stream_name", "stdout"}, {"time", 1.5}, {"data", text}}.dump();
}

// Events "line 0\n" … "line n-1\n".
std::vector<std::string> lines(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(event("line " + std::to_string(i) + "\n"));
    return out;
}

// Runs stream_logs against a scripted stream and keeps the text handed on by the latest call in
// got_.
class Logs : public apitest::ServiceTest {
  protected:
    void serve(StreamScript script) {
        // Ignores the attachment number, so each attachment replays the same events from the
        // start.
        stub_.on_stream([script](int) { return script; });
    }
    // seen is the number of events already handled by earlier attachments; the result is the count
    // to pass in next time. Clearing got_ first means the checks see this attachment alone.
    long long stream(long long seen, const api::StopTest& stop = {}) {
        got_.clear();
        return api::stream_logs(
            "alice/k", [this](const std::string& l) { got_.push_back(l); }, seen, stop);
    }
    std::vector<std::string> got_;
};

}  // namespace

TEST_F(Logs, CountsOnReplay) {
    struct Case {
        int events;
        long long seen;
        long long result;
        std::vector<std::string> handed;
    };
    // The true given to serve below makes the stream end normally. The count is then the number of
    // events this attachment went through, skipped ones included: with 3 events and 2 seen, one
    // line is handed on and the result is 3.
    const Case cases[] = {
        {3, 0, 3, {"line 0\n", "line 1\n", "line 2\n"}},
        {3, 2, 3, {"line 2\n"}},
        {3, 3, 3, {}},
        {3, 5, 3, {}},  // an attachment that ends early falls back to what it went through
        {0, 4, 0, {}},
    };
    for (const Case& c : cases) {
        serve({lines(c.events), true});
        EXPECT_EQ(stream(c.seen), c.result) << c.events << " events, seen " << c.seen;
        EXPECT_EQ(got_, c.handed) << c.events << " events, seen " << c.seen;
    }
}

TEST_F(Logs, EventsWithoutTextAreCountedButNotHandedOn) {
    serve(
        {{R"({"stream_name": "stdout", "time": 1})", R"({"data": null})", event(""), event("x\n")},
         true});
    // All four events move the position, though just two hand on text; an empty string counts as
    // text. Leaving the others out would make the next attachment skip too little.
    EXPECT_EQ(stream(0), 4);
    EXPECT_EQ(got_, (std::vector<std::string>{"", "x\n"}));
}

TEST_F(Logs, StopTestIsAskedBeforeEachEvent) {
    serve({lines(10), true});
    EXPECT_EQ(stream(0, [] { return true; }), 0);
    EXPECT_TRUE(got_.empty());
    // A replayed event is counted even when the stop comes with it, hence 1 here; a new event that
    // is stopped is not, hence 0 above.
    EXPECT_EQ(stream(5, [] { return true; }), 1);

    int asked = 0;
    EXPECT_EQ(stream(5, [&asked] { return ++asked == 8; }), 7);  // true as position 7 arrives
    EXPECT_EQ(got_, (std::vector<std::string>{"line 5\n", "line 6\n"}));
    EXPECT_EQ(stream(7), 10);
    EXPECT_EQ(got_.front(), "line 7\n");
}

TEST_F(Logs, ACutCarriesTheCountReached) {
    // The false makes the stream break off after its five events instead of ending.
    serve({lines(5), false});
    try {
        stream(0);
        ADD_FAILURE() << "no cut";
    } catch (const api::LogStreamInterrupted& cut) {
        EXPECT_EQ(cut.count(), 5);
        EXPECT_EQ(got_.size(), 5u);
        ASSERT_TRUE(cut.cause());
        try {
            std::rethrow_exception(cut.cause());
        } catch (const std::exception& cause) {
            // The interruption takes over the text of the failure it wraps.
            EXPECT_STREQ(cut.what(), cause.what());
        }
    }
    // Re-attaching with that count hands on the sixth event first.
    serve({lines(8), true});
    EXPECT_EQ(stream(5), 8);
    EXPECT_EQ(got_.front(), "line 5\n");
}

TEST_F(Logs, ACutDuringTheReplayKeepsTheCountPassedIn) {
    serve({lines(5), false});
    try {
        stream(10);
        ADD_FAILURE() << "no cut";
    } catch (const api::LogStreamInterrupted& cut) {
        EXPECT_EQ(cut.count(), 10);
        EXPECT_TRUE(got_.empty());
    }
}

TEST_F(Logs, AStreamThatCannotOpenIsACut) {
    StreamScript refused;
    refused.status = 500;
    serve(refused);
    try {
        stream(12);
        ADD_FAILURE() << "no cut";
    } catch (const api::LogStreamInterrupted& cut) {
        // Nothing arrived, so the count passed in survives, and the message still names the HTTP
        // status.
        EXPECT_EQ(cut.count(), 12);
        EXPECT_NE(std::string(cut.what()).find("500"), std::string::npos) << cut.what();
    }
}

TEST_F(Logs, CallbackFailuresPassThroughUnwrapped) {
    serve({lines(3), true});
    // A LogStreamInterrupted here would make a caller re-attach because of its own error.
    EXPECT_THROW(
        api::stream_logs("alice/k", [](const std::string&) { throw std::logic_error("mine"); }),
        std::logic_error);
    EXPECT_THROW(
        api::stream_logs(
            "alice/k", [](const std::string&) {}, 0, []() -> bool { throw base::CommandExit(3); }),
        base::CommandExit);
}

TEST_F(Logs, ARefusedAttachmentIsRepeatedWithFreshCredentials) {
    stub_.on_stream([](int attachment) {
        StreamScript s{lines(4), true};
        if (attachment == 0) s.status = 403;
        return s;
    });
    EXPECT_EQ(stream(1), 4);
    EXPECT_EQ(got_, (std::vector<std::string>{"line 1\n", "line 2\n", "line 3\n"}));
    // One sign-in for the first attachment and one more after the 403.
    EXPECT_EQ(stub_.count("Hello"), 2);
}

TEST_F(Logs, AStoredLogStreamsLikeALiveOne) {
    StreamScript stored{lines(3), true};
    stored.stored = true;
    serve(stored);
    EXPECT_EQ(stream(1), 3);
    EXPECT_EQ(got_, (std::vector<std::string>{"line 1\n", "line 2\n"}));
}

TEST_F(Logs, FetchJoinsTheStoredRecords) {
    stub_.on("ListKernelSessionOutput", [](const Json&) {
        // The log field is JSON text inside a JSON string. In the raw literal, \n stays an escape
        // and becomes a newline only when the records are parsed.
        return Reply(Json{{"log", R"([{"stream_name": "stdout", "time": 1, "data": "a\n"},
{"stream_name": "stderr", "time": 2, "data": "b\n"}])"},
                          {"files", Json::array()}});
    });
    EXPECT_EQ(api::fetch_logs("alice/k"), "a\nb\n");
    stub_.on("ListKernelSessionOutput", [](const Json&) {
        return Reply(Json{{"files", Json::array()}});
    });
    // An answer without a log gives empty text, not an error.
    EXPECT_EQ(api::fetch_logs("alice/k"), "");
}
