/*
 * Answers HTTP requests as Kaggle would, following a JSON scenario that tests can read and change
 * while it runs. attach() routes traffic into handle(), which sends /_fake/ paths to
 * handle_control() and otherwise works out a label, records the request, applies a scripted fault
 * or checks the login, and then calls the log, storage, upload or RPC code. Scenario, records,
 * counters and stored objects are shared between server threads and guarded by mu_. Successful RPC
 * answers are reshaped into Kaggle's JSON form before they go out. set_port() must run before
 * serving, because storage addresses contain the port.
 */
#include "simulator.hpp"

#include <httplib.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "support.hpp"

namespace fake {

namespace {

const Json& default_quota() {
    // Durations are texts, so "0s" is not an empty value and stays in the answer, while the false
    // isPayToScaleEnabled is dropped by without_defaults(). The allowances are 30 hours of GPU
    // (108000s) and 20 hours of TPU (72000s).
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

// Whether text can go into a JSON answer as it is.
bool valid_utf8(const std::string& text) {
    // The JSON library checks the encoding only while writing, and dump() throws on a bad byte
    // sequence. A trial dump is therefore the test, and its text is thrown away.
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

// Decodes up to the first '=' or the end of the text. A character outside the alphabet gives an
// empty result, which authenticate() then refuses because it holds no colon.
std::string base64_decode(const std::string& in) {
    static const std::string chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // bits is the number of unread bits in val minus 8, so a byte is ready once it reaches 0. For
    // "aGk=": after 'a' (26) bits is -2; after 'G' (6) val is 1670 and bits is 4, and 1670 >> 4 is
    // 104, 'h'; 'k' (36) then gives 105, 'i'.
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
    // Objects and null end up here. An empty object therefore counts as a value and is kept.
    return false;
}

// The test looks at a field before its contents are trimmed, so an object that loses its last
// field stays as {}: {"a": {"b": 0}} becomes {"a": {}}. List elements are not dropped, but objects
// inside a list are trimmed too.
Json without_defaults(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, v] : value.items())
            if (!is_default_value(v)) out[key] = without_defaults(v);
        return out;
    }
    if (value.is_array()) {
        // Starting from an explicit array keeps an empty list as []; a default-constructed value
        // would be written as null.
        Json out = Json::array();
        for (const auto& v : value) out.push_back(without_defaults(v));
        return out;
    }
    return value;
}

// The fields Kaggle's messages declare as 64-bit integers (and the version numbers clients read
// with them). Protobuf's JSON form writes those as strings of digits: "totalBytes": "1024".
bool int64_field(const std::string& key) {
    static const char* const names[] = {"id",
                                        "kernelId",
                                        "kernelSessionId",
                                        "userId",
                                        "exp",
                                        "totalBytes",
                                        "size",
                                        "versionNumber",
                                        "currentVersionNumber",
                                        "downloadCount",
                                        "viewCount",
                                        "voteCount",
                                        "totalVotes"};
    // Compares the bare field name, so a listed name matches at whatever depth it appears and in
    // whichever message.
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char* name) { return key == name; });
}

// Rewrites only integers under a listed name: {"id": 7, "page": 7} becomes {"id": "7", "page": 7}.
// Texts and fractions under those names pass through unchanged. handle() runs this after
// without_defaults(), since a zero already turned into "0" would no longer look like a default and
// would stay in the answer.
Json int64_as_strings(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, v] : value.items())
            out[key] =
                v.is_number_integer() && int64_field(key) ? Json(v.dump()) : int64_as_strings(v);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& v : value) out.push_back(int64_as_strings(v));
        return out;
    }
    return value;
}

}  // namespace

Simulator::Simulator(Json scenario) {
    if (!scenario.is_object()) throw std::invalid_argument("the scenario must be a JSON object");
    // The untouched copy is what /_fake/reset goes back to. It has to be taken before the move on
    // the next line empties the argument.
    initial_ = scenario;
    scenario_ = std::move(scenario);
    load_counters();
}

// main() calls this after binding, when the real port is known, and before the server loop starts,
// so no request can see an address with the wrong port.
void Simulator::set_port(int port) {
    std::lock_guard lock(mu_);
    port_ = port;
}

