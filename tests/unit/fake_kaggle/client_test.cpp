// The program's own Kaggle client against the simulator: what one speaks, the other understands.

#include "kaggle/client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "kaggle/errors.hpp"
#include "support/fake_kaggle.hpp"
#include "support/tmp.hpp"

namespace {

namespace fs = std::filesystem;
using Json = support::FakeJson;

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails as it should when the file is missing.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the real client against a simulated server inside each test. A test calls start() first
// with its scenario, since the server and the client do not exist before that; it then acts
// through the client and checks the requests and state the server recorded.
class ClientAgainstFake : public ::testing::Test {
  protected:
    void start(Json scenario) {
        // The simulator is told the same name and key that the client sends, so a scenario does
        // not need to carry credentials of its own.
        scenario["credentials"] = {{"username", "alice"}, {"key", "k3y"}};
        fake_ = std::make_unique<support::FakeKaggle>(scenario);
        client_ = make_client("k3y");
    }
    // Reads the server's address, so the server must already be running. It is separate from
    // start() so that a test can build a second client with another key against the same server.
    std::unique_ptr<kaggle::Client> make_client(const std::string& key) const {
        kaggle::ClientOptions options;
        options.endpoint = fake_->url();
        options.user_agent = "ostrel/0.10.2";
        // The key is captured by copy because the client keeps this callback after the function's
        // argument is gone.
        options.credentials = [key] {
            kaggle::Credentials c;
            c.username = "alice";
            c.key = key;
            c.source = "test";
            return std::optional<kaggle::Credentials>(c);
        };
        return std::make_unique<kaggle::Client>(options);
    }

    // Members are destroyed in reverse order: the client goes first, then the server it talks to,
    // then the folder.
    support::TempDir tmp_;
    std::unique_ptr<support::FakeKaggle> fake_;
    std::unique_ptr<kaggle::Client> client_;
};

TEST_F(ClientAgainstFake, PushThenFollowTheRunToItsEnd) {
    // The simulator gives out one status per request, in this order. The empty one comes first to
    // check that the client hands it on unchanged.
    start(Json{{"kernel_defaults", {{"statuses", {"", "QUEUED", "RUNNING", "COMPLETE"}}}}});
    const fs::path project = tmp_ / "project";
    fs::create_directories(project);
    // The temporary stream closes at the end of the statement, so the metadata is complete on disk
    // before the push reads it.
    std::ofstream(project / "kernel-metadata.json")
        << Json{{"id", "alice/demo"},   {"title", "Demo run"},     {"code_file", "train.py"},
                {"language", "python"}, {"kernel_type", "script"}, {"enable_gpu", true}}
               .dump();
    std::ofstream(project / "train.py") << "print('hi')\n";

    Json pushed = client_->kernels_push(project);
    EXPECT_EQ(pushed["ref"], "alice/demo");
    EXPECT_EQ(pushed["versionNumber"], 1);
    EXPECT_EQ(fake_->state()["kernels"]["alice/demo"]["push"]["text"], "print('hi')\n");
    // The snake_case setting from the metadata file has to arrive under the camelCase name that
    // the service's request uses.
    EXPECT_EQ(fake_->requests("SaveKernel").at(0)["body"]["enableGpu"], true);

    std::vector<std::string> states;
    for (int i = 0; i < 4; ++i)
        states.push_back(client_->kernels_status("alice/demo").value("status", ""));
    EXPECT_EQ(states, (std::vector<std::string>{"", "QUEUED", "RUNNING", "COMPLETE"}));
    EXPECT_EQ(fake_->requests("SaveKernel").at(0)["user_agent"], "ostrel/0.10.2");
}

TEST_F(ClientAgainstFake, ACutStreamFailsAndTheNextAttachmentReplaysTheWholeLog) {
    // The number 2 cuts the first attachment after two events. There is no second entry, so the
    // next attachment runs to its end.
    start(Json{{"kernels",
                {{"alice/demo",
                  {{"logs", {"[ostrel] cell tracker ready  10:00:01", "one", "two"}},
                   {"log_attachments", {2}}}}}}});
    std::vector<std::string> first;
    EXPECT_THROW(client_->kernels_logs_stream("alice/demo",
                                              [&](const Json& e) {
                                                  first.push_back(e.value("data", ""));
                                                  return true;
                                              }),
                 kaggle::TransportError);
    // What arrived before the cut has already reached the callback when the exception comes. A
    // caller that attaches again therefore sees these lines twice unless it skips them.
    EXPECT_EQ(first,
              (std::vector<std::string>{"[ostrel] cell tracker ready  10:00:01\n", "one\n"}));

    std::vector<std::string> second;
    client_->kernels_logs_stream("alice/demo", [&](const Json& e) {
        second.push_back(e.value("data", ""));
        return true;
    });
    // The replay starts at the first event and not at the cut, so all three lines arrive again.
    EXPECT_EQ(second.size(), 3u);
    EXPECT_EQ(second.back(), "two\n");
}

TEST_F(ClientAgainstFake, StoredLogIsReadAsEvents) {
    // A stored log comes as a finished document and not as a live stream, but the callback must
    // receive the same events either way.
    start(Json{{"kernels", {{"alice/done", {{"logs", {"a", "b"}}, {"log_form", "stored"}}}}}});
    std::vector<std::string> lines;
    client_->kernels_logs_stream("alice/done", [&](const Json& e) {
        lines.push_back(e.value("data", ""));
        return true;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "b\n"}));
    // The plain log call returns the document as text, so the test parses it and finds one element
    // per line.
    Json whole = Json::parse(client_->kernels_logs("alice/done"));
    EXPECT_EQ(whole.size(), 2u);
}

