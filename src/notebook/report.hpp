#pragma once
// The per-cell report of a completed run: from the tracker's progress file first, else from the
// executed notebook pulled back from Kaggle.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "notebook/json_form.hpp"

namespace ostrel::notebook {

// One row of the per-cell report; to_json gives its keys in this order.
struct CellReportRow {
    Json index;       // a number, or null (a progress entry without "cell")
    Json exec_count;  // a number, or null; as the source holds it
    Json status;  // "done", "error", "skipped" (a progress entry's truthy status passes unchanged)
    std::string preview;
    bool operator==(const CellReportRow&) const = default;
};

Json to_json(const CellReportRow& row);

// The value under "cells" of the parsed progress file, unchanged, or [] when missing.
// Throws std::invalid_argument when `data` is not an object.
Json read_progress(const Json& data);

// One row per progress entry, in the entries' order: index and exec_count the entry's "cell",
// status the entry's truthy "status" or "skipped", preview the cumulative "elapsed" with one
// decimal and "s" ("" when missing). Throws std::invalid_argument on a malformed entry.
std::vector<CellReportRow> progress_as_report(const Json& data);

// The preview of one cell: the last non-blank line of the newest output with text, cut to
// `max_len` code points followed by "…" when longer; "" when no output has text.
std::string _output_preview(const Json& outputs, std::size_t max_len = 72);

// One row per code cell that is not a tracker cell, index counted over all cells from 0.
// Throws on a missing or unreadable file, bad UTF-8, JSON errors and a structure that departs from
// the notebook format.
std::vector<CellReportRow> parse_executed_notebook(const std::filesystem::path& notebook_path);

}  // namespace ostrel::notebook
