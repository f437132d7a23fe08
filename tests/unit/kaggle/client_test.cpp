// The client against a local HTTP server: request forms, answers, failures, streams, downloads.

#include "kaggle/client.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "base/clock.hpp"
#include "base/env.hpp"
#include "base/exit.hpp"
#include "base/interrupt.hpp"
#include "kaggle/transport.hpp"
#include "local_server.hpp"
#include "support/tmp.hpp"

namespace fs = std::filesystem;
using base::Json;
using kaggle_test::LocalServer;
using support::TempDir;

namespace {

const std::string KERNELS = "/v1/kernels.KernelsApiService/";
const std::string DATASETS = "/v1/datasets.DatasetApiService/";
const std::string KEY = "s3cr3t-key-value";

kaggle::Credentials creds() { return {"alice", KEY, "", "test"}; }

std::unique_ptr<kaggle::Client> client_for(const LocalServer& server,
                                           std::vector<std::string>* progress = nullptr) {
    kaggle::ClientOptions opts;
    opts.endpoint = server.url();
    opts.user_agent = "ostrel/1.2.3";
    opts.credentials = [] { return std::optional<kaggle::Credentials>(creds()); };
    if (progress) opts.progress = [progress](std::string_view t) { progress->emplace_back(t); };
    auto c = std::make_unique<kaggle::Client>(std::move(opts));
    c->authenticate();
    return c;
}

void answer_json(LocalServer& s, const std::string& path, Json answer, int status = 200) {
    s.server.Post(path, [answer, status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(answer.dump(), "application/json");
    });
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Json body_of(const kaggle_test::Seen& seen) { return Json::parse(seen.body); }

// --- RPC form and failures ------------------------------------------------------------------

TEST(Client, SpeaksRpcWithBasicAuthAndItsUserAgent) {
    LocalServer s;
    answer_json(s, KERNELS + "GetKernelSessionStatus", {{"status", "RUNNING"}});
    auto c = client_for(s);
    Json answer = c->kernels_status("bob/my-notebook");
    EXPECT_EQ(answer["status"], "RUNNING");
    auto seen = s.seen_path(KERNELS + "GetKernelSessionStatus");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(body_of(seen[0]), (Json{{"userName", "bob"}, {"kernelSlug", "my-notebook"}}));
    // base64("alice:s3cr3t-key-value")
    EXPECT_EQ(seen[0].authorization, "Basic YWxpY2U6czNjcjN0LWtleS12YWx1ZQ==");
    EXPECT_EQ(seen[0].user_agent, "ostrel/1.2.3");
}

TEST(Client, AReferenceWithoutOwnerIsTheUsersOwn) {
    LocalServer s;
    answer_json(s, KERNELS + "GetKernelSessionStatus", {{"status", "COMPLETE"}});
    auto c = client_for(s);
    c->kernels_status("solo");
    EXPECT_EQ(body_of(s.seen()[0])["userName"], "alice");
    for (const char* bad : {"a/b/c", "../x", "a/..", "/x"}) {
        EXPECT_THROW(c->kernels_status(bad), std::invalid_argument) << bad;
    }
}

TEST(Client, FailuresCarryTheirStatusAndTheServicesMessage) {
    struct Row {
        int status;
        std::string body;
        std::string message;
    };
    const Row rows[] = {
        {404, R"({"code":404,"message":"Kernel not found"})", "404 Not Found: Kernel not found"},
        {403,
         R"({"error":{"code":403,"message":"Permission 'kernels.get' was denied","status":"PERMISSION_DENIED"}})",
         "403 Forbidden: Permission 'kernels.get' was denied"},
        {401, R"({"code":401})", "401 Unauthorized"},
        {500, "upstream exploded\nsecond line", "500 Internal Server Error: upstream exploded"},
        {200, R"({"code":429,"message":"TooManyRequests"})",
         "429 Too Many Requests: TooManyRequests"},
        // A service that echoes the key back never gets it into a message.
        {400, R"({"message":"bad key s3cr3t-key-value for alice"})",
         "400 Bad Request: bad key *** for alice"},
        // Control characters from the service cannot steer the terminal.
        {400, R"({"message":"bad \u001b[31mred\nnext \u0085x"})",
         "400 Bad Request: bad ?[31mred next ?x"},
        // A front end's HTML page: its first line of text, markup stripped, never the whole page.
        {502,
         "<!DOCTYPE html>\n<html><head><style>body{color:red}</style>"
         "<title>502 Bad Gateway</title></head>\n<body><h1>Bad <b>Gateway</b></h1>"
         "<p>The server &amp; its proxy</p><script>var x = 1;</script></body></html>",
         "502 Bad Gateway: 502 Bad Gateway"},
        {503, "<html><body>\n\n   <p>   Down   for maintenance</p></body></html>",
         "503 Service Unavailable: Down for maintenance"},
        {500, std::string(300, 'x') + "\nmore",
         "500 Internal Server Error: " + std::string(200, 'x') + "\u2026"},
        {500, "<html><body><p></p></body></html>", "500 Internal Server Error"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        LocalServer s;
        s.server.Post(KERNELS + "GetKernelSessionStatus",
                      [&](const httplib::Request&, httplib::Response& res) {
                          res.status = row.status;
                          res.set_content(row.body, "application/json");
                      });
        auto c = client_for(s);
        try {
            c->kernels_status("bob/k");
            ADD_FAILURE() << "no failure";
        } catch (const kaggle::HttpError& e) {
            EXPECT_EQ(e.what(), row.message);
            EXPECT_EQ(e.status(), row.status == 200 ? 429 : row.status);
            EXPECT_EQ(std::string(e.what()).find(KEY), std::string::npos);
        }
    }
}

TEST(Client, TooManyRequestsIsRetriedAfterRetryAfterWithinBounds) {
    LocalServer s;
    std::atomic<int> calls{0};
    s.server.Post(
        KERNELS + "GetKernelSessionStatus", [&](const httplib::Request&, httplib::Response& res) {
            if (++calls < 3) {
                res.status = 429;
                res.set_header("Retry-After", "0");
                res.set_content(R"({"code":429,"message":"slow down"})", "application/json");
                return;
            }
            res.set_content(R"({"status":"COMPLETE"})", "application/json");
        });
    auto c = client_for(s);
    EXPECT_EQ(c->kernels_status("bob/k")["status"], "COMPLETE");
    EXPECT_EQ(calls.load(), 3);

    LocalServer always;
    std::atomic<int> refused{0};
    always.server.Post(KERNELS + "GetKernelSessionStatus",
                       [&](const httplib::Request&, httplib::Response& res) {
                           ++refused;
                           res.status = 429;
                           res.set_header("Retry-After", "0");
                       });
    auto c2 = client_for(always);
    try {
        c2->kernels_status("bob/k");
        ADD_FAILURE() << "no failure";
    } catch (const kaggle::HttpError& e) {
        EXPECT_EQ(e.status(), 429);
    }
    EXPECT_EQ(refused.load(), 3);
}

TEST(Client, NoAnswerIsATransportErrorWithStatusZero) {
    int port;
    {
        LocalServer gone;
        port = gone.port();
    }
    kaggle::ClientOptions opts;
    opts.user_agent = "test/1";
    const std::string opts_endpoint = "http://127.0.0.1:" + std::to_string(port);
    opts.endpoint = opts_endpoint;
    opts.credentials = [] { return std::optional<kaggle::Credentials>(creds()); };
    kaggle::Client c(std::move(opts));
    try {
        c.kernels_status("bob/k");
        ADD_FAILURE() << "no failure";
    } catch (const kaggle::TransportError& e) {
        EXPECT_EQ(e.status(), 0);
        // A network failure names the address and the cause, not a credentials problem.
        EXPECT_EQ(e.address(), opts_endpoint);
        EXPECT_EQ(e.reason(), "connection refused");
        EXPECT_EQ(std::string(e.what()), "Cannot reach " + opts_endpoint +
                                             ": connection refused (GetKernelSessionStatus)");
        EXPECT_EQ(std::string(e.what()).find(KEY), std::string::npos);
    }
}

TEST(Client, TheUsersInterruptEndsATransferAtOnce) {
    LocalServer s;
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    s.server.Post(KERNELS + "GetKernelSessionStatus",
                  [&](const httplib::Request&, httplib::Response& res) {
                      base::raise_interrupt();  // Ctrl-C while the answer is pending
                      std::unique_lock lock(mu);
                      cv.wait(lock, [&] { return release; });
                      res.set_content("{}", "application/json");
                  });
    auto c = client_for(s);
    EXPECT_THROW(c->kernels_status("bob/k"), base::Interrupted);
    EXPECT_FALSE(base::interrupt_pending());  // consumed by the one who reported it
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
}

TEST(Client, MissingCredentialsSayWhatToDo) {
    TempDir home;
    base::ScopedEnv env;
    env.set("HOME", home.path().string())
        .set("KAGGLE_CONFIG_DIR", std::nullopt)
        .set("KAGGLE_USERNAME", std::nullopt)
        .set("KAGGLE_KEY", std::nullopt)
        .set("KAGGLE_API_TOKEN", std::nullopt)
        .set("XDG_CONFIG_HOME", std::nullopt);
    kaggle::ClientOptions opts;
    opts.user_agent = "test/1";
    kaggle::Client c(std::move(opts));
    try {
        c.authenticate();
        ADD_FAILURE() << "no failure";
    } catch (const kaggle::AuthError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("KAGGLE_USERNAME"), std::string::npos) << msg;
        EXPECT_NE(msg.find("kaggle.json"), std::string::npos) << msg;
    }
    EXPECT_THROW(c.get_config_value("username"), kaggle::AuthError);
}

TEST(Client, ATokenIsSentAsBearerAndNamesItsAccount) {
    LocalServer s;
    s.server.Post("/v1/security.OAuthService/IntrospectToken", [](const httplib::Request& req,
                                                                  httplib::Response& res) {
        const bool good = Json::parse(req.body)["token"] == "tok-123";
        res.set_content(good ? R"({"active":true,"username":"carol"})" : R"({"active":false})",
                        "application/json");
    });
    answer_json(s, KERNELS + "GetKernelSessionStatus", {{"status", "QUEUED"}});
    kaggle::ClientOptions opts;
    opts.user_agent = "test/1";
    opts.endpoint = s.url();
    opts.credentials = [] { return std::optional<kaggle::Credentials>({"", "", "tok-123", "x"}); };
    kaggle::Client c(std::move(opts));
    c.authenticate();
    EXPECT_EQ(c.get_config_value("username"), "carol");
    c.kernels_status("k");
    auto seen = s.seen_path(KERNELS + "GetKernelSessionStatus");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].authorization, "Bearer tok-123");
    EXPECT_EQ(body_of(seen[0])["userName"], "carol");

    kaggle::ClientOptions bad;
    bad.user_agent = "test/1";
    bad.endpoint = s.url();
    bad.credentials = [] { return std::optional<kaggle::Credentials>({"", "", "tok-bad", "x"}); };
    kaggle::Client c2(std::move(bad));
    try {
        c2.authenticate();
        ADD_FAILURE() << "no failure";
    } catch (const kaggle::AuthError& e) {
        EXPECT_EQ(std::string(e.what()).find("tok-bad"), std::string::npos) << e.what();
    }
}

// --- Kernels --------------------------------------------------------------------------------

TEST(Client, ListsKernelsWithTheCallersFilter) {
    LocalServer s;
    answer_json(
        s, KERNELS + "ListKernels",
        {{"kernels", Json::array({{{"ref", "alice/a"}, {"title", "A"}}})}, {"nextPageToken", ""}});
    auto c = client_for(s);
    Json rows = c->kernels_list({.mine = true, .search = "titanic", .page_size = 50});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["ref"], "alice/a");
    EXPECT_EQ(body_of(s.seen()[0]),
              (Json{{"page", 1}, {"pageSize", 50}, {"search", "titanic"}, {"group", "PROFILE"}}));
}

