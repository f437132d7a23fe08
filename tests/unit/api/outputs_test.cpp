// Output download with globs, the output count, the source pull and the progress probe.

#include <gtest/gtest.h>

#include <fstream>

#include "api/api.hpp"
#include "api_fixture.hpp"
#include "base/exit.hpp"
#include "base/fs.hpp"
#include "identity/identity.hpp"

namespace api = ostrel::api;
namespace fs = std::filesystem;
using apitest::Json;
using apitest::Reply;

namespace {

// Serves a run's output files from the stub and looks at both what the calls return and what lands
// in the folder.
class Outputs : public apitest::ServiceTest {
  protected:
    // Serves these output files (name → content) on one page, with a run log.
    void outputs(const std::vector<std::pair<std::string, std::string>>& files,
                 std::optional<std::string> log = "[]") {
        Json list = Json::array();
        int i = 0;
        for (const auto& [name, content] : files) {
            // The download address uses a neutral name, so slashes or ".." in an output's name
            // reach the client through fileName alone.
            std::string stored = "f" + std::to_string(i++);
            stub_.file(stored, content);
            list.push_back(Json{{"fileName", name}, {"url", stub_.url() + "/files/" + stored}});
        }
        Json page{{"files", list}, {"nextPageToken", ""}};
        // With no log the key is absent from the page, which differs from the default, an empty
        // record list.
        if (log) page["log"] = *log;
        stub_.on("ListKernelSessionOutput", [page](const Json&) { return Reply(page); });
    }
    // The paths are compared as text, so links in the temporary path are resolved first; the weak
    // form accepts that "out" may not exist yet.
    fs::path dest() const { return fs::weakly_canonical(tmp()) / "out"; }
    std::string at(const std::string& rel) const { return (dest() / rel).string(); }
    int fetched() const {
        int n = 0;
        // rfind at position 0 is a prefix test, and its result adds 1 for each file download and 0
        // for other requests.
        for (const auto& r : stub_.requests()) n += r.method.rfind("/files/", 0) == 0;
        return n;
    }
};

}  // namespace

TEST_F(Outputs, EveryFileOfTheRunSortedNeverTheClientLog) {
    outputs({{"a.csv", "1"}, {"B.csv", "2"}, {"runs/x/y.txt", "3"}});
    std::vector<std::string> got = api::pull_output("alice/k", dest());
    // The order is by byte value, so "B.csv" comes before "a.csv".
    EXPECT_EQ(got, (std::vector<std::string>{at("B.csv"), at("a.csv"), at("runs/x/y.txt")}));
    // The run log is written beside the outputs but missing from the returned list.
    EXPECT_TRUE(fs::exists(dest() / "k.log"));
}

TEST_F(Outputs, GlobsSelectBeforeDownloading) {
    struct Case {
        std::vector<std::string> only;
        std::vector<std::string> exclude;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"*.csv"}, {}, {"a.csv", "tmp/t.csv"}},
        {{}, {"tmp/*"}, {"a.csv", "model/best.pt"}},
        {{"*.csv", "best.pt"}, {"tmp/*"}, {"a.csv", "model/best.pt"}},
        {{"*.CSV"}, {}, {}},
        {{}, {"*.log"}, {"a.csv", "model/best.pt", "tmp/t.csv"}},
    };
    for (const Case& c : cases) {
        // Starts each case without the folder, so the log check can't be met by a file from the
        // case before.
        fs::remove_all(dest());
        stub_.clear_requests();
        outputs({{"a.csv", "1"}, {"model/best.pt", "2"}, {"tmp/t.csv", "3"}});
        std::vector<std::string> expected;
        for (const auto& rel : c.expected) expected.push_back(at(rel));
        EXPECT_EQ(api::pull_output("alice/k", dest(), c.only, c.exclude), expected);
        EXPECT_EQ(fetched(), static_cast<int>(expected.size()));  // nothing else crossed the wire
        EXPECT_TRUE(fs::exists(dest() / "k.log"));  // the log stays, whatever the globs say
    }
}