TEST_F(ClientAgainstFake, OutputsOnSeveralPagesAreAllWrittenAndEscapesRefused) {
    start(Json{{"kernels",
                {{"alice/demo",
                  {{"logs", {"done"}},
                   {"output_page_size", 2},
                   {"outputs",
                    {{{"name", "_ostrel_progress.json"}, {"json", {{"cells", Json::array()}}}},
                     {{"name", "sub/result.csv"}, {"content", "a\n"}},
                     {{"name", "../escape.txt"}, {"content", "x"}},
                     {{"name", "model.bin"}, {"size", 300000}}}}}}}}});
    const fs::path out = tmp_ / "out";
    kaggle::FilesWritten written = client_->kernels_output("alice/demo", out);
    EXPECT_EQ(written.refused, (std::vector<std::string>{"../escape.txt"}));
    EXPECT_EQ(read(out / "sub/result.csv"), "a\n");
    EXPECT_EQ(fs::file_size(out / "model.bin"), 300000u);
    EXPECT_TRUE(fs::exists(out / "_ostrel_progress.json"));
    EXPECT_TRUE(fs::exists(out / "demo.log"));
    // Joined to the output folder, "../escape.txt" would land one level up, so that is where the
    // test looks for it.
    EXPECT_FALSE(fs::exists(tmp_ / "escape.txt"));
    EXPECT_EQ(fake_->requests("ListKernelSessionOutput").size(), 2u);
}

TEST_F(ClientAgainstFake, DatasetArchiveIsUnzippedWithoutItsEscapingEntry) {
    start(Json{{"datasets",
                {{{"ref", "bob/evil"},
                  {"files", {{{"name", "ok.txt"}, {"content", "ok"}}}},
                  {"zip_extra", {{{"name", "../evil"}, {"content", "gotcha"}}}}}}}});
    // The destination is two levels deep, so an entry that climbs out of it with "../evil" would
    // appear inside the test's own folder, where the check below can see it.
    const fs::path dest = tmp_ / "data" / "download";
    kaggle::FilesWritten written = client_->dataset_download_files("bob/evil", dest, true, true);
    EXPECT_EQ(read(dest / "ok.txt"), "ok");
    EXPECT_FALSE(fs::exists(tmp_ / "data" / "evil"));
    // The archive itself must be gone once it has been unpacked.
    EXPECT_FALSE(fs::exists(dest / "evil.zip"));
    EXPECT_EQ(written.refused, (std::vector<std::string>{"../evil"}));
}

