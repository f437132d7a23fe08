#include "simulator.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace fake {

namespace {

// Answers default to these when the scenario says nothing.
const Json& default_statuses() {
    static const Json statuses = Json::array({"", "RUNNING", "COMPLETE"});
    return statuses;
}

const Json& default_quota() {
    static const Json quota = {
        {"quotaRefreshTime", "2026-12-26T00:00:00Z"},
        {"gpuQuota",
         {{"timeUsed", "151.500s"},
          {"timeReserved", "0s"},
          {"totalTimeAllowed", "108000s"},
          {"minimumTimeAllowed", "0s"}}},
        {"tpuQuota",
         {{"timeUsed", "0s"},
          {"timeReserved", "0s"},
          {"totalTimeAllowed", "72000s"},
          {"minimumTimeAllowed", "0s"}}},
        {"isPayToScaleEnabled", false},
        {"hasEverRun", true},
    };
    return quota;
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "KERNEL_WORKER_STATUS_CANCEL_ACKNOWLEDGED", "cancelAcknowledged", "CANCEL_ACKNOWLEDGED" ->
// "cancelacknowledged": enough to tell a finished run from a live one.
std::string normalise_status(const std::string& status) {
    std::string s = lower(status);
    const std::string prefix = "kernel_worker_status_";
    if (s.rfind(prefix, 0) == 0) s = s.substr(prefix.size());
    s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
    return s;
}

bool terminal_status(const std::string& normalised) {
    return normalised == "complete" || normalised == "error" || normalised == "cancelacknowledged";
}

// Whether text can go into a JSON answer as it is.
bool valid_utf8(const std::string& text) {
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

std::string text_of(const Json& doc, const char* key) {
    if (!doc.is_object()) return {};
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

long long int_of(const Json& doc, const char* key, long long fallback) {
    if (!doc.is_object()) return fallback;
    auto it = doc.find(key);
    if (it == doc.end()) return fallback;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_string()) {
        try {
            return std::stoll(it->get<std::string>());
        } catch (const std::exception&) {
            return fallback;
        }
    }
    return fallback;
}

// A scenario value that is either one answer or a list of answers taken in turn (the last one
// repeating).
Json nth(const Json& value, std::size_t index) {
    if (!value.is_array()) return value;
    if (value.empty()) return Json();
    return value[std::min(index, value.size() - 1)];
}

bool contains_ci(const std::string& haystack, const std::string& needle) {
    return lower(haystack).find(lower(needle)) != std::string::npos;
}

std::pair<std::string, std::string> split_ref(const std::string& ref) {
    auto slash = ref.find('/');
    if (slash == std::string::npos) return {"", ref};
    return {ref.substr(0, slash), ref.substr(slash + 1)};
}

std::string slugify(const std::string& title) {
    std::string slug;
    for (char c : lower(title)) slug += (c == ' ') ? '-' : c;
    return slug;
}

std::string percent_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string base64_decode(const std::string& in) {
    static const std::string chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -8;
    for (char c : in) {
        if (c == '=') break;
        auto pos = chars.find(c);
        if (pos == std::string::npos) return {};
        val = (val << 6) + static_cast<int>(pos);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((val >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

// The bytes of a scripted file: {"content": text}, {"json": value} or {"size": n} (generated).
std::string file_bytes(const Json& file) {
    if (auto it = file.find("content"); it != file.end() && it->is_string())
        return it->get<std::string>();
    if (auto it = file.find("json"); it != file.end()) return it->dump(2);
    std::string bytes(static_cast<std::size_t>(std::max(0LL, int_of(file, "size", 0))), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + static_cast<char>(i % 26));
    return bytes;
}

long long file_size(const Json& file) {
    if (file.contains("content") || file.contains("json"))
        return static_cast<long long>(file_bytes(file).size());
    return std::max(0LL, int_of(file, "size", 0));
}

std::string file_name(const Json& file) {
    std::string name = text_of(file, "name");
    return name.empty() ? text_of(file, "fileName") : name;
}

// One page of `items` from the position in `token` ("" = the start).
struct Page {
    Json items = Json::array();
    std::string next;
    bool bad_token = false;
};

Page page_of(const Json& items, const std::string& token, long long size) {
    Page page;
    std::size_t start = 0;
    if (!token.empty()) {
        try {
            std::size_t used = 0;
            long long n = std::stoll(token, &used);
            if (used != token.size() || n < 0) throw std::invalid_argument(token);
            start = static_cast<std::size_t>(n);
        } catch (const std::exception&) {
            page.bad_token = true;
            return page;
        }
    }
    if (size <= 0) size = 20;
    std::size_t end = std::min(items.size(), start + static_cast<std::size_t>(size));
    for (std::size_t i = start; i < end; ++i) page.items.push_back(items[i]);
    if (end < items.size()) page.next = std::to_string(end);
    return page;
}

// A failure body as Kaggle's front end writes them; 429 in the nested form of the api host.
Json error_body(int status, const std::string& message) {
    if (status == 429)
        return {{"error",
                 {{"code", 429},
                  {"message", message.empty() ? "Too many requests" : message},
                  {"status", "RESOURCE_EXHAUSTED"}}}};
    return {{"code", status}, {"message", message}};
}

// Kaggle's JSON leaves out every field that holds its default value (false, 0, "", an empty list),
// at every depth: a status answer of a queued run is {}. Every answer of an RPC call goes out
// through this, so that clients meet what Kaggle really sends. Elements of a list are kept as they
// are (a list of texts may hold ""); null is kept, as a scenario's deliberate oddity.
bool is_default_value(const Json& v) {
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number_integer()) return v.get<long long>() == 0;
    if (v.is_number_unsigned()) return v.get<unsigned long long>() == 0;
    if (v.is_number_float()) return v.get<double>() == 0.0;
    if (v.is_string()) return v.get_ref<const std::string&>().empty();
    if (v.is_array()) return v.empty();
    return false;
}

Json without_defaults(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, v] : value.items())
            if (!is_default_value(v)) out[key] = without_defaults(v);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& v : value) out.push_back(without_defaults(v));
        return out;
    }
    return value;
}

// Sleeps up to `ms`, in small steps so a stopping server is not held up.
void pause_ms(long long ms, const std::atomic<bool>& stopping) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(ms, 10)));
}