TEST_F(Outputs, AnOutputNamedLikeTheLogIsNotReported) {
    // With no run log served, k.log can come from the output alone, yet the name is still kept out
    // of the result.
    outputs({{"k.log", "mine"}, {"a.txt", "1"}}, std::nullopt);
    EXPECT_EQ(api::pull_output("alice/k", dest()), (std::vector<std::string>{at("a.txt")}));
}

TEST_F(Outputs, ASecondPullReportsTheRunsFilesAgain) {
    outputs({{"a.txt", "1"}});
    api::pull_output("alice/k", dest());
    // The list follows what the run produced, not which files are new on disk.
    EXPECT_EQ(api::pull_output("alice/k", dest()), (std::vector<std::string>{at("a.txt")}));
}

TEST_F(Outputs, OlderFilesInTheFolderAreNotReported) {
    fs::create_directories(dest());
    std::ofstream(dest() / "old.txt") << "from before";
    outputs({{"new.txt", "1"}});
    EXPECT_EQ(api::pull_output("alice/k", dest()), (std::vector<std::string>{at("new.txt")}));
}

TEST_F(Outputs, NamesThatLeaveTheFolderAreRefused) {
    // One name climbs out with "..", one is absolute. Both are passed over without an error, and
    // the remaining file is still fetched.
    outputs({{"../evil.txt", "x"}, {"/etc/owned", "x"}, {"ok.txt", "1"}});
    EXPECT_EQ(api::pull_output("alice/k", dest()), (std::vector<std::string>{at("ok.txt")}));
    EXPECT_FALSE(fs::exists(tmp() / "evil.txt"));
}

TEST_F(Outputs, NoOutputsNoLogGivesNothing) {
    outputs({}, std::nullopt);
    EXPECT_TRUE(api::pull_output("alice/k", dest()).empty());
    // The folder is created even when there is nothing to put in it.
    EXPECT_TRUE(fs::is_directory(dest()));
}

TEST_F(Outputs, CountFollowsPages) {
    auto page = [](int n, const std::string& next) {
        Json files = Json::array();
        for (int i = 0; i < n; ++i) files.push_back(Json{{"name", "f" + std::to_string(i)}});
        return Json{{"files", files}, {"nextPageToken", next}};
    };
    // The token chain runs from none to p2 to p3, and an empty token ends it: 200 + 200 + 17 = 417
    // files.
    stub_.on("ListKernelFiles", [&page](const Json& body) {
        std::string token = body.value("pageToken", "");
        if (token.empty()) return Reply(page(200, "p2"));
        if (token == "p2") return Reply(page(200, "p3"));
        return Reply(page(17, ""));
    });
    EXPECT_EQ(api::count_output_files("alice/k"), 417);
    auto bodies = stub_.bodies("ListKernelFiles");
    ASSERT_EQ(bodies.size(), 3u);
    for (const Json& b : bodies) EXPECT_EQ(b["pageSize"], 200);
}

TEST_F(Outputs, CountEdges) {
    stub_.on("ListKernelFiles", [](const Json&) {
        return Reply(Json{{"files", Json::array()}, {"nextPageToken", ""}});
    });
    EXPECT_EQ(api::count_output_files("alice/k"), 0);
    // An answer without any fields means the defaults, so it counts as 0 files and not as an
    // unknown number.
    stub_.on("ListKernelFiles", [](const Json&) { return Reply(Json::object()); });
    EXPECT_EQ(api::count_output_files("alice/k"), 0);

    int calls = 0;
    stub_.on("ListKernelFiles", [&calls](const Json&) {
        return ++calls == 1
                   ? Reply(Json{{"files", Json::array({Json::object()})}, {"nextPageToken", "p2"}})
                   : Reply(500, Json{{"message", "x"}});
    });
    // The first page held one file, but the second failed. A partial count would be misleading, so
    // the result is empty instead of 1.
    EXPECT_EQ(api::count_output_files("alice/k"), std::nullopt);

    // A failed sign-in is not a missing count.
    env_.set("KAGGLE_USERNAME", std::nullopt).set("KAGGLE_KEY", std::nullopt);
    EXPECT_THROW(api::count_output_files("alice/k"), base::CommandExit);
}