// Restarts the scripted behaviour from the current scenario_, so scenario_ must be assigned first.
// It takes no lock: the constructor runs before there are other threads, and handle_control()
// already holds mu_.
void Simulator::load_counters() {
    faults_left_.clear();
    if (auto it = scenario_.find("faults"); it != scenario_.end() && it->is_object()) {
        // A fault entry without "fail" gets a count of 0, so it never produces an error but can
        // still slow its calls through "delay_ms".
        for (const auto& [label, fault] : it->items())
            faults_left_[label] = int_of(fault, "fail", 0);
    }
    auth_refusals_left_ = int_of(scenario_, "refuse_auth", 0);
    // Kernels survive a change of scenario; only their progress is rewound, so their scripted
    // statuses play again from the start. A reset empties the map before calling this.
    for (auto& [ref, k] : kernels_) {
        k.status_pos = 0;
        k.cancel_pos = 0;
        k.cancelled = false;
        k.attachments = 0;
        k.last_status.clear();
    }
    dataset_status_pos_.clear();
    stream_texts_.clear();
    upload_cut_pos_ = 0;
    storage_gets_.clear();
    pushes_ = creates_ = versions_ = 0;
}

std::string Simulator::storage_base() const {
    std::string host = text_of(scenario_, "storage_host");
    return "http://" + (host.empty() ? std::string("127.0.0.1") : host) + ":" +
           std::to_string(port_);
}

// The handlers capture this, so the simulator must outlive the server's use of them; main()
// declares it before the server for that order of destruction.
void Simulator::attach(httplib::Server& server) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        try {
            handle(req, res);
        } catch (const std::exception& e) {
            // An exception, for instance from a scenario value of an unexpected type, becomes a
            // JSON 500 carrying its message. If it was thrown before finish() ran, the request's
            // record keeps status 0.
            res.status = 500;
            res.set_content(error_body(500, std::string("simulator: ") + e.what()).dump(),
                            "application/json");
        }
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    // Blob uploads are read as they arrive, so that a cut can fall in the middle of one.
    server.Put("/_upload/.*", [this](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
        try {
            handle(req, res, &reader);
        } catch (const std::exception& e) {
            res.status = 500;
            res.set_content(error_body(500, std::string("simulator: ") + e.what()).dump(),
                            "application/json");
        }
    });
    server.Put(".*", handler);
    server.Delete(".*", handler);
}

// --- Authentication -----------------------------------------------------------------------------

