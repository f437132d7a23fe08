#pragma once
// The live dashboard: a full-screen view of the user's notebooks, one attached run with its log
// tail and the account's quota, fed by worker threads that read the Kaggle service, with `x` to
// run `execute` without leaving it.
//
// One DashboardState is shared by the main thread (keys, frames, the terminal) and the workers
// (three pollers and a log streamer). Every change goes through a locked method; every frame is
// drawn from a private snapshot without the lock.

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api.hpp"
#include "base/event.hpp"
#include "base/exit.hpp"
#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/threads.hpp"
#include "term/cells.hpp"
#include "term/console.hpp"
#include "term/keys.hpp"
#include "term/live.hpp"
#include "term/modes.hpp"
#include "term/panel.hpp"

namespace ostrel::repl {
struct Session;
}

namespace ostrel::dashboard {

namespace fs = std::filesystem;

// ---- constants ----------------------------------------------------------------------------------

inline constexpr std::size_t LOG_LINES = 2000;
inline constexpr std::string_view ACTION_EXECUTE = "execute";
inline constexpr std::string_view KEY_HINTS =
    "q quit  j/k move  Enter attach  r refresh  f follow  x execute";
// The same keys without their words, for a footer too narrow for KEY_HINTS.
inline constexpr std::string_view KEY_HINTS_SHORT = "q j/k \u23ce r f x";
inline constexpr int EXIT_OK = 0;
// EXIT_FAILURE (1) is the standard one.
inline constexpr int EXIT_NO_TERMINAL = 2;
inline constexpr double DEFAULT_INTERVAL = 15;
inline constexpr double MIN_INTERVAL = 1.0;
inline constexpr double NOTEBOOKS_EVERY = 60.0;
inline constexpr double QUOTA_EVERY = 120.0;
inline constexpr int NOTEBOOK_PAGE_SIZE = 30;
inline constexpr std::string_view STREAM_THREAD_NAME = "ostrel-dashboard-log-stream";
inline constexpr double TICK = 0.25;
inline constexpr int RUN_PANEL_HEIGHT = 8;
namespace detail {
inline constexpr int CHROME_HEIGHT = RUN_PANEL_HEIGHT + 6 + 2;
inline constexpr int NOTEBOOK_CHROME = 8;
// Below this many rows the run box takes only the rows it fills.
inline constexpr int SHORT_SCREEN = 26;
// Longest wait of a worker between two looks at the stop flag.
inline constexpr double WAIT_CHUNK = 0.5;
// Pages of the notebook list read at most (3,000 notebooks at 30 a page).
inline constexpr int MAX_NOTEBOOK_PAGES = 100;
}  // namespace detail

// ---- quota --------------------------------------------------------------------------------------

// One accelerator's hours; a value the service does not give stays none (never zero).
struct QuotaEntry {
    std::optional<double> used;
    std::optional<double> total;
    bool operator==(const QuotaEntry&) const = default;
};

// The dashboard's quota map.
struct Quota {
    std::optional<QuotaEntry> gpu;
    std::optional<QuotaEntry> tpu;
    std::string resets;  // ISO-8601 (or the service's own text form); "" when none
    bool operator==(const Quota&) const = default;
};

// Hours from a number of seconds (a number or text holding one); none when it cannot be read.
std::optional<double> quota_hours(const base::Json& value);
// The service's accelerator-quota answer as the dashboard's quota map.
Quota quota_from_response(const base::Json& response);
std::string _format_one_quota(const std::optional<QuotaEntry>& entry);
// "2025-01-06T00:00:00+00:00" -> "2025-01-06 00:00"; other text unchanged.
std::string _short_time(std::string_view text);
// The footer's quota line; "quota …" while nothing has been fetched.
std::string format_quota(const std::optional<Quota>& quota);
// The quota line from its full form to its shortest: the GPU figure shortened first, then the
// TPU's, then the reset time, which goes last.
std::vector<std::string> quota_forms(const std::optional<Quota>& quota);
// What the footer shows in `width` columns: the fullest quota form beside the full hints, else
// beside the keys alone (KEY_HINTS_SHORT); only when even the shortest does not fit is the quota
// cut, never the keys.
std::pair<std::string, std::string_view> footer_texts(const std::optional<Quota>& quota, int width);

// ---- shared state -------------------------------------------------------------------------------

// Everything a frame needs: the shared state's fields, copied under its lock by snapshot().
struct DashboardView {
    std::optional<fs::path> project;
    std::string username;
    std::vector<api::KernelListRow> notebooks;
    int selected = 0;
    std::optional<std::string> ref;
    api::RunStatus status{"unknown", "", nullptr, std::nullopt};
    std::deque<std::string> logs;  // at most LOG_LINES, oldest first, each already made harmless
    std::optional<Quota> quota;
    bool follow = true;
    std::string error;
    std::string fatal;
    long long generation = 0;
    std::optional<std::string> pending;
};

// The attachment the streamer and the status poller follow: a kernel reference and its number.
using Attachment = std::pair<std::optional<std::string>, long long>;

class DashboardState {
  public:
    explicit DashboardState(std::optional<fs::path> project = std::nullopt,
                            std::optional<std::string> ref = std::nullopt);
    DashboardState(const DashboardState&) = delete;
    DashboardState& operator=(const DashboardState&) = delete;

