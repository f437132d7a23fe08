// Kernels on the service: listing, push, run status, polling and cancel.

#include <cmath>

#include "api/api.hpp"
#include "base/clock.hpp"
#include "base/exit.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "kaggle/client.hpp"

namespace fs = std::filesystem;

namespace ostrel::api {

namespace {

// A string comes out without its quotes and anything else as one-line JSON: 3 becomes "3" and null
// becomes "null". A caller that wants no text for null has to test for it first, as _text_or_none
// does.
std::string _text_form(const Json& value) {
    return value.is_string() ? value.get<std::string>() : base::dump_line(value);
}

// A field of a listed kernel, read without the bridge. Kaggle leaves out a field at its default,
// so an absent one is the empty text.
Json _direct(const Json& row, std::string_view name) {
    if (row.is_object()) {
        auto it = row.find(name);
        if (it != row.end()) return *it;
    }
    return "";
}

// A text column that shows null rather than an empty text.
std::optional<std::string> _text_or_none(const Json& value) {
    if (value.is_null()) return std::nullopt;
    std::string text = _text_form(value);
    if (text.empty()) return std::nullopt;
    return text;
}

// Takes a bare array or an object that holds one under "kernels". An answer of another shape gives
// no rows, so callers see an empty list and not an error.
std::vector<Json> _rows(const Json& listing) {
    if (listing.is_array()) return {listing.begin(), listing.end()};
    Json kernels = _sdk(listing, {"kernels"});
    if (kernels.is_array()) return {kernels.begin(), kernels.end()};
    return {};
}

Json _list(kaggle::Client& client, bool mine, std::string_view search, int page_size,
           int page = 1) {
    kaggle::KernelListOptions options;
    options.mine = mine;
    options.search = std::string(search);
    options.page_size = page_size;
    options.page = page;
    return client.kernels_list(options);
}

std::optional<std::string> _last_run(const Json& row) {
    return _iso_or_none(_sdk(row, {"last_run_time", "lastRunTime"}));
}

}  // namespace

std::vector<KernelListRow> list_kernels(bool mine, std::string_view search, int page_size,
                                        int page) {
    // Only the request runs inside _with_api. The rows are built afterwards, so a call repeated
    // after an authorisation failure cannot add them twice.
    Json listing = _with_api(
        [&](kaggle::Client& client) { return _list(client, mine, search, page_size, page); });
    std::vector<KernelListRow> out;
    for (const Json& row : _rows(listing)) {
        KernelListRow r;
        // An absent ref or title becomes "", while an absent or empty language or type becomes
        // nullopt. A row is therefore kept even when fields are missing.
        r.ref = _text_form(_direct(row, "ref"));
        r.title = _text_form(_direct(row, "title"));
        r.language = _text_or_none(_sdk(row, {"language"}, ""));
        r.type = _text_or_none(_sdk(row, {"kernel_type", "kernelType"}, ""));
        r.last_run = _last_run(row);
        out.push_back(std::move(r));
    }
    return out;
}

// Searches by slug, first among the user's own kernels and then among all, and stops at the first
// row whose ref equals kernel_ref. Each search reads one page of 50 rows, so a kernel further down
// is not found. A failure in the first search also skips the second, since one try block covers
// both.
std::optional<KernelRowDetail> kernel_row(std::string_view kernel_ref) {
    try {
        std::string slug = kernel_slug(kernel_ref);
        for (bool mine : {true, false}) {
            Json listing =
                _with_api([&](kaggle::Client& client) { return _list(client, mine, slug, 50); });
            for (const Json& row : _rows(listing)) {
                // The search text is the slug alone, so rows with other refs can come back; only
                // the whole ref decides. A missing ref becomes null and fails the string test.
                Json ref = row.is_object() && row.contains("ref") ? row["ref"] : Json(nullptr);
                if (ref.is_string() && ref.get_ref<const std::string&>() == kernel_ref) {
                    KernelRowDetail detail;
                    detail.machine_shape =
                        _text_or_none(_sdk(row, {"machine_shape", "machineShape"}, ""));
                    detail.last_run = _last_run(row);
                    return detail;
                }
            }
        }
    } catch (const std::exception&) {
        // Best effort: the caller goes without the extras.
    }
    return std::nullopt;
}

// --- push
// ------------------------------------------------------------------------------------------

namespace {

// One list of refused items in the push answer: its key in both spellings, and the word its items
// are reported under.
struct RefusalList {
    std::string_view snake;
    std::string_view camel;
    std::string_view label;
};

constexpr std::array<RefusalList, 5> REFUSALS{{
    {"invalid_dataset_sources", "invalidDatasetSources", "dataset"},
    {"invalid_kernel_sources", "invalidKernelSources", "notebook"},
    {"invalid_competition_sources", "invalidCompetitionSources", "competition"},
    {"invalid_model_sources", "invalidModelSources", "model"},
    {"invalid_tags", "invalidTags", "tag"},
}};

// Null, "", [] and {} count as empty. Numbers and booleans do not, so a version of 0 would still
// count as saved in push_kernel.
bool _empty_value(const Json& v) {
    return v.is_null() || ((v.is_string() || v.is_array() || v.is_object()) && v.empty());
}

Json _read_metadata(const fs::path& folder) {
    fs::path path = folder / "kernel-metadata.json";
    auto text = base::read_file(path);
    if (!text) throw std::runtime_error("Cannot read " + path.string());
    Json meta;
    if (!base::parse_json(*text, meta))
        throw std::runtime_error(path.string() + " is not valid JSON");
    return meta;
}

}  // namespace

// Sends the folder, then sorts the answer into three cases. An error text throws CommandExit
// whatever else is there. Refusals throw only when the answer has neither version nor url.
// Otherwise a result is returned with the refusals attached: version 4 with one invalid tag gives
// version 4 and one entry in refused.
PushResult push_kernel(const fs::path& folder) {
    Json answer = _with_api([&](kaggle::Client& client) { return client.kernels_push(folder); });
    // Read straight after the call, for an accepted and a refused push alike.
    Json meta = _read_metadata(folder);

    Json error_value = _sdk(answer, {"error"}, "");
    std::string error = _empty_value(error_value) ? "" : _text_form(error_value);

    std::vector<PushResult::Refused> refused;
    for (const RefusalList& list : REFUSALS) {
        Json items = _sdk(answer, {list.snake, list.camel});
        if (_empty_value(items)) continue;
        // A single value is wrapped in an array so that the loop below handles it like a list of
        // one.
        if (!items.is_array()) items = Json::array({items});
        for (const Json& item : items)
            refused.push_back({std::string(list.label), _clean_service_text(_text_form(item))});
    }

    Json version = _sdk(answer, {"version_number", "versionNumber"});
    // A version that does not read as an integer stays as it came, so it still counts towards
    // saved.
    if (auto number = kaggle::json_int(version)) version = *number;
    Json url = _sdk(answer, {"url"});
    const bool saved = !_empty_value(version) || !_empty_value(url);
    // Kaggle saves and runs a version whose answer lists refused sources or tags: it goes without
    // them. Only an error, or refusals with nothing saved, mean nothing was started.
    if (!error.empty() || (!refused.empty() && !saved)) {
        // The service's error comes first and then one line per refusal, in the order of REFUSALS.
        // An error that is blank once stripped adds no line, though it still rejects the push.
        std::vector<std::string> details;
        std::string trimmed = base::strip(_clean_service_text(error));
        if (!trimmed.empty()) details.push_back(trimmed);
        for (const auto& entry : refused) details.push_back(entry.line());
        std::string message = "❌  Kaggle rejected the push.\n    ";
        for (std::size_t i = 0; i < details.size(); ++i) {
            if (i) message += "\n    ";
            message += details[i];
        }
        message += "\n    Nothing was started; fix the above and push again.";
        throw base::CommandExit(message);
    }

    PushResult result;
    // The ref in the answer wins over the local one. The metadata "id" is needed only when the
    // answer has no usable ref, and only then does its absence throw.
    Json ref = _sdk(answer, {"ref"});
    if (ref.is_string() && !ref.get_ref<const std::string&>().empty()) {
        result.ref = ref.get<std::string>();
    } else {
        if (!meta.is_object() || !meta.contains("id")) {
            throw std::out_of_range("kernel-metadata.json has no \"id\"");
        }
        result.ref = _text_form(meta["id"]);
    }
    result.folder = folder.string();
    result.version = version;
    if (!url.is_null()) result.url = _text_form(url);
    result.refused = std::move(refused);
    return result;
}

// --- status, polling, cancel
// -------------------------------------------------------------------------

RunStatus kernel_status(std::string_view kernel_ref) {
    Json raw = _with_kernel(
        kernel_ref, [&](kaggle::Client& client) { return client.kernels_status(kernel_ref); });
    return _parse_status(raw);
}

// Whole seconds print without a decimal point: 300 gives "300", while 2.5 gives "2.5".
std::string Seconds::text() const {
    if (whole) return std::to_string(static_cast<long long>(value));
    // Python's repr of a float: the shortest form that reads back, always with a decimal point.
    return base::dump_line(Json(value));
}

// Asks for the status at least once, even with a timeout of 0, and passes each answer to the
// callback before testing it. With an interval of 30 and a timeout of 70 it asks at about 0, 30,
// 60 and 70 seconds. An exception from kernel_status ends the polling and reaches the caller.
RunStatus poll_until_done(std::string_view kernel_ref, double poll_interval, Seconds timeout,
                          const PollCallback& callback) {
    const double started = base::Clock::now();
    const double deadline = started + timeout.value;
    while (true) {
        RunStatus s = kernel_status(kernel_ref);
        s.elapsed = base::Clock::now() - started;
        if (callback) callback(s);
        if (is_terminal(s.status)) return s;
        // Tested after the terminal check, so a run found finished past the deadline is still
        // reported with its real status.
        double remaining = deadline - base::Clock::now();
        if (remaining <= 0) {
            // The last status with its state replaced. The callback does not see this copy; it is
            // only returned.
            RunStatus out = s;
            out.status = "timeout";
            out.failure = "Timed out after " + timeout.text() + "s";
            out.elapsed = base::Clock::now() - started;
            return out;
        }
        // The last sleep is cut to the time left, so one more status is read right at the
        // deadline: at 60 of 70 seconds it sleeps 10, not 30.
        base::Clock::sleep(std::min(poll_interval, remaining));
    }
}

// Gives the outcome as a word: "cancelled", "unsupported" or "failed". Nothing here waits for the
// run to stop, so "cancelled" means that the request returned without an exception.
std::string cancel_kernel(std::string_view kernel_ref) {
    ClientPtr client;
    try {
        client = _get_api();
    } catch (const base::CommandExit&) {
        return "failed";
    }
    try {
        client->kernels_cancel(kernel_ref);
        return "cancelled";
    } catch (const kaggle::Unsupported&) {
        // The service gave no way to reach the run; no cancel request went out.
        return "unsupported";
    } catch (const std::exception&) {
        return "failed";
    }
}

}  // namespace ostrel::api
