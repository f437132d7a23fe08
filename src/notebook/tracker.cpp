/*
 * Puts a tracker cell at the front of a notebook file and later gives the file its earlier text
 * back. inject_tracker writes the notebook with the extra cell and returns the old text,
 * restore_notebook writes that text back, and TrackerGuard ties the two to a scope. remove_tracker
 * works without such a record: it drops the first cell and rewrites the rest. A cell is recognised
 * only by how its source begins, so the text filled from TRACKER_TEMPLATE has to start with one of
 * the TRACKER_MARKERS.
 */
#include "notebook/tracker.hpp"

#include <stdexcept>

#include "base/text.hpp"
#include "identity/identity.hpp"
#include "notebook/exact_file.hpp"
#include "ui/output.hpp"

namespace ostrel::notebook {
namespace {

// The tracker cell's Python text. $marker, $progress_file, $ready and $app are filled from the
// identity constants; the text holds no other dollar sign.
constexpr std::string_view TRACKER_TEMPLATE =
    "$marker (auto-injected \u2014 do not remove) \u2500\u2500\n"
    "import json as _kj, time as _kt, pathlib as _kp\n"
    "\n"
    "OL_LOG = _kp.Path(\"/kaggle/working/$progress_file\")\n"
    "\n"
    "_ol_st = {\"n\": 0, \"log\": [], \"t0\": _kt.time()}\n"
    "\n"
    "def _ol_post_exec():\n"
    "    _ol_st[\"n\"] += 1\n"
    "    _ol_st[\"log\"].append({\n"
    "        \"cell\": _ol_st[\"n\"],\n"
    "        \"elapsed\": round(_kt.time() - _ol_st[\"t0\"], 1),\n"
    "        \"ts\": _kt.strftime(\"%H:%M:%S\"),\n"
    "        \"status\": \"done\",\n"
    "    })\n"
    "    try:\n"
    "        OL_LOG.write_text(_kj.dumps({\"cells\": _ol_st[\"log\"]}))\n"
    "    except Exception:\n"
    "        pass\n"
    "\n"
    "def _ol_err_hook(result):\n"
    "    if _ol_st[\"log\"] and result.error_in_exec:\n"
    "        _ol_st[\"log\"][-1][\"status\"] = \"error\"\n"
    "        try:\n"
    "            OL_LOG.write_text(_kj.dumps({\"cells\": _ol_st[\"log\"]}))\n"
    "        except Exception:\n"
    "            pass\n"
    "\n"
    "try:\n"
    "    _ip = get_ipython()\n"
    "    _ip.events.register(\"post_execute\", _ol_post_exec)\n"
    "    _ip.events.register(\"post_run_cell\", _ol_err_hook)\n"
    "    print(\"$ready  \" + _kt.strftime(\"%H:%M:%S\"))\n"
    "except Exception as _e:\n"
    "    print(\"[$app] tracker skipped: \" + str(_e))\n"
    "\n"
    "# \u2500\u2500 end $app tracker \u2500\u2500\n";

std::string _fill(std::string_view tpl) {
    struct Slot {
        std::string_view name;
        std::string_view value;
    };
    // Longer names first so that "$progress_file" is never taken for another placeholder.
    const Slot slots[] = {{"$progress_file", identity::PROGRESS_FILE},
                          {"$marker", identity::TRACKER_MARKER},
                          {"$ready", identity::TRACKER_READY_PREFIX},
                          {"$app", identity::APP_NAME}};
    std::string out;
    out.reserve(tpl.size() + 64);
    // One pass from left to right: an inserted value is not scanned again, so a dollar sign within
    // it stays, and a dollar sign that starts none of the names is copied like other text.
    std::size_t i = 0;
    while (i < tpl.size()) {
        if (tpl[i] == '$') {
            bool filled = false;
            for (const Slot& s : slots) {
                if (tpl.compare(i, s.name.size(), s.name) == 0) {
                    out += s.value;
                    i += s.name.size();
                    filled = true;
                    break;
                }
            }
            if (filled) continue;
        }
        out += tpl[i++];
    }
    return out;
}

bool _is_notebook_name(const std::filesystem::path& path) {
    return base::lower_ascii(path.extension().string()) == ".ipynb";
}

// The notebook's "cells", which must be a list when present; an empty list when missing.
const Json& _cells_of(const Json& nb) {
    // Static because the function returns a reference, which must outlive the call.
    static const Json empty = Json::array();
    if (!nb.is_object())
        throw std::invalid_argument("the notebook's top level is not a JSON object");
    auto it = nb.find("cells");
    if (it == nb.end()) return empty;
    if (!it->is_array()) throw std::invalid_argument("the notebook's \"cells\" is not a list");
    return *it;
}

bool _first_is_tracker(const Json& cells) {
    // A notebook without cells has no tracker, so inject_tracker goes on and makes the tracker its
    // only cell.
    if (cells.empty()) return false;
    if (!cells.front().is_object()) {
        throw std::invalid_argument("the notebook's first cell is not a JSON object");
    }
    return _has_tracker(cells.front());
}

}  // namespace

const std::string& detail::TRACKER_SOURCE() {
    static const std::string source = _fill(TRACKER_TEMPLATE);
    return source;
}

const std::vector<std::string>& detail::TRACKER_MARKERS() {
    static const std::vector<std::string> markers = [] {
        std::vector<std::string> m{std::string(identity::TRACKER_MARKER)};
        for (std::string_view legacy : identity::LEGACY_TRACKER_MARKERS) m.emplace_back(legacy);
        return m;
    }();
    return markers;
}

Json _tracker_cell() {
    // Json keeps insertion order, so the order of these assignments is the order of the keys in
    // the written file.
    Json cell = Json::object();
    cell["cell_type"] = "code";
    cell["execution_count"] = nullptr;
    // The outer braces hold one pair of key and value and so make an object, {"tags": [...]};
    // Json::array keeps the inner braces a list.
    cell["metadata"] = Json{{"tags", Json::array({std::string(identity::TRACKER_TAG)})}};
    cell["outputs"] = Json::array();
    cell["source"] = detail::TRACKER_SOURCE();
    return cell;
}

std::string _joined_text(const Json& value, std::string_view what) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        // The parts are joined with nothing between them, so they must carry their own line
        // breaks: ["a\n", "b"] gives "a\nb", and [] gives "".
        std::string joined;
        for (const Json& part : value) {
            if (!part.is_string()) {
                throw std::invalid_argument(std::string(what) +
                                            " list holds something other than text");
            }
            joined += part.get_ref<const std::string&>();
        }
        return joined;
    }
    throw std::invalid_argument(std::string(what) + " is neither text nor a list of texts");
}

