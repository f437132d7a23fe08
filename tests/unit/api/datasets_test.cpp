// Dataset listing limits, file lists, download, upload with the user's metadata file kept safe, and
// the remote checks.

#include <gtest/gtest.h>

#include <fstream>

#include "api/api.hpp"
#include "api_fixture.hpp"
#include "base/exit.hpp"
#include "base/interrupt.hpp"
#include "kaggle/client.hpp"

namespace api = ostrel::api;
namespace fs = std::filesystem;
using apitest::Json;
using apitest::Reply;

namespace {

// Numbering starts at `first`: datasets(2, 20) holds o/d20 and o/d21. That keeps refs distinct
// across pages.
Json datasets(int n, int first = 0) {
    Json list = Json::array();
    for (int i = first; i < first + n; ++i) {
        list.push_back(Json{{"ref", "o/d" + std::to_string(i)},
                            {"title", "D" + std::to_string(i)},
                            {"totalBytes", 1536},
                            {"lastUpdated", "2024-01-01T00:00:00Z"}});
    }
    return Json{{"datasets", list}};
}

// Binary mode keeps line endings as they are, since the metadata tests compare files byte for
// byte, one of them with a CRLF.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test scripts the stub service through handlers, calls the api function, then inspects the
// recorded requests. Registering a handler again for the same call replaces the earlier one, so a
// test can run accept_uploads() first and then override a single answer.
class Datasets : public apitest::ServiceTest {
  protected:
    // Listing pages of `per_page[i]` datasets for page i+1, empty pages after.
    void pages(std::vector<int> per_page) {
        // The vector is captured by value because the handler runs long after pages() has
        // returned.
        stub_.on("ListDatasets", [per_page](const Json& body) {
            int page = body.value("page", 1);
            int n = page <= static_cast<int>(per_page.size()) ? per_page[page - 1] : 0;
            // The offset assumes full pages of 20, so page 3 begins at o/d40.
            return Reply(datasets(n, (page - 1) * 20));
        });
    }

    // One file at the top and one in a subfolder, since the two go up differently: a.csv as
    // itself, images as images.zip. The folder sits alone in "upload", which lets a test look for
    // leftovers beside it.
    fs::path folder() {
        fs::path dir = tmp() / "upload" / "mydata";
        fs::create_directories(dir / "images");
        std::ofstream(dir / "a.csv") << "x,y\n1,2\n";
        std::ofstream(dir / "images" / "p.png") << "png";
        return dir;
    }

    // `exists`: whether Kaggle knows the dataset already (GetDatasetStatus answers; else 404).
    void accept_uploads(bool exists = false) {
        stub_.on("GetDatasetStatus", [exists](const Json&) {
            return exists ? Reply(Json{{"status", "READY"}})
                          : Reply(404, Json{{"message", "Not found"}});
        });
        int n = 0;
        // `mutable` lets the lambda's own copy of n count the uploads. Braced initialisers run
        // left to right, so ++n comes before the URL is built and token t1 goes with /upload/1.
        stub_.on("StartBlobUpload", [this, n](const Json&) mutable {
            return Reply(Json{{"token", "t" + std::to_string(++n)},
                              {"createUrl", stub_.url() + "/upload/" + std::to_string(n)}});
        });
        // The ref is echoed from the request, so the value returned by the upload reflects the
        // owner and slug that were actually sent.
        stub_.on("CreateDataset", [](const Json& b) {
            return Reply(Json{
                {"ref", b["ownerSlug"].get<std::string>() + "/" + b["slug"].get<std::string>()},
                {"status", "ok"}});
        });
        stub_.on("CreateDatasetVersion", [](const Json&) { return Reply(Json{{"status", "ok"}}); });
    }

    // Names come in request order, and the tests compare them as ordered lists.
    std::vector<std::string> uploaded_names() const {
        std::vector<std::string> out;
        for (const Json& b : stub_.bodies("StartBlobUpload")) out.push_back(b["name"]);
        return out;
    }
};

}  // namespace

