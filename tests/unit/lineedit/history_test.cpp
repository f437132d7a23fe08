/*
 * Checks the command history at three levels: the file that stores it, the lookups in memory, and
 * the keys with which the editor uses it. The file tests compare exact bytes and permission bits.
 * The lookup tests work on indexes that grow from the oldest entry to the newest. The editor tests
 * fill a history first, then queue keys on a fake terminal and run a prompt over them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "lineedit/lineedit.hpp"
#include "lineedit_fixture.hpp"
#include "support/fake_terminal.hpp"
#include "support/tmp.hpp"

namespace lineedit {
namespace {

namespace fs = std::filesystem;

// Opened in binary so that the bytes compare exactly. A file that can't be opened reads as an
// empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

// Restores the process's umask on the way out.
struct ScopedUmask {
    // `umask` sets the new mask and returns the former one in the same call. The mask belongs to
    // the whole process, so files made by other threads in the meantime would get it too.
    explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
    ~ScopedUmask() { ::umask(old); }
    mode_t old;
};

TEST(HistoryFile, IsCreatedOwnerOnlyByTheOpenItself) {
    support::TempDir dir;
    const fs::path p = dir.path() / "history";
    ScopedUmask open_umask(0);  // even with nothing masked, the new file is never wider than 0600
    auto h = History::open_file(p);
    // Checked before the first `add`, so the mode must be right as soon as the file exists, not
    // only after a write.
    EXPECT_EQ(mode_of(p), fs::perms::owner_read | fs::perms::owner_write);
    h->add("ls");
    EXPECT_EQ(mode_of(p), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(HistoryFile, ExistingFileKeepsItsModeAndContent) {
    support::TempDir dir;
    const fs::path p = dir.path() / "history";
    {
        // The inner block closes the stream, so the content is on disk before the history opens
        // the file.
        std::ofstream out(p);
        out << "old one\nold two\n";
    }
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto h = History::open_file(p);
    ASSERT_EQ(h->size(), 2u);
    EXPECT_EQ(h->at(1), "old two");
    h->add("new");
    // Read while `h` is still open: an added entry must have reached the file by the time `add`
    // returns.
    EXPECT_EQ(slurp(p), "old one\nold two\nnew\n");
    EXPECT_EQ(mode_of(p), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(HistoryFile, EntriesRoundTripWithLineBreaksAndBackslashes) {
    support::TempDir dir;
    const fs::path p = dir.path() / "history";
    {
        auto h = History::open_file(p);
        h->add("echo one\necho two");
        h->add("path\\n not a break");
        h->add("   ");  // blank lines are not stored
        h->add("last");
    }
    // Each entry takes one line of the file. A line break is written as a backslash and an n, and
    // a backslash is doubled; that keeps the second entry, which really contains a backslash and
    // an n, from being read back as a break.
    EXPECT_EQ(slurp(p), "echo one\\necho two\npath\\\\n not a break\nlast\n");
    auto again = History::open_file(p);
    ASSERT_EQ(again->size(), 3u);
    EXPECT_EQ(again->at(0), "echo one\necho two");
    EXPECT_EQ(again->at(1), "path\\n not a break");
}

TEST(HistoryFile, ALastLineWithoutLineEndIsKeptAndNotGluedToTheNext) {
    support::TempDir dir;
    const fs::path p = dir.path() / "history";
    {
        std::ofstream out(p);
        out << "first\nunfinished";
    }
    auto h = History::open_file(p);
    h->add("next");
    // The missing line end has to be written before "next", or the two entries would become
    // "unfinishednext".
    EXPECT_EQ(slurp(p), "first\nunfinished\nnext\n");
}

TEST(HistoryFile, AFolderThatCannotBeOpenedIsAnError) {
    support::TempDir dir;
    EXPECT_THROW(History::open_file(dir.path() / "missing" / "history"), std::system_error);
}

TEST(History, SuggestionIsTheMostRecentLongerEntry) {
    History h;
    for (const char* line : {"git status", "git stash", "ls -la", "git status -s", "gi"})
        h.add(line);
    // "git status", "git stash" and "git status -s" all fit; the one added last wins.
    EXPECT_EQ(h.suggest("git st"), "git status -s");
    EXPECT_EQ(h.suggest("git stas"), "git stash");
    EXPECT_EQ(h.suggest("gi"), "git status -s");  // "gi" itself is not longer
    EXPECT_EQ(h.suggest("ls -la"), std::nullopt);
    EXPECT_EQ(h.suggest(""), std::nullopt);
    EXPECT_EQ(h.suggest("x"), std::nullopt);
    h.add("git stash pop");  // stored after the index was built
    EXPECT_EQ(h.suggest("git st"), "git stash pop");
    h.add("git status -s");  // an older text used again becomes the most recent
    EXPECT_EQ(h.suggest("git st"), "git status -s");
}

TEST(History, SuggestionMatchesAScanOnALargeHistory) {
    History h;
    // The fixed seed gives the same lines on each run. Only 7 * 7 * 50 = 2450 different texts are
    // possible, so among 20000 entries many are repeats.
    std::mt19937 rng(7);
    std::vector<std::string> all;
    const char* words[] = {"push", "pull", "status", "logs", "init", "run", "dataset"};
    for (int i = 0; i < 20000; ++i) {
        std::string line = words[rng() % 7];
        line += " " + std::string(words[rng() % 7]) + " " + std::to_string(rng() % 50);
        all.push_back(line);
        h.add(line);
        // Later lines are added after the first lookup, so both ways into the index are covered:
        // built in one go, and extended entry by entry.
        if (i == 10000) (void)h.suggest("p");  // build the index half way
    }
    for (const char* prefix : {"p", "pu", "push s", "logs init 4", "dataset run 1", "zzz"}) {
        std::optional<std::string> want;
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            // The expected answer comes from a plain scan, newest first. `rfind` with position 0
            // can only match at the very start, which makes it a prefix test.
            if (it->size() > std::strlen(prefix) && it->rfind(prefix, 0) == 0) {
                want = *it;
                break;
            }
        }
        EXPECT_EQ(h.suggest(prefix), want) << prefix;
    }
}

TEST(History, PrefixSearchSkipsRepeatsAndGoesBothWays) {
    History h;
    // The indexes are 0 "kernels push", 1 "status", 2 "kernels pull", 3 "kernels push" and 4 "ls".
    // Searching back from 5 for "kernels" gives 3, then 2.
    for (const char* line : {"kernels push", "status", "kernels pull", "kernels push", "ls"})
        h.add(line);
    // Newest first, each text once (its latest use), only those starting with the prefix.
    auto i = h.find_prefix_before(h.size(), "kernels");
    ASSERT_TRUE(i);
    EXPECT_EQ(h.at(*i), "kernels push");
    auto j = h.find_prefix_before(*i, "kernels");
    ASSERT_TRUE(j);
    EXPECT_EQ(h.at(*j), "kernels pull");
    // Index 0 has the prefix too, but its text was already given at index 3, so nothing is left
    // before 2.
    EXPECT_EQ(h.find_prefix_before(*j, "kernels"), std::nullopt);
    EXPECT_EQ(h.find_prefix_after(*j, "kernels"), i);
    // An empty prefix walks every distinct entry.
    auto k = h.find_prefix_before(h.size(), "");
    ASSERT_TRUE(k);
    EXPECT_EQ(h.at(*k), "ls");
}

TEST(History, SearchBackFindsSubstrings) {
    History h;
    for (const char* line : {"dataset pull a", "status", "kernels pull b"}) h.add(line);
    auto i = h.search_back(h.size(), "pull");
    ASSERT_TRUE(i);
    EXPECT_EQ(h.at(*i), "kernels pull b");
    // The first hit is at index 2. Going on from 1 rules out finding the same entry again.
    auto j = h.search_back(*i - 1, "pull");
    ASSERT_TRUE(j);
    EXPECT_EQ(h.at(*j), "dataset pull a");
    EXPECT_EQ(*j, 0u);
    EXPECT_EQ(h.search_back(h.size(), "nothing"), std::nullopt);
}

// --- the editor's use of the history ---

struct Session {
    // Declared before `e`, so the editor is destroyed while its terminal still exists.
    FakeTerminal t{60, 10};
    std::shared_ptr<History> h = std::make_shared<History>();
    std::unique_ptr<Editor> e;
    // The lines are given oldest first and stored before the editor is built.
    explicit Session(std::initializer_list<const char*> lines) {
        for (const char* l : lines) h->add(l);
        Options o = plain_options();
        o.history = h;
        e = std::make_unique<Editor>(t, std::move(o));
    }
    PromptResult run(std::string keys) {
        // These keys go behind whatever the test has already queued on `t`, so earlier steps run
        // first within the same prompt.
        t.feed(std::move(keys));
        return prompt_fed(t, *e);
    }
};

TEST(EditorHistory, UpAndDownSearchByWhatWasTyped) {
    struct Case {
        std::string keys;
        std::string line;
    };
    // With "ker" typed, Up visits only entries that start with it: "ls" and "status" are passed
    // over and "kernels pull" comes first. With nothing typed every entry counts. If no entry
    // fits, as with "zzz", the line stays.
    const Case cases[] = {
        {"\x1b[A\r", "ls"},
        {"\x1b[A\x1b[A\r", "kernels pull"},
        {"\x1b[A\x1b[A\x1b[A\x1b[A\r", "kernels push"},  // the oldest stays
        {"ker\x1b[A\r", "kernels pull"},
        {"ker\x1b[A\x1b[A\r", "kernels push"},
        {"ker\x1b[A\x1b[A\x1b[B\r", "kernels pull"},
        {"ker\x1b[A\x1b[B\r", "ker"},   // back down past the newest: what was typed
        {"ker\x10\r", "kernels pull"},  // Ctrl-P
        {"zzz\x1b[A\r", "zzz"},
    };
    for (const auto& c : cases) {
        // A new session for each case, because accepted lines join the history and would change
        // what Up finds next.
        Session s({"kernels push", "status", "kernels pull", "ls"});
        EXPECT_EQ(s.run(c.keys).line, c.line) << c.keys;
    }
}

TEST(EditorHistory, GreySuggestionIsAcceptedWithRightOrEnd) {
    for (const char* accept : {"\x1b[C", "\x1b[F", "\x05", "\x06"}) {
        Session s({"kernels status -v", "ls"});
        s.t.feed("kern");
        s.t.feed_call([&] {
            EXPECT_EQ(s.t.row(0), "> kernels status -v");
            // The cursor stays behind the typed text, at 2 + 4 = 6, although the suggestion is
            // drawn further right. Column 3 below lies in the typed part and column 7 in the
            // suggested one.
            EXPECT_EQ(s.t.cursor_col(), 6);
            EXPECT_NE(s.t.sgr_at(0, 7), "");  // the suggested part is drawn in its own style
            EXPECT_EQ(s.t.sgr_at(0, 3), "");
        });
        EXPECT_EQ(s.run(std::string(accept) + "\r").line, "kernels status -v");
    }
}

TEST(EditorHistory, SuggestionIsNotPartOfTheLineUnlessAccepted) {
    Session s({"kernels status -v"});
    s.t.feed("kern");
    auto r = s.run("\r");
    EXPECT_EQ(r.line, "kern");
    EXPECT_EQ(s.t.row(0), "> kern");  // the accepted line is drawn without it
}

TEST(EditorHistory, CtrlRSearchesBackAndEnterKeepsTheFoundLine) {
    Session s({"dataset pull a", "status", "kernels pull b"});
    s.t.feed("\x12pul");
    s.t.feed_call([&] {
        EXPECT_EQ(s.t.row(0), "> kernels pull b");
        EXPECT_EQ(s.t.row(1), "search: pul");
    });
    // Pressed again during a search, Ctrl-R keeps the text "pul" and moves on to the next older
    // entry that contains it.
    s.t.feed("\x12");
    s.t.feed_call([&] { EXPECT_EQ(s.t.row(0), "> dataset pull a"); });
    s.t.feed("x");
    s.t.feed_call([&] { EXPECT_EQ(s.t.row(1), "search (no match): pulx"); });
    s.t.feed("\x7f\r");  // Enter ends the search; a second Enter accepts
    // The search row is gone but the prompt is still open, with the found line in it.
    s.t.feed_call([&] { EXPECT_EQ(s.t.screen(), "> dataset pull a"); });
    EXPECT_EQ(s.run("\r").line, "dataset pull a");
}

TEST(EditorHistory, EscapeLeavesTheSearchWithTheLineAsItWas) {
    Session s({"status"});
    // The search has put "status" in place of the typed line, so leaving it has to bring "my line"
    // back.
    s.t.feed("my line\x12sta\x1b");
    s.t.feed("");  // the time-out that makes ESC a key of its own
    s.t.feed_until([&] { return s.t.screen() == "> my line"; });
    EXPECT_EQ(s.run("\r").line, "my line");
}

TEST(EditorHistory, AcceptedLinesAreStoredAndRecalled) {
    // The folder outlives both editors. The inner block ends the first editor and its history
    // before the file is opened a second time, so the later lines can only come from disk.
    support::TempDir dir;
    FakeTerminal t;
    {
        Options o;
        o.history = History::open_file(dir.path() / "history");
        Editor e(t, std::move(o));
        t.feed("first\rsecond\r");
        EXPECT_EQ(e.prompt(simple_prompt()).line, "first");
        EXPECT_EQ(e.prompt(simple_prompt()).line, "second");
        t.feed("dropped\x03");
        EXPECT_EQ(e.prompt(simple_prompt()).status, PromptResult::Status::interrupted);
    }
    // Enter stored both lines in order, and the line dropped with Ctrl-C was not written.
    EXPECT_EQ(slurp(dir.path() / "history"), "first\nsecond\n");
    Options o;
    o.history = History::open_file(dir.path() / "history");
    Editor e(t, std::move(o));
    // The first Up gives "second", the newest entry, and the second Up gives "first".
    t.feed("\x1b[A\x1b[A\r");
    EXPECT_EQ(prompt_fed(t, e).line, "first");
}

}  // namespace
}  // namespace lineedit