void write_project(const fs::path& dir, Json meta, const std::string& code_name,
                   const std::string& code) {
    fs::create_directories(dir);
    std::ofstream(dir / "kernel-metadata.json") << meta.dump(2);
    std::ofstream(dir / code_name) << code;
}

TEST(Client, PushSendsTheProjectAndReturnsTheAnswerAsItCame) {
    LocalServer s;
    answer_json(s, KERNELS + "SaveKernel",
                {{"ref", "alice/demo"},
                 {"url", "https://kaggle/x"},
                 {"versionNumber", 4},
                 {"error", "Notebook not found"},
                 {"invalidDatasetSources", {"nobody/nothing"}}});
    TempDir tmp;
    Json notebook = {
        {"cells",
         {{{"cell_type", "code"}, {"source", {"print(1)\n", "print(2)"}}, {"outputs", {"old"}}},
          {{"cell_type", "markdown"}, {"source", {"# T"}}}}},
        {"nbformat", 4}};
    write_project(tmp.path() / "proj",
                  {{"id", "alice/demo"},
                   {"id_no", 42},
                   {"title", "Demo"},
                   {"code_file", "demo.ipynb"},
                   {"language", "python"},
                   {"kernel_type", "notebook"},
                   {"is_private", "false"},
                   {"enable_gpu", true},
                   {"dataset_sources", {"alice/data"}},
                   {"keywords", {"tabular"}},
                   {"machine_shape", "NvidiaTeslaT4"}},
                  "demo.ipynb", notebook.dump());
    auto c = client_for(s);
    Json answer = c->kernels_push(tmp.path() / "proj");
    EXPECT_EQ(answer["error"], "Notebook not found");  // the caller decides about refusals
    EXPECT_EQ(answer["versionNumber"], 4);

    Json sent = body_of(s.seen()[0]);
    EXPECT_EQ(sent["id"], 42);
    EXPECT_EQ(sent["slug"], "alice/demo");
    EXPECT_EQ(sent["newTitle"], "Demo");
    EXPECT_EQ(sent["language"], "python");
    EXPECT_EQ(sent["kernelType"], "notebook");
    EXPECT_EQ(sent["isPrivate"], false);
    EXPECT_EQ(sent["enableGpu"], true);
    EXPECT_EQ(sent["enableInternet"], true);
    EXPECT_EQ(sent["datasetDataSources"], Json({"alice/data"}));
    EXPECT_EQ(sent["categoryIds"], Json({"tabular"}));
    EXPECT_EQ(sent["machineShape"], "NvidiaTeslaT4");
    Json text = Json::parse(sent["text"].get<std::string>());
    EXPECT_EQ(text["cells"][0]["source"], "print(1)\nprint(2)");
    EXPECT_EQ(text["cells"][0]["outputs"], Json::array());
    EXPECT_EQ(text["cells"][1]["source"], "# T");
}

