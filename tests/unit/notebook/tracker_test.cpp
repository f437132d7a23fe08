/*
 * Runs the notebook tracker against real files in temporary folders and compares the bytes on disk
 * before and after. inject_tracker puts a tracker cell in front of the user's cells and returns
 * the file's former bytes, or nothing when it left the file alone. restore_notebook takes those
 * bytes to put the file back, and TrackerGuard ties the pair to a scope. remove_tracker instead
 * takes the cell out of the rewritten notebook.
 */
#include "notebook/tracker.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/exit.hpp"
#include "identity/identity.hpp"
#include "notebook/exact_file.hpp"
#include "pysyntax/statements.hpp"
#include "support/tmp.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::notebook;
using support::TempDir;

const std::string MARKER(ostrel::identity::TRACKER_MARKER);
const std::string LEGACY(ostrel::identity::LEGACY_TRACKER_MARKERS[0]);

// Fixtures: notebooks as users and editors leave them on disk.
struct Fixture {
    const char* name;
    std::string bytes;
};

// Builds a notebook whose markdown cell is a single string of 4 * 1024 * 1024 = 4,194,304 letters
// with no line break, after a small code cell whose source carries an escaped one.
std::string large_cells_notebook() {
    std::string big(4 * 1024 * 1024, 'x');
    for (std::size_t i = 0; i < big.size(); i += 100) big[i] = '\n';
    return "{\"cells\": [{\"cell_type\": \"code\", \"source\": \"" + std::string("a\\n") +
           "\", \"metadata\": {}, \"outputs\": [], \"execution_count\": 3}, "
           "{\"cell_type\": \"markdown\", \"source\": [\"" +
           std::string(big.size(), 'y') + "\"], \"metadata\": {}}], \"nbformat\": 4}";
}

// Each text has something that the rewritten form does not keep, such as \r line endings, raw
// UTF-8, a four-blank indent or a one-line layout, so it can be put back from the saved bytes but
// not by writing the JSON again. A lone \r is white space in JSON, which makes lone_cr a valid
// notebook.
std::vector<Fixture> fixtures() {
    return {
        {"crlf_non_ascii_four_blank_indent",
         "{\r\n    \"cells\": [\r\n        {\r\n            \"cell_type\": \"markdown\",\r\n"
         "            \"metadata\": {},\r\n            \"source\": [\"Caf\xc3\xa9 \xe2\x80\x94 "
         "na\xc3\xafve \xf0\x9f\x98\x80\"]\r\n        }\r\n    ],\r\n    \"metadata\": "
         "{\"kernelspec\": {\"name\": \"python3\"}},\r\n    \"nbformat\": 4,\r\n"
         "    \"nbformat_minor\": 5\r\n}\r\n"},
        {"no_final_line_break",
         "{\"cells\": [{\"cell_type\": \"code\", \"execution_count\": null, \"metadata\": {}, "
         "\"outputs\": [], \"source\": \"print(1)\"}], \"metadata\": {}, \"nbformat\": 4}"},
        {"numbers_and_escapes",
         "{\n \"cells\": [],\n \"metadata\": {\"a\": 1.0, \"b\": 1e-05, \"c\": "
         "12345678901234567890123,"
         " \"d\": \"\\u00e9\\/x\", \"e\": 0.1}\n}\n"},
        {"lone_cr", "{\"cells\": [],\r\"metadata\": {}}\r"},
        {"large_cells", large_cells_notebook()},
    };
}

class InjectAndRestore : public ::testing::TestWithParam<Fixture> {};