std::string stored_log(const std::vector<Json>& events) {
    std::string text = "[";
    bool first = true;
    for (const auto& e : events) {
        if (e.contains("raw")) continue;
        if (!first) text += ",";
        text += e.dump() + "\n";
        first = false;
    }
    return text + "]";
}

}  // namespace

Simulator::Simulator(Json scenario) {
    if (!scenario.is_object()) throw std::invalid_argument("the scenario must be a JSON object");
    initial_ = scenario;
    scenario_ = std::move(scenario);
    load_counters();
}

void Simulator::set_port(int port) {
    std::lock_guard lock(mu_);
    port_ = port;
}

void Simulator::load_counters() {
    faults_left_.clear();
    if (auto it = scenario_.find("faults"); it != scenario_.end() && it->is_object()) {
        for (const auto& [label, fault] : it->items())
            faults_left_[label] = int_of(fault, "fail", 0);
    }
    auth_refusals_left_ = int_of(scenario_, "refuse_auth", 0);
    for (auto& [ref, k] : kernels_) {
        k.status_pos = 0;
        k.cancel_pos = 0;
        k.cancelled = false;
        k.attachments = 0;
        k.last_status.clear();
    }
    dataset_status_pos_.clear();
    stream_texts_.clear();
    pushes_ = creates_ = versions_ = 0;
}

std::string Simulator::storage_base() const {
    std::string host = text_of(scenario_, "storage_host");
    return "http://" + (host.empty() ? std::string("127.0.0.1") : host) + ":" +
           std::to_string(port_);
}

void Simulator::attach(httplib::Server& server) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        try {
            handle(req, res);
        } catch (const std::exception& e) {
            res.status = 500;
            res.set_content(error_body(500, std::string("simulator: ") + e.what()).dump(),
                            "application/json");
        }
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
}

// --- Authentication -----------------------------------------------------------------------------

// The account the request speaks for, "" when it is refused (refusal then holds 401). `kind` is
// "basic", "bearer" or "none".
std::string Simulator::authenticate(const httplib::Request& req, std::string& kind, int& refusal) {
    refusal = 0;
    const std::string header = req.get_header_value("Authorization");
    const Json& creds = scenario_.contains("credentials") ? scenario_["credentials"] : Json();
    std::string user;
    bool ok = false;
    if (header.rfind("Basic ", 0) == 0) {
        kind = "basic";
        std::string pair = base64_decode(header.substr(6));
        auto colon = pair.find(':');
        if (colon != std::string::npos && colon > 0 && colon + 1 < pair.size()) {
            user = pair.substr(0, colon);
            const std::string key = pair.substr(colon + 1);
            ok = !creds.is_object() ||
                 (user == text_of(creds, "username") && key == text_of(creds, "key"));
        }
    } else if (header.rfind("Bearer ", 0) == 0) {
        kind = "bearer";
        const std::string token = header.substr(7);
        if (creds.is_object() && !text_of(creds, "token").empty() &&
            token == text_of(creds, "token")) {
            user = text_of(creds, "username");
            ok = true;
        }
    } else {
        kind = "none";
    }
    if (ok && auth_refusals_left_ > 0) {
        --auth_refusals_left_;
        ok = false;
    }
    if (!ok) {
        refusal = 401;
        return {};
    }
    return user;
}

// --- The request loop ---------------------------------------------------------------------------

void Simulator::handle(const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    if (path.rfind("/_fake/", 0) == 0) {
        handle_control(req, res);
        return;
    }

    // What kind of request this is: an RPC method, the log stream, storage or an upload.
    std::string label, service;
    std::string stream_ref, upload_token;
    static const std::string logs_prefix = "/v1/kernels/logs/stream/";
    if (path.rfind(logs_prefix, 0) == 0 && req.method == "GET") {
        label = "logs";
        stream_ref = path.substr(logs_prefix.size());
    } else if (path.rfind("/v1/", 0) == 0 && req.method == "POST") {
        std::string rest = path.substr(4);
        auto slash = rest.find('/');
        if (slash != std::string::npos && rest.find('/', slash + 1) == std::string::npos) {
            service = rest.substr(0, slash);
            label = rest.substr(slash + 1);
        }
    } else if (path.rfind("/storage/", 0) == 0 && req.method == "GET") {
        label = "storage";
    } else if (path.rfind("/_upload/", 0) == 0 && req.method == "PUT") {
        label = "upload";
        upload_token = path.substr(9);
    }

    Json body = nullptr;
    if (!label.empty() && label != "upload" && label != "storage" && label != "logs") {
        body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
        if (body.is_discarded()) body = nullptr;
    }

    std::size_t record_index = 0;
    long long delay_ms = 0;
    std::optional<Reply> fault;
    std::string fault_text, fault_type = "application/json";
    std::string retry_after;
    std::string user, kind;
    int refusal = 0;
    {
        std::lock_guard lock(mu_);
        Json record = {{"seq", ++seq_},
                       {"method", req.method},
                       {"path", path},
                       {"rpc", label},
                       {"service", service},
                       {"body", body},
                       {"user", ""},
                       {"auth", "none"},
                       {"user_agent", req.get_header_value("User-Agent")},
                       {"status", 0}};
        if (auto q = req.target.find('?'); q != std::string::npos)
            record["query"] = req.target.substr(q + 1);
        if (label == "upload") record["size"] = req.body.size();
        // An introspected token is a credential: it is never recorded.
        if (label == "IntrospectToken" && record["body"].is_object() &&
            record["body"].contains("token"))
            record["body"]["token"] = "(redacted)";
        if (label == "storage" || label == "upload")
            record["auth"] = req.has_header("Authorization") ? "sent" : "none";
        records_.push_back(std::move(record));
        record_index = records_.size() - 1;

        const Json& faults = scenario_.contains("faults") ? scenario_["faults"] : Json();
        if (faults.is_object() && faults.contains(label)) {
            const Json& f = faults[label];
            delay_ms = int_of(f, "delay_ms", 0);
            auto left = faults_left_.find(label);
            if (left != faults_left_.end() && left->second > 0) {
                --left->second;
                Reply r;
                r.status = static_cast<int>(int_of(f, "status", 503));
                r.body =
                    f.contains("body") ? f["body"] : error_body(r.status, text_of(f, "message"));
                // A text body (an HTML error page of a proxy, a cut answer, nothing at all) is
                // sent as it stands.
                if (r.body.is_string()) {
                    fault_text = r.body.get<std::string>();
                    fault_type = f.value("content_type", std::string("text/html"));
                } else {
                    fault_text = r.body.dump();
                }
                fault = r;
                if (f.contains("retry_after"))
                    retry_after = f["retry_after"].is_string() ? f["retry_after"].get<std::string>()
                                                               : f["retry_after"].dump();
            }
        }
        if (!fault && label != "storage" && label != "upload" && !label.empty()) {
            user = authenticate(req, kind, refusal);
            records_[record_index]["auth"] = kind;
            records_[record_index]["user"] = user;
        }
    }
    if (delay_ms > 0) pause_ms(delay_ms, stopping_);

    auto finish = [&](int status) {
        std::lock_guard lock(mu_);
        if (record_index < records_.size()) records_[record_index]["status"] = status;
    };
    auto send = [&](const Reply& r) {
        res.status = r.status;
        res.set_content(r.body.dump(), "application/json");
        finish(r.status);
    };

    if (fault) {
        if (!retry_after.empty()) res.set_header("Retry-After", retry_after);
        res.status = fault->status;
        res.set_content(fault_text, fault_type);
        finish(fault->status);
        return;
    }
    if (label.empty()) {
        send({404, error_body(404, "no such endpoint: " + req.method + " " + path)});
        return;
    }
    if (refusal) {
        send({401, error_body(401, "Unauthenticated")});
        return;
    }
    if (label == "logs") {
        logs_stream(stream_ref, res);
        finish(res.status);
        return;
    }
    if (label == "storage") {
        storage(path, res);
        finish(res.status);
        return;
    }
    if (label == "upload") {
        send(upload(upload_token, req.body));
        return;
    }
    if (body.is_null()) {
        send({400, error_body(400, "the request body is not JSON")});
        return;
    }
    Reply reply;
    {
        std::lock_guard lock(mu_);
        reply = rpc(label, body, user);
    }
    if (reply.status == 302) {
        res.status = 302;
        res.set_header("Location", text_of(reply.body, "location"));
        finish(302);
        return;
    }
    if (reply.status < 300) reply.body = without_defaults(reply.body);
    send(reply);
}