TEST(Client, PushRefusesACodeFileOutsideTheFolder) {
    LocalServer s;
    TempDir tmp;
    std::ofstream(tmp.path() / "secret.py") << "x";
    for (const char* code_file : {"../secret.py", "/etc/hostname"}) {
        write_project(tmp.path() / "proj", {{"id", "alice/demo"}, {"code_file", code_file}},
                      "main.py", "");
        auto c = client_for(s);
        EXPECT_THROW(c->kernels_push(tmp.path() / "proj"), kaggle::UnsafePath) << code_file;
    }
    fs::create_directory_symlink(tmp.path(), tmp.path() / "proj" / "up");
    write_project(tmp.path() / "proj", {{"id", "alice/demo"}, {"code_file", "up/secret.py"}},
                  "main.py", "");
    EXPECT_THROW(client_for(s)->kernels_push(tmp.path() / "proj"), kaggle::UnsafePath);
    EXPECT_TRUE(s.seen().empty());
}

TEST(Client, CancelWithoutASessionIdIsUnsupportedAndSendsNothing) {
    LocalServer s;
    answer_json(s, KERNELS + "GetKernelSessionStatus", {{"status", "RUNNING"}});
    answer_json(s, KERNELS + "CancelKernelSession", Json::object());
    auto c = client_for(s);
    try {
        c->kernels_cancel("alice/k");
        ADD_FAILURE() << "no failure";
    } catch (const kaggle::Unsupported& e) {
        EXPECT_STREQ(e.operation(), "kernels_cancel");
    }
    EXPECT_TRUE(s.seen_path(KERNELS + "CancelKernelSession").empty());
}

TEST(Client, CancelBySessionId) {
    LocalServer s;
    answer_json(s, KERNELS + "GetKernelSessionStatus",
                {{"status", "RUNNING"}, {"kernelSessionId", "987"}});
    std::atomic<int> cancels{0};
    s.server.Post(KERNELS + "CancelKernelSession",
                  [&](const httplib::Request&, httplib::Response& res) {
                      res.set_content(++cancels == 1 ? "{}" : R"({"errorMessage":"already done"})",
                                      "application/json");
                  });
    auto c = client_for(s);
    c->kernels_cancel("alice/k");
    auto seen = s.seen_path(KERNELS + "CancelKernelSession");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(body_of(seen[0]), (Json{{"kernelSessionId", 987}}));
    EXPECT_THROW(c->cancel_kernel_session(987), kaggle::HttpError);
}

