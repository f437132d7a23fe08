/*
 * Checks the reader that turns a kernel log into JSON events while its bytes arrive, from either a
 * text/event-stream body or a stored JSON array. A test creates a LogEventReader with a content
 * type and a handler, passes bytes to feed in pieces of any size, then calls finish, which tells
 * whether the log reached its end. The handler is called with each event and returns false to stop
 * the reading. The same bytes must give the same events however they are cut, and the same values
 * the full JSON parser would give.
 */
#include "kaggle/log_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kaggle::LogEventReader;

struct Case {
    const char* name;
    const char* content_type;
    std::string body;
    // Compared as text, so the order of the keys counts too: they must come out as they stood in
    // the body.
    std::vector<std::string> events;  // each event's dump()
    bool complete;                    // finish() says the log reached its end
};

std::vector<Case> cases() {
    // In a stream only the END_OF_LOG payload makes the log complete; in an array it is the
    // closing bracket. A payload that is no JSON object becomes {"data": text + "\n"}, so "42"
    // gives "42\n", and two data lines of one event join as "first\nsecond\n". Array elements are
    // handed on as they are, even scalars. With an empty content type the leading bracket is
    // enough to recognise the array. An empty body counts as cut, while an empty array is
    // complete.
    return {
        {"events_with_end_marker",
         "text/event-stream",
         "data: {\"stream_name\":\"stdout\",\"time\":1.5,\"data\":\"a\\n\"}\n\n"
         "data: {\"stream_name\":\"stderr\",\"time\":2,\"data\":\"b\\n\"}\n\n"
         "data: END_OF_LOG\n\n",
         {R"({"stream_name":"stdout","time":1.5,"data":"a\n"})",
          R"({"stream_name":"stderr","time":2,"data":"b\n"})"},
         true},
        {"events_cut_before_end",
         "text/event-stream",
         "data: {\"data\":\"a\\n\"}\n\ndata: {\"data\":\"b\\n\"}\n\n",
         {R"({"data":"a\n"})", R"({"data":"b\n"})"},
         false},
        {"crlf_lines_comments_and_other_fields",
         "text/event-stream; charset=utf-8",
         ": keep-alive\r\nevent: log\r\nid: 7\r\ndata: "
         "{\"data\":\"x\"}\r\n\r\ndata:END_OF_LOG\r\n\r\n",
         {R"({"data":"x"})"},
         true},
        {"bare_cr_line_ends",
         "text/event-stream",
         "data: {\"data\":\"x\"}\r\rdata: END_OF_LOG\r\r",
         {R"({"data":"x"})"},
         true},
        {"payload_that_is_not_json_is_a_line",
         "text/event-stream",
         "data: plain words\n\ndata: END_OF_LOG\n\n",
         {R"({"data":"plain words\n"})"},
         true},
        {"json_scalar_payload_is_a_line",
         "text/event-stream",
         "data: 42\n\ndata: END_OF_LOG\n\n",
         {R"({"data":"42\n"})"},
         true},
        {"multi_line_data_joined",
         "text/event-stream",
         "data: first\ndata: second\n\ndata: END_OF_LOG\n\n",
         {R"({"data":"first\nsecond\n"})"},
         true},
        {"last_event_without_blank_line",
         "text/event-stream",
         "data: {\"data\":\"x\"}",
         {R"({"data":"x"})"},
         false},
        {"stored_log_array",
         "application/json",
         "[{\"stream_name\":\"stderr\",\"time\":10.168,\"data\":\"one\\n\"}\n"
         ",{\"stream_name\":\"stdout\",\"time\":11,\"data\":\"two ] } [ { \\\" \\\\\\n\"}\n]",
         {R"({"stream_name":"stderr","time":10.168,"data":"one\n"})",
          R"({"stream_name":"stdout","time":11,"data":"two ] } [ { \" \\\n"})"},
         true},
        {"stored_log_array_leading_blanks",
         "",
         "  \n [ {\"data\":\"a\"} , {\"data\":\"b\"} ]  ",
         {R"({"data":"a"})", R"({"data":"b"})"},
         true},
        {"stored_log_array_of_scalars_and_nesting",
         "",
         R"([1, "t", {"data":{"k":[1,2]}}])",
         {"1", R"("t")", R"({"data":{"k":[1,2]}})"},
         true},
        {"empty_array", "application/json", "[]", {}, true},
        {"array_cut_mid_element",
         "",
         "[{\"data\":\"a\"},{\"data\":\"b",
         {R"({"data":"a"})"},
         false},
        {"empty_body_is_a_cut", "text/event-stream", "", {}, false},
        {"single_object_with_data",
         "application/json",
         "{\"data\":\"whole\"}",
         {R"({"data":"whole"})"},
         true},
    };
}

