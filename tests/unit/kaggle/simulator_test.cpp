// The client against the local Kaggle simulator: every operation end to end over real HTTP.

#include <gtest/gtest.h>

#include <fstream>

#include "kaggle/client.hpp"
#include "support/fake_kaggle.hpp"
#include "support/tmp.hpp"

namespace fs = std::filesystem;
using base::Json;

namespace {

// Has to equal the key in scenario(), or the simulator answers the client with 401.
const std::string KEY = "k-very-secret";

Json scenario() {
    // The tests lean on these numbers. Each status query moves one step along "statuses". Four
    // outputs at two per page make two listing pages, and the third output's name climbs out of
    // the target folder. The log attachments are used up in turn: the first is cut after 2 events,
    // the second sends all 4 and the end, the third is the stored form. "alice/queued" has no
    // session id, which is what the cancel test needs.
    return Json::parse(R"({
      "credentials": {"username": "alice", "key": "k-very-secret"},
      "kernels": {
        "alice/train": {
          "statuses": ["RUNNING", "COMPLETE"],
          "kernelSessionId": 77,
          "outputs": [
            {"name": "results.csv", "content": "a,b\n1,2\n"},
            {"name": "plots/loss.png", "content": "PNG"},
            {"name": "../escape.txt", "content": "bad"},
            {"name": "model.bin", "size": 300000}
          ],
          "output_page_size": 2,
          "logs": ["one", "two", "three", "four"],
          "log_attachments": [2, {"events": 4, "end": true}, {"form": "stored"}]
        },
        "alice/queued": {"statuses": ["QUEUED"]}
      },
      "datasets": [
        {"ref": "alice/titanic",
         "files": [{"name": "train.csv", "content": "x,y\n"}, {"name": "test.csv", "content": "x\n"}],
         "zip_extra": [{"name": "../evil.csv", "content": "bad"}],
         "status": ["BLOBS_RECEIVED", "READY"]}
      ],
      "quota": {"quotaRefreshTime": "2026-12-26T00:00:00Z",
                "gpuQuota": {"timeUsed": "151.500s", "totalTimeAllowed": "108000s"}}
    })");
}

// Each test gets a new fixture and with it a fresh simulator, so steps through the statuses,
// recorded requests and changed scenarios do not carry over. A client talks to this simulator's
// address and is of use only while the fixture lives.
class SimulatorTest : public ::testing::Test {
  protected:
    SimulatorTest() : kaggle_(scenario()) {}

    std::unique_ptr<kaggle::Client> client(const std::string& key = KEY) {
        kaggle::ClientOptions opts;
        opts.endpoint = kaggle_.url();
        opts.user_agent = "ostrel/9.9.9";
        // The key is captured by value because the options keep this function beyond the call,
        // when the parameter is gone.
        opts.credentials = [key] {
            return std::optional<kaggle::Credentials>(
                kaggle::Credentials{"alice", key, "", "test"});
        };
        auto c = std::make_unique<kaggle::Client>(std::move(opts));
        // Done here so that tests receive a client ready for use. A wrong key does not fail at
        // this point; it shows at the first operation.
        c->authenticate();
        return c;
    }

    support::FakeKaggle kaggle_;
    support::TempDir tmp_{"kaggle-sim"};
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SimulatorTest, StatusFollowsTheRunAndIsSignedInAsTheUser) {
    auto c = client();
    // Two equal calls with different answers: the simulator moves from RUNNING to COMPLETE with
    // each query, so an additional status request anywhere would shift the results.
    EXPECT_EQ(c->kernels_status("alice/train")["status"], "RUNNING");
    EXPECT_EQ(c->kernels_status("alice/train")["status"], "COMPLETE");
    auto records = kaggle_.requests("GetKernelSessionStatus");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["auth"], "basic");
    EXPECT_EQ(records[0]["user"], "alice");
    EXPECT_EQ(records[0]["user_agent"], "ostrel/9.9.9");
    // The reference "alice/train" is split at the slash into the two fields of the request.
    EXPECT_EQ(records[0]["body"], (Json{{"userName", "alice"}, {"kernelSlug", "train"}}));
}

TEST_F(SimulatorTest, RejectedCredentialsAre401WithoutTheKey) {
    auto c = client("wrong-key-123");
    try {
        c->kernels_status("alice/train");
        // Reached only when the call did not throw. The try block is used instead of EXPECT_THROW
        // because the exception's status and text are examined.
        ADD_FAILURE() << "no failure";
    } catch (const kaggle::HttpError& e) {
        EXPECT_EQ(e.status(), 401);
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the status line.
        EXPECT_EQ(std::string(e.what()).rfind("401 Unauthorized", 0), 0u) << e.what();
        // Messages may end up in logs or on screen, so the key the client was given must not be
        // part of them.
        EXPECT_EQ(std::string(e.what()).find("wrong-key-123"), std::string::npos);
    }
    EXPECT_THROW(c->kernels_status("alice/nobody"), kaggle::HttpError);
}