// Serves output pages; files live on a second server (a storage host).
struct OutputFixture {
    LocalServer api;
    LocalServer storage;
    OutputFixture() {
        storage.server.Get(
            R"(/files/(.*))", [](const httplib::Request& req, httplib::Response& res) {
                res.set_content("bytes of " + req.matches[1].str(), "application/octet-stream");
            });
        api.server.Post(KERNELS + "ListKernelSessionOutput", [this](const httplib::Request& req,
                                                                    httplib::Response& res) {
            Json body = Json::parse(req.body);
            const std::string f = storage.url() + "/files/";
            Json page;
            if (!body.contains("pageToken")) {
                page = {{"files",
                         {{{"fileName", "results.csv"}, {"url", f + "results.csv"}},
                          {{"fileName", "plots/loss.png"}, {"url", f + "loss.png"}},
                          {{"fileName", "../../escape.txt"}, {"url", f + "evil"}}}},
                        {"log", "[{\"data\":\"hello\\n\"}]"},
                        {"nextPageToken", "p2"}};
            } else {
                page = {{"files",
                         {{{"fileName", "model.bin"}, {"url", f + "model.bin"}},
                          {{"fileName", "/etc/absolute"}, {"url", f + "evil"}},
                          // Control characters would steer the terminal.
                          {{"fileName", "x\x1b]0;pwned\x07.txt"}, {"url", f + "evil"}},
                          {{"fileName", "bell\x07"}, {"url", f + "evil"}},
                          {{"fileName", "cr\rover.txt"}, {"url", f + "evil"}},
                          {{"fileName", "c1\xc2\x9b.txt"}, {"url", f + "evil"}}}},
                        {"log", "ignored on later pages"},
                        {"nextPageToken", ""}};
            }
            res.set_content(page.dump(), "application/json");
        });
    }
};

TEST(Client, OutputWalksEveryPageAndReturnsExactlyWhatItWrote) {
    OutputFixture fx;
    TempDir tmp;
    const fs::path dest = tmp.path() / "out";
    std::vector<std::string> progress;
    auto c = client_for(fx.api, &progress);
    kaggle::FilesWritten got = c->kernels_output("alice/train", dest);
    const fs::path real = fs::canonical(dest);
    EXPECT_EQ(got.written, (std::vector<fs::path>{real / "results.csv", real / "plots" / "loss.png",
                                                  real / "model.bin", real / "train.log"}));
    EXPECT_EQ(got.refused, (std::vector<std::string>{"../../escape.txt", "/etc/absolute",
                                                     "x\x1b]0;pwned\x07.txt", "bell\x07",
                                                     "cr\rover.txt", "c1\xc2\x9b.txt"}));
    // Reported on the progress sink made printable; the rest went on.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const std::string& p) {
        return p.find("x?]0;pwned?.txt") != std::string::npos;
    }));
    for (const std::string& p : progress) EXPECT_EQ(p.find('\x1b'), std::string::npos) << p;
    EXPECT_EQ(slurp(dest / "plots" / "loss.png"), "bytes of loss.png");
    EXPECT_EQ(slurp(dest / "train.log"), "[{\"data\":\"hello\\n\"}]");
    EXPECT_FALSE(fs::exists(tmp.path() / "escape.txt"));
    EXPECT_EQ(fx.storage.seen_path("/files/evil").size(), 0u);  // refused names are never fetched
    // Storage URLs are fetched without Kaggle credentials.
    for (const auto& seen : fx.storage.seen()) EXPECT_EQ(seen.authorization, "");
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const std::string& p) {
        return p.find("../../escape.txt") != std::string::npos;
    }));
}

TEST(Client, OutputPatternSelectsBeforeDownloading) {
    OutputFixture fx;
    TempDir tmp;
    auto c = client_for(fx.api);
    kaggle::FilesWritten got = c->kernels_output("alice/train", tmp.path(), std::string("\\.csv$"));
    const fs::path real = fs::canonical(tmp.path());
    EXPECT_EQ(got.written, (std::vector<fs::path>{real / "results.csv", real / "train.log"}));
    EXPECT_EQ(fx.storage.seen().size(), 1u);
    EXPECT_THROW(c->kernels_output("alice/train", tmp.path(), std::string("(")),
                 std::invalid_argument);
}

TEST(Client, AFailedFileDownloadLeavesNoPartialFile) {
    LocalServer api;
    LocalServer storage;
    storage.server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000000, "application/octet-stream",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;  // the connection drops
                                     std::string chunk(4096, 'x');
                                     sink.write(chunk.data(), chunk.size());
                                     return true;
                                 });
    });
    answer_json(api, KERNELS + "ListKernelSessionOutput",
                {{"files", {{{"fileName", "big.bin"}, {"url", storage.url() + "/big"}}}}});
    TempDir tmp;
    auto c = client_for(api);
    base::ScopedFakeClock clock;  // the pauses between tries to resume
    EXPECT_THROW(c->kernels_output("alice/train", tmp.path()), kaggle::TransportError);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    // The first try, then five to resume that brought nothing, before it gave up.
    EXPECT_EQ(storage.seen().size(), 6u);
}

TEST(Client, AnInterruptedFileDownloadLeavesNoPartialFile) {
    LocalServer api;
    LocalServer storage;
    storage.server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(64 << 20, "application/octet-stream",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     std::string chunk(64 * 1024, 'x');
                                     if (offset == 0) base::raise_interrupt();  // Ctrl-C mid-file
                                     return sink.write(chunk.data(), chunk.size());
                                 });
    });
    answer_json(api, KERNELS + "ListKernelSessionOutput",
                {{"files", {{{"fileName", "big.bin"}, {"url", storage.url() + "/big"}}}}});
    TempDir tmp;
    auto c = client_for(api);
    EXPECT_THROW(c->kernels_output("alice/train", tmp.path()), base::Interrupted);
    EXPECT_FALSE(base::interrupt_pending());
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(Client, ListsKernelFilesOnePageAtATime) {
    LocalServer s;
    answer_json(s, KERNELS + "ListKernelFiles",
                {{"files", {{{"name", "a"}}}}, {"nextPageToken", "t2"}});
    auto c = client_for(s);
    Json page = c->kernels_list_files("alice/k", std::string("t1"), 200);
    EXPECT_EQ(page["nextPageToken"], "t2");
    EXPECT_EQ(
        body_of(s.seen()[0]),
        (Json{{"userName", "alice"}, {"kernelSlug", "k"}, {"pageSize", 200}, {"pageToken", "t1"}}));
}

