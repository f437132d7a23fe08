/*
 * Creates, edits and checks a project folder's metadata file, and turns the code file it names
 * into a path confined to that folder. Edits follow one path: read the file, insist on a JSON
 * object, change some keys in memory, write the whole object back. A failed check throws before
 * the write, so the file on disk stays as it was. Nothing is cached between calls and no lock is
 * taken here, so each call works from what the disk holds at that moment.
 */
#include "kernel_metadata/kernel_metadata.hpp"

#include <algorithm>
#include <system_error>

#include "base/text.hpp"

namespace ostrel::kernel_metadata {
namespace fs = std::filesystem;
using notebook::is_set;
using notebook::member;

namespace {

// The final path component of a name given as text ("/" and, on Windows, "\" separate).
std::string_view _final_component(std::string_view name) {
#ifdef _WIN32
    std::size_t slash = name.find_last_of("/\\");
#else
    std::size_t slash = name.rfind('/');
#endif
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The suffix (from the last dot) of the final component, unless that dot is the component's
// first or last character; empty when there is none.
std::string_view _suffix(std::string_view name) {
    std::string_view last = _final_component(name);
    std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return {};
    return last.substr(dot);
}

// Cuts exactly what _suffix found: "dir/my.model.ipynb" gives "my.model", while ".ipynb" has no
// suffix by that rule and stays whole.
std::string_view _stem(std::string_view name) {
    std::string_view last = _final_component(name);
    return last.substr(0, last.size() - _suffix(name).size());
}

// A value shown inside a reason: text as it stands, anything else in its JSON form.
std::string _shown(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

fs::path _metadata_path(const fs::path& folder) { return folder / METADATA_FILE; }

// The editing functions index the result by key, which needs an object; a file holding a list or a
// bare value is refused here, with its path in the message.
Json _read_object(const fs::path& folder) {
    Json meta = read_kernel_metadata(folder);
    if (!meta.is_object()) {
        throw std::runtime_error(_metadata_path(folder).string() + " does not hold a JSON object");
    }
    return meta;
}

}  // namespace

std::optional<std::string> kernel_type_for(std::string_view name) {
    std::string suffix = base::lower_ascii(_suffix(name));
    if (suffix == ".ipynb") return "notebook";
    if (suffix == ".py") return "script";
    return std::nullopt;
}

// Checks run in a fixed order and the first failure is the one reported, so a file with several
// problems shows them one at a time. Later checks rely on earlier ones having passed.
std::optional<std::string> metadata_incoherence(const Json& meta) {
    if (!is_set(member(meta, "id"))) {
        return "kernel-metadata.json has no 'id' \u2014 Kaggle needs '<username>/<slug>' to know "
               "which kernel this is.";
    }
    const Json& kernel_type = member(meta, "kernel_type");
    if (!kernel_type.is_null() && kernel_type != "notebook" && kernel_type != "script") {
        return "kernel_type is '" + _shown(kernel_type) +
               "' \u2014 Kaggle accepts exactly 'notebook' or 'script' (case matters).";
    }
    const Json& code_file = member(meta, "code_file");
    std::optional<std::string> derived;
    if (is_set(code_file) && code_file.is_string()) {
        derived = kernel_type_for(code_file.get_ref<const std::string&>());
    }
    // Past this line kernel_type is one of the two accepted texts, so reading it as a string
    // cannot fail. A missing kernel_type, or a code file with some other suffix, gives nothing to
    // compare and counts as coherent.
    if (kernel_type.is_null() || !derived) return std::nullopt;
    std::string file = _shown(code_file);
    if (*derived != kernel_type.get<std::string>()) {
        // Both sides can only be "notebook" or "script", so knowing one settles the other:
        // "train.py" with kernel_type "notebook" lands here, "train.ipynb" with "script" falls
        // through to the next message.
        if (*derived == "script") {
            return "code_file '" + file +
                   "' is a Python script, but kernel_type says 'notebook' \u2014 Kaggle would try "
                   "to parse it as notebook JSON and fail.";
        }
        return "code_file '" + file +
               "' is a notebook, but kernel_type says 'script' \u2014 Kaggle would run the raw "
               "notebook JSON as a Python script.";
    }
    const Json& language = member(meta, "language");
    // Language is compared for scripts only; a notebook may state another one, and a missing
    // language passes.
    if (*derived == "script" && !language.is_null() && language != "python") {
        return "code_file '" + file + "' is a Python script, but language says '" +
               _shown(language) + "' \u2014 Kaggle would hand the file to the wrong interpreter.";
    }
    return std::nullopt;
}

fs::path init_kernel_metadata(const fs::path& folder, std::string_view notebook_name,
                              std::string_view username, bool gpu, bool internet) {
    std::string stem(_stem(notebook_name));
    std::string slug;
    // Only the slug is altered, and the title keeps the stem as given: "My_First Model.ipynb"
    // yields the slug "my-first-model" and the title "My_First Model".
    for (char c : base::lower(stem)) slug += (c == ' ' || c == '_') ? '-' : c;

    Json meta = Json::object();
    meta["id"] = std::string(username) + "/" + slug;
    meta["title"] = stem;
    meta["code_file"] = std::string(notebook_name);
    meta["language"] = "python";
    // A name with neither known suffix is recorded as a notebook.
    meta["kernel_type"] = kernel_type_for(notebook_name).value_or("notebook");
    meta["is_private"] = true;
    meta["enable_gpu"] = gpu;
    meta["enable_tpu"] = false;
    meta["enable_internet"] = internet;
    meta["dataset_sources"] = Json::array();
    meta["competition_sources"] = Json::array();
    meta["kernel_sources"] = Json::array();
    meta["model_sources"] = Json::array();
    write_kernel_metadata(folder, meta);
    return _metadata_path(folder);
}

fs::path update_kernel_metadata(const fs::path& folder, std::optional<std::string> code_file,
                                std::optional<std::string> title, std::optional<bool> gpu,
                                std::optional<bool> internet) {
    fs::path path = _metadata_path(folder);
    std::error_code ec;
    // With the error code passed in, a failed lookup yields false instead of throwing, so it is
    // reported as not found as well.
    if (!fs::exists(path, ec)) {
        throw NotFoundError("kernel-metadata.json not found in " + folder.string());
    }
    Json meta = _read_object(folder);
    if (code_file) {
        meta["code_file"] = *code_file;
        // Moving from a notebook to "main.py" also switches kernel_type to "script"; a name such
        // as "main.txt" leaves the stored kernel_type alone.
        if (auto kind = kernel_type_for(*code_file)) meta["kernel_type"] = *kind;
    }
    if (title) meta["title"] = *title;
    if (gpu) meta["enable_gpu"] = *gpu;
    if (internet) meta["enable_internet"] = *internet;
    write_kernel_metadata(folder, meta);
    return path;
}

Json read_kernel_metadata(const fs::path& folder) {
    return notebook::read_json_file(_metadata_path(folder));
}

void write_kernel_metadata(const fs::path& folder, const Json& meta) {
    notebook::write_json_file(_metadata_path(folder), meta);
}

void add_dataset_to_kernel(const fs::path& folder, std::string_view dataset_ref) {
    Json meta = _read_object(folder);
    // This is a copy, so it has to be put back into meta before writing. A missing key starts an
    // empty list, but a key present with null fails the check below.
    Json sources = meta.contains("dataset_sources") ? meta["dataset_sources"] : Json::array();
    if (!sources.is_array()) {
        throw std::runtime_error("dataset_sources in kernel-metadata.json is not a list");
    }
    bool present = false;
    for (const Json& s : sources) present = present || s == dataset_ref;
    if (!present) sources.push_back(std::string(dataset_ref));
    meta["dataset_sources"] = std::move(sources);
    write_kernel_metadata(folder, meta);
}

bool remove_dataset_from_kernel(const fs::path& folder, std::string_view dataset_ref) {
    Json meta = _read_object(folder);
    if (!meta.contains("dataset_sources")) return false;
    // A reference into meta, unlike the copy used when adding, so the erase below changes the
    // object that gets written.
    Json& sources = meta["dataset_sources"];
    if (!sources.is_array()) {
        throw std::runtime_error("dataset_sources in kernel-metadata.json is not a list");
    }
    for (auto it = sources.begin(); it != sources.end(); ++it) {
        if (*it == dataset_ref) {
            sources.erase(it);
            write_kernel_metadata(folder, meta);
            // Leaving at once matters: the erase invalidates the iterator, so the loop must not
            // advance it.
            return true;
        }
    }
    return false;
}

std::vector<std::string> list_kernel_datasets(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(_metadata_path(folder), ec)) return {};
    Json meta = _read_object(folder);
    std::vector<std::string> refs;
    const Json& sources = member(meta, "dataset_sources");
    // A missing key and an explicit null both read as no datasets.
    if (sources.is_null()) return refs;
    if (!sources.is_array()) {
        throw std::runtime_error("dataset_sources in kernel-metadata.json is not a list");
    }
    for (const Json& s : sources) {
        if (!s.is_string()) {
            throw std::runtime_error(
                "dataset_sources in kernel-metadata.json holds a non-text entry");
        }
        refs.push_back(s.get<std::string>());
    }
    return refs;
}

std::optional<fs::path> code_file_path(const fs::path& folder, const Json& meta) {
    const Json& code_file = member(meta, "code_file");
    if (!is_set(code_file)) return std::nullopt;
    if (!code_file.is_string())
        throw UnsafePathError("code_file in kernel-metadata.json is not text");
    const std::string& name = code_file.get_ref<const std::string&>();
    fs::path rel(name);
    auto refuse = [&](const char* why) -> UnsafePathError {
        return UnsafePathError("code_file '" + name + "' " + why +
                               "; it must name a file inside the project folder.");
    };
    // On Windows, "C:x.py" has a root name and "\x.py" a root directory, yet neither is absolute;
    // joining either would discard part or all of the folder.
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) {
        throw refuse("is an absolute path");
    }
    // Whole components are compared, so "a..b.py" passes, while "sub/../x.py" is refused even
    // though it would end up inside.
    for (const fs::path& part : rel) {
        if (part == "..") throw refuse("climbs out of the project folder");
    }
    fs::path joined = folder / rel;
    std::error_code ec;
    // The weak form accepts a path whose tail does not exist yet, so a code file need not be
    // present to be checked. Resolving the folder as well lets a project that is itself reached
    // through a link pass.
    fs::path real_folder = fs::weakly_canonical(folder, ec);
    if (ec) return joined;
    fs::path real_file = fs::weakly_canonical(joined, ec);
    if (ec) return joined;
    // Comparing by component avoids a false text-prefix match: for folder "/p/a" and file
    // "/p/ab/x.py" the walk stops at "a" against "ab", short of the folder's end, and the name is
    // refused.
    auto [f_end, r_it] =
        std::mismatch(real_folder.begin(), real_folder.end(), real_file.begin(), real_file.end());
    if (f_end != real_folder.end()) throw refuse("leads out of the project folder through a link");
    return joined;
}

}  // namespace ostrel::kernel_metadata
