// A kernel's output files and source: download with glob filters, count, source pull, and the
// mid-run progress probe.

#include <algorithm>
#include <regex>
#include <system_error>

#include "api/api.hpp"
#include "base/fs.hpp"
#include "identity/identity.hpp"
#include "kaggle/client.hpp"

namespace fs = std::filesystem;

namespace ostrel::api {

namespace {

std::string _slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Trailing slashes are cut before one is added, so "out" and "out//" both give "out/". The closing
// slash keeps "out" from matching the start of "output/a.csv".
std::string _folder_prefix(const fs::path& folder) {
    std::string text = _slashes(folder.string());
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text + "/";
}

// The entry's path relative to the download folder, "/"-separated, as the filter sees it.
std::string _relative_for_filter(const fs::path& entry, const fs::path& dest) {
    std::string text = _slashes(entry.string());
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(dest, ec);
    // The client may name files by the folder as given, by its absolute form or by its resolved
    // form, so each is tried in turn. With dest "out", "out/sub/a.csv" becomes "sub/a.csv". An
    // entry in which no prefix is found is returned whole. A failed weakly_canonical leaves an
    // empty path, which is skipped.
    for (const fs::path& folder : {dest, fs::absolute(dest).lexically_normal(), resolved}) {
        if (folder.empty()) continue;
        std::string prefix = _folder_prefix(folder);
        auto at = text.find(prefix);
        if (at != std::string::npos) return text.substr(at + prefix.size());
    }
    return text;
}

fs::path _under(const fs::path& entry, const fs::path& dest) {
    return entry.is_absolute() ? entry : dest / entry;
}

// Compares resolved paths, so links and ".." do not matter. weakly_canonical also accepts a path
// that does not exist yet; a path that cannot be resolved counts as different.
bool _same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    fs::path ca = fs::weakly_canonical(a, ec);
    if (ec) return false;
    fs::path cb = fs::weakly_canonical(b, ec);
    if (ec) return false;
    return ca == cb;
}

}  // namespace

// Downloads into dest and returns the resolved paths of the files that passed the filter, sorted
// and without duplicates. The kernel's log is left out of that list and reported through
// log_written, which is cleared first so that no earlier value survives a failure.
std::vector<std::string> pull_output(std::string_view kernel_ref, const fs::path& dest,
                                     const std::vector<std::string>& only,
                                     const std::vector<std::string>& exclude,
                                     std::optional<fs::path>* log_written) {
    if (log_written) log_written->reset();
    fs::create_directories(dest);
    // Must be taken before the download: the fallback below finds new files by comparing against
    // it.
    const std::set<std::string> before = _snapshot_files(dest);
    const std::optional<std::string> file_pattern = _output_filter_regex(only, exclude);

    // The command lists what this download wrote itself, once; refusals are told as they come.
    const kaggle::EventSink events =
        _shown_events({kaggle::Event::Kind::downloaded, kaggle::Event::Kind::written});
    const kaggle::FilesWritten raw = _with_kernel(kernel_ref, [&](kaggle::Client& client) {
        return client.kernels_output(kernel_ref, dest, file_pattern, events);
    });

    std::vector<fs::path> manifest = raw.written;
    if (manifest.empty()) {
        // No usable list: the files that appeared in the folder during the call.
        for (const std::string& path : _snapshot_files(dest)) {
            // A file that was already in the folder and got overwritten is not listed here,
            // because only paths are compared.
            if (!before.count(path)) manifest.emplace_back(path);
        }
    }

    const fs::path sdk_log = fs::absolute(dest / (kernel_slug(kernel_ref) + ".log"));
    if (log_written) {
        // Runs before the filter, which may drop the log from the manifest when its name is not
        // selected.
        for (const fs::path& entry : manifest) {
            std::error_code ec;
            if (_same_file(_under(entry, dest), sdk_log) && fs::is_regular_file(sdk_log, ec))
                *log_written = fs::canonical(sdk_log, ec);
        }
    }

    if (file_pattern) {
        // The same selection again over what arrived, for files the client could not leave out.
        const std::regex selector(*file_pattern, std::regex::ECMAScript);
        std::vector<fs::path> kept;
        for (const fs::path& entry : manifest) {
            // With only "*.csv", "sub/a.csv" is kept, while "notes.txt" leaves the list and is
            // deleted below.
            if (std::regex_search(_relative_for_filter(entry, dest), selector)) {
                kept.push_back(entry);
                continue;
            }
            fs::path path = _under(entry, dest);
            std::error_code ec;
            // The log stays on disk even when the filter rejects it, since log_written may point
            // to it. A failed delete is ignored, and the entry still leaves the list.
            if (!_same_file(path, sdk_log) && fs::is_regular_file(path, ec)) fs::remove(path, ec);
        }
        manifest = std::move(kept);
    }

    std::set<std::string> result;
    for (const fs::path& entry : manifest) {
        std::error_code ec;
        // canonical fails for an entry that is not on disk, which drops it. It also gives two
        // names of one linked file the same path, so the set holds it once.
        fs::path resolved = fs::canonical(_under(entry, dest), ec);
        if (ec) continue;
        if (_same_file(resolved, sdk_log)) continue;
        if (!fs::is_regular_file(resolved, ec) || ec) continue;
        result.insert(resolved.string());
    }
    return {result.begin(), result.end()};
}