TEST(Client, PullWritesTheSourceAndTheLocalMetadata) {
    LocalServer s;
    answer_json(s, KERNELS + "GetKernel",
                {{"metadata",
                  {{"id", 42},
                   {"ref", "alice/demo"},
                   {"title", "Demo"},
                   {"language", "python"},
                   {"kernelType", "notebook"},
                   {"isPrivate", true},
                   {"datasetDataSources", {"alice/data"}},
                   {"machineShape", "NvidiaTeslaT4"}}},
                 {"blob",
                  {{"source", "{\"cells\":[]}"},
                   {"language", "python"},
                   {"kernelType", "notebook"},
                   {"slug", "demo"}}}});
    TempDir tmp;
    auto c = client_for(s);
    kaggle::FilesWritten got = c->kernels_pull("alice/demo", tmp.path() / "src");
    const fs::path real = fs::canonical(tmp.path() / "src");
    EXPECT_EQ(got.written,
              (std::vector<fs::path>{real / "demo.ipynb", real / "kernel-metadata.json"}));
    EXPECT_EQ(slurp(real / "demo.ipynb"), "{\"cells\":[]}");
    Json meta = Json::parse(slurp(real / "kernel-metadata.json"));
    EXPECT_EQ(meta["id"], "alice/demo");
    EXPECT_EQ(meta["id_no"], 42);
    EXPECT_EQ(meta["code_file"], "demo.ipynb");
    EXPECT_EQ(meta["kernel_type"], "notebook");
    EXPECT_EQ(meta["dataset_sources"], Json({"alice/data"}));
    EXPECT_EQ(meta["machine_shape"], "NvidiaTeslaT4");
}

TEST(Client, PullNamesTheFileByLanguageAndType) {
    struct Row {
        const char* language;
        const char* type;
        const char* file;
    };
    const Row rows[] = {{"python", "script", "k.py"},     {"r", "script", "k.R"},
                        {"rmarkdown", "script", "k.Rmd"}, {"python", "notebook", "k.ipynb"},
                        {"r", "notebook", "k.irnb"},      {"julia", "notebook", "k.ijlnb"}};
    for (const auto& row : rows) {
        LocalServer s;
        answer_json(s, KERNELS + "GetKernel",
                    {{"metadata", Json::object()},
                     {"blob",
                      {{"source", "x"},
                       {"language", row.language},
                       {"kernelType", row.type},
                       {"slug", "k"}}}});
        TempDir tmp;
        auto got = client_for(s)->kernels_pull("alice/k", tmp.path(), false);
        ASSERT_EQ(got.written.size(), 1u);
        EXPECT_EQ(got.written[0].filename(), row.file);
    }
}

TEST(Client, WholeLogIsTheStoredText) {
    LocalServer s;
    answer_json(s, KERNELS + "ListKernelSessionOutput", {{"log", "[{\"data\":\"x\"}]"}});
    auto c = client_for(s);
    EXPECT_EQ(c->kernels_logs("alice/k"), "[{\"data\":\"x\"}]");
    LocalServer none;
    answer_json(none, KERNELS + "ListKernelSessionOutput", {{"files", Json::array()}});
    EXPECT_EQ(client_for(none)->kernels_logs("alice/k"), "");
}

TEST(Client, QuotaDurationsBecomeSeconds) {
    LocalServer s;
    answer_json(
        s, KERNELS + "GetAcceleratorQuotaStatistics",
        {{"quotaRefreshTime", "2026-12-26T00:00:00Z"},
         {"gpuQuota",
          {{"timeUsed", "151.500s"}, {"totalTimeAllowed", "108000s"}, {"hasEverRun", true}}}});
    Json q = client_for(s)->quota_view();
    EXPECT_DOUBLE_EQ(q["gpuQuota"]["timeUsed"].get<double>(), 151.5);
    EXPECT_DOUBLE_EQ(q["gpuQuota"]["totalTimeAllowed"].get<double>(), 108000.0);
    EXPECT_EQ(q["gpuQuota"]["hasEverRun"], true);
    EXPECT_FALSE(q.contains("tpuQuota"));
    EXPECT_EQ(q["quotaRefreshTime"], "2026-12-26T00:00:00Z");
}

TEST(ParseDuration, ReadsTheServicesForm) {
    struct Row {
        const char* text;
        std::optional<double> seconds;
    };
    const Row rows[] = {{"0s", 0.0},
                        {"151.500s", 151.5},
                        {"3600s", 3600.0},
                        {"-2.5s", -2.5},
                        {".5s", 0.5},
                        {"s", std::nullopt},
                        {"12", std::nullopt},
                        {"1.s", std::nullopt},
                        {"1.2.3s", std::nullopt},
                        {"abc s", std::nullopt},
                        {"", std::nullopt}};
    for (const auto& row : rows) {
        auto got = kaggle::parse_duration_seconds(row.text);
        ASSERT_EQ(got.has_value(), row.seconds.has_value()) << row.text;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *row.seconds) << row.text;
        }
    }
}

// --- Log stream -----------------------------------------------------------------------------

std::string sse_event(int i) {
    return "data: " +
           Json{
               {"stream_name", "stdout"}, {"time", i}, {"data", "line " + std::to_string(i) + "\n"}}
               .dump() +
           "\n\n";
}