void Simulator::handle_control(const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    auto answer = [&](int status, const Json& doc) {
        res.status = status;
        res.set_content(doc.dump(), "application/json");
    };
    std::lock_guard lock(mu_);
    if (path == "/_fake/requests" && req.method == "GET") {
        answer(200, records_);
    } else if (path == "/_fake/requests/clear" && req.method == "POST") {
        records_ = Json::array();
        answer(200, Json::object());
    } else if (path == "/_fake/scenario" && req.method == "GET") {
        answer(200, scenario_);
    } else if (path == "/_fake/scenario" && req.method == "POST") {
        Json doc = Json::parse(req.body, nullptr, false);
        if (!doc.is_object()) {
            answer(400, error_body(400, "the scenario must be a JSON object"));
            return;
        }
        if (req.has_param("merge") && req.get_param_value("merge") != "0") {
            scenario_.merge_patch(doc);
        } else {
            scenario_ = std::move(doc);
        }
        load_counters();
        answer(200, Json::object());
    } else if (path == "/_fake/reset" && req.method == "POST") {
        scenario_ = initial_;
        kernels_.clear();
        pushed_order_.clear();
        blobs_.clear();
        created_datasets_.clear();
        records_ = Json::array();
        load_counters();
        answer(200, Json::object());
    } else if (path == "/_fake/state" && req.method == "GET") {
        Json state = {
            {"kernels", Json::object()}, {"blobs", Json::object()}, {"datasets", Json::object()}};
        for (const auto& [ref, k] : kernels_) {
            if (!k.pushed) continue;
            state["kernels"][ref] = {{"version", k.version}, {"push", k.push}};
        }
        state["log_streams"] = Json::object();
        for (const auto& [ref, open] : open_streams_) state["log_streams"][ref] = open;
        for (const auto& [token, b] : blobs_) {
            Json blob = {{"name", text_of(b.start, "name")},
                         {"contentLength", int_of(b.start, "contentLength", 0)},
                         {"received", b.received},
                         {"size", b.bytes.size()}};
            if (b.bytes.size() <= 1 << 20 && valid_utf8(b.bytes)) blob["content"] = b.bytes;
            if (auto names = zip_names(b.bytes)) blob["entries"] = *names;
            state["blobs"][token] = std::move(blob);
        }
        // Contents of large files are left out of the report (the files are still served).
        auto trim = [](Json& files) {
            for (auto& f : files)
                if (int_of(f, "size", 0) > (1 << 20) || !valid_utf8(text_of(f, "content")))
                    f.erase("content");
        };
        for (const auto& [ref, d] : created_datasets_) {
            Json copy = d;
            if (copy.contains("files")) trim(copy["files"]);
            for (auto& v : copy["versions"])
                if (v.contains("files")) trim(v["files"]);
            state["datasets"][ref] = std::move(copy);
        }
        answer(200, state);
    } else {
        answer(404, error_body(404, "no such control endpoint: " + req.method + " " + path));
    }
}

// --- RPC ----------------------------------------------------------------------------------------

