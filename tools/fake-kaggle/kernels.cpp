/*
 * Plays the kernel side of the simulated service: pushes, listings, run status, outputs,
 * cancelling and the live log. What a kernel should do comes from scenario_; what has happened to
 * it is kept in kernels_. save_kernel starts a run by resetting that state, status polls then step
 * through the scripted statuses, and the last status seen can decide how logs_stream answers.
 * logs_stream locks mu_ itself and sends its events after letting the lock go.
 */
#include <httplib.h>

#include <algorithm>
#include <utility>

#include "simulator.hpp"
#include "support.hpp"

namespace fake {

namespace {

// Answers default to these when the scenario says nothing.
const Json& default_statuses() {
    // The first poll after a push gets an empty answer, the second RUNNING, and later ones
    // COMPLETE.
    static const Json statuses = Json::array({"", "RUNNING", "COMPLETE"});
    return statuses;
}

// "KERNEL_WORKER_STATUS_CANCEL_ACKNOWLEDGED", "cancelAcknowledged", "CANCEL_ACKNOWLEDGED" ->
// "cancelacknowledged": enough to tell a finished run from a live one.
std::string normalise_status(const std::string& status) {
    // Lowering comes first because the prefix is compared in lower case, and the prefix goes
    // before the underscores because it contains some.
    std::string s = lower(status);
    const std::string prefix = "kernel_worker_status_";
    if (s.rfind(prefix, 0) == 0) s = s.substr(prefix.size());
    s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
    return s;
}

// Expects the output of normalise_status; a raw "COMPLETE" would not match. An empty status counts
// as not finished.
bool terminal_status(const std::string& normalised) {
    return normalised == "complete" || normalised == "error" || normalised == "cancelacknowledged";
}

// "My Test Run" becomes "my-test-run". Only spaces are replaced; other characters stay.
std::string slugify(const std::string& title) {
    std::string slug;
    for (char c : lower(title)) slug += (c == ' ') ? '-' : c;
    return slug;
}

// The log as one JSON array with an event per line, or "[]" when there are none.
std::string stored_log(const std::vector<Json>& events) {
    std::string text = "[";
    bool first = true;
    for (const auto& e : events) {
        // Raw items are text for the live stream that need not be a proper event, so they are left
        // out of the array.
        if (e.contains("raw")) continue;
        if (!first) text += ",";
        text += e.dump() + "\n";
        first = false;
    }
    return text + "]";
}

}  // namespace

// The kernel a request names: "userName" (or "ownerSlug", else the caller) and "kernelSlug".
std::string Simulator::kernel_of(const Json& body, const std::string& user) {
    std::string owner = text_of(body, "userName");
    if (owner.empty()) owner = text_of(body, "ownerSlug");
    std::string slug = text_of(body, "kernelSlug");
    // "<slug>/<version>" asks for one version; this simulator keeps only the latest.
    if (auto slash = slug.find('/'); slash != std::string::npos) slug = slug.substr(0, slash);
    return (owner.empty() ? user : owner) + "/" + slug;
}

// An unknown kernel is answered as a denied permission with 403, not as a 404.
Simulator::Reply Simulator::not_kernel(const std::string& ref) {
    return {403, error_body(403, "Permission 'kernels.get' was denied (" + ref + ")")};
}

// Finds one field without copying: the kernel's own entry first, then "kernel_defaults", or null
// when neither has it. The pointer leads into scenario_, so it is good only while that stays
// unchanged.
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

// The same precedence as kernel_field, but as a merged copy of the whole script. Only top-level
// keys are merged: a kernel's own "metadata" replaces the default one entirely. The copy includes
// the logs, so code that is called often should use kernel_field.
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
    // An entry in kernels_ is not enough, because looking up a kernel's state creates one;
    // `pushed` tells a real push apart. "kernel_defaults" alone does not make a kernel known.
    if (auto k = kernels_.find(ref); k != kernels_.end() && k->second.pushed) return true;
    auto it = scenario_.find("kernels");
    return it != scenario_.end() && it->is_object() && it->contains(ref);
}

