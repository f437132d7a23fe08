/*
 * Pins the JSON documents written for programs and the error reports written for people. In JSON
 * mode a payload is wrapped in an envelope on standard output, and a log line becomes a small
 * object of its own. An unexpected error is reduced to its type name and first line of text, then
 * reported with a hint, or as a full trace when the traceback variable is on. The failing cases
 * are built as exception pointers, so nothing has to be thrown through the code under test.
 */
#include <filesystem>
#include <system_error>

#include "ui_fixture.hpp"

namespace ui = ostrel::ui;

namespace {

using ui_test::OutputTest;
using ui_test::split_lines;

// Declared in an unnamed namespace on purpose of the checks below: they expect the bare name
// HttpError, so the namespace qualifier has to be dropped from the type's name.
class HttpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

TEST_F(OutputTest, EnvelopeOfAnEmptyPayload) {
    facility();
    ui::set_json(true);
    ui::data(base::Json::object());
    EXPECT_EQ(
        out(),
        "{\"ostrel\": \"0.10.2\", \"schema\": 1, \"ok\": true, \"command\": null, \"data\": {}}\n");
}

TEST_F(OutputTest, EnvelopeKeepsKeyOrderAndEscapesNonAscii) {
    facility();
    ui::set_json(true);
    base::Json payload = base::Json::object();
    // The keys are added out of alphabetical order, so sorting them would fail the comparison. The
    // second character lies above U+FFFF and must come out as the surrogate pair d83d de00, and
    // 1.0 must keep its decimal point.
    payload["zeta"] = "caf\u00e9 \U0001F600";
    payload["alpha"] = 1.0;
    payload["list"] = base::Json::array({1, "two", nullptr});
    ui::data(payload, "notebooks", false);
    EXPECT_EQ(out(),
              "{\"ostrel\": \"0.10.2\", \"schema\": 1, \"ok\": false, \"command\": \"notebooks\", "
              "\"data\": {\"zeta\": \"caf\\u00e9 \\ud83d\\ude00\", \"alpha\": 1.0, "
              "\"list\": [1, \"two\", null]}}\n");
}

TEST_F(OutputTest, DataOutsideJsonModeWritesNothing) {
    facility();
    ui::data(base::Json::object({{"a", 1}}), "status");
    ui::data(base::Json::object(), std::nullopt, false);
    EXPECT_EQ(out() + err(), "");
}

TEST_F(OutputTest, LogLines) {
    facility();
    ui::log_line("[12:00] step 1 [bold]x[/bold]");
    // The escape byte is shown as a caret and a bracket, so a log line cannot clear the reader's
    // screen. Markup in the line above is printed as it stands.
    ui::log_line("\x1b[2Jwiped?");
    EXPECT_EQ(out(), "[12:00] step 1 [bold]x[/bold]\n^[[2Jwiped?\n");
    EXPECT_EQ(err(), "");

    facility();
    ui::set_json(true);
    // The byte ff is not valid UTF-8 and becomes U+FFFD before it is escaped. The tab survives as
    // a JSON escape.
    ui::log_line("tab\there \"quoted\" \xff");
    EXPECT_EQ(out(), "{\"line\": \"tab\\there \\\"quoted\\\" \\ufffd\"}\n");
    EXPECT_EQ(err(), "");
}

TEST_F(OutputTest, TracebackSwitch) {
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    // After trimming and ignoring case, the empty text, 0, no, off and false mean off, as does an
    // unset variable. The value is compared as a word and not as a number, so 00 turns the switch
    // on.
    const Case cases[] = {
        {std::nullopt, false},      {std::string(""), false},       {std::string("  off  "), false},
        {std::string("NO"), false}, {std::string("0"), false},      {std::string("False"), false},
        {std::string("1"), true},   {std::string("yes"), true},     {std::string("on"), true},
        {std::string("00"), true},  {std::string(" TRUE\n"), true},
    };
    for (const Case& c : cases) {
        env.set(ui::TRACEBACK_ENV_VAR, c.value);
        EXPECT_EQ(ui::traceback_enabled(), c.on) << c.value.value_or("<unset>");
    }
}

TEST(OneLine, TypeNameAndFirstLine) {
    struct Case {
        const char* message;
        const char* line;
    };
    // The line is the type name, a colon and the first line of the message that is not blank,
    // trimmed. With nothing but blanks in the message the colon goes too.
    const Case cases[] = {
        {"404 Not Found: no such kernel", "HttpError: 404 Not Found: no such kernel"},
        {"first line\nsecond line", "HttpError: first line"},
        {"\n\n  first real line  \nmore", "HttpError: first real line"},
        {"", "HttpError"},
        {"   \n\t ", "HttpError"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::one_line(std::make_exception_ptr(HttpError(c.message))), c.line) << c.message;
    }
}

TEST(ErrorTypeName, ClassNameWithoutNamespaces) {
    struct Case {
        std::exception_ptr error;
        const char* name;
    };
    // The last two cases have no class name to show: an int is not derived from std::exception,
    // and a null pointer holds no error at all. Both get the same fixed words.
    const Case cases[] = {
        {std::make_exception_ptr(std::runtime_error("x")), "runtime_error"},
        {std::make_exception_ptr(std::invalid_argument("x")), "invalid_argument"},
        {std::make_exception_ptr(HttpError("x")), "HttpError"},
        {std::make_exception_ptr(ui::NeedsAnswer("q?")), "NeedsAnswer"},
        {std::make_exception_ptr(std::filesystem::filesystem_error(
             "x", std::make_error_code(std::errc::permission_denied))),
         "filesystem_error"},
        {std::make_exception_ptr(42), "unknown error"},
        {nullptr, "unknown error"},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::error_type_name(c.error), c.name);
}

// Builds a failure that carries its cause and hands it over as a pointer, which keeps the
// exception alive after the catch block ends.
std::exception_ptr nested_failure() {
    try {
        try {
            throw std::runtime_error("disk full\nwhile writing config.json");
        } catch (...) {
            // Must run inside the catch block, since it stores the exception being handled as the
            // cause. What it throws is a library type derived from HttpError, yet the reports
            // below must still name HttpError.
            std::throw_with_nested(HttpError("could not save the answer"));
        }
    } catch (...) {
        return std::current_exception();
    }
    // Never reached, because the inner throw always runs.
    return nullptr;
}

TEST_F(OutputTest, UnexpectedErrorReport) {
    facility();
    // The result is the exit code. The second line of the message and the command name do not
    // appear in the plain report.
    EXPECT_EQ(ui::report_unexpected(std::make_exception_ptr(HttpError("boom\ndetails")), "push"),
              1);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(), "\u2717  HttpError: boom\nSet OSTREL_TRACEBACK=1 for the full traceback.\n");
}