TEST_F(SimulatorTest, UnknownKernelIsForbidden) {
    try {
        client()->kernels_status("alice/nobody");
        ADD_FAILURE() << "no failure";
    } catch (const kaggle::HttpError& e) {
        EXPECT_EQ(e.status(), 403);
    }
}

TEST_F(SimulatorTest, RetriesTooManyRequestsAndReportsServerFailures) {
    // With true as second argument the new part is added to the scenario in place: "alice/train"
    // still answers below.
    kaggle_.set_scenario(
        Json::parse(
            R"({"faults": {"GetKernelSessionStatus": {"status": 429, "fail": 2, "retry_after": 0}}})"),
        true);
    auto c = client();
    EXPECT_EQ(c->kernels_status("alice/train")["status"], "RUNNING");
    // Two answers of 429 and then the successful one make three requests, so the client repeated
    // the call by itself.
    EXPECT_EQ(kaggle_.requests("GetKernelSessionStatus").size(), 3u);

    // Only the first request would fail, so a single retry would succeed. That the call throws
    // shows that a 503 here is passed to the caller and not retried.
    kaggle_.set_scenario(Json::parse(R"({"faults": {"ListKernels": {"status": 503, "fail": 1}}})"),
                         true);
    try {
        c->kernels_list();
        ADD_FAILURE() << "no failure";
    } catch (const kaggle::HttpError& e) {
        EXPECT_EQ(e.status(), 503);
    }
}

TEST_F(SimulatorTest, OutputDownloadWalksPagesAndConfinesNames) {
    auto c = client();
    const fs::path dest = tmp_ / "out";
    kaggle::FilesWritten got = c->kernels_output("alice/train", dest);
    // Files come in listing order across both pages, and the log is added last, named after the
    // kernel's slug.
    EXPECT_EQ(got.written, (std::vector<fs::path>{dest / "results.csv", dest / "plots" / "loss.png",
                                                  dest / "model.bin", dest / "train.log"}));
    // The climbing name is reported as the service gave it, and the files after it are still
    // downloaded.
    EXPECT_EQ(got.refused, std::vector<std::string>{"../escape.txt"});
    EXPECT_EQ(slurp(dest / "results.csv"), "a,b\n1,2\n");
    EXPECT_EQ(fs::file_size(dest / "model.bin"), 300000u);
    // From the folder "out" the name "../escape.txt" would land here.
    EXPECT_FALSE(fs::exists(tmp_ / "escape.txt"));
    EXPECT_NE(slurp(dest / "train.log").find("three"), std::string::npos);
    EXPECT_EQ(kaggle_.requests("ListKernelSessionOutput").size(), 2u);  // two pages
    // The files come from a storage address of their own, and the user's credentials must not be
    // sent along to it.
    for (const auto& r : kaggle_.requests("storage")) EXPECT_EQ(r["auth"], "none");
}

TEST_F(SimulatorTest, LogStreamCutThenResumedFromTheReplay) {
    auto c = client();
    std::vector<std::string> lines;
    // Number of events kept so far, held across attachments. Each attachment starts again at the
    // first event, so it tells how many to pass over.
    std::size_t seen = 0;
    auto follow = [&] {
        std::size_t index = 0;
        c->kernels_logs_stream("alice/train", [&](const Json& e) {
            // index is compared before it is raised and is the count of events afterwards, which
            // is why seen takes it. First attachment: indexes 0 and 1 are kept and seen becomes 2.
            // Second: 0 and 1 are passed over, 2 and 3 kept, and seen becomes 4.
            if (index++ >= seen) {
                lines.push_back(e["data"]);
                seen = index;
            }
            return true;
        });
    };
    // A stream that closes without its end marker is an error, not a short log. The events before
    // the cut have already reached the handler, so nothing kept is lost.
    EXPECT_THROW(follow(), kaggle::TransportError);  // the first attachment is cut after two
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n"}));
    follow();  // the second replays all four and ends
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n", "three\n", "four\n"}));
    std::vector<std::string> stored;
    // The third attachment has the stored form, yet the handler receives the same events as from
    // the stream.
    c->kernels_logs_stream("alice/train", [&](const Json& e) {  // a finished run: the stored log
        stored.push_back(e["data"]);
        return true;
    });
    EXPECT_EQ(stored, (std::vector<std::string>{"one\n", "two\n", "three\n", "four\n"}));
}