// The account the request speaks for, "" when it is refused (refusal then holds 401). `kind` is
// "basic", "bearer" or "none".
std::string Simulator::authenticate(const httplib::Request& req, std::string& kind, int& refusal) {
    // Runs with mu_ held by handle(), because it reads scenario_ and may use up one of the
    // scripted refusals.
    refusal = 0;
    const std::string header = req.get_header_value("Authorization");
    // Null when the scenario names no credentials. Then a well-formed Basic pair is accepted
    // whatever it holds, while a Bearer token is refused, as there is no account to tie it to.
    const Json& creds = scenario_.contains("credentials") ? scenario_["credentials"] : Json();
    std::string user;
    bool ok = false;
    if (header.rfind("Basic ", 0) == 0) {
        kind = "basic";
        std::string pair = base64_decode(header.substr(6));
        auto colon = pair.find(':');
        // Both halves must be non-empty: "ann:k" passes, ":k" and "ann:" do not. The split is at
        // the first colon, so a key may itself contain colons.
        if (colon != std::string::npos && colon > 0 && colon + 1 < pair.size()) {
            user = pair.substr(0, colon);
            const std::string key = pair.substr(colon + 1);
            ok = !creds.is_object() ||
                 (user == text_of(creds, "username") && key == text_of(creds, "key"));
        }
    } else if (header.rfind("Bearer ", 0) == 0) {
        kind = "bearer";
        const std::string token = header.substr(7);
        // The test for an empty configured token comes first, so that a header with nothing after
        // "Bearer " cannot match a scenario that sets no token.
        if (creds.is_object() && !text_of(creds, "token").empty() &&
            token == text_of(creds, "token")) {
            user = text_of(creds, "username");
            ok = true;
        }
    } else {
        kind = "none";
    }
    // Only a login that would have succeeded uses up a refusal. With "refuse_auth": 2, the first
    // two valid calls get 401 and the third goes through, however many bad logins came between.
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

void Simulator::handle(const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader* reader) {
    const std::string& path = req.path;
    // Control calls leave before the recording, faults and login check below, so a test can
    // inspect the simulator without disturbing what it measures.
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
        // Exactly one slash may remain after "/v1/": "/v1/some.Service/ListKernels" gives the
        // service "some.Service" and the label "ListKernels". Other shapes leave the label empty,
        // which is answered with 404 further down.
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

    // Null marks a body that could not be parsed and leads to a 400 later. An empty body counts as
    // {}, so calls without arguments work.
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
        // Numbering, recording, taking a fault and checking the login happen under one lock, so
        // parallel calls are counted one after another and seq follows the order of the records.
        std::lock_guard lock(mu_);
        // seq_ is not restarted when the records are cleared or reset, so numbers keep rising
        // across both. Status 0 means the answer has not been finished.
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
        // On the upload route the body has not been read at this point, so the size starts at 0;
        // upload() is given the record's index.
        if (label == "upload") {
            record["size"] = req.body.size();
            if (req.has_header("Content-Range"))
                record["content_range"] = req.get_header_value("Content-Range");
        }
        if (label == "storage" && req.has_header("Range"))
            record["range"] = req.get_header_value("Range");
        // An introspected token is a credential: it is never recorded.
        if (label == "IntrospectToken" && record["body"].is_object() &&
            record["body"].contains("token"))
            record["body"]["token"] = "(redacted)";
        // Storage and upload calls skip authenticate(). The record only notes whether the client
        // sent its login header there, without keeping the value.
        if (label == "storage" || label == "upload")
            record["auth"] = req.has_header("Authorization") ? "sent" : "none";
        records_.push_back(std::move(record));
        record_index = records_.size() - 1;

        const Json& faults = scenario_.contains("faults") ? scenario_["faults"] : Json();
        if (faults.is_object() && faults.contains(label)) {
            const Json& f = faults[label];
            // The delay applies to every call with this label, also after the failures are used
            // up. With "fail": 2 and "delay_ms": 50, two calls fail after 50 ms and later ones are
            // answered normally, still after 50 ms.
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
                    // Other JSON bodies are serialised and keep the type application/json; the
                    // scenario's "content_type" is read only for text bodies.
                    fault_text = r.body.dump();
                }
                fault = r;
                // The header may be given as a number or a text. A text is taken out directly,
                // because dump() would put quotation marks around it.
                if (f.contains("retry_after"))
                    retry_after = f["retry_after"].is_string() ? f["retry_after"].get<std::string>()
                                                               : f["retry_after"].dump();
            }
        }
        // A call that gets a scripted fault is not authenticated, so it does not use up a
        // "refuse_auth" count and its record keeps "auth" as "none".
        if (!fault && label != "storage" && label != "upload" && !label.empty()) {
            user = authenticate(req, kind, refusal);
            records_[record_index]["auth"] = kind;
            records_[record_index]["user"] = user;
        }
    }
    // The wait happens outside the lock, so a slow call does not hold up the others.
    if (delay_ms > 0) pause_ms(delay_ms, stopping_);

    // Takes mu_ itself, so it must be called with the lock released. The index is checked because
    // a control call may have emptied the records meanwhile.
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
        // The body is taken (and dropped) first, so that the answer reaches the client whole.
        if (reader) (*reader)([](const char*, std::size_t) { return true; });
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
    // The login is judged before the body, so a call that is both unauthenticated and malformed
    // gets 401, not 400.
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
        storage(path, req, res);
        finish(res.status);
        return;
    }
    if (label == "upload") {
        upload(upload_token, req, res, reader, record_index);
        return;
    }
    if (body.is_null()) {
        send({400, error_body(400, "the request body is not JSON")});
        return;
    }
    Reply reply;
    {
        // The whole RPC method runs under the lock, so each call sees and changes the stored state
        // in one step.
        std::lock_guard lock(mu_);
        reply = rpc(label, body, user);
        // Error answers and redirects skip the reshaping and keep their fields as built, even
        // those that are zero or empty.
        if (reply.status < 300) {
            if (!scenario_.value("send_defaults", false)) reply.body = without_defaults(reply.body);
            if (scenario_.value("int64_as_strings", false))
                reply.body = int64_as_strings(reply.body);
        }
    }
    // An RPC method asks for a redirect by returning 302 with the address in the body's
    // "location"; the body itself is not sent.
    if (reply.status == 302) {
        res.status = 302;
        res.set_header("Location", text_of(reply.body, "location"));
        finish(302);
        return;
    }
    send(reply);
}

