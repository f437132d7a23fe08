/*
 * Answers the dataset requests of the simulated service from two sources: the datasets the
 * scenario describes and those saved during the run in created_datasets_. dataset_script picks the
 * source for a ref, and the listing, file and status answers are built on what it returns.
 * save_dataset is the one writer of created_datasets_; it turns finished uploads in blobs_ into
 * files. Refusals of a save mostly come as status 200 with an "error" text, so a client has to
 * read the body.
 */
#include <algorithm>
#include <functional>
#include <utility>

#include "simulator.hpp"
#include "support.hpp"

namespace fake {

// The dataset a request names: "ownerSlug" (else the caller) and "datasetSlug".
std::string Simulator::dataset_of(const Json& body, const std::string& user) {
    // With no "ownerSlug", a request from "alice" for "demo" names "alice/demo".
    std::string owner = text_of(body, "ownerSlug");
    return (owner.empty() ? user : owner) + "/" + text_of(body, "datasetSlug");
}

Simulator::Reply Simulator::not_dataset(const std::string& ref) {
    return {404, error_body(404, "Dataset not found: " + ref)};
}

Simulator::Reply Simulator::create_dataset(const Json& body, const std::string& user) {
    return save_dataset(body, user, false);
}

Simulator::Reply Simulator::create_dataset_version(const Json& body, const std::string& user) {
    return save_dataset(body, user, true);
}

// The raw description of a dataset, as a copy. The scenario is searched first and wins over a
// saved record with the same ref; null means that neither knows it, and callers use that as the
// test for existence.
Json Simulator::dataset_script(const std::string& ref) const {
    if (auto it = scenario_.find("datasets"); it != scenario_.end() && it->is_array()) {
        for (const auto& d : *it)
            if (d.is_object() && text_of(d, "ref") == ref) return d;
    }
    if (auto it = created_datasets_.find(ref); it != created_datasets_.end()) return it->second;
    return Json();
}

// Scenario datasets come first in their written order, then saved ones. A scenario dataset that
// was given a new version is in both places, so saved refs already listed are skipped.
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
    // Built in layers: defaults first, then the script's own fields over them, then the version
    // number of a saved dataset.
    Json script = dataset_script(ref);
    if (script.is_null()) return Json();
    auto [owner, slug] = split_ref(ref);
    long long total = 0;
    for (const auto& f : script.value("files", Json::array())) total += file_size(f);
    // The id comes from a hash of the ref, so it stays the same between calls in one run and lies
    // between 5000 and 5999. Two refs can share an id.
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
    // These keys steer the simulator or are served by other requests, so they are kept out of the
    // record. A new steering key must be added here, or it shows up in answers.
    static const std::vector<std::string> internal = {
        "files", "status", "zip_extra", "files_error", "versions", "download_status", "hidden"};
    for (const auto& [key, value] : script.items())
        if (std::find(internal.begin(), internal.end(), key) == internal.end()) record[key] = value;
    // save_dataset adds an entry to "versions" for the creation too, so a dataset just created is
    // at 1 and after one more version at 2.
    if (auto it = created_datasets_.find(ref); it != created_datasets_.end())
        record["currentVersionNumber"] = it->second.value("versions", Json::array()).size();
    return record;
}

// The dataset must exist, since a null script has no "files" to look up; list_dataset_files checks
// that first.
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
        // A hidden dataset is left out of listings but can still be asked for by its ref.
        if (script.value("hidden", false)) continue;
        Json record = dataset_record(ref);
        const std::string owner = split_ref(ref).first;
        // A prefix test, so every group whose name starts this way is limited to the caller's own
        // datasets.
        const bool mine_group = group.rfind("DATASET_SELECTION_GROUP_MY", 0) == 0;
        if (mine_group && owner != user) continue;
        if (group == "DATASET_SELECTION_GROUP_USER" && owner != of_user) continue;
        // A search text found in either the title or the ref is enough.
        if (!search.empty() && !contains_ci(record.value("title", ""), search) &&
            !contains_ci(ref, search))
            continue;
        rows.push_back(std::move(record));
    }
    // A positive "pageSize" in the request wins over the scenario's "dataset_page_size", and 20
    // applies when neither is given.
    long long size = int_of(scenario_, "dataset_page_size", 20);
    if (auto requested = int_of(body, "pageSize", 0); requested > 0) size = requested;
    Page page = requested_page(rows, body, size);
    if (page.bad_token) return {400, error_body(400, "invalid page token")};
    return {200, {{"datasets", page.items}, {"nextPageToken", page.next}}};
}

// Handles both creation and new versions. The checks all come before the first write to
// created_datasets_, so a refused call leaves the saved datasets as they were.
Simulator::Reply Simulator::save_dataset(const Json& body, const std::string& user, bool version) {
    // A scripted refusal ("error", or a "status" other than "ok"), one object or one per call.
    Json scripted = nth(scenario_.value(version ? "create_version" : "create", Json()),
                        version ? versions_ : creates_);
    (version ? versions_ : creates_) += 1;
    std::string owner = text_of(body, "ownerSlug");
    if (owner.empty()) owner = user;
    const std::string ref = owner + "/" + text_of(body, version ? "datasetSlug" : "slug");
    // An object that says {"status": "ok"} without an error goes on to the normal save, as does
    // one with neither key. {"status": "pending"} is sent back as the answer and nothing is saved.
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
    // A version request nests its fields under "body", while a creation has them at the top. The
    // conditional gives a temporary, which the const reference keeps alive until the function
    // returns.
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
        // A token can be known before its bytes have arrived, so `received` is checked too.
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

    // A ref that is not saved yet gets a null record here, which is how the branches below tell a
    // scenario dataset from a saved one.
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
        // The new list replaces the old one whole; title and other fields stay, and the earlier
        // files remain in their "versions" entries.
        record["files"] = files;
    }
    // The number is taken before the entry is added, so an empty list gives version 1.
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

Simulator::Reply Simulator::list_dataset_files(const Json& body, const std::string& user) {
    const std::string ref = dataset_of(body, user);
    Json record = dataset_record(ref);
    if (record.is_null()) return not_dataset(ref);
    Json script = dataset_script(ref);
    // A scripted listing failure is sent as a successful reply with "errorMessage" filled.
    if (auto err = text_of(script, "files_error"); !err.empty())
        return {200,
                {{"datasetFiles", Json::array()}, {"errorMessage", err}, {"nextPageToken", ""}}};
    Page page =
        page_of(dataset_files(ref), text_of(body, "pageToken"), int_of(body, "pageSize", 20));
    if (page.bad_token) return {400, error_body(400, "invalid page token")};
    return {200,
            {{"datasetFiles", page.items}, {"errorMessage", ""}, {"nextPageToken", page.next}}};
}

Simulator::Reply Simulator::dataset_status(const Json& body, const std::string& user) {
    const std::string ref = dataset_of(body, user);
    if (dataset_record(ref).is_null()) return not_dataset(ref);
    Json script = dataset_script(ref);
    Json status = script.contains("status") ? script["status"] : Json("READY");
    // The position is kept per dataset and moves one step per request until the last entry, which
    // then repeats: with two statuses it goes 0, 1, 1.
    std::size_t& pos = dataset_status_pos_[ref];
    Json answer = nth(status, pos);
    if (status.is_array() && pos + 1 < status.size()) ++pos;
    return {200, {{"status", answer}}};
}

}  // namespace fake