    DashboardView snapshot() const;
    Attachment attachment() const;
    bool following() const;
    std::optional<std::string> selected_ref() const;

    void set_notebooks(std::vector<api::KernelListRow> rows);
    void set_status(const api::RunStatus& status);
    void set_quota(std::optional<Quota> quota);
    void set_username(const std::optional<std::string>& name);
    void set_error(std::string_view message);
    // Clears the last error when it is one that `prefix` names ("status: "): the worker that
    // wrote it has since succeeded.
    void clear_error(std::string_view prefix);
    void set_fatal(std::string_view message);
    // The log stream's per-event callback: each line of the event is one line of the log (an event
    // may carry several), line ends are framing and empty lines are dropped; each line is made
    // harmless for the terminal (control characters shown, tabs expanded) once, here.
    void append_log(std::string_view event);
    // Appends only while `generation` still names the attachment: a line from a stream that was
    // left behind never lands in the next kernel's log.
    void append_log_for(long long generation, std::string_view event);

    void move(int delta);
    void attach(std::optional<std::string> ref = std::nullopt);
    void toggle_follow();
    void request_refresh();
    void request(std::string_view action);
    std::optional<std::string> take_request();
    void quit();
    std::shared_ptr<base::Event> new_wakeup();
    // A flag for the log streamer, set whenever what it streams changes: a new attachment, the
    // follow switched, the quit. It ends the current stream at once.
    std::shared_ptr<base::Event> new_leave_flag();
    // Stores a status answer only while `generation` still names the attachment it was asked for.
    void set_status_for(long long generation, const api::RunStatus& status);

    const std::optional<fs::path>& project() const { return project_; }
    const base::Event& stop() const { return stop_; }

  private:
    struct Fields {
        DashboardView view;
        std::vector<std::shared_ptr<base::Event>> wakeups;
        std::vector<std::shared_ptr<base::Event>> leaves;
    };

    const std::optional<fs::path> project_;
    base::Guarded<Fields> fields_;
    base::Event stop_;
};

// Outside text made harmless for the frame before its width is measured: tabs expanded to the next
// multiple of 8 columns, line breaks become blanks, escape sequences and other control characters
// shown in caret form (so nothing reaches the terminal that could move the cursor or set a title).
std::string _harmless(std::string_view text);

// ---- key map ------------------------------------------------------------------------------------

using KeyAction = void (*)(DashboardState&);
void _key_quit(DashboardState& state);
void _key_down(DashboardState& state);
void _key_up(DashboardState& state);
void _key_attach(DashboardState& state);
void _key_refresh(DashboardState& state);
void _key_follow(DashboardState& state);
void _key_execute(DashboardState& state);
namespace detail {
const std::vector<std::pair<std::string_view, KeyAction>>& KEY_ACTIONS();
}  // namespace detail
// Runs the action bound to `key`; false (nothing changed) when none is.
bool handle_key(std::string_view key, DashboardState& state);

// ---- frame --------------------------------------------------------------------------------------

// One panel of the frame: its title (markup) and its content for an inner width.
struct Pane {
    std::string title_markup;
    std::function<std::vector<term::Line>(int width)> content;
};

Pane render_header(const DashboardView& view, const std::optional<std::string>& now = std::nullopt);
// The half-open range of rows to show, the selected row kept in the middle.
std::pair<int, int> notebook_window(int count, int selected, std::optional<int> height);
Pane render_notebooks(const DashboardView& view, std::optional<int> height = std::nullopt);
// The run panel's rows: label and value (markup).
std::vector<std::pair<std::string, std::string>> _run_rows(const DashboardView& view);
Pane render_run(const DashboardView& view);
Pane render_logs(const DashboardView& view, std::optional<int> height = std::nullopt);
Pane render_footer(const DashboardView& view);
// The whole frame as a new layout tree named "root".
term::Layout build_layout(const DashboardView& view,
                          const std::optional<std::string>& now = std::nullopt,
                          std::optional<int> log_height = std::nullopt,
                          std::optional<int> notebook_height = std::nullopt,
                          std::optional<int> run_height = std::nullopt);
// The run box's rows on a screen of `console_height`: RUN_PANEL_HEIGHT, or on a short screen only
// the rows it fills.
int _run_height(const DashboardView& view, int console_height);
int _log_height(int console_height, int run_height = RUN_PANEL_HEIGHT);
int _notebook_height(int console_height);
// A layout of one pane drawn as a rounded panel with one column of inner margin.
term::Layout _pane_layout(std::string name, std::optional<int> size, int ratio, Pane pane);

// ---- key reader ---------------------------------------------------------------------------------

namespace detail {
// Single keystrokes from the terminal, one at a time, without echo, while open: a thread
// ("ostrel-keys") queues them, the arrows turned into "k" and "j". Closing restores the terminal
// mode on every way out.
class KeyReader {
  public:
    explicit KeyReader(int fd);
    ~KeyReader();
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    KeyReader& open();
    void close();
    // The terminal's own mode back while the program is stopped (Ctrl-Z), and ours again after.
    void suspend();
    void resume();
    // Every key queued so far, oldest first; never waits.
    std::vector<std::string> take();
    // Waits up to `seconds` for at least one key (tests).
    bool wait_key(double seconds) const;