Simulator::Reply Simulator::rpc(const std::string& method, const Json& body,
                                const std::string& user) {
    auto kernel_of = [&](const Json& b) {
        std::string owner = text_of(b, "userName");
        if (owner.empty()) owner = text_of(b, "ownerSlug");
        std::string slug = text_of(b, "kernelSlug");
        // "<slug>/<version>" asks for one version; this simulator keeps only the latest.
        if (auto slash = slug.find('/'); slash != std::string::npos) slug = slug.substr(0, slash);
        return (owner.empty() ? user : owner) + "/" + slug;
    };
    auto dataset_of = [&](const Json& b) {
        std::string owner = text_of(b, "ownerSlug");
        return (owner.empty() ? user : owner) + "/" + text_of(b, "datasetSlug");
    };
    auto not_kernel = [](const std::string& ref) {
        return Reply{403, error_body(403, "Permission 'kernels.get' was denied (" + ref + ")")};
    };
    auto not_dataset = [](const std::string& ref) {
        return Reply{404, error_body(404, "Dataset not found: " + ref)};
    };

    if (method == "Hello") {
        return {200, {{"message", "Hello, " + user + "!"}, {"userName", user}}};
    }
    if (method == "IntrospectToken") {
        return {200,
                {{"active", true},
                 {"clientId", "kagglesdk"},
                 {"username", user},
                 {"userId", 1},
                 {"scope", "resources.admin:*"}}};
    }
    if (method == "SaveKernel") return save_kernel(body, user);
    if (method == "ListKernels") return list_kernels(body, user);
    if (method == "GetKernelSessionStatus") {
        const std::string ref = kernel_of(body);
        if (!kernel_known(ref)) return not_kernel(ref);
        return {200, status_answer(ref)};
    }
    if (method == "CancelKernelSession") return cancel_session(body);
    if (method == "ListKernelSessionOutput") return session_output(body, user);
    if (method == "ListKernelFiles") {
        const std::string ref = kernel_of(body);
        if (!kernel_known(ref)) return not_kernel(ref);
        Json script = kernel_script(ref);
        Json files = Json::array();
        if (script.contains("files") && script["files"].is_array()) {
            files = script["files"];
        } else if (script.contains("outputs") && script["outputs"].is_array()) {
            for (const auto& out : script["outputs"])
                files.push_back({{"name", file_name(out)},
                                 {"size", file_size(out)},
                                 {"creationDate", "2026-12-21T10:00:00Z"}});
        }
        Page page = page_of(files, text_of(body, "pageToken"), int_of(body, "pageSize", 20));
        if (page.bad_token) return {400, error_body(400, "invalid page token")};
        return {200, {{"files", page.items}, {"nextPageToken", page.next}}};
    }
    if (method == "GetKernel") {
        const std::string ref = kernel_of(body);
        if (!kernel_known(ref)) return not_kernel(ref);
        Json meta = kernel_metadata(ref);
        const KernelState& k = kernels_[ref];
        Json script = kernel_script(ref);
        std::string source = k.pushed ? text_of(k.push, "text") : text_of(script, "source");
        return {200,
                {{"metadata", meta},
                 {"blob",
                  {{"source", source},
                   {"language", meta.value("language", "python")},
                   {"kernelType", meta.value("kernelType", "notebook")},
                   {"slug", meta.value("slug", "")}}}}};
    }
    if (method == "GetAcceleratorQuotaStatistics") {
        return {200, scenario_.contains("quota") ? scenario_["quota"] : default_quota()};
    }
    if (method == "ListDatasets") return list_datasets(body, user);
    if (method == "ListDatasetFiles") {
        const std::string ref = dataset_of(body);
        Json record = dataset_record(ref);
        if (record.is_null()) return not_dataset(ref);
        Json script = dataset_script(ref);
        if (auto err = text_of(script, "files_error"); !err.empty())
            return {
                200,
                {{"datasetFiles", Json::array()}, {"errorMessage", err}, {"nextPageToken", ""}}};
        Page page =
            page_of(dataset_files(ref), text_of(body, "pageToken"), int_of(body, "pageSize", 20));
        if (page.bad_token) return {400, error_body(400, "invalid page token")};
        return {200,
                {{"datasetFiles", page.items}, {"errorMessage", ""}, {"nextPageToken", page.next}}};
    }
    if (method == "DownloadDataset") {
        const std::string ref = dataset_of(body);
        if (dataset_record(ref).is_null()) return not_dataset(ref);
        Json script = dataset_script(ref);
        if (auto status = int_of(script, "download_status", 0); status >= 400)
            return {static_cast<int>(status),
                    error_body(static_cast<int>(status), "download refused")};
        std::string location = storage_base() + "/storage/datasets/" + ref;
        if (auto name = text_of(body, "fileName"); !name.empty()) {
            location += "/files/" + percent_encode(name);
        } else {
            location += ".zip";
        }
        return {302, {{"location", location}}};
    }
    if (method == "GetDatasetStatus") {
        const std::string ref = dataset_of(body);
        if (dataset_record(ref).is_null()) return not_dataset(ref);
        Json script = dataset_script(ref);
        Json status = script.contains("status") ? script["status"] : Json("READY");
        std::size_t& pos = dataset_status_pos_[ref];
        Json answer = nth(status, pos);
        if (status.is_array() && pos + 1 < status.size()) ++pos;
        return {200, {{"status", answer}}};
    }
    if (method == "StartBlobUpload") {
        const std::string token = "blob-" + std::to_string(blobs_.size() + 1);
        blobs_[token].start = body;
        return {200, {{"token", token}, {"createUrl", storage_base() + "/_upload/" + token}}};
    }
    if (method == "CreateDataset") return create_dataset(body, user, false);
    if (method == "CreateDatasetVersion") return create_dataset(body, user, true);
    return {404, error_body(404, "no such method: " + method)};
}

// --- Kernels ------------------------------------------------------------------------------------

const Json* Simulator::kernel_field(const std::string& ref, const char* key) const {
    if (auto it = scenario_.find("kernels"); it != scenario_.end() && it->is_object()) {
        if (auto k = it->find(ref); k != it->end() && k->is_object()) {
            if (auto v = k->find(key); v != k->end()) return &*v;
        }
    }
    if (auto d = scenario_.find("kernel_defaults"); d != scenario_.end() && d->is_object()) {
        if (auto v = d->find(key); v != d->end()) return &*v;
    }
    return nullptr;
}

Json Simulator::kernel_script(const std::string& ref) const {
    Json script = scenario_.contains("kernel_defaults") && scenario_["kernel_defaults"].is_object()
                      ? scenario_["kernel_defaults"]
                      : Json::object();
    if (auto it = scenario_.find("kernels"); it != scenario_.end() && it->is_object()) {
        if (auto k = it->find(ref); k != it->end() && k->is_object()) {
            for (const auto& [key, value] : k->items()) script[key] = value;
        }
    }
    return script;
}

bool Simulator::kernel_known(const std::string& ref) const {
    if (auto k = kernels_.find(ref); k != kernels_.end() && k->second.pushed) return true;
    auto it = scenario_.find("kernels");
    return it != scenario_.end() && it->is_object() && it->contains(ref);
}