TEST_F(Datasets, SearchPagingLimits) {
    struct Case {
        std::vector<int> pages;
        int page_size;
        int requests;
        std::size_t rows;
    };
    // A limit of 45 takes three pages and cuts 60 rows to 45. A full page short of the limit
    // forces another request, so {20} with 50 asks twice, while a page of 7 ends the listing. A
    // limit of 0 sends nothing, and 5000 stops after 50 requests, at 1000 rows.
    const Case cases[] = {
        {{20, 20, 20, 20}, 45, 3, 45},
        {{20}, 50, 2, 20},
        {{7}, 20, 1, 7},
        {{20, 20}, 20, 1, 20},
        {{20}, 0, 0, 0},
        {std::vector<int>(60, 20), 5000, 50, 1000},
    };
    for (const Case& c : cases) {
        // The stub lives through the whole loop, so without this the request counts of earlier
        // rows would add up.
        stub_.clear_requests();
        pages(c.pages);
        auto rows = api::search_datasets("cats", c.page_size);
        EXPECT_EQ(rows.size(), c.rows) << c.page_size;
        auto bodies = stub_.bodies("ListDatasets");
        ASSERT_EQ(static_cast<int>(bodies.size()), c.requests) << c.page_size;
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            EXPECT_EQ(bodies[i]["page"], static_cast<int>(i) + 1);
            EXPECT_EQ(bodies[i]["search"], "cats");
            // The row limit is applied on the caller's side and never sent to the service.
            EXPECT_FALSE(bodies[i].contains("pageSize"));
        }
    }
}

TEST_F(Datasets, RowsAndOwnListing) {
    pages({2});
    auto rows = api::list_my_datasets();
    ASSERT_EQ(rows.size(), 2u);
    // The 1536 bytes of the stub are shown in units of 1024: 1536 / 1024 = 1.5 KB.
    EXPECT_EQ(
        base::dump_line(rows[0].to_json()),
        R"({"ref": "o/d0", "title": "D0", "size": "1.5 KB", "last_update": "2024-01-01T00:00:00Z"})");
    // The user's own listing is the same ListDatasets call, told apart only by this group.
    EXPECT_EQ(stub_.bodies("ListDatasets").at(0)["group"], "DATASET_SELECTION_GROUP_MY");
}

TEST_F(Datasets, AListingFailurePassesWithoutARepeat) {
    stub_.on("ListDatasets", [](const Json&) { return Reply(401, Json{{"message", "no"}}); });
    EXPECT_THROW(api::search_datasets("x"), kaggle::HttpError);
    // A single request shows that the 401 reached the caller without a second try.
    EXPECT_EQ(stub_.count("ListDatasets"), 1);
}

TEST_F(Datasets, FileListingPages) {
    // Always a full page and a new token: at most 501 requests.
    stub_.on("ListDatasetFiles", [](const Json& body) {
        // The token grows by one x per page, giving files f, fx, fxx and so on. The service never
        // ends the listing, so only the client's own bound can: the first request plus 500 more.
        std::string token = body.value("pageToken", "");
        return Reply(
            Json{{"datasetFiles", Json::array({Json{{"name", "f" + token}, {"totalBytes", 1024}}})},
                 {"nextPageToken", token + "x"}});
    });
    auto rows = api::dataset_files("o/d");
    EXPECT_EQ(rows.size(), 501u);
    EXPECT_EQ(stub_.count("ListDatasetFiles"), 501);
    EXPECT_EQ(base::dump_line(rows[0].to_json()), R"({"name": "f", "size": "1.0 KB"})");

    stub_.clear_requests();
    // An empty token ends the listing, and a file without totalBytes is shown as "0.0 B" instead
    // of failing.
    stub_.on("ListDatasetFiles", [](const Json&) {
        return Reply(
            Json{{"datasetFiles", Json::array({Json{{"name", "a"}}})}, {"nextPageToken", ""}});
    });
    EXPECT_EQ(api::dataset_files("o/d").at(0).size, "0.0 B");
    EXPECT_EQ(stub_.count("ListDatasetFiles"), 1);

    stub_.clear_requests();
    // A page without files ends the listing even though it offers another token.
    stub_.on("ListDatasetFiles", [](const Json&) {
        return Reply(Json{{"nextPageToken", "more"}});
    });
    EXPECT_TRUE(api::dataset_files("o/d").empty());
    EXPECT_EQ(stub_.count("ListDatasetFiles"), 1);
}

