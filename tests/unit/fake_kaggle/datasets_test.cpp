// The simulator's datasets: listing, files, archives, processing state, uploads and creation.

#include <zip.h>

#include <map>
#include <string>
#include <vector>

#include "fake_fixture.hpp"

namespace fktest {
namespace {

// The entries of a zip archive held in memory: name -> content.
std::map<std::string, std::string> unzip(const std::string& bytes) {
    // Reports a test failure and returns an empty map when the bytes are not an archive, so
    // callers can compare the result directly. Should two entries share a name, the later one
    // wins.
    std::map<std::string, std::string> out;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads straight from `bytes`, which therefore
    // has to stay alive until zip_close.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    // On success the archive takes over the source and zip_close releases it. On failure the
    // source still belongs to this function, hence the zip_source_free below.
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
    if (!za) {
        if (src) zip_source_free(src);
        ADD_FAILURE() << "not a zip archive";
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        std::string content(static_cast<std::size_t>(st.size), '\0');
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        zip_uint64_t done = 0;
        // zip_fread may return fewer bytes than asked for, so it is called until the stated size
        // is reached. 0 means the end and a negative value an error; both stop the loop.
        while (done < st.size) {
            zip_int64_t got = zip_fread(f, content.data() + done, st.size - done);
            if (got <= 0) break;
            done += static_cast<zip_uint64_t>(got);
        }
        // Cuts off the zero bytes that were only padding if the read ended early, so a short entry
        // differs from a full one in size too.
        content.resize(static_cast<std::size_t>(done));
        zip_fclose(f);
        // The name belongs to the archive; the map key is a copy, so it stays valid after
        // zip_close.
        out[st.name] = content;
    }
    zip_close(za);
    return out;
}

// Returns an empty string when there is no such header. The name is compared exactly, including
// case.
std::string location_of(const Answer& a) {
    for (const auto& [k, v] : a.headers)
        if (k == "Location") return v;
    return {};
}

// Four datasets, each for a different path: titanic has three files and a status sequence, evil
// has an extra archive entry, broken answers with scripted errors, and hidden must not show up in
// listings. big.bin gives only a size, so totals can be tested without real content.
Json dataset_scenario() {
    return Json{{"datasets",
                 {{{"ref", "alice/titanic"},
                   {"title", "Titanic passengers"},
                   {"files",
                    {{{"name", "train.csv"}, {"content", "a\n1\n"}},
                     {{"name", "test.csv"}, {"content", "a\n2\n"}},
                     {{"name", "big.bin"}, {"size", 1000}}}},
                   {"status", {"BLOBS_RECEIVED", "READY"}}},
                  {{"ref", "bob/evil"},
                   {"files", {{{"name", "ok.txt"}, {"content", "ok"}}}},
                   {"zip_extra", {{{"name", "../evil"}, {"content", "gotcha"}}}}},
                  {{"ref", "bob/broken"},
                   {"files_error", "Dataset is being processed"},
                   {"download_status", 403}},
                  {{"ref", "alice/hidden"}, {"hidden", true}}}}};
}

TEST_F(Fake, ListsDatasetsBySearchGroupAndPage) {
    Json scenario = dataset_scenario();
    // Three of the four datasets are visible, so pages of 2 give one full page and a second with a
    // single entry.
    scenario["dataset_page_size"] = 2;
    start(scenario);
    // `more` says whether a nextPageToken is expected. Bob's two datasets fill a page exactly and
    // still expect none: the token means that more follows, not that the page is full.
    struct Case {
        const char* name;
        Json body;
        std::vector<std::string> refs;
        bool more;
    };
    const std::vector<Case> cases = {
        {"first page", Json::object(), {"alice/titanic", "bob/evil"}, true},
        {"second page", {{"page", 2}}, {"bob/broken"}, false},
        {"mine", {{"group", "DATASET_SELECTION_GROUP_MY"}}, {"alice/titanic"}, false},
        {"of a user",
         {{"group", "DATASET_SELECTION_GROUP_USER"}, {"user", "bob"}},
         {"bob/evil", "bob/broken"},
         false},
        {"search by title", {{"search", "passengers"}}, {"alice/titanic"}, false},
        {"search by ref", {{"search", "EVIL"}}, {"bob/evil"}, false},
    };
    for (const auto& c : cases) {
        Answer a = rpc("ListDatasets", c.body, DATASETS);
        ASSERT_EQ(a.status, 200) << c.name;
        std::vector<std::string> refs;
        for (const auto& d : a.body["datasets"]) refs.push_back(d["ref"]);
        EXPECT_EQ(refs, c.refs) << c.name;
        EXPECT_EQ(a.body.contains("nextPageToken"), c.more) << c.name;
    }
    // Sizes are derived from the files: "a\n1\n" and "a\n2\n" are 4 bytes each and big.bin states
    // 1000, which makes 1008. The listing gives the total but not the files themselves.
    Json titanic = rpc("ListDatasets", {{"search", "titanic"}}, DATASETS).body["datasets"][0];
    EXPECT_EQ(titanic["title"], "Titanic passengers");
    EXPECT_EQ(titanic["totalBytes"], 1008);
    EXPECT_TRUE(titanic.contains("lastUpdated"));
    EXPECT_FALSE(titanic.contains("files"));
}

TEST_F(Fake, DatasetFilesArePagedOrRefusedInBand) {
    start(dataset_scenario());
    // Two of three files fit on the first page; its nextPageToken is passed back unchanged to get
    // the third.
    Answer first =
        rpc("ListDatasetFiles",
            {{"ownerSlug", "alice"}, {"datasetSlug", "titanic"}, {"pageSize", 2}}, DATASETS);
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(first.body["datasetFiles"].size(), 2u);
    EXPECT_EQ(first.body["datasetFiles"][0]["name"], "train.csv");
    EXPECT_EQ(first.body["datasetFiles"][0]["totalBytes"], 4);
    EXPECT_FALSE(first.body.contains("errorMessage"));  // "" is left out, as Kaggle does
    Answer second = rpc("ListDatasetFiles",
                        {{"ownerSlug", "alice"},
                         {"datasetSlug", "titanic"},
                         {"pageSize", 2},
                         {"pageToken", first.body["nextPageToken"]}},
                        DATASETS);
    ASSERT_EQ(second.body["datasetFiles"].size(), 1u);
    EXPECT_EQ(second.body["datasetFiles"][0]["name"], "big.bin");
    EXPECT_FALSE(second.body.contains("nextPageToken"));

    // A scripted files_error comes with status 200 and the text in errorMessage, so a client has
    // to look into the body. A dataset that does not exist gets a plain 404.
    Answer broken =
        rpc("ListDatasetFiles", {{"ownerSlug", "bob"}, {"datasetSlug", "broken"}}, DATASETS);
    EXPECT_EQ(broken.status, 200);
    EXPECT_EQ(broken.body["errorMessage"], "Dataset is being processed");
    EXPECT_EQ(
        rpc("ListDatasetFiles", {{"ownerSlug", "bob"}, {"datasetSlug", "none"}}, DATASETS).status,
        404);
}

TEST_F(Fake, DownloadRedirectsToAnArchiveItBuilds) {
    start(dataset_scenario());
    Answer redirect =
        rpc("DownloadDataset", {{"ownerSlug", "bob"}, {"datasetSlug", "evil"}}, DATASETS);
    // The redirect is not followed for the test: it sees the 302 itself and fetches the address in
    // a second step.
    ASSERT_EQ(redirect.status, 302);
    const std::string location = location_of(redirect);
    EXPECT_EQ(location, fake().url() + "/storage/datasets/bob/evil.zip");
    Answer archive = get(location);
    ASSERT_EQ(archive.status, 200);
    // The archive holds the dataset's files plus those in zip_extra, and the name "../evil" goes
    // in unchanged. A client under test can thus be given an entry that points outside its target
    // directory.
    EXPECT_EQ(unzip(archive.text),
              (std::map<std::string, std::string>{{"ok.txt", "ok"}, {"../evil", "gotcha"}}));

    // With a fileName the redirect leads to the bare file, so its text is compared without
    // unpacking.
    Answer one = rpc("DownloadDataset",
                     {{"ownerSlug", "alice"}, {"datasetSlug", "titanic"}, {"fileName", "test.csv"}},
                     DATASETS);
    ASSERT_EQ(one.status, 302);
    EXPECT_EQ(get(location_of(one)).text, "a\n2\n");

    // The 403 is the scripted download_status of a known dataset; an unknown one gives 404.
    EXPECT_EQ(
        rpc("DownloadDataset", {{"ownerSlug", "bob"}, {"datasetSlug", "broken"}}, DATASETS).status,
        403);
    EXPECT_EQ(rpc("DownloadDataset", {{"ownerSlug", "x"}, {"datasetSlug", "y"}}, DATASETS).status,
              404);
}

TEST_F(Fake, StatusSequenceAdvancesAndDefaultsToReady) {
    start(dataset_scenario());
    // Every call through this helper moves the dataset's sequence on by one, so the order of the
    // checks below matters.
    auto status = [&](const char* owner, const char* slug) {
        return rpc("GetDatasetStatus", {{"ownerSlug", owner}, {"datasetSlug", slug}}, DATASETS);
    };
    EXPECT_EQ(status("alice", "titanic").body["status"], "BLOBS_RECEIVED");
    EXPECT_EQ(status("alice", "titanic").body["status"], "READY");
    // Past the end of the sequence the last state repeats. bob/evil, next, has no sequence and is
    // ready at once.
    EXPECT_EQ(status("alice", "titanic").body["status"], "READY");
    EXPECT_EQ(status("bob", "evil").body["status"], "READY");
    EXPECT_EQ(status("bob", "nothing").status, 404);
}

// Starts an upload of `content` under `name` and PUTs it to the address it got; returns the
// token.
std::string upload(httplib::Client& http, const std::string& name, const std::string& content) {
    auto start = http.Post("/v1/blobs.BlobApiService/StartBlobUpload",
                           Json{{"type", "DATASET"},
                                {"name", name},
                                {"contentLength", content.size()},
                                {"lastModifiedEpochSeconds", 1766300000}}
                               .dump(),
                           "application/json");
    // EXPECT, since an ASSERT cannot be used in a function that returns a value. The null check
    // below is what protects the dereference of start->body.
    EXPECT_TRUE(start && start->status == 200);
    if (!start) return {};
    Json doc = Json::parse(start->body);
    const std::string url = doc["createUrl"];
    const std::string token = doc["token"];
    EXPECT_FALSE(token.empty());
    const auto path_at = url.find('/', 8);
    // A client of its own, because the address may name another host than the API. It sends no
    // credentials.
    httplib::Client storage(url.substr(0, path_at));
    auto put = storage.Put(url.substr(path_at).c_str(), content, "application/octet-stream");
    EXPECT_TRUE(put && put->status == 200);
    return token;
}

TEST_F(Fake, CreateRecordsTheUploadedFilesAndVersions) {
    start();
    auto http = client();
    // The contents are 8 and 5 bytes long; the sizes 5, 8 and 13 checked further down come from
    // here.
    const std::string t1 = upload(http, "data.csv", "x,y\n1,2\n");
    const std::string t2 = upload(http, "notes.txt", "hello");
    // The request names files only by token. Their names and contents come from the uploads, so
    // the state below shows whether tokens were resolved, and in the order given.
    Answer created =
        rpc("CreateDataset",
            {{"ownerSlug", "alice"},
             {"slug", "my-data"},
             {"title", "My data set"},
             {"licenseName", "CC0-1.0"},
             {"isPrivate", true},
             {"files", {{{"token", t1}, {"description", "numbers"}}, {{"token", t2}}}}},
            DATASETS);
    ASSERT_EQ(created.status, 200);
    EXPECT_EQ(created.body["status"], "ok");
    EXPECT_EQ(created.body["ref"], "alice/my-data");
    EXPECT_FALSE(created.body.contains("error"));

    Json record = fake().state()["datasets"]["alice/my-data"];
    EXPECT_EQ(record["title"], "My data set");
    EXPECT_EQ(record["isPrivate"], true);
    ASSERT_EQ(record["files"].size(), 2u);
    EXPECT_EQ(record["files"][0]["name"], "data.csv");
    EXPECT_EQ(record["files"][0]["content"], "x,y\n1,2\n");
    EXPECT_EQ(record["files"][0]["description"], "numbers");
    EXPECT_EQ(record["files"][1]["size"], 5);

    // The new dataset is listed, has a state and can be downloaded.
    Answer mine = rpc("ListDatasets", {{"group", "DATASET_SELECTION_GROUP_MY"}}, DATASETS);
    ASSERT_EQ(mine.body["datasets"].size(), 1u);
    EXPECT_EQ(mine.body["datasets"][0]["ref"], "alice/my-data");
    EXPECT_EQ(mine.body["datasets"][0]["totalBytes"], 13);
    EXPECT_EQ(
        rpc("GetDatasetStatus", {{"ownerSlug", "alice"}, {"datasetSlug", "my-data"}}, DATASETS)
            .body["status"],
        "READY");
    Answer download =
        rpc("DownloadDataset", {{"ownerSlug", "alice"}, {"datasetSlug", "my-data"}}, DATASETS);
    EXPECT_EQ(
        unzip(get(location_of(download)).text),
        (std::map<std::string, std::string>{{"data.csv", "x,y\n1,2\n"}, {"notes.txt", "hello"}}));

    // The same file name as the first upload, but a session and token of its own, so the earlier
    // blob is not overwritten.
    const std::string t3 = upload(http, "data.csv", "x,y\n3,4\n");
    // Unlike CreateDataset, the dataset is named by "datasetSlug" and the files and notes sit one
    // level deeper, under "body".
    Answer version = rpc("CreateDatasetVersion",
                         {{"ownerSlug", "alice"},
                          {"datasetSlug", "my-data"},
                          {"body",
                           {{"versionNotes", "more rows"},
                            {"deleteOldVersions", true},
                            {"files", {{{"token", t3}}}}}}},
                         DATASETS);
    EXPECT_EQ(version.body["status"], "ok");
    record = fake().state()["datasets"]["alice/my-data"];
    // The creation itself counts as version 0, so the new one is at index 1. deleteOldVersions is
    // only recorded: the older version is still in the list.
    ASSERT_EQ(record["versions"].size(), 2u);
    EXPECT_EQ(record["versions"][1]["versionNotes"], "more rows");
    EXPECT_EQ(record["versions"][1]["deleteOldVersions"], true);
    EXPECT_EQ(record["versions"][1]["files"][0]["content"], "x,y\n3,4\n");

    // A blob stays in the state under its token after a dataset has used it.
    Json blob = fake().state()["blobs"][t1];
    EXPECT_EQ(blob["name"], "data.csv");
    EXPECT_EQ(blob["contentLength"], 8);
    EXPECT_EQ(blob["received"], true);
    // One record for each of the three PUTs; the StartBlobUpload calls are not counted under
    // "upload".
    EXPECT_EQ(fake().requests("upload").size(), 3u);
}

TEST_F(Fake, LargeUploadsAreServedWholeButNotReportedWhole) {
    start();
    auto http = client();
    std::string big(3 << 19, '\0');  // 1.5 MiB
    // Fills the buffer with a pattern that repeats every 251 bytes: 0, 138, 25 and so on. As 251
    // does not divide a power of two, a lost or swapped block of such a size would shift the
    // pattern and show up in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
    const std::string token = upload(http, "big.bin", big);
    ASSERT_EQ(rpc("CreateDataset",
                  {{"ownerSlug", "alice"}, {"slug", "big-one"}, {"files", {{{"token", token}}}}},
                  DATASETS)
                  .body["status"],
              "ok");
    Json file = fake().state()["datasets"]["alice/big-one"]["files"][0];
    // The state gives the size of a large file but leaves out its content; the small files in the
    // test above had both.
    EXPECT_EQ(file["size"], big.size());
    EXPECT_FALSE(file.contains("content"));
    Answer download =
        rpc("DownloadDataset", {{"ownerSlug", "alice"}, {"datasetSlug", "big-one"}}, DATASETS);
    auto entries = unzip(get(location_of(download)).text);
    EXPECT_EQ(entries["big.bin"].size(), big.size());
    // EXPECT_TRUE on the comparison rather than EXPECT_EQ, which would print both 1.5 MiB strings
    // on a mismatch.
    EXPECT_TRUE(entries["big.bin"] == big) << "the archive holds other bytes than the upload";
}

TEST_F(Fake, CreateRefusalsComeInsideTheAnswer) {
    start(
        Json{{"datasets", {{{"ref", "alice/taken"}}}},
             {"create_version", {Json{{"error", "Dataset is still processing"}}, Json::object()}}});
    auto http = client();
    // A token that was really uploaded, so the "slug in use" case can fail only because of its
    // slug.
    const std::string token = upload(http, "a.txt", "a");
    struct Case {
        const char* name;
        const char* method;
        Json body;
        int status;
        std::string error_part;
    };
    // The first three are refused with status 200 and an error in the body; only the unknown
    // dataset is refused by the HTTP status.
    const std::vector<Case> cases = {
        {"slug in use",
         "CreateDataset",
         {{"ownerSlug", "alice"}, {"slug", "taken"}, {"files", {{{"token", token}}}}},
         200,
         "already in use"},
        {"unknown token",
         "CreateDataset",
         {{"ownerSlug", "alice"}, {"slug", "new-one"}, {"files", {{{"token", "blob-99"}}}}},
         200,
         "blob-99"},
        {"scripted version refusal",
         "CreateDatasetVersion",
         {{"ownerSlug", "alice"}, {"datasetSlug", "taken"}, {"body", {{"files", Json::array()}}}},
         200,
         "still processing"},
        {"version of an unknown dataset",
         "CreateDatasetVersion",
         {{"ownerSlug", "alice"}, {"datasetSlug", "nope"}, {"body", Json::object()}},
         404,
         ""},
    };
    for (const auto& c : cases) {
        Answer a = rpc(c.method, c.body, DATASETS);
        EXPECT_EQ(a.status, c.status) << c.name;
        // For other statuses the status is all that is checked, so the body is not read.
        if (c.status != 200) continue;
        EXPECT_NE(a.body["status"], "ok") << c.name;
        EXPECT_NE(a.body["error"].get<std::string>().find(c.error_part), std::string::npos)
            << c.name << ": " << a.body.dump();
    }
    // A refused creation must leave nothing behind, even though its slug was free.
    EXPECT_FALSE(fake().state()["datasets"].contains("alice/new-one"));

    // A scripted refusal of CreateDataset by its status alone.
    fake().set_scenario(Json{{"create", {{"status", "Invalid title"}}}}, true);
    Answer refused =
        rpc("CreateDataset", {{"ownerSlug", "alice"}, {"slug", "fresh"}, {"files", Json::array()}},
            DATASETS);
    // Here the refusal is the status text itself. A client that looks only for an "error" field
    // would take this for success.
    EXPECT_EQ(refused.body["status"], "Invalid title");
    EXPECT_FALSE(fake().state()["datasets"].contains("alice/fresh"));
}

TEST_F(Fake, UploadToAnUnknownSessionIsNotFound) {
    start();
    httplib::Client http(fake().url());
    // No StartBlobUpload handed out this session. The result is empty if the connection itself
    // fails, so it is checked before its status is read.
    auto put = http.Put("/_upload/blob-404", "bytes", "application/octet-stream");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 404);
}

}  // namespace
}  // namespace fktest
