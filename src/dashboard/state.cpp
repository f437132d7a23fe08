// The dashboard's shared state and its key map.
#include <algorithm>

#include "dashboard/dashboard.hpp"
#include "ui/output.hpp"

namespace ostrel::dashboard {

namespace {

api::RunStatus _unknown_status() { return api::RunStatus{"unknown", "", nullptr, std::nullopt}; }

// Called with copies of the flag lists once the lock on the fields has been released, so the
// workers are not woken while it is held.
void _set_all(const std::vector<std::shared_ptr<base::Event>>& flags) {
    for (const auto& flag : flags) flag->set();
}

}  // namespace

// Tabs are expanded to eight-column stops: in "a\tb" the tab is met at column 1, adds 7 spaces and
// puts `b` at column 8. A line feed becomes one space, so the result stays on a single line.
std::string _harmless(std::string_view text) {
    // Controls first (each becomes its visible caret form), so tab stops count what is shown.
    const std::string clean = ui::clean_text(text);
    if (clean.find_first_of("\t\n") == std::string::npos) return clean;
    std::string out;
    out.reserve(clean.size() + 8);
    int column = 0;
    for (char c : clean) {
        if (c == '\t') {
            const int pad = 8 - column % 8;
            out.append(static_cast<std::size_t>(pad), ' ');
            column += pad;
            continue;
        }
        out += c == '\n' ? ' ' : c;
        // Columns are counted by code points: a continuation byte adds none.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
    }
    return out;
}

DashboardState::DashboardState(std::optional<fs::path> project, std::optional<std::string> ref)
    : project_(std::move(project)) {
    fields_.with([&](Fields& f) {
        f.view.project = project_;
        f.view.ref = std::move(ref);
    });
}

namespace {

// The highlighted row's kernel reference; none without rows or for a row without one.
std::optional<std::string> selected_ref_of(const DashboardView& v) {
    if (v.notebooks.empty()) return std::nullopt;
    const int last = static_cast<int>(v.notebooks.size()) - 1;
    const std::string& ref =
        v.notebooks[static_cast<std::size_t>(std::clamp(v.selected, 0, last))].ref;
    if (ref.empty()) return std::nullopt;
    return ref;
}

// The lines of one log event, each made harmless: the event is cut at every line feed (a carriage
// return right before one belongs to the line end), and empty lines are dropped, so a bare line
// end (framing) gives none. A carriage return inside a line stays, shown.
std::vector<std::string> log_lines(std::string_view event) {
    // For example "a\r\n\nb" gives "a" and "b". The last piece needs no line feed: `end` is then
    // npos, substr takes the rest and the whole event is consumed, which ends the loop.
    std::vector<std::string> out;
    while (!event.empty()) {
        const std::size_t end = event.find('\n');
        std::string_view line = event.substr(0, end);
        event.remove_prefix(end == std::string_view::npos ? event.size() : end + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) out.push_back(_harmless(line));
    }
    return out;
}

void push_logs(DashboardView& v, std::vector<std::string>& lines) {
    // Only the newest LOG_LINES can stay: an event longer than the buffer keeps its end.
    auto first = lines.begin();
    if (lines.size() > LOG_LINES) first += static_cast<std::ptrdiff_t>(lines.size() - LOG_LINES);
    for (auto it = first; it != lines.end(); ++it) {
        if (v.logs.size() >= LOG_LINES) v.logs.pop_front();
        v.logs.push_back(std::move(*it));
    }
}

}  // namespace

DashboardView DashboardState::snapshot() const {
    return fields_.with([](const Fields& f) { return f.view; });
}

// Both values are read under one lock, so the generation belongs to this ref. A worker hands it
// back later through the `_for` methods.
Attachment DashboardState::attachment() const {
    return fields_.with([](const Fields& f) { return Attachment{f.view.ref, f.view.generation}; });
}

bool DashboardState::following() const {
    return fields_.with([](const Fields& f) { return f.view.follow; });
}

std::optional<std::string> DashboardState::selected_ref() const {
    return fields_.with([](const Fields& f) { return selected_ref_of(f.view); });
}

void DashboardState::set_notebooks(std::vector<api::KernelListRow> rows) {
    fields_.with([&](Fields& f) {
        f.view.notebooks = std::move(rows);
        const int n = static_cast<int>(f.view.notebooks.size());
        // The highlight keeps its index, not its notebook: with index 5 selected and 3 rows left
        // it moves to 2, and with no rows to 0.
        if (f.view.selected >= n) f.view.selected = n > 0 ? n - 1 : 0;
    });
}

void DashboardState::set_status(const api::RunStatus& status) {
    fields_.with([&](Fields& f) { f.view.status = status; });
}

// Drops an answer that was asked for before a newer attach(): one requested under generation 3 is
// ignored once attach() has made it 4.
void DashboardState::set_status_for(long long generation, const api::RunStatus& status) {
    fields_.with([&](Fields& f) {
        if (f.view.generation == generation) f.view.status = status;
    });
}

void DashboardState::set_quota(std::optional<Quota> quota) {
    fields_.with([&](Fields& f) { f.view.quota = std::move(quota); });
}

void DashboardState::set_username(const std::optional<std::string>& name) {
    fields_.with([&](Fields& f) { f.view.username = name.value_or(""); });
}

void DashboardState::set_error(std::string_view message) {
    fields_.with([&](Fields& f) { f.view.error = std::string(message); });
}

// A worker clears just what starts with its own prefix: a successful quota poll leaves a "status:
// " message standing.
void DashboardState::clear_error(std::string_view prefix) {
    fields_.with([&](Fields& f) {
        if (std::string_view(f.view.error).substr(0, prefix.size()) == prefix) f.view.error.clear();
    });
}

// The first fatal message wins and nothing here clears it, so a second worker that is refused
// later does not replace it.
void DashboardState::set_fatal(std::string_view message) {
    fields_.with([&](Fields& f) {
        if (f.view.fatal.empty()) f.view.fatal = std::string(message);
    });
}

void DashboardState::append_log(std::string_view event) {
    std::vector<std::string> lines = log_lines(event);
    if (lines.empty()) return;
    fields_.with([&](Fields& f) { push_logs(f.view, lines); });
}

// Lines are cut and cleaned before the lock is taken, which keeps it short. The generation is
// compared under the same lock as the push, so an attach() cannot slip in between and receive old
// lines.
void DashboardState::append_log_for(long long generation, std::string_view event) {
    std::vector<std::string> lines = log_lines(event);
    if (lines.empty()) return;
    fields_.with([&](Fields& f) {
        if (f.view.generation == generation) push_logs(f.view, lines);
    });
}

void DashboardState::move(int delta) {
    fields_.with([&](Fields& f) {
        if (f.view.notebooks.empty()) return;
        // Widened so that the sum below cannot overflow int; the clamp stops the highlight at the
        // first and last row instead of wrapping round.
        const long long last = static_cast<long long>(f.view.notebooks.size()) - 1;
        f.view.selected = static_cast<int>(
            std::clamp(static_cast<long long>(f.view.selected) + delta, 0LL, last));
    });
}

// Without a ref, or with an empty one, the highlighted row is taken. When that gives none either,
// the old attachment stays and only the error text changes.
void DashboardState::attach(std::optional<std::string> ref) {
    std::vector<std::shared_ptr<base::Event>> leaves;
    const bool attached = fields_.with([&](Fields& f) {
        std::optional<std::string> target =
            ref && !ref->empty() ? std::move(ref) : selected_ref_of(f.view);
        if (!target) {
            f.view.error = "Nothing to attach to yet.";
            return false;
        }
        f.view.ref = std::move(target);
        f.view.status = _unknown_status();
        f.view.logs.clear();
        // Counted up even for the same ref, so _stream sees a new attachment and starts its event
        // count at 0 again, matching the log buffer cleared above.
        ++f.view.generation;
        f.view.error.clear();
        leaves = f.leaves;
        return true;
    });
    if (!attached) return;
    // The old stream ends now, not at its next event.
    _set_all(leaves);
    // Wakes the pollers too, so the unknown status can be replaced without waiting a full period.
    request_refresh();
}

// The leave flags are set in both directions: switching off ends the stream in progress, and
// switching on wakes the streamer, which waits on its flag while not following.
void DashboardState::toggle_follow() {
    _set_all(fields_.with([](Fields& f) {
        f.view.follow = !f.view.follow;
        return f.leaves;
    }));
}

void DashboardState::request_refresh() {
    _set_all(fields_.with([](Fields& f) {
        f.view.error.clear();
        return f.wakeups;
    }));
}

void DashboardState::request(std::string_view action) {
    fields_.with([&](Fields& f) { f.view.pending = std::string(action); });
}

std::optional<std::string> DashboardState::take_request() {
    return fields_.with([&](Fields& f) -> std::optional<std::string> {
        std::optional<std::string> action = std::move(f.view.pending);
        // Moving out of an optional leaves it engaged, so without this reset the next call would
        // return a left-over action.
        f.view.pending.reset();
        // A quit beats a queued action: a spurious run costs quota, a dropped one a keypress.
        if (stop_.is_set()) return std::nullopt;
        return action;
    });
}

void DashboardState::quit() {
    // Set before the flag lists are copied: a leave flag registered too late for the copy then
    // finds stop_ already set in new_leave_flag().
    stop_.set();
    const auto [wakeups, leaves] =
        fields_.with([](const Fields& f) { return std::pair(f.wakeups, f.leaves); });
    _set_all(wakeups);
    _set_all(leaves);
}

// Each caller gets a flag of its own, as a worker clears its flag on waking and would otherwise
// swallow a wake meant for another.
std::shared_ptr<base::Event> DashboardState::new_wakeup() {
    auto flag = std::make_shared<base::Event>();
    fields_.with([&](Fields& f) { f.wakeups.push_back(flag); });
    return flag;
}

std::shared_ptr<base::Event> DashboardState::new_leave_flag() {
    auto flag = std::make_shared<base::Event>();
    fields_.with([&](Fields& f) { f.leaves.push_back(flag); });
    // Tested after the flag is in the list, the mirror of quit()'s order, so at least one of the
    // two sets the flag however the threads interleave.
    if (stop_.is_set()) flag->set();
    return flag;
}

// ---- key map ------------------------------------------------------------------------------------

void _key_quit(DashboardState& state) { state.quit(); }
void _key_down(DashboardState& state) { state.move(1); }
void _key_up(DashboardState& state) { state.move(-1); }
void _key_attach(DashboardState& state) { state.attach(); }
void _key_refresh(DashboardState& state) { state.request_refresh(); }
void _key_follow(DashboardState& state) { state.toggle_follow(); }
// Only queues the action: keys are handled inside the paint loop, while the command has to wait
// until the display is closed.
void _key_execute(DashboardState& state) { state.request(ACTION_EXECUTE); }

const std::vector<std::pair<std::string_view, KeyAction>>& detail::KEY_ACTIONS() {
    static const std::vector<std::pair<std::string_view, KeyAction>> table{
        {"q", &_key_quit},    {"\x1b", &_key_quit}, {"j", &_key_down},
        {"k", &_key_up},      {"\r", &_key_attach}, {"\n", &_key_attach},
        {"r", &_key_refresh}, {"f", &_key_follow},  {"x", &_key_execute},
    };
    return table;
}

bool handle_key(std::string_view key, DashboardState& state) {
    for (const auto& [bound, action] : detail::KEY_ACTIONS()) {
        if (bound == key) {
            action(state);
            return true;
        }
    }
    return false;
}

}  // namespace ostrel::dashboard
