/*
 * Checks the rows that a report shows for notebook cells, taken either from the entries of a
 * progress document or from the cells of an executed notebook. Both ways give a row with index,
 * execution count, status and preview; the preview is the elapsed time for progress entries and
 * the newest line of output for executed cells. Missing or null fields mostly have a fallback,
 * while content of the wrong shape must throw instead of giving partial rows. _output_preview is
 * also tested on its own, for choosing and cutting the line.
 */
#include "notebook/report.hpp"

#include <gtest/gtest.h>

#include "identity/identity.hpp"
#include "support/tmp.hpp"

namespace {

using namespace ostrel::notebook;

struct ProgressCase {
    const char* name;
    const char* entry;  // one progress entry as JSON
    // Held as JSON because the index can be null and the status can be something other than text,
    // such as true.
    Json index;
    Json status;
    const char* preview;
};

class ProgressRows : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressRows, ComeFromTheEntry) {
    const ProgressCase& c = GetParam();
    Json data = parse_json(std::string("{\"cells\": [") + c.entry + "]}");
    auto rows = progress_as_report(data);
    // Stops the test here if the row is missing, since the lines below read rows[0].
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].index, c.index);
    // A progress entry has no execution count of its own, so the cell number serves for both, null
    // included.
    EXPECT_EQ(rows[0].exec_count, c.index);
    EXPECT_EQ(rows[0].status, c.status);
    EXPECT_EQ(rows[0].preview, c.preview);
}