std::vector<std::string> Simulator::kernel_refs() const {
    std::vector<std::string> refs;
    if (auto it = scenario_.find("kernels"); it != scenario_.end() && it->is_object())
        for (const auto& [ref, _] : it->items()) refs.push_back(ref);
    // pushed_order_ keeps the order of first pushes. A scenario kernel that was also pushed is
    // already listed, so it is skipped.
    for (const auto& ref : pushed_order_)
        if (std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(ref);
    return refs;
}

// Later layers win: fixed defaults, then the scenario's "metadata", then the fields of the latest
// push. It is not const because a kernel gets its state entry and id on first use.
Json Simulator::kernel_metadata(const std::string& ref) {
    auto [owner, slug] = split_ref(ref);
    KernelState& k = kernels_[ref];
    // The entry has just been inserted, so the count includes it and the first kernel gets 10001.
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
            // Only keys present in the push are taken, so one it leaves out keeps the scenario's
            // value or the default.
            if (p.contains(key)) meta[key] = p[key];
        }
        // Set last, so for a pushed kernel the counted version wins over one in the scenario.
        meta["currentVersionNumber"] = k.version;
    }
    return meta;
}

// Gives the next status of a run. Each call may move the script forward, so it must run once per
// poll and not be used just to look.
Json Simulator::status_answer(const std::string& ref) {
    KernelState& k = kernels_[ref];
    // Fields are looked up where they stand: a kernel's script may carry a log of a million lines,
    // and a status poll must not copy it.
    const auto field = [&](const char* key) { return kernel_field(ref, key); };
    Json entry;
    // A cancelled run follows its own sequence with its own position, so it stops at once wherever
    // the normal one stood.
    if (k.cancelled) {
        const Json* given = field("cancel_statuses");
        const Json seq = given != nullptr ? *given : Json::array({"CANCEL_ACKNOWLEDGED"});
        entry = nth(seq, k.cancel_pos);
        // The position stops at the last entry, which then repeats. A single value that is not an
        // array does not advance.
        if (seq.is_array() && k.cancel_pos + 1 < seq.size()) ++k.cancel_pos;
    } else {
        const Json* given = field("statuses");
        const Json seq = given != nullptr ? *given : default_statuses();
        entry = nth(seq, k.status_pos);
        if (seq.is_array() && k.status_pos + 1 < seq.size()) ++k.status_pos;
    }
    Json answer = Json::object();
    // An object is sent as written; a string becomes the "status" and may get extra fields from
    // the script. Anything else, the empty string included, gives an empty object.
    if (entry.is_object()) {
        answer = entry;
    } else if (entry.is_string() && !entry.get<std::string>().empty()) {
        answer["status"] = entry;
        const std::string norm = normalise_status(entry.get<std::string>());
        // The failure message is added only to an error status, so it can stand in the script from
        // the start without showing while the run is live.
        if (const Json* message = field("failureMessage"); norm == "error" && message != nullptr)
            answer["failureMessage"] = *message;
        if (const Json* duration = field("runningDuration"); duration != nullptr)
            answer["runningDuration"] = *duration;
    } else {
        // The empty answer the service gives right after a push.
        return answer;
    }
    // An id given in the scripted entry is kept. This is the id by which cancel_session finds the
    // kernel.
    if (const Json* id = field("kernelSessionId");
        id != nullptr && !answer.contains("kernelSessionId"))
        answer["kernelSessionId"] = *id;
    // Kept for logs_stream, whose "auto" form depends on it.
    k.last_status = normalise_status(text_of(answer, "status"));
    return answer;
}

// Turns the scripted "logs" into events, at most `limit` of them. Strings become stdout events
// with a made-up time; objects are taken as they are, including a time of their own or none.
std::vector<Json> Simulator::log_events(const std::string& ref, std::size_t limit) const {
    std::vector<Json> events;
    const Json* logs = kernel_field(ref, "logs");
    if (logs == nullptr || !logs->is_array()) return events;
    double time = 1.0;
    for (const auto& item : *logs) {
        if (events.size() >= limit) break;
        if (item.is_string()) {
            std::string line = item.get<std::string>();
            // An event carries a whole line, so a missing newline is added; an empty string
            // becomes a blank line.
            if (line.empty() || line.back() != '\n') line += '\n';
            events.push_back({{"stream_name", "stdout"}, {"time", time}, {"data", line}});
        } else if (item.is_object()) {
            events.push_back(item);
        }
        // Objects move the clock as well: a string in third place gets time 1.5 whatever stands
        // before it.
        time += 0.25;
    }
    return events;
}

