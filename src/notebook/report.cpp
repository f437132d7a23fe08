/*
 * Builds the rows of the per-cell report from either of two sources: progress_as_report turns the
 * entries of a progress file into rows, and parse_executed_notebook derives them from the cells
 * and outputs of a notebook file. The preview is an elapsed time in the first case and the last
 * line of output in the second. Input of the wrong shape throws, so a caller never gets a partial
 * list of rows.
 */
#include "notebook/report.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "notebook/exact_file.hpp"
#include "notebook/tracker.hpp"

namespace ostrel::notebook {
namespace {

// Seconds with exactly one decimal, rounded from the stored double (ties to even), then "s".
std::string _elapsed_text(const Json& elapsed) {
    double seconds = 0;
    if (elapsed.is_number()) {
        seconds = elapsed.get<double>();
    } else if (elapsed.is_string()) {
        std::string text = base::strip(elapsed.get_ref<const std::string&>());
        const char* begin = text.c_str();
        char* end = nullptr;
        // strtod stops at the first character it cannot use, so comparing end with the end of the
        // text rejects "12s". It would accept hexadecimal such as "0x10", which the x test rules
        // out.
        bool hex = text.find_first_of("xX") != std::string::npos;
        seconds = std::strtod(begin, &end);
        if (text.empty() || hex || end != begin + text.size()) {
            throw std::invalid_argument("a progress entry's \"elapsed\" is not a number: " + text);
        }
    } else {
        throw std::invalid_argument("a progress entry's \"elapsed\" is not a number");
    }
    char buf[64];
    // A value of 3 prints as "3.0", and 12.25, an exact tie as a double, as "12.2".
    std::snprintf(buf, sizeof buf, "%.1f", seconds);
    return std::string(buf) + "s";
}

// The text of one output for the preview, or nothing when it has none.
std::optional<std::string> _output_text(const Json& output) {
    if (!output.is_object()) throw std::invalid_argument("a cell output is not a JSON object");
    const Json& type = member(output, "output_type");
    const Json* raw = nullptr;
    // member() gives null for a missing type, which equals none of these names, so such an output
    // counts as having no text.
    if (type == "stream") {
        raw = &member(output, "text");
    } else if (type == "execute_result" || type == "display_data") {
        auto data = output.find("data");
        if (data == output.end()) return std::nullopt;
        if (!data->is_object())
            throw std::invalid_argument("an output's \"data\" is not an object");
        raw = &member(*data, "text/plain");
    } else {
        return std::nullopt;
    }
    // Null, "" and [] mean no text here, whereas a value such as 5 is set and makes _joined_text
    // throw.
    if (!is_set(*raw)) return std::nullopt;
    return _joined_text(*raw, "an output's text");
}

}  // namespace

Json to_json(const CellReportRow& row) {
    Json j = Json::object();
    j["index"] = row.index;
    j["exec_count"] = row.exec_count;
    j["status"] = row.status;
    j["preview"] = row.preview;
    return j;
}

Json read_progress(const Json& data) {
    if (!data.is_object()) throw std::invalid_argument("the progress file is not a JSON object");
    auto it = data.find("cells");
    return it == data.end() ? Json::array() : *it;
}

std::vector<CellReportRow> progress_as_report(const Json& data) {
    Json cells = read_progress(data);
    if (!cells.is_array())
        throw std::invalid_argument("the progress file's \"cells\" is not a list");
    std::vector<CellReportRow> rows;
    rows.reserve(cells.size());
    for (const Json& entry : cells) {
        if (!entry.is_object())
            throw std::invalid_argument("a progress entry is not a JSON object");
        const Json& cell = member(entry, "cell");
        const Json& status = member(entry, "status");
        const Json& elapsed = member(entry, "elapsed");
        CellReportRow row;
        row.index = cell;
        row.exec_count = cell;
        row.status = is_set(status) ? status : Json("skipped");
        row.preview = elapsed.is_null() ? std::string() : _elapsed_text(elapsed);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string _output_preview(const Json& outputs, std::size_t max_len) {
    if (!outputs.is_array()) throw std::invalid_argument("a cell's \"outputs\" is not a list");
    // Walks back from the newest output and stops at the first with visible text, so blank outputs
    // and those without text, errors among them, give way to older ones.
    for (auto it = outputs.rbegin(); it != outputs.rend(); ++it) {
        std::optional<std::string> raw = _output_text(*it);
        if (!raw || base::is_blank(*raw)) continue;
        std::string last;
        for (const std::string& line : base::split_lines(base::strip(*raw))) {
            if (!base::is_blank(line)) last = line;
        }
        last = base::strip(last);
        // The cut counts code points, not bytes, so it cannot split a UTF-8 sequence. With max_len
        // 72, a line of 72 stays whole and one of 73 becomes its first 72 plus the ellipsis.
        std::u32string cps = base::decode_utf8(last);
        if (cps.size() > max_len) {
            return base::encode_utf8(std::u32string_view(cps).substr(0, max_len)) + "\u2026";
        }
        return last;
    }
    return {};
}

std::vector<CellReportRow> parse_executed_notebook(const std::filesystem::path& notebook_path) {
    Json nb = parse_json(_read_exact(notebook_path), notebook_path);
    if (!nb.is_object())
        throw std::invalid_argument("the notebook's top level is not a JSON object");
    std::vector<CellReportRow> rows;
    auto cells_it = nb.find("cells");
    if (cells_it == nb.end()) return rows;
    const Json& cells = *cells_it;
    if (!cells.is_array()) throw std::invalid_argument("the notebook's \"cells\" is not a list");
    for (std::size_t index = 0; index < cells.size(); ++index) {
        const Json& cell = cells[index];
        if (!cell.is_object()) throw std::invalid_argument("a notebook cell is not a JSON object");
        // Skipped cells still advance index: for a tracker cell, a Markdown cell and a code cell,
        // the only row has index 2.
        if (member(cell, "cell_type") != "code") continue;
        if (_has_tracker(cell)) continue;
        auto out_it = cell.find("outputs");
        const Json outputs = out_it == cell.end() ? Json::array() : *out_it;
        if (!outputs.is_array()) throw std::invalid_argument("a cell's \"outputs\" is not a list");
        const Json& exec_count = member(cell, "execution_count");
        bool has_error = false;
        // Goes on after finding an error, so that a malformed output anywhere in the list throws;
        // _output_preview stops at the newest one with text.
        for (const Json& output : outputs) {
            if (!output.is_object())
                throw std::invalid_argument("a cell output is not a JSON object");
            if (member(output, "output_type") == "error") has_error = true;
        }
        CellReportRow row;
        row.index = index;
        row.exec_count = exec_count;
        // An error output outranks the count; without one, a null or zero count means the cell is
        // reported as skipped.
        row.status = has_error ? "error" : is_set(exec_count) ? "done" : "skipped";
        row.preview = _output_preview(outputs);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace ostrel::notebook