// Elapsed time gets one decimal: 61.44 gives "61.4s". 1.25 and 0.25 are exact in binary and so
// true ties, which go to the even digit: "1.2s" and "0.2s". Zero is still shown; a missing or null
// time gives an empty preview, and a number written as text is accepted. An empty, null or missing
// status becomes "skipped", while other values pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressRows,
    ::testing::Values(
        ProgressCase{"done", R"({"cell": 1, "elapsed": 3, "ts": "10:00:00", "status": "done"})", 1,
                     "done", "3.0s"},
        ProgressCase{"error_kept", R"({"cell": 2, "elapsed": 61.44, "status": "error"})", 2,
                     "error", "61.4s"},
        ProgressCase{"zero_elapsed", R"({"cell": 3, "elapsed": 0, "status": "done"})", 3, "done",
                     "0.0s"},
        ProgressCase{"empty_status", R"({"cell": 4, "elapsed": 1.25, "status": ""})", 4, "skipped",
                     "1.2s"},
        ProgressCase{"null_status", R"({"cell": 5, "status": null})", 5, "skipped", ""},
        ProgressCase{"missing_status_and_elapsed", R"({"cell": 6})", 6, "skipped", ""},
        ProgressCase{"no_cell", R"({"elapsed": null, "status": "done"})", nullptr, "done", ""},
        ProgressCase{"elapsed_as_text", R"({"cell": 7, "elapsed": "12.5", "status": "done"})", 7,
                     "done", "12.5s"},
        ProgressCase{"tie_to_even", R"({"cell": 8, "elapsed": 0.25, "status": "done"})", 8, "done",
                     "0.2s"},
        ProgressCase{"truthy_status_unchanged", R"({"cell": 9, "status": true})", 9, true, ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(Progress, EntriesComeInTheirOwnOrder) {
    Json data = parse_json(
        R"({"cells": [{"cell": 3, "elapsed": 1}, {"cell": 1, "elapsed": 2}, {"cell": 1, "elapsed": 3}]})");
    auto rows = progress_as_report(data);
    // Entries are neither sorted nor merged: cell 3 stays ahead of cell 1, and both entries for
    // cell 1 keep their rows.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].index, 3);
    EXPECT_EQ(rows[1].index, 1);
    EXPECT_EQ(rows[2].preview, "3.0s");
    // Comparing the dumped text fixes the order of the fields as well as their values.
    EXPECT_EQ(to_json(rows[0]).dump(),
              R"({"index":3,"exec_count":3,"status":"skipped","preview":"1.0s"})");
}

TEST(Progress, EmptyOrMissingCellsGiveNothing) {
    EXPECT_TRUE(progress_as_report(parse_json(R"({"cells": []})")).empty());
    EXPECT_TRUE(progress_as_report(parse_json(R"({})")).empty());
    // Missing cells read as an empty array, not as null.
    EXPECT_EQ(read_progress(parse_json(R"({})")), Json::array());
    EXPECT_EQ(read_progress(parse_json(R"({"cells": [{"cell": 1}]})")).size(), 1u);
}

TEST(Progress, MalformedContentFailsTheWholeCall) {
    // In turn: a list at the top level, an entry that is no object, a time whose text is no
    // number, and a time of the wrong type. Text such as "12.5" is accepted in the table above,
    // "soon" is not.
    for (const char* bad : {R"([])", R"({"cells": [1]})", R"({"cells": [{"elapsed": "soon"}]})",
                            R"({"cells": [{"elapsed": [1]}]})"}) {
        EXPECT_THROW(progress_as_report(parse_json(bad)), std::invalid_argument) << bad;
    }
    EXPECT_THROW(read_progress(parse_json("[]")), std::invalid_argument);
}

struct PreviewCase {
    const char* name;
    std::string outputs;
    std::string preview;
};

class Previews : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(Previews, PickTheNewestLineWithText) {
    EXPECT_EQ(_output_preview(parse_json(GetParam().outputs)), GetParam().preview);
}

// The search runs from the newest output back and, within one, from its last line back; the first
// line that is not blank wins, with its outer blanks removed. A carriage return ends a line too,
// so a redrawn progress bar shows its last state, "100%". Errors, images without text and outputs
// without a type are passed over. Text may be a string or a list of strings. 72 characters are
// kept whole; the 73rd is replaced by an ellipsis that comes on top of the 72.
INSTANTIATE_TEST_SUITE_P(
    Table, Previews,
    ::testing::Values(
        PreviewCase{"none", "[]", ""},
        PreviewCase{"stream", R"([{"output_type": "stream", "text": "one\ntwo\n\n"}])", "two"},
        PreviewCase{"error_never_shows",
                    R"([{"output_type": "stream", "text": ["a\n", "b\n"]},
                        {"output_type": "error", "ename": "E", "evalue": "boom"}])",
                    "b"},
        PreviewCase{"image_without_text",
                    R"([{"output_type": "stream", "text": "older"},
                        {"output_type": "display_data", "data": {"image/png": "x"}}])",
                    "older"},
        PreviewCase{"execute_result",
                    R"([{"output_type": "execute_result", "data": {"text/plain": ["  42  "]}}])",
                    "42"},
        PreviewCase{"list_ending_in_line_break",
                    R"([{"output_type": "stream", "text": ["last line\n", "\n"]}])", "last line"},
        PreviewCase{"progress_bar_redrawn",
                    R"([{"output_type": "stream", "text": "10%\r50%\r100%\n"}])", "100%"},
        PreviewCase{
            "blank_output_passed_over",
            R"([{"output_type": "stream", "text": "real"}, {"output_type": "stream", "text": " \n "}])",
            "real"},
        PreviewCase{"unknown_type_passed_over",
                    R"([{"output_type": "stream", "text": "s"}, {"text": "no type"}])", "s"},
        PreviewCase{"exactly_72_kept",
                    "[{\"output_type\": \"stream\", \"text\": \"" + std::string(72, 'a') + "\"}]",
                    std::string(72, 'a')},
        PreviewCase{"73_cut",
                    "[{\"output_type\": \"stream\", \"text\": \"" + std::string(73, 'b') + "\"}]",
                    std::string(72, 'b') + "\u2026"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(Preview, CutsByCodePointsNeverInsideACharacter) {
    std::string line;
    // Each character takes two bytes, so the line has 80 characters in 160 bytes, and a limit
    // counted in bytes would keep 36 of them, not 72.
    for (int i = 0; i < 80; ++i) line += "\xc3\xa9";
    Json outputs = Json::array({Json{{"output_type", "stream"}, {"text", line}}});
    std::string expected;
    for (int i = 0; i < 72; ++i) expected += "\xc3\xa9";
    EXPECT_EQ(_output_preview(outputs), expected + "\u2026");
    // The second argument replaces the limit of 72. Three bytes would end in the middle of the
    // second character; three characters take six bytes.
    EXPECT_EQ(_output_preview(outputs, 3), "\xc3\xa9\xc3\xa9\xc3\xa9\u2026");
}

std::string tracker_source_json(const std::string& marker) {
    // Gives a quoted and escaped JSON string, ready to be pasted into the notebook text below as a
    // cell's source.
    return dump_json(Json(marker + "\n"));
}

TEST(ExecutedNotebook, RowsForCodeCellsOtherThanTrackers) {
    support::TempDir dir;
    std::string marker(ostrel::identity::TRACKER_MARKER);
    // A cell with an older marker has to be left out just like one with the current marker.
    std::string legacy(ostrel::identity::LEGACY_TRACKER_MARKERS[0]);
    // A row's index is the cell's position in the whole list, counted from 0. The trackers at 0
    // and 6, the markdown cell at 1 and the raw cell at 5 get no row but still count, which leaves
    // 2, 3, 4 and 7.
    auto nb = dir.write(
        "run.ipynb",
        "{\"cells\": ["
        "{\"cell_type\": \"code\", \"source\": " +
            tracker_source_json(marker) +
            ", \"execution_count\": 1, \"outputs\": []},"
            "{\"cell_type\": \"markdown\", \"source\": \"# title\"},"
            "{\"cell_type\": \"code\", \"source\": \"x\", \"execution_count\": 2, \"outputs\": "
            "[{\"output_type\": \"stream\", \"text\": \"hello\\n\"}]},"
            "{\"cell_type\": \"code\", \"source\": \"bad\", \"execution_count\": null, "
            "\"outputs\": [{\"output_type\": \"error\"}]},"
            "{\"cell_type\": \"code\", \"source\": \"z\", \"execution_count\": 0},"
            "{\"cell_type\": \"raw\", \"source\": \"r\"},"
            "{\"cell_type\": \"code\", \"source\": " +
            tracker_source_json(legacy) +
            "},"
            "{\"cell_type\": \"code\", \"source\": [\"y\"], \"execution_count\": 5}"
            "]}");
    auto rows = parse_executed_notebook(nb);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (CellReportRow{2, 2, "done", "hello"}));
    // An error output decides the status even though the execution count is null, and it adds no
    // preview.
    EXPECT_EQ(rows[1], (CellReportRow{3, nullptr, "error", ""}));
    // A count of 0 reads as not run, yet the row keeps the 0 instead of turning it into null.
    EXPECT_EQ(rows[2], (CellReportRow{4, 0, "skipped", ""}));
    // The source may be a list of lines, and a cell without outputs is still done once it has a
    // count.
    EXPECT_EQ(rows[3], (CellReportRow{7, 5, "done", ""}));
}