// A log stream of `total` events, cut after `cut_after` of them (or ended with END_OF_LOG).
void serve_stream(LocalServer& s, int total, std::optional<int> cut_after) {
    s.server.Get("/v1/kernels/logs/stream/alice/train",
                 [total, cut_after](const httplib::Request&, httplib::Response& res) {
                     res.set_chunked_content_provider(
                         "text/event-stream", [total, cut_after](size_t, httplib::DataSink& sink) {
                             for (int i = 0; i < total; ++i) {
                                 if (cut_after && i == *cut_after) return false;  // dropped
                                 std::string e = sse_event(i);
                                 sink.write(e.data(), e.size());
                             }
                             std::string end = "data: END_OF_LOG\n\n";
                             sink.write(end.data(), end.size());
                             sink.done();
                             return true;
                         });
                 });
}

TEST(Client, LogStreamHandsOnEveryEventAndEndsAtTheMarker) {
    LocalServer s;
    serve_stream(s, 5, std::nullopt);
    auto c = client_for(s);
    std::vector<std::string> lines;
    c->kernels_logs_stream("alice/train", [&](const Json& e) {
        lines.push_back(e["data"]);
        return true;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"line 0\n", "line 1\n", "line 2\n", "line 3\n",
                                               "line 4\n"}));
    auto seen = s.seen_path("/v1/kernels/logs/stream/alice/train");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].authorization, "Basic YWxpY2U6czNjcjN0LWtleS12YWx1ZQ==");
}

TEST(Client, LogStreamCutIsAFailureAndAResumeReplaysFromTheStart) {
    LocalServer s;
    serve_stream(s, 6, 3);
    auto c = client_for(s);
    std::vector<std::string> first;
    EXPECT_THROW(c->kernels_logs_stream("alice/train",
                                        [&](const Json& e) {
                                            first.push_back(e["data"]);
                                            return true;
                                        }),
                 kaggle::TransportError);
    EXPECT_EQ(first, (std::vector<std::string>{"line 0\n", "line 1\n", "line 2\n"}));

    LocalServer whole;
    serve_stream(whole, 6, std::nullopt);
    auto c2 = client_for(whole);
    // Re-attaching: the caller skips what it has seen; the stream starts again from event 0.
    std::vector<std::string> resumed;
    std::size_t index = 0;
    c2->kernels_logs_stream("alice/train", [&](const Json& e) {
        if (index++ >= first.size()) resumed.push_back(e["data"]);
        return true;
    });
    EXPECT_EQ(resumed, (std::vector<std::string>{"line 3\n", "line 4\n", "line 5\n"}));
}

TEST(Client, LogStreamStopsWhenAsked) {
    LocalServer s;
    serve_stream(s, 50, std::nullopt);
    auto c = client_for(s);
    int got = 0;
    c->kernels_logs_stream("alice/train", [&](const Json&) { return ++got < 2; });
    EXPECT_EQ(got, 2);
}

TEST(Client, LogStreamOfAFinishedRunIsTheStoredArray) {
    LocalServer s;
    s.server.Get("/v1/kernels/logs/stream/alice/train", [](const httplib::Request&,
                                                           httplib::Response& res) {
        res.set_content(
            "[{\"stream_name\":\"stderr\",\"time\":1,\"data\":\"a\\n\"}\n,{\"data\":\"b\\n\"}\n]",
            "application/json");
    });
    auto c = client_for(s);
    std::vector<std::string> lines;
    c->kernels_logs_stream("alice/train", [&](const Json& e) {
        lines.push_back(e["data"]);
        return true;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "b\n"}));
}

TEST(Client, LogStreamFailuresKeepTheirKinds) {
    LocalServer s;
    s.server.Get("/v1/kernels/logs/stream/alice/missing", [](const httplib::Request&,
                                                             httplib::Response& res) {
        res.status = 404;
        res.set_content(R"({"code":404,"message":"no such kernel"})", "application/json");
    });
    s.server.Get("/v1/kernels/logs/stream/alice/train",
                 [](const httplib::Request&, httplib::Response& res) {
                     res.set_content("data: {\"data\":\"a\"}\n\n", "text/event-stream");
                 });
    auto c = client_for(s);
    auto noop = [](const Json&) { return true; };
    try {
        c->kernels_logs_stream("alice/missing", noop);
        ADD_FAILURE() << "no failure";
    } catch (const kaggle::HttpError& e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_STREQ(e.what(), "404 Not Found: no such kernel");
    }
    EXPECT_THROW(c->kernels_logs_stream("alice/train", noop), kaggle::TransportError);  // no marker
    EXPECT_THROW(c->kernels_logs_stream(
                     "alice/train", [](const Json&) -> bool { throw std::logic_error("mine"); }),
                 std::logic_error);
}

// --- Datasets -------------------------------------------------------------------------------

TEST(Client, DatasetListingsAskForTheRightGroup) {
    LocalServer s;
    answer_json(s, DATASETS + "ListDatasets",
                {{"datasets", {{{"ref", "alice/d"}, {"title", "D"}, {"totalBytes", 10}}}},
                 {"nextPageToken", "n"}});
    auto c = client_for(s);
    Json rows = c->dataset_list({.mine = true, .page = 2});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["totalBytes"], 10);
    Json page = c->dataset_list_with_response({.search = "titanic"});
    EXPECT_EQ(page["nextPageToken"], "n");
    auto seen = s.seen();
    EXPECT_EQ(body_of(seen[0]), (Json{{"group", "DATASET_SELECTION_GROUP_MY"}, {"page", 2}}));
    EXPECT_EQ(body_of(seen[1]), (Json{{"search", "titanic"}, {"page", 1}}));
}

TEST(Client, DatasetFilesPassTheVersionAndKeepTheErrorText) {
    LocalServer s;
    answer_json(s, DATASETS + "ListDatasetFiles", {{"errorMessage", "Dataset not found"}});
    auto c = client_for(s);
    Json page = c->dataset_list_files("alice/d/versions/3", std::string("tok"));
    EXPECT_EQ(page["errorMessage"], "Dataset not found");
    EXPECT_EQ(body_of(s.seen()[0]), (Json{{"ownerSlug", "alice"},
                                          {"datasetSlug", "d"},
                                          {"pageSize", 20},
                                          {"datasetVersionNumber", 3},
                                          {"pageToken", "tok"}}));
}