TEST_F(SimulatorTest, WholeLogAndFiles) {
    auto c = client();
    EXPECT_NE(c->kernels_logs("alice/train").find("\"data\""), std::string::npos);
    // Three of the four outputs, so a token must come with them; the next call passes it on and
    // gets the one left. The climbing name is counted too, as listing writes nothing.
    Json page = c->kernels_list_files("alice/train", std::nullopt, 3);
    EXPECT_EQ(page["files"].size(), 3u);
    EXPECT_FALSE(page["nextPageToken"].get<std::string>().empty());
    Json rest = c->kernels_list_files("alice/train", page["nextPageToken"].get<std::string>(), 3);
    EXPECT_EQ(rest["files"].size(), 1u);
}

TEST_F(SimulatorTest, CancelNeedsASessionId) {
    auto c = client();
    c->kernels_cancel("alice/train");
    // The caller names the kernel, while the request carries the session id 77 that the client had
    // to find out first.
    EXPECT_EQ(kaggle_.requests("CancelKernelSession").at(0)["body"],
              (Json{{"kernelSessionId", 77}}));
    EXPECT_EQ(c->kernels_status("alice/train")["status"], "CANCEL_ACKNOWLEDGED");
    // Clears the record, so that the emptiness check below is about the queued kernel alone.
    kaggle_.clear_requests();
    // Without a session id there is nothing to cancel by. The client has to give up before it
    // sends a cancel request, which the next line checks.
    EXPECT_THROW(c->kernels_cancel("alice/queued"), kaggle::Unsupported);
    EXPECT_TRUE(kaggle_.requests("CancelKernelSession").empty());
}

TEST_F(SimulatorTest, PushThenListThenPull) {
    const fs::path proj = tmp_ / "proj";
    fs::create_directories(proj);
    // The unnamed streams here and below close at the end of their statements, so both files are
    // complete on disk before the push reads them.
    std::ofstream(proj / "kernel-metadata.json")
        << Json{{"id", "alice/new-notebook"}, {"title", "New notebook"},
                {"code_file", "nb.ipynb"},    {"language", "python"},
                {"kernel_type", "notebook"},  {"is_private", true}}
               .dump();
    // The source is a list and the outputs are not empty on purpose: after the round trip the
    // source is one string and the outputs are gone.
    std::ofstream(proj / "nb.ipynb")
        << R"({"cells":[{"cell_type":"code","source":["x = 1"],"outputs":[1]}]})";
    auto c = client();
    Json answer = c->kernels_push(proj);
    EXPECT_EQ(answer["ref"], "alice/new-notebook");
    EXPECT_EQ(answer["versionNumber"], 1);
    EXPECT_FALSE(answer.contains("error"));  // left out at its default, as Kaggle does

    Json mine = c->kernels_list({.mine = true});
    bool listed = false;
    // Other kernels may be in the answer and their order is not fixed here, so the list is
    // searched for the new one.
    for (const auto& k : mine) listed = listed || k["ref"] == "alice/new-notebook";
    EXPECT_TRUE(listed);

    kaggle::FilesWritten pulled = c->kernels_pull("alice/new-notebook", tmp_ / "pulled");
    ASSERT_EQ(pulled.written.size(), 2u);
    // The notebook was pushed as nb.ipynb and comes back named after the kernel's slug. The first
    // of the two files is the notebook, the other its metadata.
    EXPECT_EQ(pulled.written[0].filename(), "new-notebook.ipynb");
    Json nb = Json::parse(slurp(pulled.written[0]));
    EXPECT_EQ(nb["cells"][0]["source"], "x = 1");
    EXPECT_EQ(nb["cells"][0]["outputs"], Json::array());
    Json meta = Json::parse(slurp(tmp_ / "pulled" / "kernel-metadata.json"));
    EXPECT_EQ(meta["id"], "alice/new-notebook");
    EXPECT_EQ(meta["title"], "New notebook");
    // Flags Kaggle left out at false are false in the project file, not null.
    EXPECT_EQ(meta["is_private"], true);
    EXPECT_EQ(meta["enable_gpu"], false);
    EXPECT_EQ(meta["enable_tpu"], false);
    // The pushed metadata does not mention internet access, and yet this flag is true after the
    // pull, unlike the two before it.
    EXPECT_EQ(meta["enable_internet"], true);
    EXPECT_EQ(meta["keywords"], Json::array());
}