TEST_F(Outputs, PullNotebookPrefersNotebooksThenScriptsByName) {
    // Registers the source answer for the given kernel type; calling it again switches the type
    // for the next pull.
    auto serve_source = [this](const std::string& type) {
        stub_.on("GetKernel", [type](const Json&) {
            return Reply(Json{{"metadata",
                               {{"ref", "alice/k"},
                                {"title", "K"},
                                {"language", "python"},
                                {"kernelType", type}}},
                              {"blob",
                               {{"source", "print(1)"},
                                {"language", "python"},
                                {"kernelType", type},
                                {"slug", "k"}}}});
        });
    };
    fs::path d = dest();
    serve_source("script");
    EXPECT_EQ(api::pull_notebook("alice/k", d), d / "k.py");
    EXPECT_TRUE(fs::exists(d / "kernel-metadata.json"));

    serve_source("notebook");
    // Both k.py and k.ipynb are now in the folder, and the notebook wins.
    EXPECT_EQ(api::pull_notebook("alice/k", d), d / "k.ipynb");  // beside k.py from before

    std::ofstream(d / "a.ipynb") << "{}";
    // Among notebooks the first by name is chosen, even though a.ipynb isn't the file this pull
    // wrote.
    EXPECT_EQ(api::pull_notebook("alice/k", d), d / "a.ipynb");

    fs::path other = tmp() / "other";
    fs::create_directories(other / "sub");
    std::ofstream(other / "sub" / "deep.ipynb") << "{}";
    stub_.on("GetKernel", [](const Json&) {
        return Reply(Json{
            {"metadata", {{"ref", "alice/k"}}},
            {"blob",
             {{"source", "x <- 1"}, {"language", "r"}, {"kernelType", "script"}, {"slug", "k"}}}});
    });
    // The R source is no match, and a notebook in a subfolder isn't looked for, so the folder
    // itself is returned.
    EXPECT_EQ(api::pull_notebook("alice/k", other), other);
}

TEST_F(Outputs, ProgressProbe) {
    const std::string progress = std::string(ostrel::identity::PROGRESS_FILE);
    struct Case {
        std::optional<std::string> content;  // the progress file among the outputs, or none
        std::optional<Json> expected;
    };
    // Empty means no readable progress: the file is missing, isn't valid JSON, or isn't an object.
    // An object without "cells" is readable and gives an empty list, so callers can tell "no steps
    // yet" from "unknown".
    const Case cases[] = {
        {R"({"cells": [{"cell": 1, "elapsed": 0.5, "ts": "10:00:00", "status": "done"},
                       {"cell": 2, "elapsed": 1.5, "ts": "10:00:01", "status": "error"}]})",
         Json::parse(R"([{"cell": 1, "elapsed": 0.5, "ts": "10:00:00", "status": "done"},
                         {"cell": 2, "elapsed": 1.5, "ts": "10:00:01", "status": "error"}])")},
        {std::nullopt, std::nullopt},
        {"[1, 2]", std::nullopt},
        {"{not json", std::nullopt},
        {"{\"other\": 1}", Json::array()},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A folder of its own for each case, because the probe also reads a progress file left
        // from an earlier pull.
        fs::path temp = tmp() / ("probe" + std::to_string(n++));
        fs::create_directories(temp);
        if (c.content) {
            outputs({{progress, *c.content}});
        } else {
            outputs({{"other.txt", "1"}});
        }
        EXPECT_EQ(api::try_poll_progress("alice/k", temp), c.expected)
            << c.content.value_or("<none>");
    }
}

TEST_F(Outputs, ProgressProbeIsNoneWhenTheServiceRefusesAndReadsWhatIsLeft) {
    fs::path temp = tmp() / "probe";
    fs::create_directories(temp);
    stub_.on("ListKernelSessionOutput", [](const Json&) {
        return Reply(500, Json{{"message", "busy"}});
    });
    // A refused listing is treated as having no progress yet; the probe doesn't throw.
    EXPECT_EQ(api::try_poll_progress("alice/k", temp), std::nullopt);

    std::ofstream(temp / std::string(ostrel::identity::PROGRESS_FILE))
        << R"({"cells": [{"cell": 1}]})";
    outputs({});
    // The run lists no outputs this time, so the cells come from the file already in the folder.
    EXPECT_EQ(api::try_poll_progress("alice/k", temp), Json::parse(R"([{"cell": 1}])"));
}