TEST_F(OutputTest, UnexpectedErrorReportInJsonMode) {
    facility();
    ui::set_json(true);
    EXPECT_EQ(ui::report_unexpected(nested_failure(), "status"), 1);
    EXPECT_EQ(out(),
              "{\"ostrel\": \"0.10.2\", \"schema\": 1, \"ok\": false, \"command\": \"status\", "
              "\"data\": {\"reason\": \"UNEXPECTED_ERROR\", \"error\": \"HttpError\", "
              "\"message\": \"HttpError: could not save the answer\"}}\n");
    // The failure line and the hint still go to standard error, beside the document.
    EXPECT_EQ(split_lines(err()).size(), 2u);
}

TEST_F(OutputTest, FullTraceReplacesTheOneLineReport) {
    env.set(ui::TRACEBACK_ENV_VAR, std::string("1"));
    facility();
    ui::set_json(true);
    EXPECT_EQ(ui::report_unexpected(nested_failure()), 1);
    // The document still comes first, with a null command.
    EXPECT_NE(out().find("\"command\": null"), std::string::npos);
    const std::string trace = err();
    EXPECT_EQ(trace.find("\u2717"), std::string::npos);
    EXPECT_EQ(trace.find("Set OSTREL_TRACEBACK"), std::string::npos);
    const auto head = trace.find("HttpError");
    const auto cause = trace.find("Caused by: std::runtime_error");
    // Both positions are asserted before they are compared: a missing cause would be npos, the
    // largest value, and would pass the order check.
    ASSERT_NE(head, std::string::npos) << trace;
    ASSERT_NE(cause, std::string::npos) << trace;
    EXPECT_LT(head, cause);
    EXPECT_NE(trace.find("could not save the answer"), std::string::npos);
    EXPECT_NE(trace.find("disk full"), std::string::npos);
    // The second line of the cause's message, which the one-line report would have cut off.
    EXPECT_NE(trace.find("while writing config.json"), std::string::npos);
}

}  // namespace