TEST_F(ClientAgainstFake, DatasetCreatedFromAFolderArrivesWithItsFiles) {
    start(Json::object());
    const fs::path folder = tmp_ / "upload";
    fs::create_directories(folder);
    std::ofstream(folder / "dataset-metadata.json") << Json{
        {"id", "alice/my-data"},
        {"title", "My data set"},
        {"licenses", {{{"name", "CC0-1.0"}}}}}.dump();
    std::ofstream(folder / "a.csv") << "x\n1\n";
    Json answer = client_->dataset_create_new(folder, false, true);
    EXPECT_EQ(answer["status"], "ok");
    Json record = fake_->state()["datasets"]["alice/my-data"];
    // The folder held two files, but the metadata file describes the dataset and is not part of
    // its contents, so one is recorded.
    ASSERT_EQ(record["files"].size(), 1u);
    EXPECT_EQ(record["files"][0]["name"], "a.csv");
    EXPECT_EQ(record["files"][0]["content"], "x\n1\n");
    EXPECT_EQ(client_->dataset_status("alice/my-data"), "ready");

    // The same name again is refused before a byte goes up: Kaggle already knows it.
    try {
        client_->dataset_create_new(folder, false, true);
        // Without this line a call that wrongly succeeds would leave the try block quietly and the
        // test would go on.
        ADD_FAILURE() << "a second dataset of the same name was started";
    } catch (const kaggle::UploadRefused& e) {
        EXPECT_EQ(e.kind(), kaggle::UploadRefused::Kind::exists);
    }
    EXPECT_EQ(fake_->requests("StartBlobUpload").size(), 1u);
    EXPECT_EQ(fake_->requests("CreateDataset").size(), 1u);
}

// The simulator's generated file bytes: "abc...z" over and over.
std::string generated(std::size_t size) {
    std::string out(size, '\0');
    // The letter depends on the offset: byte 100,000 is "e", as 100,000 % 26 is 4. A download
    // resumed one byte off therefore gives a different string.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
    return out;
}

// A dataset folder holding one file of `size` bytes of a pattern no two blocks of share.
fs::path upload_folder(const fs::path& root, std::size_t size) {
    const fs::path folder = root / "upload";
    fs::create_directories(folder);
    std::ofstream(folder / "dataset-metadata.json")
        << Json{{"id", "alice/big-data"}, {"title", "Big data set"}}.dump();
    std::string bytes(size, '\0');
    // The first term alone repeats every 256 bytes. The second shifts it by one every 251, so the
    // pattern repeats after 251 * 256 = 64,256 bytes, and a 256 KiB block is not a multiple of
    // that; a block stored at the wrong place would not match.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    std::ofstream(folder / "rows.bin", std::ios::binary) << bytes;
    return folder;
}