TEST_P(InjectAndRestore, PutsTheUsersFileBackByteForByte) {
    TempDir dir;
    fs::path nb = dir.write("train.ipynb", GetParam().bytes);

    std::optional<std::string> undo = inject_tracker(nb);
    ASSERT_TRUE(undo.has_value());
    EXPECT_EQ(*undo, GetParam().bytes);

    std::string instrumented = dir.read("train.ipynb");
    EXPECT_EQ(instrumented.find('\r'), std::string::npos);
    // Going through unsigned char matters where char is signed: the byte 0xC3 would be -61 there
    // and pass as less than 0x80.
    for (unsigned char c : instrumented) ASSERT_LT(c, 0x80) << "the rewritten notebook is ASCII";
    EXPECT_NE(instrumented.back(), '\n');
    Json rewritten = parse_json(instrumented);
    Json original = parse_json(GetParam().bytes);
    ASSERT_EQ(rewritten["cells"].size(), original["cells"].size() + 1);
    EXPECT_TRUE(_has_tracker(rewritten["cells"][0]));
    for (std::size_t i = 0; i < original["cells"].size(); ++i) {
        EXPECT_EQ(rewritten["cells"][i + 1], original["cells"][i]);
    }
    // Comparing the dumped text is stricter than comparing values: it also notices a changed key
    // order or 1.0 turned into 1.
    EXPECT_EQ(dump_json(rewritten["metadata"]), dump_json(original["metadata"]));

    restore_notebook(nb, *undo);
    EXPECT_EQ(dir.read("train.ipynb"), GetParam().bytes);
    EXPECT_EQ(dir.entries(), 1u) << "no temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InjectAndRestore, ::testing::ValuesIn(fixtures()),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(InjectTracker, WritesTheStandardFormWithTheCellRecordFirst) {
    TempDir dir;
    fs::path nb = dir.write("a.ipynb",
                            "{\r\n    \"metadata\": {\"t\": \"\xc3\xa9\", \"v\": 2.0},\r\n"
                            "    \"cells\": [{\"cell_type\": \"code\", \"source\": [\"x\"]}]\r\n}");
    ASSERT_TRUE(inject_tracker(nb));
    Json cell = _tracker_cell();
    std::string tracker_text = dump_json(cell);
    std::string indented;
    // The cell dumped alone starts at column zero but sits two levels deep in the file, so every
    // line after its first gets four more blanks: "cell_type" moves from column 2 to 6. Line
    // breaks within strings are written as the two characters \n and are not touched.
    for (char c : tracker_text) {
        indented += c;
        if (c == '\n') indented += "    ";
    }
    EXPECT_EQ(dir.read("a.ipynb"),
              "{\n  \"metadata\": {\n    \"t\": \"\\u00e9\",\n    \"v\": 2.0\n  },\n"
              "  \"cells\": [\n    " +
                  indented +
                  ",\n    {\n      \"cell_type\": \"code\",\n      \"source\": [\n"
                  "        \"x\"\n      ]\n    }\n  ]\n}");
    EXPECT_EQ(
        tracker_text.rfind("{\n  \"cell_type\": \"code\",\n  \"execution_count\": null,\n"
                           "  \"metadata\": {\n    \"tags\": [\n      \"ostrel-injected\"\n"
                           "    ]\n  },\n  \"outputs\": [],\n  \"source\": \"# \\u2500\\u2500 "
                           "ostrel cell tracker (auto-injected \\u2014 do not remove) "
                           "\\u2500\\u2500\\nimport json",
                           0),
        0u);
    const std::string tail = "end ostrel tracker \\u2500\\u2500\\n\"\n}";
    ASSERT_GT(tracker_text.size(), tail.size());
    EXPECT_EQ(tracker_text.substr(tracker_text.size() - tail.size()), tail);
}

TEST(InjectTracker, AMissingCellsListIsAddedLast) {
    TempDir dir;
    fs::path nb = dir.write("a.ipynb", "{\"metadata\": {}, \"nbformat\": 4}");
    ASSERT_TRUE(inject_tracker(nb));
    Json v = parse_json(dir.read("a.ipynb"));
    ASSERT_EQ(v.size(), 3u);
    // Keys come back in file order, with the new one after "metadata" and "nbformat"; an object
    // sorted by key would have "cells" first.
    EXPECT_EQ(std::prev(v.end()).key(), "cells");
    ASSERT_EQ(v["cells"].size(), 1u);
    EXPECT_EQ(v["cells"][0], _tracker_cell());
}