TEST_F(Datasets, FileListingErrorEndsTheCommand) {
    // Both spellings of the field count. The answer also carries a file row, which must not hide
    // the error.
    for (const char* key : {"errorMessage", "error_message"}) {
        stub_.on("ListDatasetFiles", [key](const Json&) {
            return Reply(Json{{key, "Dataset not found"},
                              {"datasetFiles", Json::array({Json{{"name", "a"}}})}});
        });
        try {
            api::dataset_files("o/d");
            ADD_FAILURE() << "no exit";
        } catch (const base::CommandExit& e) {
            EXPECT_EQ(e.message(),
                      "❌  Kaggle could not list files for o/d:\n    Dataset not found");
        }
    }
}

TEST_F(Datasets, DownloadListsOnlyWhatItWrote) {
    stub_.file("d.zip", "PK-not-really");
    stub_.on("DownloadDataset", [this](const Json&) {
        // The download call answers with a redirect, and the client has to follow the location to
        // reach the bytes.
        Reply r(302, Json::object());
        r.location = stub_.url() + "/files/d.zip";
        return r;
    });
    fs::path dest = tmp() / "dl";
    fs::create_directories(dest / "sub");
    // Already there before the download, and in a subfolder, so a result that simply listed the
    // folder would wrongly include it.
    std::ofstream(dest / "sub" / "older.txt") << "old";
    auto files = api::download_dataset("o/d", dest, false);
    EXPECT_EQ(files, (std::vector<std::string>{(dest / "d.zip").string()}));
    EXPECT_TRUE(fs::exists(dest / "sub" / "older.txt"));
}

TEST_F(Datasets, DownloadMakesTheFolderEvenWhenSignInFails) {
    env_.set("KAGGLE_USERNAME", std::nullopt).set("KAGGLE_KEY", std::nullopt);
    fs::path dest = tmp() / "dl2";
    EXPECT_THROW(api::download_dataset("o/d", dest), base::CommandExit);
    // The folder is created before the sign-in is tried, so it exists although the call ended in
    // an exit.
    EXPECT_TRUE(fs::is_directory(dest));
}

TEST_F(Datasets, NewDatasetUploadLeavesNoMetadataBehind) {
    accept_uploads();
    fs::path dir = folder();
    // The slug is the name in lower case with underscore and space turned into hyphens. No title
    // is passed, so the slug serves as the title too.
    EXPECT_EQ(api::upload_local_dataset(dir, "My_Data Set"), "alice/my-data-set");
    EXPECT_FALSE(fs::exists(dir / "dataset-metadata.json"));
    Json create = stub_.bodies("CreateDataset").at(0);
    EXPECT_EQ(create["ownerSlug"], "alice");
    EXPECT_EQ(create["slug"], "my-data-set");
    EXPECT_EQ(create["title"], "my-data-set");
    EXPECT_EQ(create["licenseName"], "other");
    EXPECT_EQ(create["isPrivate"], true);
    EXPECT_EQ(uploaded_names(), (std::vector<std::string>{"a.csv", "images.zip"}));
}

TEST_F(Datasets, CredentialsAreNeverSentAndAnEmptiedFolderGoesUpAsNothing) {
    accept_uploads();
    fs::path dir = folder();
    fs::create_directories(dir / ".kaggle");
    fs::create_directories(dir / "keys");
    std::ofstream(dir / "kaggle.json") << "{}";
    std::ofstream(dir / "access_token") << "t";
    std::ofstream(dir / ".kaggle" / "kaggle.json") << "{}";
    // The only file in keys, so leaving it out empties the folder, and no keys.zip may appear
    // among the uploads.
    std::ofstream(dir / "keys" / ".env") << "KEY=1";
    // Hidden but not a credential: it is uploaded, and the scan reports it under `hidden` instead
    // of `left_out`.
    std::ofstream(dir / ".gitignore") << "*.tmp";
    EXPECT_EQ(api::upload_local_dataset(dir, "own-data"), "alice/own-data");
    EXPECT_EQ(uploaded_names(), (std::vector<std::string>{".gitignore", "a.csv", "images.zip"}));
    const api::UploadScan scan = api::scan_upload_folder(dir);
    // A credential folder is listed once, with a trailing slash, and its contents are not named.
    // Single files appear by their path relative to the uploaded folder.
    EXPECT_EQ(scan.left_out,
              (std::vector<std::string>{".kaggle/", "access_token", "kaggle.json", "keys/.env"}));
    EXPECT_EQ(scan.hidden, (std::vector<std::string>{".gitignore"}));
}

