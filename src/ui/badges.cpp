/*
 * Turns a run state's name into a coloured badge and prints the lines that carry one. The status
 * is normalised to a key, looked up in a fixed table and wrapped in its role's markup; the line
 * functions add a time or a wait and hand the result to _emit, which picks the stream. Outside
 * text is cleaned and escaped before it joins any markup, since _emit parses all it gets.
 */
#include <cmath>
#include <ctime>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "fmt/format.h"
#include "ui/output.hpp"

namespace ostrel::ui {
namespace {

struct Badge {
    std::string_view key;
    std::string_view glyph;
    std::string_view role;
    std::string_view label;
};

constexpr Badge BADGES[] = {
    {"complete", "\u2713", "success", "complete"},
    {"running", "\u25cf", "active", "running"},
    {"queued", "\u25cb", "pending", "queued"},
    {"new_script", "\u25cb", "pending", "new script"},
    {"error", "\u2717", "failure", "error"},
    {"timeout", "\u23f1", "failure", "timeout"},
    {"cancelling", "\u25d0", "warning", "cancelling"},
    {"cancel_requested", "\u25d0", "warning", "cancelling"},
    {"cancelled", "\u25a0", "stopped", "cancelled"},
    {"unknown", "?", "muted", "unknown"},
};

std::string _badge_key(std::string_view status) {
    std::string key = base::lower(base::strip(status));
    for (char& c : key) {
        // Table keys use underscores, so "Cancel-Requested" and "cancel requested" both find
        // "cancel_requested".
        if (c == '-' || c == ' ') c = '_';
    }
    return key;
}

std::string _time_of_day() { return base::local_time_of_day(); }

std::string stamp(std::string_view timestamp) {
    std::string text = "[";
    text += timestamp.empty() ? _time_of_day() : std::string(timestamp);
    text += "]";
    // Escaped because the square brackets could otherwise be read as a markup tag.
    return _literal(clean_text(text));
}

}  // namespace

std::string status_badge(std::string_view status) {
    const std::string key = _badge_key(status);
    for (const Badge& b : BADGES) {
        if (b.key == key) return style(b.role, std::string(b.glyph) + " " + _literal(b.label));
    }
    // An unlisted state shows its normalised key; a blank one reads "unknown", but with this dot,
    // not the table's "?".
    const std::string label = key.empty() ? std::string("unknown") : clean_text(key);
    return style("muted", "\u25cf " + _literal(label));
}

void status_line(std::string_view status) { _emit("\n  Status:   " + status_badge(status)); }

void tick_line(std::string_view status, std::optional<double> waited, std::string_view timestamp) {
    std::string line = "  " + stamp(timestamp) + "  " + status_badge(status);
    if (waited) {
        // Whole seconds, halves to the even neighbour, as a zero-decimal fixed format rounds.
        const double rounded = std::nearbyint(*waited);
        // Rounding -0.4 gives negative zero, which would print as "-0"; the comparison turns it
        // into 0.
        line += _literal(fmt::format("  (waited {:.0f}s)", rounded == 0.0 ? 0.0 : rounded));
    }
    _emit(line);
}

void transition_line(std::string_view status, std::string_view timestamp, bool separated) {
    _emit(std::string(separated ? "\n" : "") + "  " + stamp(timestamp) + "  " +
          status_badge(status));
}

void tracker_line(std::string_view text) {
    _emit(style("muted", _literal("  " + clean_text(text))));
}

}  // namespace ostrel::ui
