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
    std::vector<std::string> events;  // each event's dump()
    bool complete;                    // finish() says the log reached its end
};

std::vector<Case> cases() {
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
    LogEventReader reader(c.content_type, [&](const base::Json& e) {
        got.push_back(e.dump());
        return true;
    });
    for (std::size_t i = 0; i < c.body.size(); i += piece) {
        reader.feed(std::string_view(c.body).substr(i, piece));
    }
    const bool complete = reader.finish();
    return {got, complete};
}

TEST(LogEventReader, ReadsEveryFormWhateverTheChunking) {
    for (const auto& c : cases()) {
        for (std::size_t piece :
             {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.body.size() + 1}) {
            SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
            auto [events, complete] = run(c, piece);
            EXPECT_EQ(events, c.events);
            EXPECT_EQ(complete, c.complete);
        }
    }
}

TEST(LogEventReader, HandsEachEventOnBeforeTheNextArrives) {
    std::vector<std::string> got;
    LogEventReader reader("text/event-stream", [&](const base::Json& e) {
        got.push_back(e["data"].get<std::string>());
        return true;
    });
    reader.feed("data: {\"data\":\"a\"}\n");
    EXPECT_EQ(got, std::vector<std::string>{"a"});  // no need to wait for the blank line
    reader.feed("\ndata: {\"data\":\"b\"}\n");
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));

    std::vector<std::string> arr;
    LogEventReader stored("", [&](const base::Json& e) {
        arr.push_back(e["data"].get<std::string>());
        return true;
    });
    stored.feed("[{\"data\":\"a\"}");
    EXPECT_EQ(arr, std::vector<std::string>{"a"});
}

TEST(LogEventReader, StopsWhenTheHandlerAsks) {
    int calls = 0;
    LogEventReader reader("text/event-stream", [&](const base::Json&) { return ++calls < 2; });
    EXPECT_FALSE(
        reader.feed("data: {\"data\":\"a\"}\n\ndata: {\"data\":\"b\"}\n\n"
                    "data: {\"data\":\"c\"}\n\n"));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(reader.stopped());
    EXPECT_FALSE(reader.feed("data: {\"data\":\"d\"}\n\n"));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(reader.finish());
}

TEST(LogEventReader, HandlerFailurePassesThrough) {
    LogEventReader reader("text/event-stream",
                          [](const base::Json&) -> bool { throw std::logic_error("mine"); });
    EXPECT_THROW(reader.feed("data: {\"data\":\"a\"}\n"), std::logic_error);
}

TEST(LogEventReader, MalformedStoredLogFails) {
    LogEventReader reader("", [](const base::Json&) { return true; });
    EXPECT_THROW(reader.feed("[{\"data\": nope}]"), std::runtime_error);
}

}  // namespace