void Simulator::handle_control(const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    auto answer = [&](int status, const Json& doc) {
        res.status = status;
        res.set_content(doc.dump(), "application/json");
    };
    // Held for the entire control call, so a report is a consistent snapshot and no request sees a
    // half-replaced scenario.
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
        // Parsing without exceptions yields a non-object for broken JSON, so bad input gets 400
        // and the running scenario stays as it was.
        if (!doc.is_object()) {
            answer(400, error_body(400, "the scenario must be a JSON object"));
            return;
        }
        // A merge patch changes only the named keys, and null removes one: {"a": 1, "b": 2}
        // patched with {"b": null, "c": 3} becomes {"a": 1, "c": 3}. "merge=0" replaces the whole
        // scenario, as leaving the parameter out does.
        if (req.has_param("merge") && req.get_param_value("merge") != "0") {
            scenario_.merge_patch(doc);
        } else {
            scenario_ = std::move(doc);
        }
        // Counters restart even for a small merge, so a fault the patch does not mention gets its
        // full number of failures back.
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
            // Only kernels marked as pushed are reported.
            if (!k.pushed) continue;
            state["kernels"][ref] = {{"version", k.version}, {"push", k.push}};
        }
        state["log_streams"] = Json::object();
        for (const auto& [ref, open] : open_streams_) state["log_streams"][ref] = open;
        for (const auto& [token, b] : blobs_) {
            Json blob = {{"name", text_of(b.start, "name")},
                         {"contentLength", int_of(b.start, "contentLength", 0)},
                         {"received", b.received},
                         {"size", b.bytes.size()},
                         {"sent", b.sent}};
            // Content is included up to 1 MiB (1 << 20 bytes) and only as valid UTF-8, since
            // writing the report would otherwise throw and turn it into a 500.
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
            // Trimming works on a copy, so the stored dataset keeps its contents.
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
    // An RPC method is made available by a row here, and its handler must have the shared (body,
    // user) signature. Only the method name is looked up; the service part of the path is recorded
    // but not checked.
    static const std::map<std::string, Method, std::less<>> methods = {
        {"Hello", &Simulator::hello},
        {"IntrospectToken", &Simulator::introspect_token},
        {"GetAcceleratorQuotaStatistics", &Simulator::quota},
        {"SaveKernel", &Simulator::save_kernel},
        {"ListKernels", &Simulator::list_kernels},
        {"GetKernelSessionStatus", &Simulator::kernel_status},
        {"CancelKernelSession", &Simulator::cancel_session},
        {"ListKernelSessionOutput", &Simulator::session_output},
        {"ListKernelFiles", &Simulator::list_kernel_files},
        {"GetKernel", &Simulator::get_kernel},
        {"ListDatasets", &Simulator::list_datasets},
        {"ListDatasetFiles", &Simulator::list_dataset_files},
        {"DownloadDataset", &Simulator::download_dataset},
        {"GetDatasetStatus", &Simulator::dataset_status},
        {"StartBlobUpload", &Simulator::start_blob_upload},
        {"CreateDataset", &Simulator::create_dataset},
        {"CreateDatasetVersion", &Simulator::create_dataset_version},
    };
    auto found = methods.find(method);
    if (found == methods.end()) return {404, error_body(404, "no such method: " + method)};
    return (this->*found->second)(body, user);
}

// --- Accounts and quota -------------------------------------------------------------------------

Simulator::Reply Simulator::hello(const Json& /*body*/, const std::string& user) {
    return {200, {{"message", "Hello, " + user + "!"}, {"userName", user}}};
}

// Kaggle answers for the token in the body: the scenario's token is active and names its account;
// any other is inactive (HTTP 200, as the service answers it).
Simulator::Reply Simulator::introspect_token(const Json& body, const std::string& /*user*/) {
    const Json& creds = scenario_.contains("credentials") ? scenario_["credentials"] : Json();
    const std::string known = text_of(creds, "token");
    // The empty test makes every token inactive when the scenario sets none; without it, a body
    // lacking a token could match. The caller has already passed the normal login check in
    // handle(), so this concerns only the token in the body.
    if (known.empty() || text_of(body, "token") != known) return {200, {{"active", false}}};
    return {200,
            {{"active", true},
             {"clientId", "kagglesdk"},
             {"username", text_of(creds, "username")},
             {"userId", 1},
             {"scope", "resources.admin:*"},
             {"exp", 1798761600}}};
}

Simulator::Reply Simulator::quota(const Json& /*body*/, const std::string& /*user*/) {
    // A scenario's "quota" replaces the default as a whole; fields it omits are not filled in.
    return {200, scenario_.contains("quota") ? scenario_["quota"] : default_quota()};
}

}  // namespace fake