// Finds the ref by "slug", then by "id", then from the title, and starts a new run of that kernel.
// A scripted error returns before kernels_ is changed, so a refused push leaves the earlier run in
// place.
Simulator::Reply Simulator::save_kernel(const Json& body, const std::string& user) {
    std::string ref = text_of(body, "slug");
    if (ref.empty() && body.contains("id")) {
        const long long id = int_of(body, "id", 0);
        // Looks only at kernels that already have state, since ids are given out there.
        for (const auto& [r, k] : kernels_)
            if (k.id == id) ref = r;
    }
    if (ref.empty()) ref = slugify(text_of(body, "newTitle"));
    if (ref.empty()) return {200, {{"error", "Kernel slug or id is required"}}};
    // A bare name belongs to the caller: "My Run" pushed by "alice" ends as "alice/my-run".
    if (ref.find('/') == std::string::npos) ref = user + "/" + ref;

    Json script = kernel_script(ref);
    Json answer = Json::object();
    // A scripted answer: the scenario's, then the kernel's own, each one object or one per push.
    for (const Json* source : {&scenario_, &script}) {
        if (auto it = source->find("push"); it != source->end()) {
            // pushes_ counts the pushes of all kernels together, so a list under one kernel is
            // also read at the overall push number. Where both sources set a key, the kernel's own
            // value wins.
            Json scripted = nth(*it, pushes_);
            if (scripted.is_object())
                for (const auto& [key, value] : scripted.items()) answer[key] = value;
        }
    }
    // Counted before the error check, so a refused push uses up its turn and the next one gets the
    // following entry.
    ++pushes_;
    if (!text_of(answer, "error").empty()) return {200, answer};

    KernelState& k = kernels_[ref];
    // Checked before `pushed` is set, so a later push does not list the kernel twice.
    if (!k.pushed) pushed_order_.push_back(ref);
    if (k.id == 0) k.id = 10000 + static_cast<std::int64_t>(kernels_.size());
    k.pushed = true;
    // The whole request is kept because kernel_metadata and get_kernel read the settings and the
    // source from it.
    k.push = body;
    k.version += 1;
    // A new run starts the scripts over: statuses, cancelling and log attachments begin at their
    // first entry. The id and the version count carry on.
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
    // Other scripted fields overlay the reply only; the stored version and id keep their real
    // values.
    for (const auto& [key, value] : answer.items()) reply[key] = value;
    return {200, reply};
}

Simulator::Reply Simulator::list_kernels(const Json& body, const std::string& user) {
    const std::string search = text_of(body, "search");
    const std::string group = text_of(body, "group");
    const std::string of_user = text_of(body, "user");
    Json rows = Json::array();
    // Kaggle's answer to a listing that names no group is not promised; this one lists nothing,
    // so a client that leaves it out is found by its tests.
    if (group.empty()) return {200, {{"kernels", rows}, {"nextPageToken", ""}}};
    for (const auto& ref : kernel_refs()) {
        Json meta = kernel_metadata(ref);
        // Hidden kernels stay out of the listing but still answer when named.
        if (kernel_script(ref).value("hidden", false)) continue;
        const std::string owner = split_ref(ref).first;
        // Only "PROFILE" limits the listing to the caller; with other groups the "user" field is
        // the only owner filter.
        if (group == "PROFILE" && owner != user) continue;
        if (!of_user.empty() && owner != of_user) continue;
        if (!search.empty() && !contains_ci(meta.value("title", ""), search) &&
            !contains_ci(ref, search))
            continue;
        rows.push_back(std::move(meta));
    }
    // Absent gives 20, 0 gives 1 and 500 gives 100.
    long long size = std::clamp<long long>(int_of(body, "pageSize", 20), 1, 100);
    Page page = requested_page(rows, body, size);
    if (page.bad_token) return {400, error_body(400, "invalid page token")};
    return {200, {{"kernels", page.items}, {"nextPageToken", page.next}}};
}

