/*
 * Replaces the edited line with history entries, either by stepping through those that share a
 * prefix or by searching for a query typed key by key. Both ways hold an index into the history,
 * convert between the line's code points and the entries' UTF-8, and save the original text so it
 * can come back. A search begins with start(); then key() updates the query, find() picks an entry
 * and show() writes it.
 */
#include "lineedit/history_search.hpp"

#include <tuple>

#include "base/utf8.hpp"

namespace lineedit::detail {

bool HistoryWalk::up(LineBuffer& line, const History& history) {
    // No position means no walk is under way, so an Up that finds nothing leaves the next one to
    // capture the line afresh.
    if (!pos_) {
        prefix_ = line.text();
        saved_ = line.text();
    }
    const auto idx =
        history.find_prefix_before(pos_.value_or(history.size()), base::encode_utf8(prefix_));
    if (!idx) return false;
    line.assign(base::decode_utf8(history.at(*idx)));
    pos_ = idx;
    return true;
}

bool HistoryWalk::down(LineBuffer& line, const History& history) {
    if (!pos_) return false;
    const auto idx = history.find_prefix_after(*pos_, base::encode_utf8(prefix_));
    if (!idx) {
        line.assign(saved_);
        pos_.reset();
        return true;
    }
    line.assign(base::decode_utf8(history.at(*idx)));
    pos_ = idx;
    return true;
}

void HistorySearch::start(const LineBuffer& line) {
    active_ = true;
    query_.clear();
    pos_.reset();
    failed_ = false;
    steps_.clear();
    saved_ = line.text();
    saved_cursor_ = line.cursor();
}

void HistorySearch::find(std::optional<std::size_t> from, LineBuffer& line,
                         const History& history) {
    // Without this return, size() - 1 below would wrap round on an empty history.
    if (history.size() == 0) {
        failed_ = !query_.empty();
        return;
    }
    const auto idx =
        history.search_back(from.value_or(history.size() - 1), base::encode_utf8(query_));
    if (!idx) {
        failed_ = true;
        return;
    }
    failed_ = false;
    pos_ = idx;
    show(line, history);
}

void HistorySearch::show(LineBuffer& line, const History& history) const {
    if (!pos_) {
        line.assign(saved_, saved_cursor_);
        return;
    }
    const std::string& entry = history.at(*pos_);
    const auto at = entry.find(base::encode_utf8(query_));
    // The match offset is in bytes but the cursor counts code points: for "ls" in "é ls" the
    // offset is 3 and the cursor 2.
    const std::size_t cursor =
        base::decode_utf8(std::string_view(entry).substr(0, at == std::string::npos ? 0 : at))
            .size();
    line.assign(base::decode_utf8(entry), cursor);
}

bool HistorySearch::key(const Key& k, LineBuffer& line, const History& history) {
    if ((k.code == KeyCode::character && !k.ctrl && !k.alt) || k.code == KeyCode::paste) {
        const std::u32string more =
            k.code == KeyCode::paste ? base::decode_utf8(k.text) : std::u32string(1, k.ch);
        for (char32_t c : more) {
            steps_.emplace_back(pos_, failed_);
            query_ += c;
        }
        // The search includes the current entry, so a match at 7 stays at 7 while it also contains
        // the longer query.
        if (!failed_) find(pos_, line, history);
        return true;
    }
    if (k.code == KeyCode::backspace && !k.alt) {
        if (!query_.empty()) {
            query_.pop_back();
            // steps_ holds one element per query character, so a non-empty query guarantees one to
            // restore here.
            std::tie(pos_, failed_) = steps_.back();
            steps_.pop_back();
            show(line, history);
        }
        return true;
    }
    if (k.code == KeyCode::character && k.ctrl && (k.ch == 'r' || k.ch == 's')) {
        // Starting one entry older skips the current match; the check for 0 keeps the subtraction
        // from wrapping.
        if (k.ch == 'r' && pos_ && *pos_ > 0) {
            const auto before = pos_;
            find(*pos_ - 1, line, history);
            if (failed_) pos_ = before;
        } else if (!pos_ && !query_.empty()) {
            find(std::nullopt, line, history);
        }
        return true;
    }
    if (k.code == KeyCode::escape || (k.code == KeyCode::character && k.ctrl && k.ch == 'g')) {
        active_ = false;
        line.assign(saved_, saved_cursor_);
        return true;
    }
    active_ = false;  // any other key ends the search on the line found
    return k.code == KeyCode::enter;
}

}  // namespace lineedit::detail