TEST(Client, DatasetStatusIsKagglesLowerCaseWord) {
    struct Row {
        Json answer;
        const char* word;
    };
    const Row rows[] = {{{{"status", "READY"}}, "ready"},
                        {{{"status", "DatabundleVersionStatus.FAILED"}}, "failed"},
                        {{{"status", "blobsReceived"}}, "blobs_received"},
                        {{{"status", 5}}, "ready"},
                        {Json::object(), "not_yet_persisted"}};
    for (const auto& row : rows) {
        LocalServer s;
        answer_json(s, DATASETS + "GetDatasetStatus", row.answer);
        EXPECT_EQ(client_for(s)->dataset_status("alice/d"), row.word) << row.answer.dump();
    }
}

std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& entries) {
    TempDir tmp;
    const fs::path p = tmp.path() / "a.zip";
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, content] : entries) {
        char* copy = static_cast<char*>(malloc(content.size() + 1));
        memcpy(copy, content.data(), content.size());
        zip_file_add(z, name.c_str(), zip_source_buffer(z, copy, content.size(), 1), 0);
    }
    zip_close(z);
    return slurp(p);
}

struct DownloadFixture {
    LocalServer api;
    LocalServer storage;
    std::string archive = zip_bytes({{"train.csv", "a,b\n"}, {"../escape.csv", "x"}});
    DownloadFixture() {
        storage.server.Get("/signed/data.zip",
                           [this](const httplib::Request&, httplib::Response& res) {
                               res.set_content(archive, "application/zip");
                           });
        api.server.Post(
            DATASETS + "DownloadDataset", [this](const httplib::Request&, httplib::Response& res) {
                res.status = 302;
                res.set_header("Location", storage.other_origin_url() + "/signed/data.zip");
            });
    }
};

TEST(Client, DatasetDownloadFollowsTheRedirectWithoutCredentials) {
    DownloadFixture fx;
    TempDir tmp;
    auto c = client_for(fx.api);
    kaggle::FilesWritten got = c->dataset_download_files("alice/titanic", tmp.path() / "d");
    const fs::path real = fs::canonical(tmp.path() / "d");
    EXPECT_EQ(got.written, std::vector<fs::path>{real / "titanic.zip"});
    EXPECT_EQ(slurp(real / "titanic.zip"), fx.archive);
    auto seen = fx.storage.seen_path("/signed/data.zip");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].authorization, "");
    EXPECT_NE(fx.api.seen()[0].authorization, "");
}

TEST(Client, DatasetDownloadUnzipsAndRefusesEscapingEntries) {
    DownloadFixture fx;
    TempDir tmp;
    std::vector<std::string> progress;
    auto c = client_for(fx.api, &progress);
    kaggle::FilesWritten got = c->dataset_download_files("alice/titanic", tmp.path() / "d", true);
    const fs::path real = fs::canonical(tmp.path() / "d");
    EXPECT_EQ(got.written, std::vector<fs::path>{real / "train.csv"});
    EXPECT_EQ(got.refused, std::vector<std::string>{"../escape.csv"});
    EXPECT_FALSE(fs::exists(real / "titanic.zip"));
    EXPECT_FALSE(fs::exists(tmp.path() / "escape.csv"));
    EXPECT_FALSE(progress.empty());

    std::vector<std::string> quiet_progress;
    auto quiet = client_for(fx.api, &quiet_progress);
    quiet->dataset_download_files("alice/titanic", tmp.path() / "q", false, true);
    EXPECT_TRUE(quiet_progress.empty());
}

TEST(Client, ARedirectOnTheSameHostKeepsCredentials) {
    LocalServer s;
    s.server.Post(DATASETS + "DownloadDataset",
                  [&](const httplib::Request&, httplib::Response& res) {
                      res.status = 302;
                      res.set_header("Location", "/local/data.zip");
                  });
    s.server.Get("/local/data.zip", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("zipbytes", "application/zip");
    });
    TempDir tmp;
    client_for(s)->dataset_download_files("alice/d", tmp.path());
    auto seen = s.seen_path("/local/data.zip");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].authorization, "Basic YWxpY2U6czNjcjN0LWtleS12YWx1ZQ==");
}

// Blob uploads: StartBlobUpload hands out PUT addresses on a storage server.
struct UploadFixture {
    LocalServer api;
    LocalServer storage;
    std::mutex mu;
    std::map<std::string, std::string> uploaded;  // name -> bytes
    Json create_answer = {{"ref", "alice/new-data"}, {"url", "u"}, {"status", "Ok"}};
    bool dataset_exists = false;  // whether GetDatasetStatus answers for it (else 404)
    UploadFixture() {
        api.server.Post(DATASETS + "GetDatasetStatus", [this](const httplib::Request&,
                                                              httplib::Response& res) {
            res.status = dataset_exists ? 200 : 404;
            res.set_content(dataset_exists ? R"({"status":"READY"})" : "{}", "application/json");
        });
        api.server.Post("/v1/blobs.BlobApiService/StartBlobUpload",
                        [this](const httplib::Request& req, httplib::Response& res) {
                            Json b = Json::parse(req.body);
                            const std::string name = b["name"];
                            res.set_content(Json{{"token", "tok-" + name},
                                                 {"createUrl", storage.url() + "/put/" + name}}
                                                .dump(),
                                            "application/json");
                        });
        storage.server.Put(R"(/put/(.*))",
                           [this](const httplib::Request& req, httplib::Response& res) {
                               std::lock_guard lock(mu);
                               uploaded[req.matches[1].str()] = req.body;
                               res.status = 200;
                           });
        for (const char* m : {"CreateDataset", "CreateDatasetVersion"}) {
            api.server.Post(DATASETS + m, [this](const httplib::Request&, httplib::Response& res) {
                res.set_content(create_answer.dump(), "application/json");
            });
        }
    }
};

