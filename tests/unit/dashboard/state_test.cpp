/*
 * Checks the state object that the dashboard's workers and key handler share. The tests change it
 * through its methods and then read it back through a snapshot, which is a copy, so what they
 * compare does not move under them. Attaching to a kernel raises a generation number, and late
 * writes that carry an older number are dropped. Wakeup and leave flags are asked for before the
 * change that should set them. The last tests cover the key table, several threads writing at
 * once, and how a project folder yields its kernel ref.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "dashboard/dashboard.hpp"

namespace ostrel::dashboard {
namespace {

// The refs end in the row's index, so rows(3) gives alice/k0, alice/k1 and alice/k2, and a test
// can tell from the attached ref which row was highlighted. With n at 0 the list is empty.
std::vector<api::KernelListRow> rows(int n, std::string_view prefix = "alice/k") {
    std::vector<api::KernelListRow> out;
    for (int i = 0; i < n; ++i)
        out.push_back({std::string(prefix) + std::to_string(i), "t", {}, {}, {}});
    return out;
}

TEST(DashboardState, NewRecordDefaults) {
    DashboardState s;
    const DashboardView v = s.snapshot();
    EXPECT_EQ(v.username, "");
    EXPECT_TRUE(v.notebooks.empty());
    EXPECT_EQ(v.selected, 0);
    EXPECT_FALSE(v.ref);
    EXPECT_EQ(v.status.status, "unknown");
    EXPECT_TRUE(v.logs.empty());
    EXPECT_FALSE(v.quota);
    EXPECT_TRUE(v.follow);
    EXPECT_EQ(v.error, "");
    EXPECT_EQ(v.fatal, "");
    EXPECT_EQ(v.generation, 0);
    EXPECT_FALSE(v.pending);
    EXPECT_FALSE(s.stop().is_set());
}

TEST(DashboardState, AttachWithNothingRecordsAnErrorOnly) {
    // Two ways of having nothing to attach to: no row at all, and a highlighted row whose ref is
    // empty. Both must leave the generation at 0 and the worker asleep.
    for (const auto& list :
         {rows(0), std::vector<api::KernelListRow>{{"", "untitled", {}, {}, {}}}}) {
        DashboardState s;
        auto wake = s.new_wakeup();
        s.set_notebooks(list);
        s.attach();
        const DashboardView v = s.snapshot();
        EXPECT_EQ(v.error, "Nothing to attach to yet.");
        EXPECT_FALSE(v.ref);
        EXPECT_EQ(v.generation, 0);
        EXPECT_FALSE(wake->is_set());
    }
}

// A ref given at construction counts as generation 0, so the first attach makes it 1 even though
// the ref is the same. The log, status and error belong to the old attachment and are reset; the
// follow setting is the user's choice and survives.
TEST(DashboardState, ReattachClearsAndNumbersTheAttachment) {
    DashboardState s(std::nullopt, "alice/k0");
    auto wake = s.new_wakeup();
    s.set_notebooks(rows(3));
    s.append_log("old\n");
    s.set_status({"running", "", nullptr, std::nullopt});
    s.toggle_follow();
    s.set_error("boom");
    s.attach("");  // the empty text falls back to the highlighted row
    const DashboardView v = s.snapshot();
    EXPECT_EQ(v.ref, "alice/k0");
    EXPECT_TRUE(v.logs.empty());
    EXPECT_EQ(v.status.status, "unknown");
    EXPECT_EQ(v.generation, 1);
    EXPECT_EQ(v.error, "");
    EXPECT_FALSE(v.follow);
    EXPECT_TRUE(wake->is_set());
}

TEST(DashboardState, SelectionStaysInRange) {
    DashboardState s;
    s.move(1);
    EXPECT_EQ(s.snapshot().selected, 0);
    s.set_notebooks(rows(10));
    // Row 7 of 10 is highlighted when the list shrinks to 5, so the selection is pulled back to
    // the last row, 4.
    s.move(7);
    s.set_notebooks(rows(5));
    EXPECT_EQ(s.snapshot().selected, 4);
    s.move(1);
    EXPECT_EQ(s.snapshot().selected, 4);
    s.move(-100);
    EXPECT_EQ(s.snapshot().selected, 0);
    s.move(-1);
    EXPECT_EQ(s.snapshot().selected, 0);
    // A longer list must not move the highlight: index 3 stays 3 when the list grows from 5 rows
    // to 10.
    s.move(3);
    s.set_notebooks(rows(10));
    EXPECT_EQ(s.snapshot().selected, 3);
    s.set_notebooks({});
    EXPECT_EQ(s.snapshot().selected, 0);
}

TEST(DashboardState, LogLinesLoseTheirLineEndAndAreBounded) {
    DashboardState s;
    // Text made of nothing but line ends adds no line, while the two spaces appended below are
    // content and are kept.
    for (const char* bare : {"", "\n", "\r\n", "\r\r\n\n"}) s.append_log(bare);
    EXPECT_TRUE(s.snapshot().logs.empty());
    s.append_log("a\r\n");
    s.append_log("  ");
    EXPECT_EQ(s.snapshot().logs, (std::deque<std::string>{"a", "  "}));
    for (int i = 0; i < 2000; ++i) s.append_log("line " + std::to_string(i));
    const DashboardView v = s.snapshot();
    ASSERT_EQ(v.logs.size(), LOG_LINES);
    EXPECT_EQ(v.logs.front(), "line 0");
}

// Kaggle often sends several lines in one event: each is a line of the log, and the bound counts
// lines, not events.
TEST(DashboardState, EachLineOfAnEventIsOneLineAndTheBoundCountsLines) {
    DashboardState s;
    // The blank line between the second and third is dropped, and the leading tab becomes eight
    // spaces because it starts at column 0.
    s.append_log("bulk line 1\nbulk line 2\r\n\n\tbulk line 3\n");
    EXPECT_EQ(s.snapshot().logs,
              (std::deque<std::string>{"bulk line 1", "bulk line 2", "        bulk line 3"}));
    std::string big;
    for (int i = 0; i < 2500; ++i) big += "big " + std::to_string(i) + "\n";
    s.append_log(big);
    const DashboardView v = s.snapshot();
    ASSERT_EQ(v.logs.size(), LOG_LINES);
    EXPECT_EQ(v.logs.front(), "big 500");
    EXPECT_EQ(v.logs.back(), "big 2499");
    // The path that checks the generation must split lines as well, so "one" and "two" take the
    // last two places.
    s.append_log_for(v.generation, "one\ntwo");
    EXPECT_EQ(s.snapshot().logs.back(), "two");
    EXPECT_EQ(s.snapshot().logs[LOG_LINES - 2], "one");
}

// The argument is the prefix a worker puts before its own messages. The error goes away when it
// starts with that prefix, so a recovered log stream does not hide a status failure that still
// stands.
TEST(DashboardState, AWorkerClearsOnlyItsOwnError) {
    DashboardState s;
    s.set_error("status: gone");
    s.clear_error("log stream: ");
    EXPECT_EQ(s.snapshot().error, "status: gone");
    s.clear_error("status: ");
    EXPECT_EQ(s.snapshot().error, "");
}

TEST(DashboardState, TheStreamIsToldToLeaveOnAttachFollowAndQuit) {
    DashboardState s(std::nullopt, "alice/a");
    const auto leave = s.new_leave_flag();
    const auto wake = s.new_wakeup();
    s.request_refresh();  // a refresh leaves a working stream alone
    EXPECT_FALSE(leave->is_set());
    EXPECT_TRUE(wake->is_set());
    s.attach("alice/b");
    EXPECT_TRUE(leave->is_set());
    // The flag is cleared by hand after each step, so that the next check proves the next call set
    // it and not an earlier one.
    leave->clear();
    s.toggle_follow();
    EXPECT_TRUE(leave->is_set());
    leave->clear();
    s.quit();
    EXPECT_TRUE(leave->is_set());
    EXPECT_TRUE(s.new_leave_flag()->is_set());  // one asked for after the quit too
}

TEST(DashboardState, HostileLogLinesCannotSteerTheTerminal) {
    DashboardState s;
    // The space after \x07 ends the hex escape; an "a" right behind it would be read as another
    // digit of the number.
    s.append_log("\x1b[2Jwiped\x1b]0;title\x07 a\rb\tc\n");
    const std::string line = s.snapshot().logs.front();
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line.find('\x07'), std::string::npos);
    // Control characters are shown in caret form, and the tab is expanded after that. The text up
    // to "b" then fills 27 columns, so five spaces reach the next multiple of eight, 32.
    EXPECT_EQ(line, "^[[2Jwiped^[]0;title^G a^Mb     c");
}

TEST(DashboardState, LinesAndStatusOfAnOldAttachmentAreDropped) {
    DashboardState s(std::nullopt, "alice/a");
    // The second half of the attachment is its generation, here 0. A worker keeps it from the
    // start of its work, and after the attach raises it to 1, whatever it still writes under 0 is
    // ignored.
    const long long old = s.attachment().second;
    s.attach("alice/b");
    s.append_log_for(old, "from a\n");
    s.set_status_for(old, {"error", "", nullptr, std::nullopt});
    EXPECT_TRUE(s.snapshot().logs.empty());
    EXPECT_EQ(s.snapshot().status.status, "unknown");
    s.append_log_for(s.attachment().second, "from b\n");
    EXPECT_EQ(s.snapshot().logs.size(), 1u);
}

// A refresh clears the ordinary error but not the fatal one, and a later fatal message does not
// replace the first, which names the original cause.
TEST(DashboardState, FatalKeepsTheFirstAndSurvivesRefreshAndReattach) {
    DashboardState s(std::nullopt, "alice/a");
    s.set_fatal("first");
    s.set_fatal("second");
    s.request_refresh();
    s.attach("alice/a");
    EXPECT_EQ(s.snapshot().fatal, "first");
    s.set_error("x");
    s.request_refresh();
    EXPECT_EQ(s.snapshot().error, "");
}

TEST(DashboardState, QuitBeatsAQueuedExecute) {
    DashboardState s;
    s.request(ACTION_EXECUTE);
    EXPECT_EQ(s.take_request(), "execute");
    // Taking a request also empties the slot, so one key press cannot start two runs.
    EXPECT_FALSE(s.take_request());
    auto wake = s.new_wakeup();
    s.request(ACTION_EXECUTE);
    s.quit();
    EXPECT_FALSE(s.take_request());
    EXPECT_FALSE(s.snapshot().pending);
    EXPECT_TRUE(s.stop().is_set());
    EXPECT_TRUE(wake->is_set());
}

// The view must hold its own copies of the log, the rows and the status. If it shared them with
// the state, the changes below would show in it.
TEST(DashboardState, SnapshotIsPrivate) {
    DashboardState s(std::nullopt, "alice/a");
    s.set_notebooks(rows(2));
    s.append_log("one");
    const DashboardView v = s.snapshot();
    s.append_log("two");
    s.set_notebooks(rows(5));
    s.set_status({"running", "", nullptr, std::nullopt});
    s.attach("alice/b");
    EXPECT_EQ(v.logs.size(), 1u);
    EXPECT_EQ(v.notebooks.size(), 2u);
    EXPECT_EQ(v.status.status, "unknown");
    EXPECT_EQ(v.ref, "alice/a");
}

TEST(DashboardKeys, TableBindsExactlyItsKeys) {
    DashboardState s;
    s.set_notebooks(rows(3));
    // An unbound key must report false and leave the selection alone. Case matters, and the empty
    // key counts as unbound.
    for (const char* unbound : {"Q", "J", "1", "", "\x03", "\t"}) {
        EXPECT_FALSE(handle_key(unbound, s)) << unbound;
    }
    EXPECT_EQ(s.snapshot().selected, 0);
    EXPECT_TRUE(handle_key("j", s));
    EXPECT_TRUE(handle_key("j", s));
    EXPECT_TRUE(handle_key("k", s));
    EXPECT_EQ(s.snapshot().selected, 1);
    // Two steps down and one up leave row 1 highlighted. Enter arrives as either a carriage return
    // or a newline, and both must attach.
    EXPECT_TRUE(handle_key("\r", s));
    EXPECT_EQ(s.snapshot().ref, "alice/k1");
    EXPECT_TRUE(handle_key("j", s));
    EXPECT_TRUE(handle_key("\n", s));
    EXPECT_EQ(s.snapshot().ref, "alice/k2");
    EXPECT_TRUE(handle_key("f", s));
    EXPECT_FALSE(s.following());
    EXPECT_TRUE(handle_key("f", s));
    EXPECT_TRUE(s.following());
    EXPECT_TRUE(handle_key("x", s));
    EXPECT_EQ(s.snapshot().pending, "execute");
    EXPECT_TRUE(handle_key("\x1b", s));
    EXPECT_TRUE(s.stop().is_set());
    EXPECT_EQ(detail::KEY_ACTIONS().size(), 9u);
}

// Many threads change the state while the main thread takes snapshots: every snapshot keeps the
// invariants (selection in range, no empty line, the bound).
TEST(DashboardState, ConcurrentWritersNeverBreakASnapshot) {
    auto s = std::make_shared<DashboardState>(std::nullopt, "alice/a");
    std::vector<std::thread> writers;
    writers.emplace_back([s] {
        for (int i = 0; i < 3000; ++i) s->append_log("l" + std::to_string(i));
    });
    writers.emplace_back([s] {
        // The list cycles through 0 to 6 rows, so it keeps becoming empty or shorter under the
        // current selection.
        for (int i = 0; i < 3000; ++i) s->set_notebooks(rows(i % 7));
    });
    writers.emplace_back([s] {
        // Each pair of moves adds up to one row down, which keeps pushing the selection against
        // the end of the list.
        for (int i = 0; i < 3000; ++i) s->move(i % 2 ? 3 : -2);
    });
    writers.emplace_back([s] {
        for (int i = 0; i < 300; ++i) s->attach("alice/b");
    });
    for (int i = 0; i < 500; ++i) {
        const DashboardView v = s->snapshot();
        if (v.notebooks.empty()) {
            EXPECT_EQ(v.selected, 0);
        } else {
            EXPECT_LT(v.selected, static_cast<int>(v.notebooks.size()));
        }
        EXPECT_LE(v.logs.size(), LOG_LINES);
        for (const auto& l : v.logs) EXPECT_FALSE(l.empty());
    }
    for (auto& t : writers) t.join();
    // The count starts at 0 and one thread attaches 300 times, so a lost update would leave it
    // lower.
    EXPECT_EQ(s->snapshot().generation, 300);
}

}  // namespace
}  // namespace ostrel::dashboard

namespace ostrel::dashboard {
namespace {

TEST(DashboardProject, RefFromTheProjectsMetadata) {
    const fs::path dir =
        fs::temp_directory_path() / ("ostrel-dash-ref-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // An id that is empty, null, zero or false counts as missing, while another number is taken as
    // its text. A document that is not an object, or not JSON at all, gives no ref instead of an
    // exception.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"id": "alice/demo"})", "alice/demo"},
        {R"({"id": 12})", "12"},
        {R"({"id": ""})", std::nullopt},
        {R"({"id": null})", std::nullopt},
        {R"({"id": 0})", std::nullopt},
        {R"({"id": false})", std::nullopt},
        {R"({"title": "x"})", std::nullopt},
        {R"(["alice/demo"])", std::nullopt},
        {"{not json", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before project_ref opens it.
        std::ofstream(dir / "kernel-metadata.json") << text;
        EXPECT_EQ(project_ref(dir), want) << text;
    }
    fs::remove_all(dir);
    EXPECT_EQ(project_ref(dir), std::nullopt);
    EXPECT_EQ(project_ref(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace ostrel::dashboard