// One page of output files together with the log. The log does not depend on the page, so each
// page carries it whole.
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
            // Files with a URL of their own are counted too, so the number in a storage path is
            // the file's place in "outputs". The third file gets ".../2" even if the first two
            // have URLs.
            ++index;
        }
    }
    long long size = int_of(body, "pageSize", 20);
    // The script can make pages smaller but not larger: 20 asked and 5 scripted gives 5, and so
    // does a request of 0.
    if (auto scripted = int_of(script, "output_page_size", 0); scripted > 0)
        size = std::min(size > 0 ? size : scripted, scripted);
    Page page = page_of(files, text_of(body, "pageToken"), size);
    if (page.bad_token) return {400, error_body(400, "invalid page token")};
    std::string log;
    // "log_text" is sent unchanged and wins over "logs", which lets a scenario give a log in a
    // form of its own. With no events the log is an empty string, not "[]".
    if (script.contains("log_text") && script["log_text"].is_string()) {
        log = script["log_text"].get<std::string>();
    } else if (auto events = log_events(ref); !events.empty()) {
        log = stored_log(events);
    }
    return {200, {{"files", page.items}, {"log", log}, {"nextPageToken", page.next}}};
}

// Finds the kernel by its scripted "kernelSessionId" and takes the first match. Both success and
// failure are status 200; "errorMessage" tells them apart.
Simulator::Reply Simulator::cancel_session(const Json& body, const std::string& /*user*/) {
    const long long id = int_of(body, "kernelSessionId", 0);
    for (const auto& ref : kernel_refs()) {
        Json script = kernel_script(ref);
        if (!script.contains("kernelSessionId") || int_of(script, "kernelSessionId", -1) != id)
            continue;
        if (auto err = text_of(script, "cancel_error"); !err.empty())
            return {200, {{"errorMessage", err}}};
        KernelState& k = kernels_[ref];
        // From the next poll on, status_answer reads the cancel sequence from its start.
        k.cancelled = true;
        k.cancel_pos = 0;
        return {200, {{"errorMessage", ""}}};
    }
    return {200, {{"errorMessage", "Kernel session " + std::to_string(id) + " not found"}}};
}

// Serves one attachment to a kernel's log: a refusal, the stored log in one piece, or a live
// stream that may be cut. What the stream needs is gathered under mu_ first; the callbacks then
// work on captured values, so a slow log does not hold the lock.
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
        // Attachments are numbered from 0 since the last push, and refused ones count too. A
        // script can so refuse the first and serve the second. Past the end of "log_attachments"
        // the whole log is sent.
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
        // last_status comes from the latest poll, so a finished run switches to the stored form
        // only after a client has seen that it finished.
        if (form == "auto") form = terminal_status(k.last_status) ? "stored" : "sse";
        // A form given for this attachment wins over the kernel's.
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
        // Counted after the early returns, which set up no stream; the callback at the end of the
        // stream takes it back.
        ++open_streams_[ref];
    }
    // How much of the log this attachment sends, and whether it ends properly or is cut.
    std::size_t count = texts->size();
    bool end = true;
    if (attachment.is_number_integer()) {
        // A plain number means that many events and then a cut. Negative numbers count as 0, and
        // more than the log holds sends all of it, still without a proper end.
        count = std::min<std::size_t>(
            count, static_cast<std::size_t>(std::max(0LL, attachment.get<long long>())));
        end = false;
    } else if (attachment.is_object() && attachment.contains("events")) {
        count = std::min<std::size_t>(
            count, static_cast<std::size_t>(std::max(0LL, int_of(attachment, "events", 0))));
        // An object with "events" is cut too, unless it also sets "end".
        end = attachment.value("end", false);
    }
    // A cut in the middle of an event sends the first half of the event after the last whole one.
    std::string half;
    // With "events": 3 and "mid_event", three events go out whole, then half of the fourth. When
    // no event is left after the count, there is nothing to halve.
    if (!end && attachment.is_object() && attachment.value("mid_event", false) &&
        count < texts->size())
        half = (*texts)[count].substr(0, (*texts)[count].size() / 2);
    // The provider is called again for each piece, so its progress lives behind shared pointers
    // and not in the captured copies.
    auto next = std::make_shared<std::size_t>(0);
    auto held = std::make_shared<long long>(0);
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, texts, count, half, next, end, delay_ms, hold_ms, held](std::size_t,
                                                                       httplib::DataSink& sink) {
            // Returning false closes the connection, so a stopping simulator does not wait for a
            // long log.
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
                // The size is tested before an event is added, so a piece can pass 64 KiB by the
                // length of its last event; events are not split here.
                return sink.write(piece.data(), piece.size());
            }
            if (!half.empty() && *next == count) {
                // Moves past `count`, so the half is sent once.
                ++*next;
                return sink.write(half.data(), half.size());
            }
            if (*held < hold_ms) {
                // A quiet stream of a run that goes on: open, a keep-alive comment now and then
                // (which is also how a client that has gone away is noticed).
                constexpr long long BEAT_MS = 100;
                // Time is held in whole beats: a hold of 250 ms gives three, at 100, 200 and 300
                // ms.
                pause_ms(BEAT_MS, stopping_);
                *held += BEAT_MS;
                static const std::string beat = ": keep-alive\n\n";
                return sink.write(beat.data(), beat.size());
            }
            if (!end) return false;  // a cut: the connection closes without the final chunk
            // The sentinel must go before sink.done(), which ends the body.
            static const std::string sentinel = "data: END_OF_LOG\n\n";
            sink.write(sentinel.data(), sentinel.size());
            sink.done();
            return true;
        },
        [this, ref = ref_path](bool) {
            // The result flag is ignored, so finished and broken streams both lower the count. It
            // runs after the set-up lock is gone and so takes mu_ again. At zero the entry is
            // erased, leaving only kernels with open streams.
            std::lock_guard lock(mu_);
            if (--open_streams_[ref] <= 0) open_streams_.erase(ref);
        });
}