void write_dataset_folder(const fs::path& dir) {
    fs::create_directories(dir / "images" / "cats");
    std::ofstream(dir / "dataset-metadata.json")
        << Json{{"title", "New data set"},
                {"id", "alice/new-data"},
                {"licenses", {{{"name", "CC0-1.0"}}}},
                {"keywords", {"tabular"}},
                {"resources",
                 {{{"path", "train.csv"},
                   {"description", "training rows"},
                   {"schema", {{"fields", {{{"name", "a"}, {"type", "int"}}}}}}}}}}
               .dump();
    std::ofstream(dir / "train.csv") << "a\n1\n";
    std::ofstream(dir / "images" / "cats" / "c.png") << "PNG";
}

TEST(Client, CreateNewUploadsEachFileAndEachFolderAsOneZip) {
    UploadFixture fx;
    TempDir tmp;
    write_dataset_folder(tmp.path() / "ds");
    auto c = client_for(fx.api);
    Json answer = c->dataset_create_new(tmp.path() / "ds", false, true, false, "zip");
    EXPECT_EQ(answer["ref"], "alice/new-data");
    EXPECT_EQ(fx.uploaded.size(), 2u);
    EXPECT_EQ(fx.uploaded["train.csv"], "a\n1\n");
    ASSERT_TRUE(fx.uploaded.count("images.zip"));
    EXPECT_EQ(fx.uploaded["images.zip"].substr(0, 2), "PK");
    for (const auto& seen : fx.storage.seen()) EXPECT_EQ(seen.authorization, "");

    Json sent = body_of(fx.api.seen_path(DATASETS + "CreateDataset").at(0));
    EXPECT_EQ(sent["ownerSlug"], "alice");
    EXPECT_EQ(sent["slug"], "new-data");
    EXPECT_EQ(sent["title"], "New data set");
    EXPECT_EQ(sent["licenseName"], "CC0-1.0");
    EXPECT_EQ(sent["isPrivate"], true);
    EXPECT_EQ(sent["categoryIds"], Json({"tabular"}));
    EXPECT_EQ(sent["files"], Json::parse(R"([{"token":"tok-images.zip"},
                              {"token":"tok-train.csv","description":"training rows",
                               "columns":[{"order":0,"name":"a","type":"int"}]}])"));
    auto start = fx.api.seen_path("/v1/blobs.BlobApiService/StartBlobUpload");
    ASSERT_EQ(start.size(), 2u);
    Json first = body_of(start[1]);
    EXPECT_EQ(first["type"], "DATASET");
    EXPECT_EQ(first["name"], "train.csv");
    EXPECT_EQ(first["contentLength"], 4);
}

TEST(Client, AnArchiveFormOtherThanZipIsRefusedBeforeAnyUpload) {
    UploadFixture fx;
    TempDir tmp;
    write_dataset_folder(tmp.path() / "ds");
    EXPECT_THROW(
        client_for(fx.api)->dataset_create_new(tmp.path() / "ds", false, true, false, "tar"),
        kaggle::Unsupported);
    EXPECT_TRUE(fx.api.seen().empty());
}

TEST(Client, SubfoldersAreSkippedUnlessZipped) {
    UploadFixture fx;
    fx.dataset_exists = true;
    TempDir tmp;
    write_dataset_folder(tmp.path() / "ds");
    client_for(fx.api)->dataset_create_version(tmp.path() / "ds", "notes", true, false, true,
                                               "skip");
    EXPECT_EQ(fx.uploaded.size(), 1u);
    Json sent = body_of(fx.api.seen_path(DATASETS + "CreateDatasetVersion").at(0));
    EXPECT_EQ(sent["ownerSlug"], "alice");
    EXPECT_EQ(sent["datasetSlug"], "new-data");
    EXPECT_EQ(sent["body"]["versionNotes"], "notes");
    EXPECT_EQ(sent["body"]["deleteOldVersions"], true);
    EXPECT_EQ(sent["body"]["files"].size(), 1u);
}

TEST(Client, ARefusedCreateIsAFailure) {
    const Json refusals[] = {{{"error", "The slug is taken"}, {"status", "Error"}},
                             {{"status", "Error"}},
                             {{"error", "Invalid license"}}};
    for (const auto& refusal : refusals) {
        UploadFixture fx;
        fx.create_answer = refusal;
        TempDir tmp;
        write_dataset_folder(tmp.path() / "ds");
        auto c = client_for(fx.api);
        EXPECT_THROW(c->dataset_create_new(tmp.path() / "ds", false, true), kaggle::HttpError)
            << refusal.dump();
        fx.dataset_exists = true;
        EXPECT_THROW(c->dataset_create_version(tmp.path() / "ds", "n", true), kaggle::HttpError)
            << refusal.dump();
    }
}

// What a resumable upload's 308 says is held, and where a 206 starts; anything else is unreadable.
TEST(ResumeHeaders, AreReadOnlyInTheirOwnForm) {
    using kaggle::transport::bytes_held;
    using kaggle::transport::content_range_start;
    EXPECT_EQ(bytes_held(""), 0u);  // no Range: nothing held yet
    EXPECT_EQ(bytes_held("bytes=0-0"), 1u);
    EXPECT_EQ(bytes_held(" bytes=0-1073741823 "), 1073741824u);
    for (const char* odd : {"bytes=5-10", "bytes=0-", "bytes 0-9", "bytes=0-9,20-30", "0-9"})
        EXPECT_EQ(bytes_held(odd), std::nullopt) << odd;
    EXPECT_EQ(content_range_start("bytes 100-199/200"), 100u);
    EXPECT_EQ(content_range_start("bytes 0-0/*"), 0u);
    for (const char* odd : {"", "bytes */200", "bytes=100-199/200", "items 1-2/3"})
        EXPECT_EQ(content_range_start(odd), std::nullopt) << odd;
}

}  // namespace
