#pragma once
// The line being edited: its text, the cursor, and the kill ring, with the motions and edits the
// editing keys are made of. Pure: it knows nothing of keys, the screen or completion, so every
// motion and edit is tested on its own.

#include <cstddef>
#include <string>

namespace lineedit::detail {

// Letters, digits and "_" of ASCII, and any printing character beyond it: what word motions stop
// at.
bool is_word_char(char32_t c);

class LineBuffer {
  public:
    const std::u32string& text() const { return text_; }
    std::size_t cursor() const { return cursor_; }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    const std::u32string& kill_ring() const { return kill_ring_; }

    // Replaces the text; the cursor goes to `cursor` (clamped), or to the end.
    void assign(std::u32string text);
    void assign(std::u32string text, std::size_t cursor);

    // Each returns true when the text changed (edits) or the cursor moved (motions).
    bool insert(const std::u32string& text);
    bool move_to(std::size_t pos);
    bool backspace();       // the character (base and combining marks) before the cursor
    bool delete_forward();  // the character at the cursor
    bool transpose();       // swaps the characters around the cursor, or the last two at the end
    // Cuts [from, to) into the kill ring. With `append` (a kill right after a kill) the cut joins
    // what the ring holds, before it when the cut lies before the cursor.
    bool kill(std::size_t from, std::size_t to, bool append);
    bool yank() { return insert(kill_ring_); }

    // Positions, for motions and kills: a whole character (a base with its combining marks) to
    // the left or right; a word of is_word_char to the left or right; a blank-separated word to
    // the left.
    std::size_t cluster_left(std::size_t pos) const;
    std::size_t cluster_right(std::size_t pos) const;
    std::size_t word_left(std::size_t pos) const;
    std::size_t word_right(std::size_t pos) const;
    std::size_t blank_word_left(std::size_t pos) const;

  private:
    std::u32string text_;
    std::size_t cursor_ = 0;
    std::u32string kill_ring_;
};

}  // namespace lineedit::detail