TEST_F(Datasets, UserMetadataIsBackAfterSuccessAndFailure) {
    const std::string own = "{\n  \"title\": \"Mine \\u00e9\",\n  \"id\": \"alice/other\"\n}\r\n";
    for (bool fail : {false, true}) {
        // Registered anew in each round; in the failing round CreateDataset is then overridden, so
        // the error comes after the files have gone up.
        accept_uploads();
        if (fail)
            stub_.on("CreateDataset", [](const Json&) {
                return Reply(500, Json{{"message", "nope"}});
            });
        fs::path dir = folder();
        std::ofstream(dir / "dataset-metadata.json", std::ios::binary) << own;
        if (fail) {
            EXPECT_THROW(api::upload_local_dataset(dir, "own-data", std::string("A title")),
                         kaggle::HttpError);
        } else {
            // The target comes from the arguments: the id "alice/other" in the user's file does
            // not redirect the upload.
            EXPECT_EQ(api::upload_local_dataset(dir, "own-data", std::string("A title")),
                      "alice/own-data");
            EXPECT_EQ(stub_.bodies("CreateDataset").back()["title"], "A title");
        }
        EXPECT_EQ(read(dir / "dataset-metadata.json"), own);
        // Nothing of ours is left beside or inside the folder.
        for (const auto& e : fs::directory_iterator(dir.parent_path())) {
            EXPECT_EQ(e.path().filename(), "mydata");
        }
        for (const auto& name : uploaded_names())
            EXPECT_EQ(name.find("metadata"), std::string::npos);
        // The next round builds the folder again and must not start from this round's files.
        fs::remove_all(dir);
    }
}

TEST_F(Datasets, UserMetadataSurvivesAnInterruptedUpload) {
    accept_uploads();
    stub_.on("StartBlobUpload", [this](const Json&) {
        // Raised inside the handler, so the interrupt arrives while the client is waiting for an
        // answer and the user's file has to be restored on the way out.
        base::raise_interrupt();  // Ctrl-C while the upload runs
        return Reply(Json{{"token", "t"}, {"createUrl", stub_.url() + "/upload/1"}});
    });
    fs::path dir = folder();
    std::ofstream(dir / "dataset-metadata.json") << "{\"mine\": true}";
    EXPECT_THROW(api::upload_local_dataset(dir, "own-data"), base::Interrupted);
    // The interrupt stays pending until cleared and would stop later work in this process as well.
    base::clear_interrupt();
    EXPECT_EQ(read(dir / "dataset-metadata.json"), "{\"mine\": true}");
    EXPECT_EQ(stub_.count("CreateDataset"), 0);
}

TEST_F(Datasets, MetadataThatIsNotUtf8StopsTheUploadBeforeAnythingIsWritten) {
    accept_uploads();
    fs::path dir = folder();
    // The byte 0xFF cannot occur in UTF-8, so reading the file as text has to fail, and it must do
    // so before the first blob request.
    std::ofstream(dir / "dataset-metadata.json", std::ios::binary) << "\xff\xfe{}";
    EXPECT_THROW(api::upload_local_dataset(dir, "own-data"), std::exception);
    EXPECT_EQ(read(dir / "dataset-metadata.json"), "\xff\xfe{}");
    EXPECT_EQ(stub_.count("StartBlobUpload"), 0);
}

TEST_F(Datasets, NewVersionCarriesTheNote) {
    // With `true` the status call answers READY, so the dataset is known and the upload goes to
    // CreateDatasetVersion instead of CreateDataset.
    accept_uploads(true);
    fs::path dir = folder();
    EXPECT_EQ(api::upload_local_dataset(dir, "own-data", std::nullopt, true), "alice/own-data");
    Json version = stub_.bodies("CreateDatasetVersion").at(0);
    // Searches the whole request, so the note's wording is pinned but not the field that carries
    // it.
    EXPECT_EQ(version.dump().find("Updated via ostrel") != std::string::npos, true)
        << version.dump();
    EXPECT_EQ(stub_.count("CreateDataset"), 0);
    EXPECT_FALSE(fs::exists(dir / "dataset-metadata.json"));
}

TEST_F(Datasets, ARefusalInsideTheAnswerIsAFailure) {
    accept_uploads();
    // The refusal comes as an ordinary answer with no error status given, so only its "status" and
    // "error" fields reveal it.
    stub_.on("CreateDataset", [](const Json&) {
        return Reply(Json{{"status", "error"}, {"error", "slug taken"}});
    });
    EXPECT_THROW(api::upload_local_dataset(folder(), "own-data"), std::exception);
}