std::vector<std::string> Simulator::kernel_refs() const {
    std::vector<std::string> refs;
    if (auto it = scenario_.find("kernels"); it != scenario_.end() && it->is_object())
        for (const auto& [ref, _] : it->items()) refs.push_back(ref);
    for (const auto& ref : pushed_order_)
        if (std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(ref);
    return refs;
}

Json Simulator::kernel_metadata(const std::string& ref) {
    auto [owner, slug] = split_ref(ref);
    KernelState& k = kernels_[ref];
    if (k.id == 0) k.id = 10000 + static_cast<std::int64_t>(kernels_.size());
    Json script = kernel_script(ref);
    Json meta = {{"id", k.id},
                 {"ref", ref},
                 {"title", slug},
                 {"author", owner},
                 {"slug", slug},
                 {"lastRunTime", "2026-12-21T10:00:00Z"},
                 {"language", "python"},
                 {"kernelType", "notebook"},
                 {"isPrivate", true},
                 {"enableGpu", false},
                 {"enableTpu", false},
                 {"enableInternet", true},
                 {"categoryIds", Json::array()},
                 {"datasetDataSources", Json::array()},
                 {"kernelDataSources", Json::array()},
                 {"competitionDataSources", Json::array()},
                 {"modelDataSources", Json::array()},
                 {"totalVotes", 0},
                 {"currentVersionNumber", std::max(k.version, 1)}};
    if (auto it = script.find("metadata"); it != script.end() && it->is_object())
        for (const auto& [key, value] : it->items()) meta[key] = value;
    if (k.pushed) {
        const Json& p = k.push;
        if (auto t = text_of(p, "newTitle"); !t.empty()) meta["title"] = t;
        for (const char* key :
             {"language", "kernelType", "isPrivate", "enableGpu", "enableTpu", "enableInternet",
              "categoryIds", "datasetDataSources", "kernelDataSources", "competitionDataSources",
              "modelDataSources", "dockerImage", "machineShape"}) {
            if (p.contains(key)) meta[key] = p[key];
        }
        meta["currentVersionNumber"] = k.version;
    }
    return meta;
}

Json Simulator::status_answer(const std::string& ref) {
    KernelState& k = kernels_[ref];
    Json script = kernel_script(ref);
    Json entry;
    if (k.cancelled) {
        Json seq = script.contains("cancel_statuses") ? script["cancel_statuses"]
                                                      : Json::array({"CANCEL_ACKNOWLEDGED"});
        entry = nth(seq, k.cancel_pos);
        if (seq.is_array() && k.cancel_pos + 1 < seq.size()) ++k.cancel_pos;
    } else {
        Json seq = script.contains("statuses") ? script["statuses"] : default_statuses();
        entry = nth(seq, k.status_pos);
        if (seq.is_array() && k.status_pos + 1 < seq.size()) ++k.status_pos;
    }
    Json answer = Json::object();
    if (entry.is_object()) {
        answer = entry;
    } else if (entry.is_string() && !entry.get<std::string>().empty()) {
        answer["status"] = entry;
        const std::string norm = normalise_status(entry.get<std::string>());
        if (norm == "error" && script.contains("failureMessage"))
            answer["failureMessage"] = script["failureMessage"];
        if (script.contains("runningDuration"))
            answer["runningDuration"] = script["runningDuration"];
    } else {
        // The empty answer the service gives right after a push.
        return answer;
    }
    if (script.contains("kernelSessionId") && !answer.contains("kernelSessionId"))
        answer["kernelSessionId"] = script["kernelSessionId"];
    k.last_status = normalise_status(text_of(answer, "status"));
    return answer;
}

std::vector<Json> Simulator::log_events(const std::string& ref, std::size_t limit) const {
    std::vector<Json> events;
    const Json* logs = kernel_field(ref, "logs");
    if (logs == nullptr || !logs->is_array()) return events;
    double time = 1.0;
    for (const auto& item : *logs) {
        if (events.size() >= limit) break;
        if (item.is_string()) {
            std::string line = item.get<std::string>();
            if (line.empty() || line.back() != '\n') line += '\n';
            events.push_back({{"stream_name", "stdout"}, {"time", time}, {"data", line}});
        } else if (item.is_object()) {
            events.push_back(item);
        }
        time += 0.25;
    }
    return events;
}

Simulator::Reply Simulator::save_kernel(const Json& body, const std::string& user) {
    std::string ref = text_of(body, "slug");
    if (ref.empty() && body.contains("id")) {
        const long long id = int_of(body, "id", 0);
        for (const auto& [r, k] : kernels_)
            if (k.id == id) ref = r;
    }
    if (ref.empty()) ref = slugify(text_of(body, "newTitle"));
    if (ref.empty()) return {200, {{"error", "Kernel slug or id is required"}}};
    if (ref.find('/') == std::string::npos) ref = user + "/" + ref;

    Json script = kernel_script(ref);
    Json answer = Json::object();
    // A scripted answer: the scenario's, then the kernel's own, each one object or one per push.
    for (const Json* source : {&scenario_, &script}) {
        if (auto it = source->find("push"); it != source->end()) {
            Json scripted = nth(*it, pushes_);
            if (scripted.is_object())
                for (const auto& [key, value] : scripted.items()) answer[key] = value;
        }
    }
    ++pushes_;
    if (!text_of(answer, "error").empty()) return {200, answer};

    KernelState& k = kernels_[ref];
    if (!k.pushed) pushed_order_.push_back(ref);
    if (k.id == 0) k.id = 10000 + static_cast<std::int64_t>(kernels_.size());
    k.pushed = true;
    k.push = body;
    k.version += 1;
    k.status_pos = 0;
    k.cancel_pos = 0;
    k.cancelled = false;
    k.attachments = 0;
    k.last_status.clear();
    Json reply = {{"ref", ref},
                  {"url", "https://www.kaggle.com/code/" + ref},
                  {"versionNumber", k.version},
                  {"kernelId", k.id},
                  {"error", ""}};
    for (const auto& [key, value] : answer.items()) reply[key] = value;
    return {200, reply};
}

Simulator::Reply Simulator::list_kernels(const Json& body, const std::string& user) {
    const std::string search = text_of(body, "search");
    const std::string group = text_of(body, "group");
    const std::string of_user = text_of(body, "user");
    Json rows = Json::array();
    for (const auto& ref : kernel_refs()) {
        Json meta = kernel_metadata(ref);
        if (kernel_script(ref).value("hidden", false)) continue;
        const std::string owner = split_ref(ref).first;
        if (group == "PROFILE" && owner != user) continue;
        if (!of_user.empty() && owner != of_user) continue;
        if (!search.empty() && !contains_ci(meta.value("title", ""), search) &&
            !contains_ci(ref, search))
            continue;
        rows.push_back(std::move(meta));
    }
    long long size = std::clamp<long long>(int_of(body, "pageSize", 20), 1, 100);
    std::string token = text_of(body, "pageToken");
    if (token.empty() && int_of(body, "page", 1) > 1)
        token = std::to_string((int_of(body, "page", 1) - 1) * size);
    Page page = page_of(rows, token, size);
    if (page.bad_token) return {400, error_body(400, "invalid page token")};
    return {200, {{"kernels", page.items}, {"nextPageToken", page.next}}};
}

Simulator::Reply Simulator::session_output(const Json& body, const std::string& user) {
    std::string owner = text_of(body, "userName");
    const std::string ref = (owner.empty() ? user : owner) + "/" + text_of(body, "kernelSlug");
    if (!kernel_known(ref))
        return {403, error_body(403, "Permission 'kernels.get' was denied (" + ref + ")")};
    Json script = kernel_script(ref);
    Json files = Json::array();
    if (auto it = script.find("outputs"); it != script.end() && it->is_array()) {
        std::size_t index = 0;
        for (const auto& out : *it) {
            std::string url = text_of(out, "url");
            if (url.empty())
                url = storage_base() + "/storage/kernels/" + ref + "/" + std::to_string(index);
            files.push_back({{"url", url}, {"fileName", file_name(out)}});
            ++index;
        }
    }
    long long size = int_of(body, "pageSize", 20);
    if (auto scripted = int_of(script, "output_page_size", 0); scripted > 0)
        size = std::min(size > 0 ? size : scripted, scripted);
    Page page = page_of(files, text_of(body, "pageToken"), size);
    if (page.bad_token) return {400, error_body(400, "invalid page token")};
    std::string log;
    if (script.contains("log_text") && script["log_text"].is_string()) {
        log = script["log_text"].get<std::string>();
    } else if (auto events = log_events(ref); !events.empty()) {
        log = stored_log(events);
    }
    return {200, {{"files", page.items}, {"log", log}, {"nextPageToken", page.next}}};
}

Simulator::Reply Simulator::cancel_session(const Json& body) {
    const long long id = int_of(body, "kernelSessionId", 0);
    for (const auto& ref : kernel_refs()) {
        Json script = kernel_script(ref);
        if (!script.contains("kernelSessionId") || int_of(script, "kernelSessionId", -1) != id)
            continue;
        if (auto err = text_of(script, "cancel_error"); !err.empty())
            return {200, {{"errorMessage", err}}};
        KernelState& k = kernels_[ref];
        k.cancelled = true;
        k.cancel_pos = 0;
        return {200, {{"errorMessage", ""}}};
    }
    return {200, {{"errorMessage", "Kernel session " + std::to_string(id) + " not found"}}};
}

void Simulator::logs_stream(const std::string& ref_path, httplib::Response& res) {
    std::shared_ptr<const std::vector<std::string>> texts;
    Json attachment;
    long long delay_ms = 0;
    long long hold_ms = 0;
    {
        std::lock_guard lock(mu_);
        const std::string ref = ref_path;
        if (!kernel_known(ref)) {
            res.status = 403;
            res.set_content(error_body(403, "Permission 'kernels.get' was denied").dump(),
                            "application/json");
            return;
        }
        KernelState& k = kernels_[ref];
        const int n = k.attachments++;
        if (const Json* list = kernel_field(ref, "log_attachments");
            list != nullptr && list->is_array() && static_cast<std::size_t>(n) < list->size())
            attachment = (*list)[static_cast<std::size_t>(n)];
        if (attachment.is_object() && int_of(attachment, "status", 0) >= 400) {
            res.status = static_cast<int>(int_of(attachment, "status", 503));
            res.set_content(error_body(res.status, "log stream unavailable").dump(),
                            "application/json");
            return;
        }
        const Json* form_field = kernel_field(ref, "log_form");
        std::string form = form_field != nullptr && form_field->is_string()
                               ? form_field->get<std::string>()
                               : "sse";
        if (form == "auto") form = terminal_status(k.last_status) ? "stored" : "sse";
        if (attachment.is_object() && attachment.contains("form"))
            form = attachment.value("form", form);
        if (form == "stored") {
            res.status = 200;
            res.set_content(stored_log(log_events(ref)), "application/json");
            return;
        }
        if (const Json* delay = kernel_field(ref, "log_delay_ms");
            delay != nullptr && delay->is_number())
            delay_ms = delay->get<long long>();
        if (const Json* hold = kernel_field(ref, "log_hold_ms");
            hold != nullptr && hold->is_number())
            hold_ms = hold->get<long long>();
        texts = stream_texts(ref);
        ++open_streams_[ref];
    }
    // How much of the log this attachment sends, and whether it ends properly or is cut.
    std::size_t count = texts->size();
    bool end = true;
    if (attachment.is_number_integer()) {
        count = std::min<std::size_t>(
            count, static_cast<std::size_t>(std::max(0LL, attachment.get<long long>())));
        end = false;
    } else if (attachment.is_object() && attachment.contains("events")) {
        count = std::min<std::size_t>(
            count, static_cast<std::size_t>(std::max(0LL, int_of(attachment, "events", 0))));
        end = attachment.value("end", false);
    }
    // A cut in the middle of an event sends the first half of the event after the last whole one.
    std::string half;
    if (!end && attachment.is_object() && attachment.value("mid_event", false) &&
        count < texts->size())
        half = (*texts)[count].substr(0, (*texts)[count].size() / 2);
    auto next = std::make_shared<std::size_t>(0);
    auto held = std::make_shared<long long>(0);
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, texts, count, half, next, end, delay_ms, hold_ms, held](std::size_t,
                                                                       httplib::DataSink& sink) {
            if (stopping_) return false;
            if (*next < count) {
                if (delay_ms > 0) {
                    // A live-looking log: one event at a time, a pause before each.
                    pause_ms(delay_ms, stopping_);
                    const std::string& text = (*texts)[(*next)++];
                    return sink.write(text.data(), text.size());
                }
                // Otherwise as the network delivers a busy log: many events to a piece.
                std::string piece;
                while (*next < count && piece.size() < 64 * 1024) piece += (*texts)[(*next)++];
                return sink.write(piece.data(), piece.size());
            }
            if (!half.empty() && *next == count) {
                ++*next;
                return sink.write(half.data(), half.size());
            }
            if (*held < hold_ms) {
                // A quiet stream of a run that goes on: open, a keep-alive comment now and then
                // (which is also how a client that has gone away is noticed).
                constexpr long long BEAT_MS = 100;
                pause_ms(BEAT_MS, stopping_);
                *held += BEAT_MS;
                static const std::string beat = ": keep-alive\n\n";
                return sink.write(beat.data(), beat.size());
            }
            if (!end) return false;  // a cut: the connection closes without the final chunk
            static const std::string sentinel = "data: END_OF_LOG\n\n";
            sink.write(sentinel.data(), sentinel.size());
            sink.done();
            return true;
        },
        [this, ref = ref_path](bool) {
            std::lock_guard lock(mu_);
            if (--open_streams_[ref] <= 0) open_streams_.erase(ref);
        });
}