    struct Shared {
        base::Guarded<std::deque<std::string>> queue;
        base::Event stop;
        base::Event queued;
    };

  private:
    int fd_;
    std::unique_ptr<term::TerminalMode> mode_;
    std::shared_ptr<Shared> shared_;
    base::NamedThread thread_;
};
}  // namespace detail

// The text a decoded key gives the key map: characters as themselves, Enter "\n", a lone Esc
// "\x1b", the arrows (modified or not) "k" and "j"; none for every other key and sequence.
std::optional<std::string> _key_text(const term::Key& key);
// The POSIX read loop: the terminal's bytes through the one key decoder until stopped or the
// input ends.
void _read_posix(int fd, detail::KeyReader::Shared& shared);

// ---- workers ------------------------------------------------------------------------------------

// api::stream_logs: `leave`, once set, ends the attachment at once (its connection closed).
using StreamFn = std::function<long long(std::string_view ref, const api::LineCallback& on_line,
                                         long long seen_count, const api::StopTest& should_stop,
                                         const base::Event* leave)>;

// What the workers ask of the Kaggle service (replaced in tests).
struct Services {
    std::function<std::vector<api::KernelListRow>()> list_notebooks;
    std::function<api::RunStatus(const std::string& ref)> kernel_status;
    std::function<std::string()> username;
    std::function<base::Json()> quota;
    StreamFn stream;
};
Services default_services();

// The streamer's back-off between attachments (api::reattach_backoff), scaled (shortened in
// tests).
struct StreamWaits {
    double scale = 1.0;
};
// The prefix of the streamer's own errors.
inline constexpr std::string_view STREAM_ERROR_PREFIX = "log stream: ";
// Every page of the user's notebooks (NOTEBOOK_PAGE_SIZE rows each) through `page_of`, up to a
// short page.
std::vector<api::KernelListRow> _all_pages(
    const std::function<std::vector<api::KernelListRow>(int page)>& page_of);

std::string _brief(std::exception_ptr error);
std::string _fatal(const base::CommandExit& exit);
// Waits `seconds` in chunks of at most half a second: true to poll now (time up, or woken),
// false when the dashboard is quitting.
bool _sleep(const DashboardState& state, base::Event& wake, double seconds);

void _poll_notebooks(const std::shared_ptr<DashboardState>& state, const Services& services);
void _poll_status(const std::shared_ptr<DashboardState>& state, const Services& services,
                  double interval);
void _poll_account(const std::shared_ptr<DashboardState>& state, const Services& services);
void _stream(const std::shared_ptr<DashboardState>& state, const StreamFn& stream,
             const StreamWaits& waits = {});

// ---- entry --------------------------------------------------------------------------------------

// The kernel reference the project folder pushes to, or none; never fails.
std::optional<std::string> project_ref(const std::optional<fs::path>& folder);

// Opens the dashboard and returns its exit code (0, 1 or 2); never throws, never ends the process.
// `project`, when given and not empty, wins over the session's.
int run(const repl::Session* session = nullptr, std::optional<fs::path> project = std::nullopt,
        double interval = DEFAULT_INTERVAL);

namespace detail {
// While the full screen is up, the signals that would leave the terminal unusable are noted here
// (by handlers that do nothing else) and acted on by the paint loop: SIGTERM and SIGHUP end the
// dashboard after the terminal is given back, SIGTSTP (Ctrl-Z) gives it back, stops, and takes it
// again when continued. The previous handlers return when the scope ends.
class ScreenSignals {
  public:
    ScreenSignals();
    ~ScreenSignals();
    ScreenSignals(const ScreenSignals&) = delete;
    ScreenSignals& operator=(const ScreenSignals&) = delete;

    // The termination signal received, or 0.
    static int ending();
    // True once per Ctrl-Z (or kill -TSTP) received since the last call.
    static bool take_stop();
    // Stops the process as the default action of SIGTSTP would, and returns once it is continued.
    static void stop_now();
};
}  // namespace detail

// The frame the live display draws, replaced whole every tick.
using Frame = base::Guarded<std::shared_ptr<const term::Layout>>;
// The paint loop: the pending action, or none when the user quit.
std::optional<std::string> _loop(term::LiveRegion& live, Frame& frame, DashboardState& state,
                                 detail::KeyReader& keys, double tick = TICK);
void _drain(detail::KeyReader& keys, DashboardState& state);
void _run_execute(DashboardState& state);

}  // namespace ostrel::dashboard