TEST_F(ClientAgainstFake, AnUploadCutThreeTimesSendsNoByteTwiceButWhatWasInFlight) {
    constexpr std::size_t SIZE = 3'000'000;
    constexpr std::uint64_t BLOCK = 256 * 1024;  // the storage keeps whole blocks only
    // The cuts are offsets in the whole file, not within one PUT. Rounded down to whole blocks,
    // the storage keeps 524,288, then 1,310,720, then 2,883,584 bytes.
    const std::vector<std::uint64_t> cuts = {700'000, 1'400'000, 2'900'000};
    start(Json{{"upload_cuts", cuts}, {"upload_granularity", BLOCK}});
    const fs::path folder = upload_folder(tmp_.path(), SIZE);
    base::ScopedFakeClock clock;  // the pauses before asking the storage again

    client_->dataset_create_new(folder, false, true);

    const Json blob = fake_->state()["blobs"]["blob-1"];
    EXPECT_EQ(blob["received"], true);
    EXPECT_EQ(blob["size"], SIZE);
    // Every PUT after a cut first asks what is held, then sends from there on.
    std::vector<Json> puts;
    for (const Json& r : fake_->requests("upload")) puts.push_back(r);
    ASSERT_EQ(puts.size(), 7u);   // the whole file, then a question and the rest after each cut
    std::uint64_t in_flight = 0;  // bytes that reached the storage past what it kept
    std::uint64_t from = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        // After the first PUT each cut adds two more: at 2i the one that was cut, at 2i + 1 the
        // question, at 2i + 2 the rest. That last one is also the PUT the next cut hits.
        const Json& cut = puts[2 * i];
        EXPECT_TRUE(cut.value("cut", false)) << cut.dump();
        const std::uint64_t kept = cuts[i] - cuts[i] % BLOCK;
        // The PUT began at `from`, so `from` plus its size is how far the storage read, and what
        // lies above the kept blocks has to be sent again. If the first cut falls at exactly
        // 700,000, that is 700,000 - 524,288 = 175,712 bytes.
        in_flight += from + cut["size"].get<std::uint64_t>() - kept;
        // An unknown range with the full size asks how much is held without sending data, and 308
        // is the answer for an upload that is not complete yet.
        EXPECT_EQ(puts[2 * i + 1]["content_range"], "bytes */" + std::to_string(SIZE));
        EXPECT_EQ(puts[2 * i + 1]["status"], 308);
        EXPECT_EQ(puts[2 * i + 2]["content_range"], "bytes " + std::to_string(kept) + "-" +
                                                        std::to_string(SIZE - 1) + "/" +
                                                        std::to_string(SIZE));
        from = kept;
    }
    EXPECT_EQ(puts.back()["status"], 200);
    EXPECT_EQ(blob["sent"].get<std::uint64_t>(), SIZE + in_flight);
    // A cut costs less than one block, plus up to 64 KiB for data the storage read past the cut
    // point. For three cuts the limit is 983,040 bytes.
    EXPECT_LE(in_flight, cuts.size() * (BLOCK + 64 * 1024));
    EXPECT_EQ(fake_->state()["datasets"]["alice/big-data"]["files"][0]["name"], "rows.bin");
}

