// The glob filter of output downloads: which relative paths pass.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "api/api.hpp"
#include "api_fixture.hpp"

namespace api = ostrel::api;
namespace fs = std::filesystem;

namespace {
// No pattern means no filter, so every path passes. regex_search accepts a match anywhere in the
// path, so the pattern has to bring its own anchors.
bool passes(const std::vector<std::string>& only, const std::vector<std::string>& exclude,
            const std::string& path) {
    auto pattern = api::_output_filter_regex(only, exclude);
    if (!pattern) return true;
    return std::regex_search(path, std::regex(*pattern, std::regex::ECMAScript));
}
}  // namespace

TEST(OutputFilter, NoGlobsNoPattern) { EXPECT_EQ(api::_output_filter_regex({}, {}), std::nullopt); }

TEST(OutputFilter, Matches) {
    using V = std::vector<std::string>;
    struct Case {
        V only;
        V exclude;
        const char* path;
        bool expected;
    };
    const Case cases[] = {
        {{"best.pt"}, {}, "best.pt", true},
        {{"best.pt"}, {}, "runs/weights/best.pt", true},
        {{"best.pt"}, {}, "notbest.pt", false},
        {{"runs/*"}, {}, "runs/a.txt", true},
        {{"runs/*"}, {}, "runs/x/y.txt", true},
        {{"runs/*"}, {}, "old/runs/a.txt", true},
        {{"runs/*"}, {}, "xruns/a.txt", false},
        {{"*.csv"}, {}, "deep/dir/b.csv", true},
        {{"*.csv"}, {}, "b.csv.bak", false},
        {{"*.CSV"}, {}, "a.csv", false},
        {{"/a.csv"}, {}, "a.csv", false},
        {{"dir/"}, {}, "dir/a.csv", false},
        {{""}, {}, "a.csv", false},
        {{"**/x.csv"}, {}, "a/x.csv", true},
        {{"**/x.csv"}, {}, "x.csv", false},
        {{"?.txt"}, {}, "a.txt", true},
        {{"?.txt"}, {}, "ab.txt", false},
        {{"file[0-9].txt"}, {}, "file7.txt", true},
        {{"file[0-9].txt"}, {}, "filex.txt", false},
        {{"file[!0-9].txt"}, {}, "filex.txt", true},
        {{"file[!0-9].txt"}, {}, "file7.txt", false},
        {{"a[b.txt"}, {}, "a[b.txt", true},
        {{"a.b"}, {}, "axb", false},
        {{"a+b(1).txt"}, {}, "a+b(1).txt", true},
        {{"x\\y"}, {}, "x\\y", true},
        {{"*.csv", "*.pt"}, {}, "m.pt", true},
        {{}, {"tmp/*"}, "tmp/a.csv", false},
        {{}, {"tmp/*"}, "keep/a.csv", true},
        {{}, {"*.log"}, "a.csv", true},
        {{"*.csv"}, {"tmp/*"}, "tmp/a.csv", false},
        {{"*.csv"}, {"tmp/*"}, "a/tmp/b.csv", false},
        {{"*.csv"}, {"tmp/*"}, "data/a.csv", true},
        {{"*.csv"}, {"tmp/*"}, "data/a.txt", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(passes(c.only, c.exclude, c.path), c.expected)
            << c.path << " only=" << (c.only.empty() ? "" : c.only[0])
            << " exclude=" << (c.exclude.empty() ? "" : c.exclude[0]);
    }
}

TEST(OutputFilter, ExcludeOnlyIsANegativeLookaheadAtTheStart) {
    auto pattern = api::_output_filter_regex({}, {"*.log"});
    ASSERT_TRUE(pattern);
    // Starting with the negative lookahead, anchored by ^, rejects the path as a whole; otherwise
    // a search could step past the excluded part and match later. With no `only` globs there is no
    // positive lookahead.
    EXPECT_EQ(pattern->rfind("^(?!(?:", 0), 0u) << *pattern;
    EXPECT_EQ(pattern->find("(?="), std::string::npos) << *pattern;
}

TEST(SnapshotFiles, RegularFilesAtAnyDepthResolved) {
    apitest::TempDir tmp;
    fs::path root = tmp.path() / "out";
    fs::create_directories(root / "a/b");
    std::ofstream(root / "top.txt") << "1";
    std::ofstream(root / "a/b/deep.txt") << "2";
    // The link leads to top.txt, which is already in the set, so it must add no third entry.
    fs::create_symlink(root / "top.txt", root / "link.txt");

    std::set<std::string> snap = api::_snapshot_files(root);
    // The snapshot holds resolved paths, and the temporary folder may itself lie behind a symbolic
    // link, so the expected paths start from the canonical root.
    fs::path real = fs::canonical(root);
    EXPECT_EQ(snap, (std::set<std::string>{(real / "a/b/deep.txt").string(),
                                           (real / "top.txt").string()}));
    // A folder that does not exist gives an empty set, not an exception.
    EXPECT_TRUE(api::_snapshot_files(tmp.path() / "missing").empty());
}