std::shared_ptr<const std::vector<std::string>> Simulator::stream_texts(const std::string& ref) {
    auto& texts = stream_texts_[ref];
    if (!texts) {
        auto made = std::make_shared<std::vector<std::string>>();
        for (const Json& e : log_events(ref)) {
            if (e.contains("raw") && e["raw"].is_string()) {
                made->push_back("data: " + e["raw"].get<std::string>() + "\n\n");
            } else {
                made->push_back("data: " + e.dump() + "\n\n");
            }
        }
        texts = std::move(made);
    }
    return texts;
}

// --- Storage and uploads ------------------------------------------------------------------------

void Simulator::storage(const std::string& path, httplib::Response& res) {
    auto not_found = [&] {
        res.status = 404;
        res.set_content(error_body(404, "no such object: " + path).dump(), "application/json");
    };
    std::string bytes;
    std::optional<std::size_t> generated;  // a file of generated bytes, made as it is sent
    {
        std::lock_guard lock(mu_);
        static const std::string kernels_prefix = "/storage/kernels/";
        static const std::string datasets_prefix = "/storage/datasets/";
        if (path.rfind(kernels_prefix, 0) == 0) {
            // /storage/kernels/<owner>/<slug>/<index>
            std::string rest = path.substr(kernels_prefix.size());
            auto last = rest.rfind('/');
            if (last == std::string::npos) return not_found();
            const std::string ref = rest.substr(0, last);
            std::size_t index = 0;
            try {
                index = std::stoul(rest.substr(last + 1));
            } catch (const std::exception&) {
                return not_found();
            }
            Json script = kernel_script(ref);
            auto it = script.find("outputs");
            if (!kernel_known(ref) || it == script.end() || !it->is_array() || index >= it->size())
                return not_found();
            const Json& file = (*it)[index];
            if (auto status = int_of(file, "status", 0); status >= 400) {
                res.status = static_cast<int>(status);
                res.set_content(error_body(res.status, "storage refused").dump(),
                                "application/json");
                return;
            }
            if (file.contains("content") || file.contains("json")) {
                bytes = file_bytes(file);
            } else {
                generated = static_cast<std::size_t>(file_size(file));
            }
        } else if (path.rfind(datasets_prefix, 0) == 0) {
            std::string rest = path.substr(datasets_prefix.size());
            if (auto files_at = rest.find("/files/"); files_at != std::string::npos) {
                const std::string ref = rest.substr(0, files_at);
                const std::string name = rest.substr(files_at + 7);
                if (dataset_record(ref).is_null()) return not_found();
                bool found = false;
                for (const auto& f : dataset_script(ref).value("files", Json::array())) {
                    if (file_name(f) == name) {
                        bytes = file_bytes(f);
                        found = true;
                    }
                }
                if (!found) return not_found();
            } else if (rest.size() > 4 && rest.ends_with(".zip")) {
                const std::string ref = rest.substr(0, rest.size() - 4);
                if (dataset_record(ref).is_null()) return not_found();
                Json script = dataset_script(ref);
                std::vector<std::pair<std::string, std::string>> entries;
                for (const auto& f : script.value("files", Json::array()))
                    entries.emplace_back(file_name(f), file_bytes(f));
                for (const auto& f : script.value("zip_extra", Json::array()))
                    entries.emplace_back(file_name(f), file_bytes(f));
                bytes = build_zip(entries);
                res.set_header("Content-Disposition",
                               "attachment; filename=\"" + split_ref(ref).second + ".zip\"");
            } else {
                return not_found();
            }
        } else {
            return not_found();
        }
    }
    res.status = 200;
    res.set_header("Accept-Ranges", "none");
    if (generated) {
        // The same bytes as file_bytes() gives, without holding the whole file in memory.
        res.set_content_provider(
            *generated, "application/octet-stream",
            [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (stopping_) return false;
                char piece[64 * 1024];
                const std::size_t n = std::min(length, sizeof piece);
                for (std::size_t i = 0; i < n; ++i)
                    piece[i] = static_cast<char>('a' + static_cast<char>((offset + i) % 26));
                return sink.write(piece, n);
            });
        return;
    }
    auto data = std::make_shared<std::string>(std::move(bytes));
    // Streamed in pieces, so large generated files go out as a real download would.
    res.set_content_provider(
        data->size(), "application/octet-stream",
        [this, data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (stopping_) return false;
            const std::size_t n = std::min<std::size_t>(length, 64 * 1024);
            return sink.write(data->data() + offset, n);
        });
}