TEST_F(ClientAgainstFake, AnUploadAnswered5xxAsksTheStorageAndGoesOnFromWhatItHolds) {
    constexpr std::size_t SIZE = 1'000'000;
    // A 503 after the storage took 400,000 bytes, then a 503 to the question itself.
    start(Json{{"upload_cuts", {{{"at", 400'000}, {"status", 503}}}},
               {"faults", {{"upload", {{"fail", 0}}}}}});
    const fs::path folder = upload_folder(tmp_.path(), SIZE);
    base::ScopedFakeClock clock;
    client_->dataset_create_new(folder, false, true);
    std::vector<std::string> shapes;
    for (const Json& r : fake_->requests("upload"))
        shapes.push_back(r.value("content_range", "") + " " + std::to_string(r.value("status", 0)));
    // The first PUT carries the whole file and no range, hence the leading space. No block size is
    // set here, so all 400,000 bytes were kept and the last PUT starts exactly there.
    EXPECT_EQ(shapes, (std::vector<std::string>{" 503", "bytes */1000000 308",
                                                "bytes 400000-999999/1000000 200"}));
    EXPECT_EQ(fake_->state()["blobs"]["blob-1"]["received"], true);
    EXPECT_GT(clock.slept(), 0.0);  // it paused before asking
}

TEST_F(ClientAgainstFake, AnUploadTheStorageKeepsRefusingFailsAfterAFewTries) {
    // A hundred faults outlast the client's patience, so it is the client's own limit of five
    // requests that ends the upload.
    start(Json{{"faults", {{"upload", {{"fail", 100}, {"status", 503}}}}}});
    const fs::path folder = upload_folder(tmp_.path(), 10'000);
    base::ScopedFakeClock clock;
    EXPECT_THROW(client_->dataset_create_new(folder, false, true), kaggle::TransportError);
    EXPECT_EQ(fake_->requests("upload").size(), 5u);
    // The dataset must not be created when its file never arrived.
    EXPECT_EQ(fake_->requests("CreateDataset").size(), 0u);
}

TEST_F(ClientAgainstFake, ADownloadCutMidwayResumesFromWhatItHas) {
    start(Json{{"kernels",
                {{"alice/demo",
                  {{"outputs",
                    {{{"name", "model.bin"}, {"size", 300000}, {"cuts", {100000, 250000}}}}}}}}},
               {"datasets",
                {{{"ref", "alice/rows"},
                  {"files", {{{"name", "rows.csv"}, {"content", generated(200000)}}}},
                  {"download_cuts", {100}}}}}});
    base::ScopedFakeClock clock;
    const fs::path out = tmp_ / "out";
    client_->kernels_output("alice/demo", out);
    // Comparing the whole content shows that no byte is missing or doubled where the pieces were
    // joined.
    EXPECT_EQ(read(out / "model.bin"), generated(300000));
    std::vector<std::string> ranges;
    for (const Json& r : fake_->requests("storage")) ranges.push_back(r.value("range", ""));
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=100000-", "bytes=250000-"}));

    const fs::path data = tmp_ / "data";
    client_->dataset_download_files("alice/rows", data, true, true);
    EXPECT_EQ(read(data / "rows.csv"), generated(200000));
    EXPECT_EQ(fake_->requests("storage").back().value("range", ""), "bytes=100-");
}

TEST_F(ClientAgainstFake, ADownloadThatKeepsBeingCutFailsAndLeavesNoFile) {
    start(Json{{"kernels",
                {{"alice/demo",
                  {{"outputs",
                    {{{"name", "model.bin"},
                      {"size", 300000},
                      {"cuts", {1000, 1000, 1000, 1000, 1000, 1000, 1000}}}}}}}}}});
    base::ScopedFakeClock clock;
    const fs::path out = tmp_ / "out";
    EXPECT_THROW(client_->kernels_output("alice/demo", out), kaggle::TransportError);
    // A partial download must not be left under the final name, where it would look like a
    // finished file.
    EXPECT_FALSE(fs::exists(out / "model.bin"));
    EXPECT_EQ(fake_->requests("storage").size(), 6u);  // the first try and five to resume
}

// The TCP sockets of this process connected to `port`.
std::vector<int> sockets_to(int port) {
    std::vector<int> out;
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // The call fails for a number that is not open, is not a socket or has no peer, so the
        // loop can simply try every descriptor below 1024. Matching the peer's port finds the
        // client's end, since an accepted socket has the client's port as its peer.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
        if (peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) out.push_back(fd);
    }
    return out;
}

TEST_F(ClientAgainstFake, TheLogStreamFindsADeadPeerByKeepaliveWithinMinutes) {
    start(Json{{"kernels", {{"alice/demo", {{"logs", {"one", "two"}}}}}}});
    std::vector<int> checked;
    client_->kernels_logs_stream("alice/demo", [&](const Json&) {
        // The sockets can be inspected only while the stream is open, so the check runs inside the
        // callback, and once is enough.
        if (!checked.empty()) return true;
        for (int fd : sockets_to(fake_->port())) {
            checked.push_back(fd);
            auto option = [fd](int level, int name) {
                // If the option cannot be read, the value stays -1, which fails the comparisons
                // with 1 and 60.
                int value = -1;
                socklen_t len = sizeof value;
                ::getsockopt(fd, level, name, &value, &len);
                return value;
            };
            EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
            const int idle = option(IPPROTO_TCP, TCP_KEEPIDLE);
            const int interval = option(IPPROTO_TCP, TCP_KEEPINTVL);
            const int probes = option(IPPROTO_TCP, TCP_KEEPCNT);
            // Quiet for a minute, then probed; given up on within three minutes of silence.
            EXPECT_EQ(idle, 60);
            // A silent peer is given up on after the idle time plus all unanswered probes. With 60
            // seconds idle, interval times probes may come to 120 at most.
            EXPECT_LE(idle + interval * probes, 180) << interval << " x " << probes;
        }
        return true;
    });
    // If no socket had been found, none of the checks above would have run and the test would pass
    // without testing anything.
    EXPECT_FALSE(checked.empty());
}

TEST_F(ClientAgainstFake, QuotaDurationsBecomeSeconds) {
    start(Json::object());
    Json quota = client_->quota_view();
    EXPECT_DOUBLE_EQ(quota["gpuQuota"]["timeUsed"].get<double>(), 151.5);
    // 108,000 seconds is 30 hours. The client hands on plain numbers, so callers need not parse a
    // duration.
    EXPECT_DOUBLE_EQ(quota["gpuQuota"]["totalTimeAllowed"].get<double>(), 108000.0);
}

// An answer that is not JSON is named by the call that got it and what came instead, wherever
// an answer is read; the parser's own words never reach the user.
TEST_F(ClientAgainstFake, AnAnswerThatIsNotJsonIsNamed) {
    // Longer than what the message quotes: the expected texts stop after 40 characters and end in
    // an ellipsis.
    const std::string page = "<html><body>Service Unavailable, try again</body></html>";
    struct Case {
        const char* method;
        std::function<void(kaggle::Client&)> call;
        std::string expected;
    };
    const fs::path out = tmp_.path() / "out";
    const std::vector<Case> cases = {
        {"GetKernelSessionStatus", [](kaggle::Client& c) { c.kernels_status("alice/demo"); },
         "Kaggle's answer to the status request was not JSON (first bytes: <html><body>Service "
         "Unavailable, try aga\u2026)"},
        {"ListKernelSessionOutput", [&](kaggle::Client& c) { c.kernels_output("alice/demo", out); },
         "Kaggle's answer to the output listing was not JSON (first bytes: <html><body>Service "
         "Unavailable, try aga\u2026)"},
        {"ListDatasets", [](kaggle::Client& c) { c.dataset_list(); },
         "Kaggle's answer to the dataset listing was not JSON (first bytes: <html><body>Service "
         "Unavailable, try aga\u2026)"},
    };
    Json faults = Json::object();
    // The status is 200, so the error must come from reading the body and not from the HTTP
    // status. The faults are keyed by method and have to be complete before start() passes them to
    // the server.
    for (const Case& c : cases)
        faults[c.method] = {
            {"fail", 5}, {"status", 200}, {"body", page}, {"content_type", "text/html"}};
    start(Json{{"kernels", {{"alice/demo", Json::object()}}}, {"faults", faults}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        try {
            c.call(*client_);
            ADD_FAILURE() << "an answer that is not JSON was taken";
        } catch (const kaggle::HttpError& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
    }
    // Leading blanks are trimmed, the escape byte becomes a question mark and the newline a space,
    // so an answer cannot send control codes to the terminal. This text is short, so it gets no
    // ellipsis.
    EXPECT_EQ(kaggle::not_json_message("the push", "  \x1b[31mred\n"),
              "Kaggle's answer to the push was not JSON (first bytes: ?[31mred )");
}

// Kaggle does not promise what a listing without a group answers (the simulator answers nothing):
// both listings name theirs.
TEST_F(ClientAgainstFake, KernelListingsNameTheirGroup) {
    // One kernel belongs to the signed-in user and one to somebody else, so the two listings must
    // differ in size: one and two.
    start(Json{{"kernels",
                {{"alice/mine", {{"metadata", {{"title", "Mine"}}}}},
                 {"bob/theirs", {{"metadata", {{"title", "Theirs"}}}}}}}});
    kaggle::KernelListOptions mine;
    mine.mine = true;
    EXPECT_EQ(client_->kernels_list(mine).size(), 1u);
    kaggle::KernelListOptions everyone;
    everyone.mine = false;
    EXPECT_EQ(client_->kernels_list(everyone).size(), 2u);
    const auto bodies = fake_->requests("ListKernels");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["body"]["group"], "PROFILE");
    EXPECT_EQ(bodies[1]["body"]["group"], "EVERYONE");
}

TEST_F(ClientAgainstFake, RateLimitIsWaitedOutAndBadKeysAreRefused) {
    // One 429 and then a normal answer makes two requests. This test runs without a fake clock,
    // and the retry time of 0 keeps the wait short.
    start(
        Json{{"faults", {{"ListKernels", {{"fail", 1}, {"status", 429}, {"retry_after", "0"}}}}}});
    EXPECT_NO_THROW(client_->kernels_list());
    EXPECT_EQ(fake_->requests("ListKernels").size(), 2u);

    // A second client on the same server differs only in its key, so the 401 can come from nothing
    // else.
    auto wrong = make_client("not-the-key");
    try {
        wrong->kernels_list();
        ADD_FAILURE() << "a wrong key was accepted";
    } catch (const kaggle::HttpError& e) {
        EXPECT_EQ(e.status(), 401);
    }
}

}  // namespace