std::string _src_str(const Json& cell) {
    if (!cell.is_object()) throw std::invalid_argument("a notebook cell is not a JSON object");
    auto it = cell.find("source");
    if (it == cell.end()) return {};
    return _joined_text(*it, "a cell's \"source\"");
}

bool _has_tracker(const Json& cell) {
    std::string source = _src_str(cell);
    for (const std::string& marker : detail::TRACKER_MARKERS()) {
        // compare() limits the length to what the source holds, so a source shorter than the
        // marker simply does not match.
        if (source.compare(0, marker.size(), marker) == 0) return true;
    }
    return false;
}

std::optional<std::string> inject_tracker(const std::filesystem::path& notebook_path) {
    if (!_is_notebook_name(notebook_path)) return std::nullopt;
    std::string original = _read_exact(notebook_path);
    Json nb = parse_json(original, notebook_path);
    // cells refers into nb (or to the static empty list), so the new list is filled with copies
    // before nb["cells"] is replaced, and cells must not be relied on after that.
    const Json& cells = _cells_of(nb);
    if (_first_is_tracker(cells)) return std::nullopt;

    Json instrumented = Json::array();
    instrumented.push_back(_tracker_cell());
    for (const Json& cell : cells) instrumented.push_back(cell);
    nb["cells"] = std::move(instrumented);  // keeps its place, or goes last when it was missing

    _write_exact(notebook_path, dump_json(nb, "\n"));
    return original;
}

void restore_notebook(const std::filesystem::path& notebook_path,
                      const std::string& original_text) {
    try {
        // Any difference, edits made since the injection included, is overwritten with the
        // recorded text.
        if (_read_exact(notebook_path) == original_text) return;
    } catch (const std::filesystem::filesystem_error&) {
        // Deleted or unreadable: write the undo record back.
    }
    _write_exact(notebook_path, original_text);
}

bool remove_tracker(const std::filesystem::path& notebook_path) {
    Json nb = parse_json(_read_exact(notebook_path), notebook_path);
    const Json& cells = _cells_of(nb);
    if (!_first_is_tracker(cells)) return false;
    Json rest = Json::array();
    // Only the first cell goes; the others keep their order, even if the next one is a tracker
    // cell too.
    for (std::size_t i = 1; i < cells.size(); ++i) rest.push_back(cells[i]);
    nb["cells"] = std::move(rest);
    // This lays the whole file out anew, so unlike restore_notebook it need not give back the
    // earlier bytes.
    _write_exact(notebook_path, dump_json(nb, "\n"));
    return true;
}

// path_ is declared before original_ and so is set before inject_tracker reads it. If the
// injection throws, the object never comes to exist and its destructor does not run.
TrackerGuard::TrackerGuard(std::filesystem::path notebook_path)
    : path_(std::move(notebook_path)), original_(inject_tracker(path_)) {}

void TrackerGuard::restore() {
    if (!original_) return;
    restore_notebook(path_, *original_);
    // Cleared only once the write has succeeded: a throw above leaves the record for the
    // destructor, while after a success later calls have nothing to do.
    original_.reset();
}

TrackerGuard::~TrackerGuard() {
    // An empty original_ means that nothing was injected or that restore() has already done the
    // work.
    if (!original_) return;
    try {
        restore_notebook(path_, *original_);
    } catch (const std::exception& e) {
        // Nothing can be thrown from here; say plainly what the user must do.
        ui::error("Could not put " + path_.string() + " back as it was: " + e.what());
        ui::note(
            "Its first cell is the tracker cell added for the push; delete that cell to "
            "get your notebook back.");
    } catch (...) {
        // Reached for exceptions not derived from std::exception, which offer no what() text to
        // show.
        ui::error("Could not put " + path_.string() + " back as it was.");
    }
}

}  // namespace ostrel::notebook