// missing.py does not exist and train.py is not JSON, yet neither call throws, so the extension
// settles the matter before the content does.
TEST(InjectTracker, ExtensionInCapitalsIsANotebookAndScriptsAreNeverRead) {
    TempDir dir;
    fs::path nb = dir.write("A.IPYNB", "{\"cells\": []}");
    EXPECT_TRUE(inject_tracker(nb).has_value());
    EXPECT_FALSE(inject_tracker(dir / "missing.py").has_value());
    EXPECT_FALSE(inject_tracker(dir.write("train.py", "not json")).has_value());
    EXPECT_EQ(dir.read("train.py"), "not json");
}

struct FirstCell {
    const char* name;
    std::string source_json;  // the first cell's "source" as JSON
    bool already_tracked;
};

class FirstCells : public ::testing::TestWithParam<FirstCell> {};

TEST_P(FirstCells, DecideWhetherATrackerIsAdded) {
    TempDir dir;
    std::string text =
        "{\"cells\": [{\"cell_type\": \"code\", \"source\": " + GetParam().source_json + "}]}";
    fs::path nb = dir.write("n.ipynb", text);
    // Moves the file's time back an hour, so that a rewrite would show even within one tick of the
    // file system's clock.
    fs::file_time_type before = fs::last_write_time(nb) - std::chrono::hours(1);
    fs::last_write_time(nb, before);
    std::optional<std::string> undo = inject_tracker(nb);
    if (GetParam().already_tracked) {
        EXPECT_FALSE(undo.has_value());
        EXPECT_EQ(dir.read("n.ipynb"), text);
        EXPECT_EQ(fs::last_write_time(nb), before);
    } else {
        ASSERT_TRUE(undo.has_value());
        EXPECT_EQ(parse_json(dir.read("n.ipynb"))["cells"].size(), 2u);
    }
}

std::string json_text(const std::string& s) { return dump_json(Json(s)); }

