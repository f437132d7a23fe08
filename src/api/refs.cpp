// Work that needs no service: kernel and dataset references, the census of a folder, and the
// readable form of a stored log.

#include <algorithm>
#include <regex>
#include <system_error>

#include "api/api.hpp"
#include "base/text.hpp"
#include "kaggle/client.hpp"
#include "kaggle/listing.hpp"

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

// Reads a stored log, the JSON array of records, as it arrives: each record's "data" goes to `out`
// at once, nothing is gathered. `readable()` tells at the end whether the text was such an array
// (valid JSON, every element an object, at least one with "data"); when it was not, what went to
// `out` is to be dropped and the text shown as it is.
class _ReadableSax : public nlohmann::json_sax<Json> {
  public:
    explicit _ReadableSax(const std::function<void(std::string_view)>& out) : out_(out) {}

    bool readable() const { return valid_ && any_data_; }

    bool null() override { return scalar(Json()); }
    bool boolean(bool v) override { return scalar(Json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
    bool binary(binary_t&) override { return refuse(); }
    bool string(string_t& v) override {
        if (building()) return add(Json(v));
        if (!at_data()) return depth_ >= 2 || refuse();
        // A string is "set" when not empty; an empty one adds nothing either way.
        if (!v.empty()) out_(v);
        return true;
    }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (building()) {
            pending_key_ = k;
            return true;
        }
        if (depth_ == 2) {
            data_ = k == _LOG_TEXT_KEY;
            if (data_) any_data_ = true;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return refuse();
    }

  private:
    bool refuse() {
        valid_ = false;
        return false;
    }
    bool at_data() const { return depth_ == 2 && data_; }
    bool building() const { return !stack_.empty(); }
    // The value of a "data" that is not text, in its text form when set.
    void emit(const Json& v) {
        if (_set(v)) out_(base::dump_line(v));
    }
    bool scalar(const Json& v) {
        if (building()) return add(v);
        if (at_data()) emit(v);
        // An element of the array itself must be an object.
        return depth_ >= 2 || refuse();
    }
    bool add(Json v) {
        Json& top = *stack_.back();
        if (top.is_object()) {
            top[pending_key_] = std::move(v);
        } else {
            top.push_back(std::move(v));
        }
        return true;
    }
    bool open(Json container) {
        if (building()) {
            Json& top = *stack_.back();
            Json* child = nullptr;
            if (top.is_object()) {
                top[pending_key_] = std::move(container);
                child = &top[pending_key_];
            } else {
                top.push_back(std::move(container));
                child = &top.back();
            }
            stack_.push_back(child);
            return true;
        }
        if (at_data()) {
            captured_ = std::move(container);
            stack_.push_back(&captured_);
            return true;
        }
        // The whole text is an array; its elements are objects.
        if ((depth_ == 0 && !container.is_array()) || (depth_ == 1 && !container.is_object()))
            return refuse();
        ++depth_;
        if (depth_ == 2) data_ = false;
        return true;
    }
    bool close() {
        if (building()) {
            stack_.pop_back();
            if (!building()) emit(captured_);
            return true;
        }
        --depth_;
        data_ = false;
        return true;
    }
    static bool _set(const Json& v) {
        if (v.is_null()) return false;
        if (v.is_boolean()) return v.get<bool>();
        if (v.is_number_integer()) return v.get<long long>() != 0;
        if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
        if (v.is_number_float()) return v.get<double>() != 0.0;
        if (v.is_string()) return !v.get_ref<const std::string&>().empty();
        if (v.is_array() || v.is_object()) return !v.empty();
        return true;
    }

    const std::function<void(std::string_view)>& out_;
    int depth_ = 0;      // 1 inside the array, 2 inside one of its records
    bool data_ = false;  // the value being read is a record's "data"
    bool valid_ = true;
    bool any_data_ = false;
    std::vector<Json*> stack_;  // a "data" that is an object or an array, being built
    Json captured_;
    std::string pending_key_;
};

// The text of a string, handed out as a TextSource.
class _StringSource : public kaggle::TextSource {
  public:
    explicit _StringSource(std::string_view text) : text_(text) {}
    std::size_t read(char* out, std::size_t n) override {
        const std::size_t k = std::min(n, text_.size());
        std::copy_n(text_.data(), k, out);
        text_.remove_prefix(k);
        return k;
    }

  private:
    std::string_view text_;
};

}  // namespace

bool _readable_log_pieces(kaggle::TextSource& text,
                          const std::function<void(std::string_view)>& out) {
    _ReadableSax sax(out);
    kaggle::listing::TextSourceIterator first(text), last;
    Json::sax_parse(first, last, &sax);
    return sax.readable();
}

std::string _readable_log(const Json& blob) {
    if (!blob.is_string()) return blob.is_null() ? std::string() : base::dump_line(blob);
    const std::string& text = blob.get_ref<const std::string&>();
    std::string head = base::lstrip(text);
    if (head.empty() || head.front() != '[') return text;
    std::string out;
    _StringSource source(text);
    if (!_readable_log_pieces(source, [&out](std::string_view piece) { out.append(piece); }))
        return text;
    return out;
}

}  // namespace ostrel::api