// Feeds `body` in pieces of `piece` bytes; returns the events and finish()'s verdict.
std::pair<std::vector<std::string>, bool> run(const Case& c, std::size_t piece) {
    std::vector<std::string> got;
    // The Json is only borrowed for the call, so it is turned into text at once. Returning true
    // asks for more.
    LogEventReader reader(c.content_type, [&](const base::Json& e) {
        got.push_back(e.dump());
        return true;
    });
    for (std::size_t i = 0; i < c.body.size(); i += piece) {
        // substr shortens the last piece by itself. An empty body is never fed at all, so finish
        // has to judge a reader that has seen nothing.
        reader.feed(std::string_view(c.body).substr(i, piece));
    }
    // Must come after the last feed and before the events are returned: an event whose line has no
    // line end is complete only once the input is known to be over.
    const bool complete = reader.finish();
    return {got, complete};
}

TEST(LogEventReader, ReadsEveryFormWhateverTheChunking) {
    for (const auto& c : cases()) {
        // One byte at a time cuts every marker, escape and CRLF pair; 2 and 7 cut at shifting
        // places; size + 1 hands the body over whole and stays above zero for an empty body.
        for (std::size_t piece :
             {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.body.size() + 1}) {
            SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
            auto [events, complete] = run(c, piece);
            EXPECT_EQ(events, c.events);
            EXPECT_EQ(complete, c.complete);
        }
    }
}

// Events read one after another by one reader (which reuses the last event's storage), in both
// forms: each is handed on as the full JSON parser reads it, or, when that parser refuses it or it
// is no object, as a line of text. The payloads cover what the quick reading of a flat event must
// either get exactly right or leave to the full parser.
TEST(LogEventReader, EveryEventReadsAsTheFullParserReadsIt) {
    const std::vector<std::string> payloads = {
        R"({"stream_name":"stdout","time":1.5,"data":"plain\n"})",
        // The keys of the event before, in its order or not, written alike or not.
        R"({"stream_name":"stdout","time":0.1,"data":"same keys"})",
        R"({"stream_name":"stdout","time":1,"time":2,"data":"a kept key twice"})",
        R"({"stream_n\u0061me":"stdout","time":-0.0,"data":"a kept key escaped"})",
        R"({"stream":"stdout","time":1234567.890123456,"data":"a shorter key"})",
        R"({"time":999999999999999,"stream_name":"x","data":"keys in another order"})",
        R"({"a\"b":123456789012345.5,"data":"a quote in a key"})",
        R"({"a"b":1,"data":"the same key unescaped"})",
        R"({"stream_name":"stderr","time":2,"data":"tab\t quote\" back\\ slash\/ \b\f\r\n"})",
        R"({"data":"caf\u00e9 \u20ac \ud83d\ude00 \u0041","time":-0})",
        R"({"data":"raw utf-8: café € 😀"})",
        R"({"time":1e3,"data":"exponent"})",
        R"({"time":-12,"data":"negative integer"})",
        R"({"time":18446744073709551616,"data":"beyond 64 bits"})",
        R"({"time":1.25E-2,"flag":true,"other":false,"none":null,"data":"scalars"})",
        R"(  {  "data" :  "spaces"  ,  "time" : 3  }  )",
        R"({"data":"no time"})",
        R"({"stream_name":"stdout"})",
        R"({})",
        R"({"data":null})",
        R"({"data":42})",
        R"({"data":{"nested":[1,2]}})",
        R"({"data":"a","data":"b"})",
        R"({"data":"lone \ud800 surrogate"})",
        R"({"data":"low \udc00 first"})",
        R"({"data":"bad \x escape"})",
        R"({"data":"short \u12"})",
        "{\"data\":\"invalid \xff utf-8\"}",
        "{\"data\":\"raw \x01 control\"}",
        R"({"time":01,"data":"leading zero"})",
        R"({"time":1.,"data":"bare point"})",
        R"({"time":-,"data":"bare minus"})",
        R"({"data":"x"} trailing)",
        R"({"data":"x",})",
        R"({"data":"unterminated)",
        R"({"time":tru,"data":"x"})",
        R"(["data","x"])",
    };
    // A payload's bytes that are not UTF-8 stay in the line; shown here as U+FFFD.
    const auto shown = [](const base::Json& e) {
        // The default dump throws on bytes that are not UTF-8, which would end the test at the
        // payload holding 0xff.
        return e.dump(-1, ' ', false, base::Json::error_handler_t::replace);
    };
    std::vector<std::string> expected;
    for (const std::string& p : payloads) {
        // With exceptions turned off the parser returns a discarded value for bad input, so one
        // call answers both whether it is JSON and what it holds.
        const base::Json doc = base::Json::parse(p, nullptr, false);
        // The last payload shows why is_object is needed: ["data","x"] is valid JSON, yet in a
        // stream it is handed on as a line of text.
        expected.push_back(!doc.is_discarded() && doc.is_object()
                               ? shown(doc)
                               : shown(base::Json{{"data", p + "\n"}}));
    }
    std::string events;
    for (const std::string& p : payloads) events += "data: " + p + "\n\n";
    // First each payload with a fresh reader, so a failure is not caused by what an earlier event
    // left behind, and the trace names the payload.
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        SCOPED_TRACE(payloads[i]);
        std::vector<std::string> got;
        LogEventReader reader("text/event-stream", [&](const base::Json& e) {
            got.push_back(shown(e));
            return true;
        });
        reader.feed("data: " + payloads[i] + "\n\n");
        reader.finish();
        // Stops the test when the count is wrong, as got[0] below needs an element.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], expected[i]);
    }
    std::vector<std::string> got;
    LogEventReader reader("text/event-stream", [&](const base::Json& e) {
        got.push_back(shown(e));
        return true;
    });
    // Now all in one feed through one reader. A difference that appears only here comes from the
    // storage reused between events.
    reader.feed(events);
    reader.finish();
    EXPECT_EQ(got, expected) << "read one after another";

    // The stored form: an array of the payloads that are JSON at all.
    std::string stored = "[";
    std::vector<std::string> stored_expected;
    for (const std::string& p : payloads) {
        const base::Json doc = base::Json::parse(p, nullptr, false);
        // Text that is not JSON cannot stand in an array: it would break the whole document
        // instead of turning into a line.
        if (doc.is_discarded()) continue;
        // A size above 1 means something follows the opening bracket, so each element but the
        // first gets a comma before it.
        stored += (stored.size() > 1 ? "," : "") + p;
        // Expected without the wrapping used for streams: in the stored form the ["data","x"]
        // payload is handed on as that array.
        stored_expected.push_back(shown(doc));
    }
    stored += "]";
    std::vector<std::string> from_array;
    LogEventReader array_reader("application/json", [&](const base::Json& e) {
        from_array.push_back(shown(e));
        return true;
    });
    array_reader.feed(stored);
    EXPECT_TRUE(array_reader.finish());
    EXPECT_EQ(from_array, stored_expected);
}