// Adds up the pages until one comes without a next token: 200, 200 and 37 files give 437. A
// failure on a later page gives nullopt and not the partial sum.
std::optional<long long> count_output_files(std::string_view kernel_ref) {
    try {
        long long total = 0;
        std::optional<std::string> token;
        while (true) {
            Json page = _with_api([&](kaggle::Client& client) {
                return client.kernels_list_files(kernel_ref, token, 200);
            });
            Json files = _sdk(page, {"files"});
            if (files.is_array()) total += static_cast<long long>(files.size());
            Json next = _sdk(page, {"nextPageToken", "next_page_token"});
            if (!next.is_string() || next.get_ref<const std::string&>().empty()) return total;
            token = next.get<std::string>();
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

fs::path pull_notebook(std::string_view kernel_ref, const fs::path& dest) {
    fs::create_directories(dest);
    const kaggle::EventSink events =
        _shown_events({kaggle::Event::Kind::downloaded, kaggle::Event::Kind::written});
    _with_kernel(kernel_ref, [&](kaggle::Client& client) {
        client.kernels_pull(kernel_ref, dest, true, events);
    });
    // A notebook is preferred to a script: ".py" is looked at only when the top level of dest has
    // no ".ipynb". With neither, dest itself is returned.
    for (std::string_view suffix : {".ipynb", ".py"}) {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dest)) {
            std::string name = entry.path().filename().string();
            // The length test comes first because the subtraction is unsigned and would wrap for a
            // name shorter than the suffix.
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                names.push_back(std::move(name));
            }
        }
        // Directory order is unspecified, so the smallest name is taken to make the choice
        // repeatable.
        if (!names.empty()) return dest / *std::min_element(names.begin(), names.end());
    }
    return dest;
}

// Downloads the output without a filter and reads the progress file from it. nullopt means that no
// progress could be read; an empty array means that the file is there but has no "cells". The
// value of "cells" is passed on without a type check, so the caller has to test it.
std::optional<Json> try_poll_progress(std::string_view kernel_ref, const fs::path& temp_dir) {
    try {
        _with_api([&](kaggle::Client& client) { client.kernels_output(kernel_ref, temp_dir); });
        fs::path path = temp_dir / std::string(identity::PROGRESS_FILE);
        std::error_code ec;
        if (!fs::exists(path, ec)) return std::nullopt;
        auto text = base::read_file(path);
        if (!text) return std::nullopt;
        Json data;
        if (!base::parse_json(*text, data)) return std::nullopt;
        // The progress file is an object whose "cells" lists the entries.
        if (!data.is_object()) return std::nullopt;
        auto cells = data.find("cells");
        return cells == data.end() ? Json::array() : *cells;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace ostrel::api