TEST(ExecutedNotebook, ANotebookAsSentIsAllSkipped) {
    support::TempDir dir;
    // The first cell has a null count and empty outputs, the second lacks both fields; they must
    // come out alike.
    auto nb = dir.write("sent.ipynb",
                        "{\"cells\": [{\"cell_type\": \"code\", \"source\": \"a\", "
                        "\"execution_count\": null, \"outputs\": []}, {\"cell_type\": \"code\", "
                        "\"source\": \"b\"}]}");
    auto rows = parse_executed_notebook(nb);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.status, "skipped");
        EXPECT_EQ(row.preview, "");
    }
    // A notebook without cells gives no rows, whereas cells of the wrong type are an error, as the
    // table below shows.
    EXPECT_TRUE(parse_executed_notebook(dir.write("none.ipynb", "{\"metadata\": {}}")).empty());
}

struct BrokenCase {
    const char* name;
    std::string bytes;
};

class BrokenExecuted : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenExecuted, Fail) {
    support::TempDir dir;
    // Accepts whatever is thrown, because the cases fail at different stages: decoding, syntax and
    // the shape of the content.
    EXPECT_ANY_THROW(parse_executed_notebook(dir.write("x.ipynb", GetParam().bytes)));
}

// Null outputs fail although missing ones are accepted. A source that is a number fails although
// no row shows the source: it is what tells a tracker cell from the others.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenExecuted,
    ::testing::Values(
        BrokenCase{"byte_order_mark", "\xef\xbb\xbf{\"cells\": []}"}, BrokenCase{"not_json", "{"},
        BrokenCase{"not_utf8", "{\"a\": \"\xff\"}"}, BrokenCase{"top_level_list", "[]"},
        BrokenCase{"cells_not_list", "{\"cells\": 1}"},
        BrokenCase{"cell_not_object", "{\"cells\": [1]}"},
        BrokenCase{"outputs_null", "{\"cells\": [{\"cell_type\": \"code\", \"outputs\": null}]}"},
        BrokenCase{"data_not_object",
                   "{\"cells\": [{\"cell_type\": \"code\", \"outputs\": [{\"output_type\": "
                   "\"display_data\", \"data\": 1}]}]}"},
        BrokenCase{"text_list_with_number",
                   "{\"cells\": [{\"cell_type\": \"code\", \"outputs\": [{\"output_type\": "
                   "\"stream\", \"text\": [1]}]}]}"},
        BrokenCase{"text_number",
                   "{\"cells\": [{\"cell_type\": \"code\", \"outputs\": "
                   "[{\"output_type\": \"stream\", \"text\": 5}]}]}"},
        BrokenCase{"unreadable_source", "{\"cells\": [{\"cell_type\": \"code\", \"source\": 1}]}"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ExecutedNotebook, AMissingFileOrAFolderFails) {
    support::TempDir dir;
    EXPECT_ANY_THROW(parse_executed_notebook(dir / "missing.ipynb"));
    // A folder exists but cannot be read as a notebook, so it must fail like a missing file and
    // not pass for an empty one.
    EXPECT_ANY_THROW(parse_executed_notebook(dir.path()));
}

}  // namespace
