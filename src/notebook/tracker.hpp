#pragma once
// The tracker cell: put first in a notebook just before upload, taken out right after, the user's
// file put back byte for byte however the push ends.
//
// On Kaggle's machine the cell hooks IPython's execution events and rewrites the progress file
// /kaggle/working/<PROGRESS_FILE> after every execution: {"cells": [ProgressEntry, ...]} where an
// entry is {"cell": n, "elapsed": seconds since the tracker ran (one decimal), "ts": "%H:%M:%S",
// "status": "done" | "error"}. It prints the ready line into the kernel log.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notebook/json_form.hpp"

namespace ostrel::notebook {

namespace detail {
// The Python text of every tracker cell (the template filled from the identity constants). It
// begins with the tracker marker and ends with the end comment and a line break.
const std::string& TRACKER_SOURCE();
}  // namespace detail

namespace detail {
// The current marker followed by the legacy ones.
const std::vector<std::string>& TRACKER_MARKERS();
}  // namespace detail

// The cell record inject_tracker puts first: cell_type, execution_count, metadata.tags,
// outputs, source (one text), in this order, no "id".
Json _tracker_cell();

// A notebook's multi-line text (a cell's source, an output's text) as one text: a text unchanged, a
// list of texts joined. Throws std::invalid_argument naming `what` ("a cell's \"source\"") for a
// list holding anything but texts, or a value of any other kind.
std::string _joined_text(const Json& value, std::string_view what);

// A cell's "source" as one text: "" when missing, a list of texts joined, a text unchanged.
// Throws std::invalid_argument for a list holding anything but texts, or a source of any other
// kind (so that _has_tracker fails on it).
std::string _src_str(const Json& cell);

// True exactly when the cell's source begins with one of detail::TRACKER_MARKERS(), character for
// character (no white space, line break or byte-order mark skipped). Throws as _src_str does.
bool _has_tracker(const Json& cell);

// Puts the tracker cell first in the notebook at `notebook_path` and returns the file's text as it
// was (the undo record). Returns nothing, without writing, when the extension (any case) is not
// .ipynb (the file is not even read) or the first cell already is a tracker cell.
// Throws on a file that cannot be read, is not UTF-8, is not notebook JSON; nothing is written
// then.
std::optional<std::string> inject_tracker(const std::filesystem::path& notebook_path);

// Puts the undo record back: writes nothing when the file already holds exactly that text (its
// modification time is kept), else replaces it atomically (recreating a deleted file).
void restore_notebook(const std::filesystem::path& notebook_path, const std::string& original_text);

// Drops a tracker cell left first in a notebook by an earlier run, rewriting it in the standard
// form. True when a cell was removed; false, without writing, otherwise.
bool remove_tracker(const std::filesystem::path& notebook_path);

// Scope guard around a push: injects on construction, restores in its destructor (or earlier
// through restore()), so the user's notebook is put back on every way out, interrupts included.
class TrackerGuard {
  public:
    // Injects the tracker; throws what inject_tracker throws (nothing is then to be undone).
    explicit TrackerGuard(std::filesystem::path notebook_path);
    ~TrackerGuard();
    TrackerGuard(const TrackerGuard&) = delete;
    TrackerGuard& operator=(const TrackerGuard&) = delete;

    // True when the tracker was injected (and the file must be put back).
    bool injected() const { return original_.has_value(); }

    // Puts the file back now; throws when that fails (the guard then tries again on destruction).
    // Calling it again after a success does nothing.
    void restore();

  private:
    std::filesystem::path path_;
    std::optional<std::string> original_;
};

}  // namespace ostrel::notebook