// The marker has to be the very start of the joined source, in the same case; text may follow it.
// The split after 5 bytes falls between characters, as "# " takes 2 and the first U+2500 takes 3
// in UTF-8, so both list items remain valid text.
INSTANTIATE_TEST_SUITE_P(
    Table, FirstCells,
    ::testing::Values(FirstCell{"current_marker", json_text(MARKER + " (old run)\nx = 1"), true},
                      FirstCell{"legacy_marker", json_text(LEGACY + "\n"), true},
                      FirstCell{"marker_split_over_list",
                                "[" + json_text(MARKER.substr(0, 5)) + ", " +
                                    json_text(MARKER.substr(5) + "\n") + "]",
                                true},
                      FirstCell{"blank_before_marker", json_text(" " + MARKER), false},
                      FirstCell{"line_break_before_marker", json_text("\n" + MARKER), false},
                      FirstCell{"other_case", "\"# \\u2500\\u2500 OSTREL cell tracker\"", false},
                      FirstCell{"ordinary_code", "[\"import os\\n\"]", false}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct Broken {
    const char* name;
    std::string bytes;
};

class BrokenNotebooks : public ::testing::TestWithParam<Broken> {};

// A refused notebook must fail before anything is written, so the bytes are unchanged and no
// second file appears. The kind of exception is left open.
TEST_P(BrokenNotebooks, FailWithoutWriting) {
    TempDir dir;
    fs::path nb = dir.write("b.ipynb", GetParam().bytes);
    EXPECT_ANY_THROW(inject_tracker(nb));
    EXPECT_EQ(dir.read("b.ipynb"), GetParam().bytes);
    EXPECT_EQ(dir.entries(), 1u);
}

// The cases cover encoding, JSON syntax and the shape of the parsed value. A "cells" of null is an
// error, whereas a missing "cells" is added by inject_tracker.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenNotebooks,
    ::testing::Values(Broken{"byte_order_mark", "\xef\xbb\xbf{\"cells\": []}"},
                      Broken{"not_json", "{\"cells\": ["},
                      Broken{"not_utf8", "{\"cells\": [], \"x\": \"\xff\"}"},
                      Broken{"top_level_list", "[]"}, Broken{"cells_null", "{\"cells\": null}"},
                      Broken{"cells_object", "{\"cells\": {}}"},
                      Broken{"first_cell_not_object", "{\"cells\": [1]}"},
                      Broken{"source_number", "{\"cells\": [{\"source\": 3}]}"},
                      Broken{"source_list_of_numbers", "{\"cells\": [{\"source\": [1]}]}"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The second restore finds the wanted bytes already in place; the old time stamp set in between
// would change if it wrote them again.
TEST(RestoreNotebook, WritesNothingWhenTheFileIsAlreadyBack) {
    TempDir dir;
    std::string text = "{\"cells\": []}\r\n";
    fs::path nb = dir.write("n.ipynb", text);
    auto undo = inject_tracker(nb);
    ASSERT_TRUE(undo);
    restore_notebook(nb, *undo);
    fs::file_time_type stamp = fs::last_write_time(nb) - std::chrono::hours(2);
    fs::last_write_time(nb, stamp);
    restore_notebook(nb, *undo);
    EXPECT_EQ(fs::last_write_time(nb), stamp);
    EXPECT_EQ(dir.read("n.ipynb"), text);
}

// Restoring does not depend on what injection left behind: a missing file is created, and text
// that is not even JSON is replaced. The first undo still serves after the second injection
// because the file held the same text both times.
TEST(RestoreNotebook, RecreatesADeletedFileAndOverwritesAChangedOne) {
    TempDir dir;
    std::string text = "{ \"cells\" : [ ] }";
    fs::path nb = dir.write("n.ipynb", text);
    auto undo = inject_tracker(nb);
    ASSERT_TRUE(undo);
    fs::remove(nb);
    restore_notebook(nb, *undo);
    EXPECT_EQ(dir.read("n.ipynb"), text);

    ASSERT_TRUE(inject_tracker(nb));
    dir.write("n.ipynb", "changed on disk by an editor");
    restore_notebook(nb, *undo);
    EXPECT_EQ(dir.read("n.ipynb"), text);
}

// The bytes FF FE are never valid UTF-8. Restoring throws before it writes, so content that cannot
// be decoded is kept, unlike readable edits, which are overwritten.
TEST(RestoreNotebook, AFileThatNoLongerDecodesIsLeftAlone) {
    TempDir dir;
    fs::path nb = dir.write("n.ipynb", "\xff\xfe");
    EXPECT_THROW(restore_notebook(nb, "{}"), DecodeError);
    EXPECT_EQ(dir.read("n.ipynb"), "\xff\xfe");
}

// The guard injects when built and restores when destroyed, so each one sits in its own scope and
// the file is read after that scope ends. The exceptions are caught here, which makes sure that
// the stack is unwound and the destructor runs.
TEST(TrackerGuard, PutsTheNotebookBackOnEveryWayOut) {
    TempDir dir;
    const std::string text = "{\r\n \"cells\": [],\r\n \"metadata\": {\"x\": \"\xc3\xa9\"}\r\n}";
    fs::path nb = dir.write("g.ipynb", text);

    {
        TrackerGuard guard(nb);
        EXPECT_TRUE(guard.injected());
        EXPECT_NE(dir.read("g.ipynb"), text);
    }
    EXPECT_EQ(dir.read("g.ipynb"), text);

    try {
        TrackerGuard guard(nb);
        throw std::runtime_error("push refused");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(dir.read("g.ipynb"), text);

    try {
        TrackerGuard guard(nb);
        throw base::Interrupted();
    } catch (const base::Interrupted&) {
    }
    EXPECT_EQ(dir.read("g.ipynb"), text);

    {
        TrackerGuard guard(nb);
        // After an early restore the destructor has nothing left to do, so the later edit stays.
        guard.restore();
        EXPECT_FALSE(guard.injected());
        EXPECT_EQ(dir.read("g.ipynb"), text);
        dir.write("g.ipynb", "edited after the restore");
    }
    EXPECT_EQ(dir.read("g.ipynb"), "edited after the restore");
}

// With the marker already there the guard holds nothing to put back, so leaving the scope must not
// undo the edit made inside it.
TEST(TrackerGuard, ANotebookAlreadyTrackedNeedsNoUndo) {
    TempDir dir;
    std::string text = "{\"cells\": [{\"source\": " + json_text(MARKER) + "}]}";
    fs::path nb = dir.write("t.ipynb", text);
    {
        TrackerGuard guard(nb);
        EXPECT_FALSE(guard.injected());
        dir.write("t.ipynb", "edited");
    }
    EXPECT_EQ(dir.read("t.ipynb"), "edited");
}

// Removing is not restoring: the one-line notebook comes back in the two-blank layout of the
// rewritten file. The result tells whether a tracker cell was taken out, so the calls before
// injection and after removal give false.
TEST(RemoveTracker, DropsAFirstTrackerCellOnly) {
    TempDir dir;
    fs::path nb =
        dir.write("r.ipynb", "{\"cells\": [{\"cell_type\": \"code\", \"source\": \"x\"}]}");
    EXPECT_FALSE(remove_tracker(nb));
    ASSERT_TRUE(inject_tracker(nb));
    EXPECT_TRUE(remove_tracker(nb));
    EXPECT_EQ(dir.read("r.ipynb"),
              "{\n  \"cells\": [\n    {\n      \"cell_type\": \"code\",\n      \"source\": \"x\"\n"
              "    }\n  ]\n}");
    EXPECT_FALSE(remove_tracker(nb));
}

TEST(TrackerSource, IsFilledFromTheIdentityAndIsPython) {
    const std::string& src = detail::TRACKER_SOURCE();
    EXPECT_EQ(src.rfind(MARKER + " (auto-injected \u2014 do not remove) \u2500\u2500\n", 0), 0u);
    EXPECT_EQ(src.find('$'), std::string::npos);
    const std::string end = "# \u2500\u2500 end ostrel tracker \u2500\u2500\n";
    ASSERT_GE(src.size(), end.size());
    EXPECT_EQ(src.substr(src.size() - end.size()), end);
    for (const char* needle :
         {"import json as _kj, time as _kt, pathlib as _kp",
          "/kaggle/working/_ostrel_progress.json", "\"post_execute\", _ol_post_exec",
          "\"post_run_cell\", _ol_err_hook", "[ostrel] cell tracker ready  ",
          "[ostrel] tracker skipped: ", "except Exception"}) {
        EXPECT_NE(src.find(needle), std::string::npos) << needle;
    }
    auto parsed = pysyntax::parse_module(src);
    EXPECT_TRUE(parsed.ok()) << parsed.error->line << ": " << parsed.error->what;
    // The cell that is injected must itself be recognised as a tracker, or a second injection
    // would add another.
    EXPECT_TRUE(_has_tracker(_tracker_cell()));
}

// List items are joined with nothing between them, and a cell without "source" counts as empty
// text. A number, alone or inside a list, throws.
TEST(SourceText, JoinsListsAndRefusesOtherKinds) {
    EXPECT_EQ(_src_str(Json::object()), "");
    EXPECT_EQ(_src_str(parse_json(R"({"source": ["a\n", "b"]})")), "a\nb");
    EXPECT_EQ(_src_str(parse_json(R"({"source": "s"})")), "s");
    EXPECT_THROW(_src_str(parse_json(R"({"source": ["a", 1]})")), std::invalid_argument);
    EXPECT_THROW(_has_tracker(parse_json(R"({"source": 1})")), std::invalid_argument);
}

}  // namespace

namespace {

// The values are ones that a plain round trip could alter: 1.0 to 1, the sign of -0.0, or the 23
// digits of "c", which neither a 64-bit integer nor a double can hold exactly.
TEST(InjectTracker, TheUsersNumbersSurviveTheRewrite) {
    support::TempDir dir;
    auto nb =
        dir.write("n.ipynb",
                  "{\"cells\": [{\"cell_type\": \"code\", \"execution_count\": 7, \"source\": "
                  "\"\", \"outputs\": [{\"data\": {\"application/json\": {\"a\": 1.0, \"b\": "
                  "1e-05, \"c\": 12345678901234567890123, \"d\": -0.0, \"e\": 3, \"f\": "
                  "0.30000000000000004}}}]}]}");
    ASSERT_TRUE(ostrel::notebook::inject_tracker(nb));
    std::string text = dir.read("n.ipynb");
    for (const char* kept :
         {"\"execution_count\": 7", "\"a\": 1.0", "\"b\": 1e-05", "\"c\": 12345678901234567890123",
          "\"d\": -0.0", "\"e\": 3", "\"f\": 0.30000000000000004"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
}

}  // namespace
