#pragma once
// Keys and the decoder that turns a terminal's input bytes into them.
//
// The decoder is a pure machine: bytes in, keys out, no clock and no terminal. A lone ESC (or an
// unfinished sequence) stays pending until more bytes arrive or the caller reports that the input
// has been quiet for the escape time-out; only then does it become the Escape key (or Alt and the
// key, or the bytes as typed).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace term {

enum class KeyCode : std::uint8_t {
    character,  // `ch` holds the code point; with `ctrl`, a control letter (Ctrl-A is 'a')
    enter,
    tab,
    backtab,  // Shift-Tab
    backspace,
    del,
    escape,
    up,
    down,
    left,
    right,
    home,
    end,
    page_up,
    page_down,
    insert,
    function,  // F1..F12: `ch` holds the number
    paste,     // a bracketed paste: `text` holds it, line ends as "\n"
    unknown,   // a well-formed sequence this program has no name for
};

struct Key {
    KeyCode code = KeyCode::unknown;
    char32_t ch = 0;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    std::string text;  // paste contents

    bool operator==(const Key&) const = default;
};

// Shorthands for building keys (tests, bindings).
Key char_key(char32_t ch, bool alt = false);
Key ctrl_key(char letter, bool alt = false);
Key special_key(KeyCode code, bool alt = false);

// The name a key binding uses for a key: a character stands for itself ("/", "a", "é"); control
// letters are "c-a" .. "c-z"; Alt adds "m-" in front ("m-b", "m-backspace"); special keys are
// "enter", "tab", "s-tab", "backspace", "delete", "escape", "up", "down", "left", "right", "home",
// "end", "pageup", "pagedown", "insert", "f1".."f12"; modified arrows "c-left", "s-up", ...;
// a paste is "paste"; anything else "unknown".
std::string key_name(const Key& key);

class KeyDecoder {
  public:
    // Decodes `bytes`, appending every completed key to `out`. Bytes of an unfinished sequence
    // are kept for the next call.
    void feed(std::string_view bytes, std::vector<Key>& out);
    // The input has been quiet for the escape time-out: whatever is pending becomes keys (a lone
    // ESC is Escape; an unfinished sequence gives its bytes as typed characters). Inside a paste
    // nothing is flushed: a paste ends only with its closing sequence.
    void timeout(std::vector<Key>& out);
    // True when bytes are waiting for more input or for the time-out.
    bool pending() const { return !buf_.empty() && !in_paste_; }

  private:
    std::string buf_;
    bool in_paste_ = false;
    std::string paste_;
};

}  // namespace term