// Builds the event texts of a kernel once and shares them between attachments. logs_stream calls
// it with mu_ held, since it may fill the cache. The shared pointer keeps the texts alive for a
// stream that is still sending.
std::shared_ptr<const std::vector<std::string>> Simulator::stream_texts(const std::string& ref) {
    auto& texts = stream_texts_[ref];
    if (!texts) {
        auto made = std::make_shared<std::vector<std::string>>();
        for (const Json& e : log_events(ref)) {
            if (e.contains("raw") && e["raw"].is_string()) {
                // Raw text goes out unchanged behind "data: ", which lets a scenario send an event
                // that is not valid JSON.
                made->push_back("data: " + e["raw"].get<std::string>() + "\n\n");
            } else {
                // dump() escapes line breaks, so the event stays on one line and the blank line
                // after it marks its end.
                made->push_back("data: " + e.dump() + "\n\n");
            }
        }
        texts = std::move(made);
    }
    return texts;
}

Simulator::Reply Simulator::kernel_status(const Json& body, const std::string& user) {
    const std::string ref = kernel_of(body, user);
    if (!kernel_known(ref)) return not_kernel(ref);
    return {200, status_answer(ref)};
}

Simulator::Reply Simulator::list_kernel_files(const Json& body, const std::string& user) {
    const std::string ref = kernel_of(body, user);
    if (!kernel_known(ref)) return not_kernel(ref);
    Json script = kernel_script(ref);
    Json files = Json::array();
    // An explicit "files" list is sent as written, even when empty; "outputs" is turned into file
    // entries only without one.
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

Simulator::Reply Simulator::get_kernel(const Json& body, const std::string& user) {
    const std::string ref = kernel_of(body, user);
    if (!kernel_known(ref)) return not_kernel(ref);
    Json meta = kernel_metadata(ref);
    // kernel_metadata has already created the state entry, so this lookup adds nothing.
    const KernelState& k = kernels_[ref];
    Json script = kernel_script(ref);
    // After a push the source is the pushed text, even if it is empty; the scenario's "source"
    // serves kernels that were not pushed.
    std::string source = k.pushed ? text_of(k.push, "text") : text_of(script, "source");
    return {200,
            {{"metadata", meta},
             {"blob",
              {{"source", source},
               {"language", meta.value("language", "python")},
               {"kernelType", meta.value("kernelType", "notebook")},
               {"slug", meta.value("slug", "")}}}}};
}

}  // namespace fake