TEST(LogEventReader, HandsEachEventOnBeforeTheNextArrives) {
    std::vector<std::string> got;
    LogEventReader reader("text/event-stream", [&](const base::Json& e) {
        got.push_back(e["data"].get<std::string>());
        return true;
    });
    // Ends after the data line, without the blank line that closes an event. Someone following a
    // live log would otherwise see each line only when the next one comes.
    reader.feed("data: {\"data\":\"a\"}\n");
    EXPECT_EQ(got, std::vector<std::string>{"a"});  // no need to wait for the blank line
    // Begins with the blank line that closes event "a". That event was already handed on and must
    // not come a second time.
    reader.feed("\ndata: {\"data\":\"b\"}\n");
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));

    std::vector<std::string> arr;
    LogEventReader stored("", [&](const base::Json& e) {
        arr.push_back(e["data"].get<std::string>());
        return true;
    });
    // An element counts as finished at its closing brace, before a comma or bracket follows.
    stored.feed("[{\"data\":\"a\"}");
    EXPECT_EQ(arr, std::vector<std::string>{"a"});
}

TEST(LogEventReader, StopsWhenTheHandlerAsks) {
    int calls = 0;
    // Returns true for the first event (1 < 2) and false for the second, which asks the reader to
    // stop.
    LogEventReader reader("text/event-stream", [&](const base::Json&) { return ++calls < 2; });
    // Three events in one feed: the third is already in the reader's hands when the handler stops
    // it, and still must not be delivered.
    EXPECT_FALSE(
        reader.feed("data: {\"data\":\"a\"}\n\ndata: {\"data\":\"b\"}\n\n"
                    "data: {\"data\":\"c\"}\n\n"));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(reader.stopped());
    EXPECT_FALSE(reader.feed("data: {\"data\":\"d\"}\n\n"));
    EXPECT_EQ(calls, 2);
    // True although no END_OF_LOG came: a log the handler itself ended is not reported as cut.
    EXPECT_TRUE(reader.finish());
}

TEST(LogEventReader, HandlerFailurePassesThrough) {
    LogEventReader reader("text/event-stream",
                          [](const base::Json&) -> bool { throw std::logic_error("mine"); });
    EXPECT_THROW(reader.feed("data: {\"data\":\"a\"}\n"), std::logic_error);
}

TEST(LogEventReader, MalformedStoredLogFails) {
    LogEventReader reader("", [](const base::Json&) { return true; });
    // In an array a broken element is an error, unlike in a stream, where a payload that is not
    // JSON becomes a line of text.
    EXPECT_THROW(reader.feed("[{\"data\": nope}]"), std::runtime_error);
}

}  // namespace