TEST_F(SimulatorTest, ARefusedPushIsReturnedForTheCallerToRead) {
    // Added to the scenario, so the push is answered with an error while everything else stays as
    // it was.
    kaggle_.set_scenario(Json::parse(R"({"push": {"error": "Notebook is invalid"}})"), true);
    const fs::path proj = tmp_ / "proj";
    fs::create_directories(proj);
    std::ofstream(proj / "kernel-metadata.json")
        << Json{{"id", "alice/x"}, {"code_file", "x.py"}, {"kernel_type", "script"}}.dump();
    std::ofstream(proj / "x.py") << "print(1)\n";
    Json answer = client()->kernels_push(proj);
    // No exception is raised: a refusal comes inside an otherwise normal answer, so a caller has
    // to look for "error" before taking a push as done.
    EXPECT_EQ(answer["error"], "Notebook is invalid");
}

TEST_F(SimulatorTest, Quota) {
    Json q = client()->quota_view();
    // The service sends durations as text such as "151.500s"; the client hands them on as numbers
    // of seconds.
    EXPECT_DOUBLE_EQ(q["gpuQuota"]["timeUsed"].get<double>(), 151.5);
    EXPECT_DOUBLE_EQ(q["gpuQuota"]["totalTimeAllowed"].get<double>(), 108000.0);
}

TEST_F(SimulatorTest, DatasetsListFilesStatusAndDownload) {
    auto c = client();
    Json found = c->dataset_list({.search = "titanic"});
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0]["ref"], "alice/titanic");
    Json files = c->dataset_list_files("alice/titanic");
    // Counts the two real files only; the additional archive entry of the scenario shows up first
    // when the zip is unpacked.
    EXPECT_EQ(files["datasetFiles"].size(), 2u);
    // The status comes back in lower case, and as with kernels each query moves the simulator one
    // step on.
    EXPECT_EQ(c->dataset_status("alice/titanic"), "blobs_received");
    EXPECT_EQ(c->dataset_status("alice/titanic"), "ready");

    const fs::path dest = tmp_ / "data";
    kaggle::FilesWritten got = c->dataset_download_files("alice/titanic", dest, true, true);
    // The paths are those of the unpacked files, not of the archive they arrived in, and the entry
    // that climbs out is listed as refused.
    EXPECT_EQ(got.written, (std::vector<fs::path>{dest / "train.csv", dest / "test.csv"}));
    EXPECT_EQ(got.refused, std::vector<std::string>{"../evil.csv"});
    EXPECT_EQ(slurp(dest / "train.csv"), "x,y\n");
    // The downloaded archive must not stay next to the files taken from it.
    EXPECT_FALSE(fs::exists(dest / "titanic.zip"));
    EXPECT_FALSE(fs::exists(tmp_ / "evil.csv"));

    try {
        // An unknown dataset is answered with 404, whereas an unknown kernel gives 403.
        c->dataset_download_files("alice/none", tmp_ / "none");
        ADD_FAILURE() << "no failure";
    } catch (const kaggle::HttpError& e) {
        EXPECT_EQ(e.status(), 404);
    }
}

TEST_F(SimulatorTest, UploadNewDatasetThenANewVersion) {
    const fs::path folder = tmp_ / "upload";
    fs::create_directories(folder / "images");
    // The braces decide the JSON type: the inner pair makes an object with one key, and the braces
    // around it an array, so "licenses" becomes [{"name": "CC0-1.0"}].
    std::ofstream(folder / "dataset-metadata.json") << Json{
        {"title", "My new data"},
        {"id", "alice/my-new-data"},
        {"licenses", {{{"name", "CC0-1.0"}}}}}.dump();
    std::ofstream(folder / "rows.csv") << "a\n1\n";
    std::ofstream(folder / "images" / "x.png") << "PNG";
    auto c = client();
    Json created = c->dataset_create_new(folder, false, true, false, "zip");
    EXPECT_EQ(created["ref"], "alice/my-new-data");
    auto uploads = kaggle_.requests("upload");
    // Two uploads from a folder with three entries: rows.csv, and images packed into one zip. The
    // metadata file describes the dataset and is not uploaded itself.
    ASSERT_EQ(uploads.size(), 2u);
    // As with downloads, the upload requests carry no credentials.
    for (const auto& u : uploads) EXPECT_EQ(u["auth"], "none");
    auto creates = kaggle_.requests("CreateDataset");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0]["body"]["files"].size(), 2u);
    EXPECT_EQ(client()->dataset_status("alice/my-new-data"), "ready");

    // The same folder again, now with "skip" in place of "zip", so the subfolder is left out and
    // one file remains.
    c->dataset_create_version(folder, "second", true, false, false, "skip");
    auto versions = kaggle_.requests("CreateDatasetVersion");
    ASSERT_EQ(versions.size(), 1u);
    // The first "body" is the recorded request, the second a field within it that holds the
    // version's details.
    EXPECT_EQ(versions[0]["body"]["body"]["versionNotes"], "second");
    EXPECT_EQ(versions[0]["body"]["body"]["files"].size(), 1u);  // the subfolder skipped
}

}  // namespace
