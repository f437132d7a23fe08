// One dashboard frame, built from a snapshot, and the quota line of its footer.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "common/quota_cache.hpp"
#include "dashboard/dashboard.hpp"
#include "identity/identity.hpp"
#include "term/grid.hpp"
#include "term/markup.hpp"
#include "ui/output.hpp"

namespace ostrel::dashboard {

namespace {

// Turns a snapshot of the dashboard into a layout tree ready to draw. Each render function
// prepares its content at once and stores it in a Pane, whose closure is called with the inner
// width at drawing time; the closures own copies, so a frame does not depend on the snapshot after
// it is built. build_layout arranges the panes, and the height functions tell its caller how many
// rows to pass in. The quota functions turn the service's seconds into hours and then into ever
// shorter lines, from which the footer takes the first that fits.
constexpr std::string_view DASH = "\u2014";
constexpr int PAD = 1;  // inner margin of every panel, left and right

// Outside text ready to sit inside markup: made harmless, then escaped.
std::string outside(std::string_view text) { return term::escape(_harmless(text)); }

std::string _local_clock() { return base::local_time_of_day(); }

}  // namespace

// ---- quota --------------------------------------------------------------------------------------

std::optional<double> quota_hours(const base::Json& value) {
    if (value.is_null()) return std::nullopt;
    // The value is in seconds, so 63000 gives 17.5 hours.
    if (value.is_number()) return value.get<double>() / 3600.0;
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // stod throws when the text does not start with a number or the number is out of range;
        // both give none.
        try {
            std::size_t used = 0;
            const double seconds = std::stod(text, &used);
            // Blanks after the number are accepted, so "7200 " gives 2.0, while "7200s" leaves an
            // "s" unread and gives none. The cast is needed because isspace is undefined for
            // negative char values.
            while (used < text.size() && std::isspace(static_cast<unsigned char>(text[used])))
                ++used;
            // stod also accepts "inf" and "nan", which would otherwise reach the footer as hours.
            if (used != text.size() || !std::isfinite(seconds)) return std::nullopt;
            return seconds / 3600.0;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

Quota quota_from_response(const base::Json& response) {
    Quota q;
    // Each field is looked up under its snake_case and its camelCase name. An absent accelerator
    // gives no entry, whereas one present without readable times gives an entry with two empty
    // values; both are shown as a dash.
    auto entry = [&](std::initializer_list<std::string_view> names) -> std::optional<QuotaEntry> {
        const base::Json raw = api::_sdk(response, names);
        if (raw.is_null()) return std::nullopt;
        return QuotaEntry{quota_hours(api::_sdk(raw, {"time_used", "timeUsed"})),
                          quota_hours(api::_sdk(raw, {"total_time_allowed", "totalTimeAllowed"}))};
    };
    q.gpu = entry({"gpu_quota", "gpuQuota"});
    q.tpu = entry({"tpu_quota", "tpuQuota"});
    const base::Json resets = api::_sdk(response, {"quota_refresh_time", "quotaRefreshTime"});
    if (resets.is_string()) {
        // Taken directly, because dump() would put quotes around the text.
        q.resets = resets.get<std::string>();
    } else if (!resets.is_null()) {
        q.resets = resets.dump();
    }
    return q;
}

std::string _format_one_quota(const std::optional<QuotaEntry>& entry) {
    if (!entry || (!entry->used && !entry->total)) return std::string(DASH);
    // Without a total nothing can be said about what is left. The test above guarantees that used
    // has a value here.
    if (!entry->total) return fmt::format("{:.1f}h used", *entry->used);
    // An unknown use counts as zero, and overuse is held at zero. Used 12.5 of 30 gives
    // "17.5/30.0h left"; used 31 of 30 gives "0.0/30.0h left".
    const double left = std::max(0.0, *entry->total - entry->used.value_or(0.0));
    return fmt::format("{:.1f}/{:.1f}h left", left, *entry->total);
}

std::string _short_time(std::string_view text) {
    const std::size_t t = text.find('T');
    // At least five characters must follow the "T" to fill "00:00". The seconds and the offset are
    // cut without any conversion, so the time stays in the zone the service gave.
    if (t == std::string_view::npos || text.size() - t - 1 < 5) return std::string(text);
    return std::string(text.substr(0, t)) + " " + std::string(text.substr(t + 1, 5));
}

// quota_forms returns at least one form, so front() is valid even before the first fetch.
std::string format_quota(const std::optional<Quota>& quota) { return quota_forms(quota).front(); }

namespace {

// One accelerator's figure in few columns: the hours left ("17.5h"), or used ("3.0h used").
std::string _brief_one_quota(const std::optional<QuotaEntry>& entry) {
    if (!entry || (!entry->used && !entry->total)) return std::string(DASH);
    // The word "used" stays even in the short form, so that the figure cannot be taken for hours
    // left.
    if (!entry->total) return fmt::format("{:.1f}h used", *entry->used);
    return fmt::format("{:.1f}h", std::max(0.0, *entry->total - entry->used.value_or(0.0)));
}

// "2025-01-06T00:00:00+00:00" -> "01-06 00:00": the year is the current one.
std::string _brief_time(std::string_view text) {
    const std::string shown = _short_time(text);
    // A dash at index 4 and the first blank at index 10 mark the "2025-01-06 00:00" shape, from
    // which the first five characters are dropped. The size test keeps the index in range; other
    // text is returned whole.
    if (shown.size() > 5 && shown[4] == '-' && shown.find(' ') == 10) return shown.substr(5);
    return shown;
}

}  // namespace

std::vector<std::string> quota_forms(const std::optional<Quota>& quota) {
    if (!quota) return {"quota \u2026"};
    const std::string gpu = _format_one_quota(quota->gpu);
    const std::string tpu = _format_one_quota(quota->tpu);
    const std::string gpu_brief = _brief_one_quota(quota->gpu);
    const std::string tpu_brief = _brief_one_quota(quota->tpu);
    const auto line = [&](const std::string& g, const std::string& t, const std::string& resets,
                          std::string_view gap) {
        std::string out = "GPU " + g + std::string(gap) + "TPU " + t;
        if (!quota->resets.empty()) out += std::string(gap) + "resets " + resets;
        return out;
    };
    const std::string resets = _short_time(quota->resets);
    // The order matters: format_quota takes the first form and footer_texts the first that fits,
    // so a new form belongs at its place by length.
    std::vector<std::string> forms{line(gpu, tpu, resets, "   "),
                                   line(gpu_brief, tpu, resets, "   "),
                                   line(gpu_brief, tpu_brief, resets, "   "),
                                   line(gpu_brief, tpu_brief, _brief_time(quota->resets), "  ")};
    // Without a reset time the fourth form already reads like this one, so adding it would only
    // repeat it.
    if (!quota->resets.empty()) forms.push_back("GPU " + gpu_brief + "  TPU " + tpu_brief);
    return forms;
}

std::pair<std::string, std::string_view> footer_texts(const std::optional<Quota>& quota,
                                                      int width) {
    const std::vector<std::string> forms = quota_forms(quota);
    // Must agree with the 2 given to the grid in render_footer, or the measured width and the
    // drawn one differ.
    constexpr int GAP = 2;
    // The hints are the outer loop, so the quota is shortened as far as it goes before the hints
    // lose their words. "GPU 17.5h  TPU 20.0h" takes 20 columns and the full hints 62, so with the
    // gap they need 84. One column less moves on to the bare keys, and the search starts again at
    // the fullest quota form.
    for (const std::string_view hints : {KEY_HINTS, KEY_HINTS_SHORT}) {
        for (const std::string& form : forms) {
            if (base::display_width(form) + GAP + base::display_width(hints) <= width)
                return {form, hints};
        }
    }
    return {forms.back(), KEY_HINTS_SHORT};  // the quota is cut, never the keys
}

// ---- panes --------------------------------------------------------------------------------------

Pane render_header(const DashboardView& view, const std::optional<std::string>& now) {
    const std::string left = "[bold]" + std::string(identity::CLI_COMMAND) + "[/bold] " +
                             term::escape(identity::VERSION);
    std::string folder;
    if (view.project) {
        folder = view.project->filename().string();
        // A path ending in a slash has an empty filename: "/home/work/" gives "work" through its
        // parent. The root has no name either way and is shown as a dash.
        if (folder.empty()) folder = view.project->parent_path().filename().string();
    }
    const std::string middle =
        (view.username.empty() ? std::string(DASH) : outside(view.username)) +
        "   project: " + (folder.empty() ? std::string(DASH) : outside(folder));
    // The clock is read while the frame is built, not while it is drawn; a given `now` replaces
    // it, which makes the header repeatable.
    const std::string right = outside(now ? *now : _local_clock());
    return Pane{"", [=](int width) {
                    term::Grid grid({{term::Justify::left, std::nullopt, {}},
                                     {term::Justify::center, 1, {}},
                                     {term::Justify::right, std::nullopt, {}}});
                    grid.add_markup_row({left, middle, right});
                    return grid.render(width);
                }};
}

std::pair<int, int> notebook_window(int count, int selected, std::optional<int> height) {
    // A missing or non-positive height means no limit, so all rows are returned.
    if (!height || *height <= 0 || count <= *height) return {0, std::max(count, 0)};
    // With 50 rows and a height of 10, selection 20 gives 15 to 25. Near the ends the window stops
    // moving: selection 2 gives 0 to 10 and selection 48 gives 40 to 50, so it stays full.
    const int start = std::max(0, std::min(selected - *height / 2, count - *height));
    return {start, start + *height};
}

Pane render_notebooks(const DashboardView& view, std::optional<int> height) {
    const int count = static_cast<int>(view.notebooks.size());
    std::vector<term::Line> rows;
    if (count == 0) {
        rows.push_back(term::cells("No notebooks yet.", term::dim_style()));
    } else {
        const auto [first, end] = notebook_window(count, view.selected, height);
        for (int i = first; i < end; ++i) {
            const std::string& ref = view.notebooks[static_cast<std::size_t>(i)].ref;
            const bool selected = i == view.selected;
            const bool attached = view.ref && !ref.empty() && *view.ref == ref;
            // Selection and attachment have a column each, with a blank where the mark is missing,
            // so the references line up and one row can carry both.
            std::string text = selected ? ">" : " ";
            text += attached ? "\u25cf" : " ";
            text += " ";
            // The row is built from plain text and not from markup, so the reference is made
            // harmless but not escaped; escaping could add visible characters.
            text += ref.empty() ? std::string(DASH) : _harmless(ref);
            term::Style style;
            style.reverse = selected;
            rows.push_back(term::cells(text, style));
        }
    }
    return Pane{fmt::format("notebooks ({})", count),
                [rows = std::move(rows)](int) { return rows; }};
}

std::vector<std::pair<std::string, std::string>> _run_rows(const DashboardView& view) {
    std::vector<std::pair<std::string, std::string>> rows;
    // The values are markup, so outside text must pass through outside() before it is joined with
    // tags. The three rows for kernel, state and stream are fixed and up to three more follow;
    // _run_height relies on this count.
    rows.emplace_back("kernel", view.ref ? outside(*view.ref) : "nothing attached");
    rows.emplace_back(
        "state", ui::status_badge(view.status.status.empty() ? "unknown" : view.status.status));
    rows.emplace_back("stream", view.follow ? "following" : "paused");
    if (!view.status.failure.empty()) {
        rows.emplace_back("failure", "[bold red]" + outside(view.status.failure) + "[/bold red]");
    }
    if (!view.fatal.empty()) {
        rows.emplace_back("stopped", "[bold red]" + outside(view.fatal) + "[/bold red]");
    }
    if (!view.error.empty()) {
        rows.emplace_back("last error", "[yellow]" + outside(view.error) + "[/yellow]");
    }
    return rows;
}

Pane render_run(const DashboardView& view) {
    // The rows are fixed now, but the grid is built at drawing time because the width is not known
    // earlier.
    return Pane{"run", [rows = _run_rows(view)](int width) {
                    term::Grid grid({{term::Justify::right, std::nullopt, term::dim_style()},
                                     {term::Justify::left, 1, {}}},
                                    2);
                    for (const auto& [label, value] : rows) grid.add_markup_row({label, value});
                    return grid.render(width);
                }};
}

Pane render_logs(const DashboardView& view, std::optional<int> height) {
    std::vector<term::Line> rows;
    std::size_t first = 0;
    // Keeps the newest lines: 2000 lines at a height of 20 start at index 1980. The size test
    // comes before the subtraction, which would wrap around for a shorter log.
    if (height && *height > 0 && view.logs.size() > static_cast<std::size_t>(*height)) {
        first = view.logs.size() - static_cast<std::size_t>(*height);
    }
    // The lines were made harmless when they entered the log, so they are not treated again for
    // each frame.
    for (std::size_t i = first; i < view.logs.size(); ++i)
        rows.push_back(term::cells(view.logs[i]));
    if (rows.empty()) rows.push_back(term::cells("No output yet.", term::dim_style()));
    std::string title = view.ref ? "logs \u2014 " + _harmless(*view.ref) : "logs";
    if (!view.follow) title += "  (paused)";
    // The title is read as markup, unlike the rows, so it is escaped once it is complete.
    return Pane{term::escape(title), [rows = std::move(rows)](int) { return rows; }};
}

Pane render_footer(const DashboardView& view) {
    return Pane{
        "", [quota = view.quota](int width) {
            // The choice is made on the unescaped text, since escaping may add characters that
            // take no column on the screen.
            const auto [text, hints] = footer_texts(quota, width);
            term::Grid grid(
                {{term::Justify::left, 1, {}}, {term::Justify::right, std::nullopt, {}}}, 2);
            grid.add_markup_row({term::escape(text), "[dim]" + term::escape(hints) + "[/dim]"});
            return grid.render(width);
        }};
}

// ---- layout -------------------------------------------------------------------------------------

term::Layout _pane_layout(std::string name, std::optional<int> size, int ratio, Pane pane) {
    term::Layout layout(std::move(name), size, ratio);
    layout.set_draw([pane = std::move(pane)](term::Canvas& canvas, int x, int y, int w, int h) {
        // The same PAD goes to the width calculation and to draw_panel, so that the content is
        // laid out for the space the panel leaves it.
        const std::vector<term::Line> content = pane.content(term::panel_inner_width(w, PAD));
        term::draw_panel(canvas, x, y, w, h, content, pane.title_markup, term::box_rounded(), {},
                         PAD);
    });
    return layout;
}

term::Layout build_layout(const DashboardView& view, const std::optional<std::string>& now,
                          std::optional<int> log_height, std::optional<int> notebook_height,
                          std::optional<int> run_height) {
    // The ratio of 2 against 1 for the notebooks divides the body's width one to two in favour of
    // the run and its log.
    term::Layout detail("detail", std::nullopt, 2);
    detail.split_column(
        {_pane_layout("run", run_height.value_or(RUN_PANEL_HEIGHT), 1, render_run(view)),
         _pane_layout("logs", std::nullopt, 1, render_logs(view, log_height))});
    term::Layout body("body");
    body.split_row(
        {_pane_layout("notebooks", std::nullopt, 1, render_notebooks(view, notebook_height)),
         std::move(detail)});
    term::Layout root("root");
    // Header and footer take three rows each, one of text and two of border. CHROME_HEIGHT and
    // NOTEBOOK_CHROME count these six rows, so a change here must be made there too.
    root.split_column({_pane_layout("header", 3, 1, render_header(view, now)), std::move(body),
                       _pane_layout("footer", 3, 1, render_footer(view))});
    return root;
}

int _run_height(const DashboardView& view, int console_height) {
    if (console_height >= detail::SHORT_SCREEN) return RUN_PANEL_HEIGHT;
    // A short screen: the run box as tall as its rows and borders, the log gets the rest.
    return std::min(RUN_PANEL_HEIGHT, static_cast<int>(_run_rows(view).size()) + 2);
}

int _log_height(int console_height, int run_height) {
    // CHROME_HEIGHT assumes a full run box, so the rows a shorter one frees are added back. A
    // screen of 40 with a run box of 8 leaves 24 lines; a screen of 20 with a run box of 5 leaves
    // 7.
    return std::max(3, console_height - detail::CHROME_HEIGHT + RUN_PANEL_HEIGHT - run_height);
}
int _notebook_height(int console_height) {
    // A screen of 40 leaves 32 rows. The floor of 1 matters because notebook_window takes a height
    // of 0 as no limit and would return the whole list.
    return std::max(1, console_height - detail::NOTEBOOK_CHROME);
}

}  // namespace ostrel::dashboard