TEST_F(Datasets, Exists) {
    struct Case {
        const char* ref;
        int status;
        const char* message;
        bool expected;
        int requests;
    };
    // A ref without a slash is rejected without a request, and a version suffix is dropped before
    // asking. For a 400 the text decides, in any case. A 503 says nothing about the dataset, so it
    // counts as existing.
    const Case cases[] = {
        {"word", 200, "", false, 0},
        {"o/d", 200, "", true, 1},
        {"o/d/versions/3", 200, "", true, 1},
        {"o/d", 404, "Not here", false, 1},
        {"o/d", 403, "Permission denied", false, 1},
        {"o/d", 400, "FORBIDDEN for you", false, 1},
        {"o/d", 400, "dataset does not exist", false, 1},
        {"o/d", 503, "try later", true, 1},
    };
    for (const Case& c : cases) {
        stub_.clear_requests();
        int status = c.status;
        std::string message = c.message;
        stub_.on("GetDatasetStatus", [status, message](const Json&) {
            return status == 200 ? Reply(Json{{"status", "READY"}})
                                 : Reply(status, Json{{"message", message}});
        });
        EXPECT_EQ(api::dataset_exists(c.ref), c.expected) << c.ref << " " << c.status;
        auto bodies = stub_.bodies("GetDatasetStatus");
        ASSERT_EQ(static_cast<int>(bodies.size()), c.requests);
        // A row without a request has no body to look at.
        if (c.requests) {
            EXPECT_EQ(bodies[0]["ownerSlug"], "o");
            EXPECT_EQ(bodies[0]["datasetSlug"], "d");
            EXPECT_FALSE(bodies[0].contains("datasetVersionNumber"));
        }
    }
}

TEST_F(Datasets, CheckTellsAGoneDatasetFromARefusalAndFromNoAnswer) {
    using P = api::DatasetPresence;
    struct Case {
        int status;
        const char* message;
        P expected;
    };
    // The finer form of the question above: dataset_exists answers false for both missing and
    // forbidden, and true for unverified. Two rows share status 400 and differ only in their text.
    const Case cases[] = {
        {200, "", P::present},
        {404, "Not here", P::missing},
        {400, "dataset does not exist", P::missing},
        {403, "Permission denied", P::forbidden},
        {400, "FORBIDDEN for you", P::forbidden},
        {503, "try later", P::unverified},
    };
    for (const Case& c : cases) {
        int status = c.status;
        std::string message = c.message;
        stub_.on("GetDatasetStatus", [status, message](const Json&) {
            return status == 200 ? Reply(Json{{"status", "READY"}})
                                 : Reply(status, Json{{"message", message}});
        });
        const api::DatasetCheck check = api::check_dataset("o/d");
        EXPECT_EQ(check.presence, c.expected) << c.status << " " << c.message;
        // For each failure the service's own words must survive in the reason.
        if (c.status != 200) {
            EXPECT_NE(check.reason.find(c.message), std::string::npos) << check.reason;
        }
    }
}

TEST_F(Datasets, ProcessingStatus) {
    // Padding and capitals are deliberate: the status is trimmed and put in lower case. Below, a
    // 404 becomes the word "missing", while a 500 is thrown on.
    stub_.on("GetDatasetStatus", [](const Json&) { return Reply(Json{{"status", "  Ready "}}); });
    EXPECT_EQ(api::dataset_processing_status("o/d"), "ready");
    stub_.on("GetDatasetStatus", [](const Json&) { return Reply(404, Json{{"message", "gone"}}); });
    EXPECT_EQ(api::dataset_processing_status("o/d"), "missing");
    stub_.on("GetDatasetStatus", [](const Json&) { return Reply(500, Json{{"message", "oops"}}); });
    EXPECT_THROW(api::dataset_processing_status("o/d"), kaggle::HttpError);
}

TEST_F(Datasets, AFailedSignInIsNeverAMissingDataset) {
    env_.set("KAGGLE_USERNAME", std::nullopt).set("KAGGLE_KEY", std::nullopt);
    // The exit must pass through: turning it into false or "missing" would make a sign-in problem
    // look like an absent dataset.
    EXPECT_THROW(api::dataset_exists("o/d"), base::CommandExit);
    EXPECT_THROW(api::dataset_processing_status("o/d"), base::CommandExit);
}
