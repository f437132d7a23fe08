// The output listing read as a stream: files, page token and an error object found, the log text
// decoded straight from the answer (escapes, surrogate pairs, pieces cut anywhere), bad answers
// refused.

#include "kaggle/listing.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

using kaggle::listing::Page;

// What one reading gave: the page as returned, and the log text as the callback collected it.
struct Read {
    Page page;
    std::optional<std::string> log;  // nullopt: the reader was not called
};

// Reads `answer` as the client does; the reader takes at most `take` bytes of the log.
Read read(const std::string& answer, std::size_t take = std::string::npos) {
    // The temporary file vanishes when it is closed, and the unique_ptr closes it also when
    // read_output_page throws, as the broken answers make it do.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> spool(std::tmpfile(), &std::fclose);
    std::fwrite(answer.data(), 1, answer.size(), spool.get());
    // The position stands at the end after writing. A stream used both ways also needs
    // repositioning between a write and a read.
    std::rewind(spool.get());
    Read out;
    const kaggle::LogReader reader = [&](kaggle::TextSource& text) {
        std::string got;
        char buffer[7];  // small on purpose: escapes are cut between reads
        while (got.size() < take) {
            // Asks for no more than is still wanted: with take = 3 the first call requests 3 bytes
            // and the loop ends without reaching the end of the log. With the default the buffer's
            // 7 bytes are the limit.
            const std::size_t n = text.read(buffer, std::min(sizeof buffer, take - got.size()));
            if (n == 0) break;
            got.append(buffer, n);
        }
        // Set even when nothing was read, which tells an empty log ("") from a null or absent one
        // (nullopt).
        out.log = got;
    };
    out.page = kaggle::listing::read_output_page(spool.get(), &reader);
    return out;
}

struct ListingCase {
    const char* name;
    std::string answer;
    std::optional<std::string> log;
    std::size_t files;
    std::string token;
};

TEST(OutputListing, FindsFilesTokenAndTheDecodedLog) {
    // The first row mixes both spellings of the file name key, a nested value to skip and every
    // kind of escape used here. An empty answer counts as an empty page, just like "{}". Only a
    // "log" key at the top level is the log.
    const ListingCase cases[] = {
        {"everything",
         R"({"files":[{"fileName":"a.csv","url":"u1"},{"file_name":"b","url":"u2","x":{"y":[1]}}],)"
         R"("log":"line\n\"q\" \u00e9 \ud83d\ude00 tab\t\\ \/","nextPageToken":"7"})",
         std::string("line\n\"q\" \xc3\xa9 \xf0\x9f\x98\x80 tab\t\\ /"), 2, "7"},
        {"all defaults left out", "{}", std::nullopt, 0, ""},
        {"no answer at all", "", std::nullopt, 0, ""},
        {"a null log", R"({"log": null, "nextPageToken": "3"})", std::nullopt, 0, "3"},
        {"an empty log", R"({"log": ""})", std::string(), 0, ""},
        {"log after the files", R"({"files": [{"fileName": "f", "url": "u"}], "log" : "x"})",
         std::string("x"), 1, ""},
        {"a log key inside a file is no log",
         R"({"files": [{"log": "no", "fileName": "f", "url": "u"}]})", std::nullopt, 1, ""},
        {"a lone surrogate", R"({"log": "a\ud800b"})",
         std::string("a\xef\xbf\xbd"
                     "b"),
         0, ""},
        {"a lone surrogate before another escape", R"({"log": "a\ud800\nb"})",
         std::string("a\xef\xbf\xbd\nb"), 0, ""},
    };
    for (const ListingCase& c : cases) {
        const Read r = read(c.answer);
        EXPECT_EQ(r.log, c.log) << c.name;
        EXPECT_EQ(r.page.files.size(), c.files) << c.name;
        EXPECT_EQ(r.page.next_page_token, c.token) << c.name;
    }
    // The table compares only the number of files, so the first answer is read once more to check
    // their names and address.
    const Read r = read(cases[0].answer);
    EXPECT_EQ(r.page.files[0].name, "a.csv");
    EXPECT_EQ(r.page.files[1].name, "b");
    EXPECT_EQ(r.page.files[1].url, "u2");
}

TEST(OutputListing, ALongLogIsDecodedWholeAcrossTheReadersBuffers) {
    // About 629,000 bytes once decoded. Each line holds three escapes, and the growing step number
    // shifts their places, so they meet buffer boundaries at many different offsets.
    std::string expected, escaped;
    for (int i = 0; i < 40000; ++i) {
        const std::string line = "step " + std::to_string(i) + " \"ok\"\n";
        expected += line;
        escaped += "step " + std::to_string(i) + " \\\"ok\\\"\\n";
    }
    const Read r = read(R"({"log":")" + escaped + R"(","nextPageToken":"2"})");
    EXPECT_EQ(r.log, expected);
    EXPECT_EQ(r.page.next_page_token, "2");
}

TEST(OutputListing, WhatTheReaderLeavesIsSkipped) {
    // The reader stops after "abc". The rest of the string, with its escape, must be passed over
    // up to the closing quote, or the token behind it would not be found.
    const Read r = read(R"({"log":"abcdef\n","nextPageToken":"9","files":[]})", 3);
    EXPECT_EQ(r.log, "abc");
    EXPECT_EQ(r.page.next_page_token, "9");
}

TEST(OutputListing, AnErrorObjectIsReported) {
    // An error object is data, not an exception: the caller has to look at error_code and
    // error_message.
    const Read r = read(R"({"code": 403, "message": "denied"})");
    EXPECT_EQ(r.page.error_code, 403);
    EXPECT_EQ(r.page.error_message, "denied");
}

TEST(OutputListing, BrokenAnswersAreRefused) {
    // In turn: a string that never ends, an unknown escape, too few hex digits, an array cut off,
    // a body that is not JSON, and text after a complete object.
    for (const char* answer : {R"({"log": "abc)", R"({"log": "a\x"})", R"({"log": "\u12"})",
                               R"({"files": [})", "<html>502</html>", R"({"a":1} trailing)"}) {
        EXPECT_THROW(read(answer), kaggle::listing::ListingError) << answer;
    }
}

}  // namespace
