// Work that needs no service: kernel and dataset references, the census of a folder, and the
// readable form of a stored log.

#include <regex>
#include <system_error>

#include "api/api.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;

namespace ostrel::api {

std::string kernel_slug(std::string_view kernel_ref) {
    std::string_view text = kernel_ref;
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    auto slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

namespace {

std::vector<std::string> _split_slash(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

bool _ref_part(const std::string& part) {
    static const std::regex pattern{std::string(_REF_PART)};
    return std::regex_match(part, pattern);
}

bool _digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::optional<DatasetRef> split_dataset_ref(std::string_view ref) {
    std::vector<std::string> parts = _split_slash(base::strip(ref));
    DatasetRef out;
    if (parts.size() == 4 && parts[2] == "versions") {
        out = {parts[0], parts[1], parts[3]};
    } else if (parts.size() == 3) {
        out = {parts[0], parts[1], parts[2]};
    } else if (parts.size() == 2) {
        out = {parts[0], parts[1], std::nullopt};
    } else {
        return std::nullopt;
    }
    if (!_ref_part(out.owner) || !_ref_part(out.slug)) return std::nullopt;
    if (out.version && !_digits(*out.version)) return std::nullopt;
    return out;
}

std::string dataset_mount_slug(std::string_view ref) {
    if (auto parsed = split_dataset_ref(ref)) return parsed->slug;
    return kernel_slug(ref);
}

DatasetCensus dataset_census(const fs::path& local_path) {
    DatasetCensus census;
    std::set<std::string> dirs;
    // Links are followed for the type and size of an entry, but the walk does not descend into a
    // linked folder (the iterator's default).
    for (fs::recursive_directory_iterator it(local_path), end; it != end; ++it) {
        const fs::path& path = it->path();
        if (path.filename() == "dataset-metadata.json") continue;
        std::error_code ec;
        fs::file_status st = fs::status(path, ec);
        if (ec) continue;
        if (fs::is_directory(st)) {
            fs::path rel = path.lexically_relative(local_path);
            if (!rel.empty()) dirs.insert(rel.begin()->string());
        } else if (fs::is_regular_file(st)) {
            auto size = fs::file_size(path, ec);
            if (ec) continue;
            census.files += 1;
            census.bytes += static_cast<long long>(size);
        }
    }
    census.dirs.assign(dirs.begin(), dirs.end());
    return census;
}

namespace {
bool _set(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<long long>() != 0;
    if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
    return true;
}
}  // namespace

std::string _readable_log(const Json& blob) {
    if (!blob.is_string()) return blob.is_null() ? std::string() : base::dump_line(blob);
    const std::string& text = blob.get_ref<const std::string&>();
    std::string head = base::lstrip(text);
    if (head.empty() || head.front() != '[') return text;
    Json parsed;
    try {
        if (!base::parse_json(text, parsed)) return text;
    } catch (const std::exception&) {
        return text;
    }
    if (!parsed.is_array()) return text;
    bool any_data = false;
    for (const Json& element : parsed) {
        if (!element.is_object()) return text;
        if (element.contains(_LOG_TEXT_KEY)) any_data = true;
    }
    if (!any_data) return text;
    std::string out;
    for (const Json& element : parsed) {
        auto it = element.find(_LOG_TEXT_KEY);
        if (it == element.end() || !_set(*it)) continue;
        out += it->is_string() ? it->get<std::string>() : base::dump_line(*it);
    }
    return out;
}

}  // namespace ostrel::api
