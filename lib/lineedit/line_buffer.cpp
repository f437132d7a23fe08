/*
 * Holds the edited text as code points and carries out the motions and cuts on it. Positions are
 * indexes into that text, and each change leaves the cursor between 0 and its size. The cluster
 * and word functions only compute a position, which a caller can hand to move_to() or kill().
 * Replacing the text leaves the kill ring alone, so a cut can be yanked into a later line.
 */
#include "lineedit/line_buffer.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace lineedit::detail {

namespace {

bool is_blank_char(char32_t c) { return c == ' ' || c == '\t' || c == '\n'; }

// A combining mark: it belongs to the character before it.
bool is_mark(char32_t c) { return base::codepoint_width(c) == 0 && c >= 0x20; }

}  // namespace

bool is_word_char(char32_t c) {
    // std::isalnum is defined only for unsigned char values and EOF, so wider code points must not
    // reach it.
    if (c < 0x80) return std::isalnum(static_cast<int>(c)) || c == '_';
    return !base::is_space(c) && base::codepoint_width(c) > 0;
}

void LineBuffer::assign(std::u32string text) {
    text_ = std::move(text);
    cursor_ = text_.size();
}

void LineBuffer::assign(std::u32string text, std::size_t cursor) {
    text_ = std::move(text);
    cursor_ = std::min(cursor, text_.size());
}

bool LineBuffer::insert(const std::u32string& text) {
    if (text.empty()) return false;
    text_.insert(cursor_, text);
    cursor_ += text.size();
    return true;
}

bool LineBuffer::move_to(std::size_t pos) {
    pos = std::min(pos, text_.size());
    if (pos == cursor_) return false;
    cursor_ = pos;
    return true;
}

bool LineBuffer::backspace() {
    if (cursor_ == 0) return false;
    const std::size_t from = cluster_left(cursor_);
    text_.erase(from, cursor_ - from);
    cursor_ = from;
    return true;
}

bool LineBuffer::delete_forward() {
    if (cursor_ >= text_.size()) return false;
    text_.erase(cursor_, cluster_right(cursor_) - cursor_);
    return true;
}

bool LineBuffer::transpose() {
    if (text_.size() < 2 || cursor_ == 0) return false;
    // At the end there is nothing under the cursor, so the pair shifts left: "abc" with cursor 3
    // becomes "acb", while cursor 1 gives "bac" and moves to 2.
    const std::size_t at = cursor_ == text_.size() ? cursor_ - 1 : cursor_;
    std::swap(text_[at - 1], text_[at]);
    cursor_ = std::min(text_.size(), at + 1);
    return true;
}

bool LineBuffer::kill(std::size_t from, std::size_t to, bool append) {
    to = std::min(to, text_.size());
    if (from >= to) return false;
    std::u32string cut = text_.substr(from, to - from);
    if (append) {
        // The side is judged against the old cursor, so this must run before cursor_ changes. In
        // "one two", cutting "two" and then "one " backwards leaves "one two" in the ring.
        kill_ring_ = from < cursor_ ? cut + kill_ring_ : kill_ring_ + cut;
    } else {
        kill_ring_ = std::move(cut);
    }
    text_.erase(from, to - from);
    cursor_ = from;
    return true;
}

std::size_t LineBuffer::cluster_left(std::size_t pos) const {
    if (pos == 0) return 0;
    --pos;
    while (pos > 0 && is_mark(text_[pos])) --pos;
    return pos;
}

std::size_t LineBuffer::cluster_right(std::size_t pos) const {
    if (pos >= text_.size()) return text_.size();
    ++pos;
    while (pos < text_.size() && is_mark(text_[pos])) ++pos;
    return pos;
}

std::size_t LineBuffer::word_left(std::size_t pos) const {
    while (pos > 0 && !is_word_char(text_[pos - 1])) --pos;
    while (pos > 0 && is_word_char(text_[pos - 1])) --pos;
    return pos;
}

std::size_t LineBuffer::word_right(std::size_t pos) const {
    while (pos < text_.size() && !is_word_char(text_[pos])) ++pos;
    while (pos < text_.size() && is_word_char(text_[pos])) ++pos;
    return pos;
}

// Trailing blanks go first, then the word: in "cp a-b" from 6 this gives 3, where word_left()
// stops at 5, after the "-". `pos` must not exceed the text's size.
std::size_t LineBuffer::blank_word_left(std::size_t pos) const {
    while (pos > 0 && is_blank_char(text_[pos - 1])) --pos;
    while (pos > 0 && !is_blank_char(text_[pos - 1])) --pos;
    return pos;
}

}  // namespace lineedit::detail