Simulator::Reply Simulator::upload(const std::string& token, const std::string& bytes) {
    std::lock_guard lock(mu_);
    auto it = blobs_.find(token);
    if (it == blobs_.end()) return {404, error_body(404, "no such upload session: " + token)};
    it->second.received = true;
    it->second.bytes = bytes;
    return {200, Json::object()};
}

// --- Datasets -----------------------------------------------------------------------------------

Json Simulator::dataset_script(const std::string& ref) const {
    if (auto it = scenario_.find("datasets"); it != scenario_.end() && it->is_array()) {
        for (const auto& d : *it)
            if (d.is_object() && text_of(d, "ref") == ref) return d;
    }
    if (auto it = created_datasets_.find(ref); it != created_datasets_.end()) return it->second;
    return Json();
}

std::vector<std::string> Simulator::dataset_refs() const {
    std::vector<std::string> refs;
    if (auto it = scenario_.find("datasets"); it != scenario_.end() && it->is_array())
        for (const auto& d : *it)
            if (d.is_object() && !text_of(d, "ref").empty()) refs.push_back(text_of(d, "ref"));
    for (const auto& [ref, _] : created_datasets_)
        if (std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(ref);
    return refs;
}

// The service's Dataset object for `ref`; null when there is no such dataset.
Json Simulator::dataset_record(const std::string& ref) const {
    Json script = dataset_script(ref);
    if (script.is_null()) return Json();
    auto [owner, slug] = split_ref(ref);
    long long total = 0;
    for (const auto& f : script.value("files", Json::array())) total += file_size(f);
    Json record = {{"id", 5000 + static_cast<long long>(std::hash<std::string>{}(ref) % 1000)},
                   {"ref", ref},
                   {"title", slug},
                   {"subtitle", ""},
                   {"creatorName", owner},
                   {"ownerName", owner},
                   {"ownerRef", owner},
                   {"url", "https://www.kaggle.com/datasets/" + ref},
                   {"totalBytes", total},
                   {"lastUpdated", "2026-12-20T12:00:00Z"},
                   {"downloadCount", 0},
                   {"voteCount", 0},
                   {"isPrivate", false},
                   {"licenseName", "CC0-1.0"},
                   {"currentVersionNumber", 1}};
    static const std::vector<std::string> internal = {
        "files", "status", "zip_extra", "files_error", "versions", "download_status", "hidden"};
    for (const auto& [key, value] : script.items())
        if (std::find(internal.begin(), internal.end(), key) == internal.end()) record[key] = value;
    if (auto it = created_datasets_.find(ref); it != created_datasets_.end())
        record["currentVersionNumber"] = it->second.value("versions", Json::array()).size();
    return record;
}

Json Simulator::dataset_files(const std::string& ref) const {
    Json files = Json::array();
    for (const auto& f : dataset_script(ref).value("files", Json::array())) {
        files.push_back({{"ref", ref + "/" + file_name(f)},
                         {"datasetRef", ref},
                         {"ownerRef", split_ref(ref).first},
                         {"name", file_name(f)},
                         {"creationDate", "2026-12-20T12:00:00Z"},
                         {"totalBytes", file_size(f)}});
    }
    return files;
}

Simulator::Reply Simulator::list_datasets(const Json& body, const std::string& user) {
    const std::string search = text_of(body, "search");
    const std::string group = text_of(body, "group");
    const std::string of_user = text_of(body, "user");
    Json rows = Json::array();
    for (const auto& ref : dataset_refs()) {
        Json script = dataset_script(ref);
        if (script.value("hidden", false)) continue;
        Json record = dataset_record(ref);
        const std::string owner = split_ref(ref).first;
        const bool mine_group = group.rfind("DATASET_SELECTION_GROUP_MY", 0) == 0;
        if (mine_group && owner != user) continue;
        if (group == "DATASET_SELECTION_GROUP_USER" && owner != of_user) continue;
        if (!search.empty() && !contains_ci(record.value("title", ""), search) &&
            !contains_ci(ref, search))
            continue;
        rows.push_back(std::move(record));
    }
    long long size = int_of(scenario_, "dataset_page_size", 20);
    if (auto requested = int_of(body, "pageSize", 0); requested > 0) size = requested;
    std::string token = text_of(body, "pageToken");
    if (token.empty() && int_of(body, "page", 1) > 1)
        token = std::to_string((int_of(body, "page", 1) - 1) * size);
    Page page = page_of(rows, token, size);
    if (page.bad_token) return {400, error_body(400, "invalid page token")};
    return {200, {{"datasets", page.items}, {"nextPageToken", page.next}}};
}

Simulator::Reply Simulator::create_dataset(const Json& body, const std::string& user,
                                           bool version) {
    // A scripted refusal ("error", or a "status" other than "ok"), one object or one per call.
    Json scripted = nth(scenario_.value(version ? "create_version" : "create", Json()),
                        version ? versions_ : creates_);
    (version ? versions_ : creates_) += 1;
    std::string owner = text_of(body, "ownerSlug");
    if (owner.empty()) owner = user;
    const std::string ref = owner + "/" + text_of(body, version ? "datasetSlug" : "slug");
    if (scripted.is_object() &&
        (!text_of(scripted, "error").empty() || lower(text_of(scripted, "status")) != "ok") &&
        (scripted.contains("error") || scripted.contains("status"))) {
        Json answer = {{"ref", ""},
                       {"url", ""},
                       {"status", "error"},
                       {"error", ""},
                       {"invalidTags", Json::array()}};
        for (const auto& [key, value] : scripted.items()) answer[key] = value;
        return {200, answer};
    }
    auto refuse = [](const std::string& why) {
        return Reply{200,
                     {{"ref", ""},
                      {"url", ""},
                      {"status", "error"},
                      {"error", why},
                      {"invalidTags", Json::array()}}};
    };
    const Json& inner = version ? body.value("body", Json::object()) : body;
    if (!version && !dataset_script(ref).is_null())
        return refuse("The requested title or slug is already in use: " + ref);
    if (version && dataset_script(ref).is_null())
        return {404, error_body(404, "Dataset not found: " + ref)};

    // The files it got: each token must name a finished upload.
    Json files = Json::array();
    for (const auto& f : inner.value("files", Json::array())) {
        const std::string token = text_of(f, "token");
        auto it = blobs_.find(token);
        if (it == blobs_.end() || !it->second.received)
            return refuse("Upload token not found or not uploaded: " + token);
        Json file = {{"name", text_of(it->second.start, "name")},
                     {"token", token},
                     {"size", static_cast<long long>(it->second.bytes.size())},
                     {"content", it->second.bytes}};
        for (const char* key : {"description", "columns"})
            if (f.contains(key)) file[key] = f[key];
        files.push_back(std::move(file));
    }

    Json& record = created_datasets_[ref];
    if (!version) {
        record = {{"ref", ref},
                  {"title", text_of(body, "title")},
                  {"subtitle", text_of(body, "subtitle")},
                  {"description", text_of(body, "description")},
                  {"licenseName", text_of(body, "licenseName")},
                  {"isPrivate", body.value("isPrivate", false)},
                  {"categoryIds", body.value("categoryIds", Json::array())},
                  {"files", files},
                  {"versions", Json::array()}};
    } else if (record.is_null()) {
        // A new version of a dataset the scenario describes: recorded beside it.
        record = {{"ref", ref}, {"files", files}, {"versions", Json::array()}};
    } else {
        record["files"] = files;
    }
    Json entry = {{"versionNumber", record["versions"].size() + 1}, {"files", files}};
    if (version) {
        entry["versionNotes"] = text_of(inner, "versionNotes");
        entry["deleteOldVersions"] = inner.value("deleteOldVersions", false);
    }
    record["versions"].push_back(std::move(entry));
    return {200,
            {{"ref", ref},
             {"url", "https://www.kaggle.com/datasets/" + ref},
             {"status", "ok"},
             {"error", ""},
             {"invalidTags", Json::array()}}};
}

}  // namespace fake
