// The dashboard's shared state and its key map.
#include <algorithm>

#include "dashboard/dashboard.hpp"
#include "ui/output.hpp"

namespace ostrel::dashboard {

namespace {

api::RunStatus _unknown_status() { return api::RunStatus{"unknown", "", nullptr, std::nullopt}; }

void _set_all(const std::vector<std::shared_ptr<base::Event>>& flags) {
    for (const auto& flag : flags) flag->set();
}

}  // namespace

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
    v_.project = project_;
    v_.ref = std::move(ref);
}

DashboardView DashboardState::snapshot() const {
    std::lock_guard guard(mu_);
    return v_;
}

Attachment DashboardState::attachment() const {
    std::lock_guard guard(mu_);
    return {v_.ref, v_.generation};
}

bool DashboardState::following() const {
    std::lock_guard guard(mu_);
    return v_.follow;
}

std::optional<std::string> DashboardState::selected_ref() const {
    std::lock_guard guard(mu_);
    return _selected_ref();
}

std::optional<std::string> DashboardState::_selected_ref() const {
    if (v_.notebooks.empty()) return std::nullopt;
    const int last = static_cast<int>(v_.notebooks.size()) - 1;
    const std::string& ref =
        v_.notebooks[static_cast<std::size_t>(std::clamp(v_.selected, 0, last))].ref;
    if (ref.empty()) return std::nullopt;
    return ref;
}

void DashboardState::set_notebooks(std::vector<api::KernelListRow> rows) {
    std::lock_guard guard(mu_);
    v_.notebooks = std::move(rows);
    const int n = static_cast<int>(v_.notebooks.size());
    if (v_.selected >= n) v_.selected = n > 0 ? n - 1 : 0;
}

void DashboardState::set_status(const api::RunStatus& status) {
    std::lock_guard guard(mu_);
    v_.status = status;
}

void DashboardState::set_status_for(long long generation, const api::RunStatus& status) {
    std::lock_guard guard(mu_);
    if (v_.generation == generation) v_.status = status;
}

void DashboardState::set_quota(std::optional<Quota> quota) {
    std::lock_guard guard(mu_);
    v_.quota = std::move(quota);
}

void DashboardState::set_username(const std::optional<std::string>& name) {
    std::lock_guard guard(mu_);
    v_.username = name.value_or("");
}

void DashboardState::set_error(std::string_view message) {
    std::lock_guard guard(mu_);
    v_.error = std::string(message);
}

void DashboardState::set_fatal(std::string_view message) {
    std::lock_guard guard(mu_);
    if (v_.fatal.empty()) v_.fatal = std::string(message);
}

namespace {

// The line without its line end; nullopt for a bare line end.
std::optional<std::string> log_text(std::string_view line) {
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return std::nullopt;
    return _harmless(line);
}

}  // namespace

void DashboardState::_push_log(std::string text) {
    if (v_.logs.size() >= LOG_LINES) v_.logs.pop_front();
    v_.logs.push_back(std::move(text));
}

void DashboardState::append_log(std::string_view line) {
    std::optional<std::string> text = log_text(line);
    if (!text) return;
    std::lock_guard guard(mu_);
    _push_log(std::move(*text));
}

void DashboardState::append_log_for(long long generation, std::string_view line) {
    std::optional<std::string> text = log_text(line);
    if (!text) return;
    std::lock_guard guard(mu_);
    if (v_.generation == generation) _push_log(std::move(*text));
}

void DashboardState::move(int delta) {
    std::lock_guard guard(mu_);
    if (v_.notebooks.empty()) return;
    const long long last = static_cast<long long>(v_.notebooks.size()) - 1;
    v_.selected =
        static_cast<int>(std::clamp(static_cast<long long>(v_.selected) + delta, 0LL, last));
}

void DashboardState::attach(std::optional<std::string> ref) {
    {
        std::lock_guard guard(mu_);
        std::optional<std::string> target = ref && !ref->empty() ? std::move(ref) : _selected_ref();
        if (!target) {
            v_.error = "Nothing to attach to yet.";
            return;
        }
        v_.ref = std::move(target);
        v_.status = _unknown_status();
        v_.logs.clear();
        ++v_.generation;
        v_.error.clear();
    }
    request_refresh();
}

void DashboardState::toggle_follow() {
    std::lock_guard guard(mu_);
    v_.follow = !v_.follow;
}

std::vector<std::shared_ptr<base::Event>> DashboardState::_wakeups_copy() const {
    std::lock_guard guard(mu_);
    return wakeups_;
}

void DashboardState::request_refresh() {
    std::vector<std::shared_ptr<base::Event>> flags;
    {
        std::lock_guard guard(mu_);
        v_.error.clear();
        flags = wakeups_;
    }
    _set_all(flags);
}

void DashboardState::request(std::string_view action) {
    std::lock_guard guard(mu_);
    v_.pending = std::string(action);
}

std::optional<std::string> DashboardState::take_request() {
    std::lock_guard guard(mu_);
    std::optional<std::string> action = std::move(v_.pending);
    v_.pending.reset();
    // A quit beats a queued action: a spurious run costs quota, a dropped one a keypress.
    if (stop_.is_set()) return std::nullopt;
    return action;
}

void DashboardState::quit() {
    stop_.set();
    _set_all(_wakeups_copy());
}

std::shared_ptr<base::Event> DashboardState::new_wakeup() {
    auto flag = std::make_shared<base::Event>();
    std::lock_guard guard(mu_);
    wakeups_.push_back(flag);
    return flag;
}

// ---- key map ------------------------------------------------------------------------------------

void _key_quit(DashboardState& state) { state.quit(); }
void _key_down(DashboardState& state) { state.move(1); }
void _key_up(DashboardState& state) { state.move(-1); }
void _key_attach(DashboardState& state) { state.attach(); }
void _key_refresh(DashboardState& state) { state.request_refresh(); }
void _key_follow(DashboardState& state) { state.toggle_follow(); }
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
