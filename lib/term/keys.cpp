/*
 * Turns raw terminal bytes into keys and keys into binding names. Bytes collect in a buffer, and a
 * stateless function decodes one key at a time from its front, reporting how many bytes it used or
 * that it needs more. Feeding stops at an incomplete sequence and keeps it; the time-out runs the
 * same function in a final mode that must settle every byte. A paste opener switches the decoder
 * into a second mode, where bytes are gathered as text until the closing sequence arrives.
 */
#include "term/keys.hpp"

#include <string>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace term {

Key char_key(char32_t ch, bool alt) {
    Key k;
    k.code = KeyCode::character;
    k.ch = ch;
    k.alt = alt;
    return k;
}

// `letter` is the plain character, not the control byte: Ctrl-A is stored as 'a' with the flag
// set.
Key ctrl_key(char letter, bool alt) {
    Key k = char_key(static_cast<char32_t>(letter), alt);
    k.ctrl = true;
    return k;
}

Key special_key(KeyCode code, bool alt) {
    Key k;
    k.code = code;
    k.alt = alt;
    return k;
}

std::string key_name(const Key& key) {
    std::string mods;
    if (key.alt) mods += "m-";
    // Prefixes come in the fixed order m-, c-, s-, so Alt-Ctrl-Left is "m-c-left" and a binding
    // has one spelling to match.
    const auto special = [&](const char* name) {
        std::string out = mods;
        if (key.ctrl) out += "c-";
        if (key.shift) out += "s-";
        return out + name;
    };
    switch (key.code) {
        case KeyCode::character:
            // Shift is not named for characters.
            if (key.ctrl) return mods + "c-" + base::encode_utf8(key.ch);
            return mods + base::encode_utf8(key.ch);
        case KeyCode::enter:
            return special("enter");
        case KeyCode::tab:
            return special("tab");
        case KeyCode::backtab:
            // The key itself implies Shift, so "s-" is part of the name and the flag is not
            // consulted.
            return mods + "s-tab";
        case KeyCode::backspace:
            return special("backspace");
        case KeyCode::del:
            return special("delete");
        case KeyCode::escape:
            return special("escape");
        case KeyCode::up:
            return special("up");
        case KeyCode::down:
            return special("down");
        case KeyCode::left:
            return special("left");
        case KeyCode::right:
            return special("right");
        case KeyCode::home:
            return special("home");
        case KeyCode::end:
            return special("end");
        case KeyCode::page_up:
            return special("pageup");
        case KeyCode::page_down:
            return special("pagedown");
        case KeyCode::insert:
            return special("insert");
        case KeyCode::function:
            // The temporary string lives until the call has returned, so the pointer stays valid
            // while `special` copies from it.
            return special(("f" + std::to_string(key.ch)).c_str());
        case KeyCode::paste:
            return "paste";
        case KeyCode::unknown:
            break;
    }
    return "unknown";
}

namespace {

constexpr char ESC = '\x1b';
constexpr std::string_view PASTE_END = "\x1b[201~";

// Length of the UTF-8 sequence that `lead` starts (1 for a byte that starts none).
std::size_t _utf8_length(unsigned char lead) {
    // 0xC0, 0xC1 and 0xF5 upwards cannot start well-formed UTF-8, so they count as single bytes,
    // as do stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// Expects a byte below 0x20 or 0x7f; ESC is dealt with before this is called. Tab and the line
// breaks must be picked out first, since 0x09, 0x0a and 0x0d also lie in the Ctrl-letter range and
// would come out as Ctrl-I, Ctrl-J and Ctrl-M.
Key _control_byte(unsigned char b) {
    switch (b) {
        case '\r':
        case '\n':
            return special_key(KeyCode::enter);
        case '\t':
            return special_key(KeyCode::tab);
        case 0x08:
        case 0x7f:
            return special_key(KeyCode::backspace);
        case 0x00:
            return ctrl_key('@');
        default:
            break;
    }
    if (b >= 0x01 && b <= 0x1a) return ctrl_key(static_cast<char>('a' + b - 1));
    return ctrl_key(static_cast<char>(b + 0x40));  // 0x1c..0x1f: \ ] ^ _
}

// Applies the modifier parameter of a CSI sequence (1 + shift 1 + alt 2 + ctrl 4).
void _apply_modifiers(Key& k, int param) {
    // For example 6 gives m = 5, which is Shift and Ctrl; 0 (absent) and 1 mean no modifier. Flags
    // are only set here, so one that the key already has survives.
    if (param < 2) return;
    const int m = param - 1;
    if (m & 1) k.shift = true;
    if (m & 2) k.alt = true;
    if (m & 4) k.ctrl = true;
}

Key _function_key(int n) {
    Key k = special_key(KeyCode::function);
    k.ch = static_cast<char32_t>(n);
    return k;
}

// The function key codes have holes at 16 and 22, hence the three offsets: 15 is F5, 17 is F6, 21
// is F10 and 23 is F11.
Key _tilde_key(int code) {
    switch (code) {
        case 1:
        case 7:
            return special_key(KeyCode::home);
        case 4:
        case 8:
            return special_key(KeyCode::end);
        case 2:
            return special_key(KeyCode::insert);
        case 3:
            return special_key(KeyCode::del);
        case 5:
            return special_key(KeyCode::page_up);
        case 6:
            return special_key(KeyCode::page_down);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return _function_key(code - 10);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return _function_key(code - 11);
        case 23:
        case 24:
            return _function_key(code - 12);
        default:
            return special_key(KeyCode::unknown);
    }
}

// Serves both CSI and SS3 sequences, so "ESC [ A" and "ESC O A" give the same Up key.
Key _final_key(char final) {
    switch (final) {
        case 'A':
            return special_key(KeyCode::up);
        case 'B':
            return special_key(KeyCode::down);
        case 'C':
            return special_key(KeyCode::right);
        case 'D':
            return special_key(KeyCode::left);
        case 'H':
            return special_key(KeyCode::home);
        case 'F':
            return special_key(KeyCode::end);
        case 'Z':
            return special_key(KeyCode::backtab);
        case 'M':
            return special_key(KeyCode::enter);  // keypad Enter (SS3)
        case 'P':
            return _function_key(1);
        case 'Q':
            return _function_key(2);
        case 'R':
            return _function_key(3);
        case 'S':
            return _function_key(4);
        default:
            return special_key(KeyCode::unknown);
    }
}

// Parses "n;m" parameters of a CSI sequence; absent ones are 0.
std::vector<int> parse_params(std::string_view params) {
    // Starting with one 0 means there is always a first element, so callers read p[0] unchecked:
    // "" gives {0}, "1;5" gives {1, 5} and ";5" gives {0, 5}.
    std::vector<int> out{0};
    for (char c : params) {
        if (c >= '0' && c <= '9') {
            // Further digits are dropped once the value reaches 100000, which caps it at 999999
            // and keeps a long run of digits from overflowing.
            if (out.back() < 100000) out.back() = out.back() * 10 + (c - '0');
        } else if (c == ';') {
            out.push_back(0);
        }
    }
    return out;
}

// Zero cannot be mistaken for a real result, because a decoded key uses at least one byte.
constexpr std::size_t NEED_MORE = 0;
// Marks a decoded bracketed-paste opener.
constexpr char32_t PASTE_START = 0x110000;

// Decodes one key at the start of `s` (not empty). Returns the bytes used, or NEED_MORE when the
// key is not complete yet and `final` is false.
std::size_t _decode_one(std::string_view s, bool final, Key& out) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 == ESC) {
        if (s.size() == 1) {
            // This ESC may be the first byte of a sequence still on its way; only the time-out can
            // tell.
            if (!final) return NEED_MORE;
            out = special_key(KeyCode::escape);
            return 1;
        }
        const char b1 = s[1];
        if (b1 == '[') {
            // Skips parameter and intermediate bytes up to the byte that ends the sequence.
            std::size_t i = 2;
            while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
                   static_cast<unsigned char>(s[i]) <= 0x3f)
                ++i;
            if (i >= s.size()) {
                if (!final) return NEED_MORE;
                out = char_key(U'[', true);  // ESC and "[" typed, nothing after them
                return 2;
            }
            const auto fin = static_cast<unsigned char>(s[i]);
            if (fin < 0x40 || fin > 0x7e) {  // not a sequence: Alt-[ and the rest as typed
                out = char_key(U'[', true);
                // Only ESC and "[" are used up; the bytes after them are decoded afresh by the
                // next call.
                return 2;
            }
            const std::string_view params = s.substr(2, i - 2);
            const auto p = parse_params(params);
            if (fin == '~') {
                if (p[0] == 200) {
                    out = special_key(KeyCode::paste);
                    // One past the last Unicode code point, so it cannot clash with a character.
                    // It tells the opener from a finished paste, whose `ch` stays 0.
                    out.ch = PASTE_START;
                    return i + 1;
                }
                out = _tilde_key(p[0]);
                // "ESC [ 3 ; 5 ~" arrives as {3, 5}: Delete with Ctrl.
                if (p.size() > 1) _apply_modifiers(out, p[1]);
            } else if (!params.empty() && (params[0] == '<' || params[0] == '?' ||
                                           params[0] == '>' || params[0] == '=')) {
                out = special_key(KeyCode::unknown);  // mouse, replies to queries
            } else if (fin >= 'P' && fin <= 'S' && p[0] > 1) {
                // Modified F1..F4 carry 1 as their first parameter, as in "ESC [ 1 ; 5 P" for
                // Ctrl-F1, so a larger one means something else.
                out = special_key(KeyCode::unknown);  // a cursor position report, not F1..F4
            } else {
                out = _final_key(static_cast<char>(fin));
                if (p.size() > 1) _apply_modifiers(out, p[1]);
            }
            return i + 1;
        }
        if (b1 == ']' || b1 == 'P') {
            // A terminal's string reply (OSC, DCS), ended by BEL or ESC \: dropped whole. Unended
            // at the time-out, it was typed: Alt and the key.
            const std::size_t bel = s.find('\a', 2);
            const std::size_t st = s.find("\x1b\\", 2);
            // npos is the largest value, so the minimum picks whichever terminator comes first and
            // stays npos when there is neither. The added 1 or 2 counts the terminator itself.
            const std::size_t end = std::min(bel == std::string_view::npos ? bel : bel + 1,
                                             st == std::string_view::npos ? st : st + 2);
            if (end != std::string_view::npos) {
                out = special_key(KeyCode::unknown);
                return end;
            }
            // In final mode control falls through to the Alt case below, which uses ESC and this
            // one character.
            if (!final) return NEED_MORE;
        }
        if (b1 == 'O') {
            if (s.size() < 3) {
                if (!final) return NEED_MORE;
                out = char_key(U'O', true);
                return 2;
            }
            out = _final_key(s[2]);
            return 3;
        }
        // Alt and the key that follows (which may itself be an escape sequence).
        Key inner;
        // "ESC ESC [ A" recurses on the last three bytes, gets Up, and returns 4 bytes as Alt-Up.
        // An incomplete inner key leaves the ESC pending with it.
        const std::size_t used = _decode_one(s.substr(1), final, inner);
        if (used == NEED_MORE) return NEED_MORE;
        if (inner.code == KeyCode::paste) {  // ESC before a paste opener: a lone Escape
            out = special_key(KeyCode::escape);
            // Using just the ESC leaves the opener in place for the next call, so the paste is
            // still recognised.
            return 1;
        }
        out = inner;
        out.alt = true;
        return used + 1;
    }
    if (b0 < 0x20 || b0 == 0x7f) {
        out = _control_byte(b0);
        return 1;
    }
    const std::size_t len = _utf8_length(b0);
    if (s.size() < len) {
        // A truncated sequence waits for its other bytes unless a byte already shows it broken.
        bool broken = false;
        // 0xE2 0x82 may still become a three-byte character and waits; 0xE2 followed by "a"
        // cannot, and is settled at once.
        for (std::size_t i = 1; i < s.size(); ++i)
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) broken = true;
        if (!broken && !final) return NEED_MORE;
    }
    // A broken or timed-out sequence can be shorter than its lead byte promised.
    const auto decoded = base::decode_utf8(s.substr(0, std::min(len, s.size())));
    out = char_key(decoded.empty() ? base::REPLACEMENT_CHARACTER : decoded[0]);
    // An ill-formed sequence gives U+FFFD for its first byte; the others are decoded anew.
    if (decoded.size() != 1 || decoded[0] == base::REPLACEMENT_CHARACTER) {
        out = char_key(base::REPLACEMENT_CHARACTER);
        // Moving on by one byte keeps a good key that follows a bad lead byte: 0xE2 then "a" gives
        // U+FFFD and then "a".
        return 1;
    }
    return len;
}

}  // namespace

// Works through the buffer from `pos` and switches between key and paste mode as markers turn up,
// so one call may yield several keys and pastes. Bytes before `pos` are finished with and are
// removed in one go at the end.
void KeyDecoder::feed(std::string_view bytes, std::vector<Key>& out) {
    buf_.append(bytes);
    std::size_t pos = 0;
    while (pos < buf_.size()) {
        if (in_paste_) {
            const auto end = buf_.find(PASTE_END, pos);
            if (end == std::string::npos) {
                // Keep a tail that may be the start of the closing sequence.
                std::size_t keep = 0;
                // Tries the longest tail first, at most one byte short of the whole marker. With
                // "ab" and then "ESC [ 2 0" in the buffer, four bytes are kept and "ab" goes to
                // the paste; without this a marker split between two reads would be missed and end
                // up in the text.
                for (std::size_t k = std::min(PASTE_END.size() - 1, buf_.size() - pos); k > 0;
                     --k) {
                    if (std::string_view(buf_).substr(buf_.size() - k) == PASTE_END.substr(0, k)) {
                        keep = k;
                        break;
                    }
                }
                paste_.append(buf_, pos, buf_.size() - pos - keep);
                pos = buf_.size() - keep;
                break;
            }
            paste_.append(buf_, pos, end - pos);
            pos = end + PASTE_END.size();
            in_paste_ = false;
            Key k = special_key(KeyCode::paste);
            // Line ends are normalised on the whole text, so a "\r\n" split between two reads is
            // still seen as one.
            k.text = base::normalize_line_ends(paste_);
            paste_.clear();
            out.push_back(std::move(k));
            continue;
        }
        Key k;
        const std::size_t used = _decode_one(std::string_view(buf_).substr(pos), false, k);
        // The unfinished bytes stay in the buffer, where `pending` reports them.
        if (used == NEED_MORE) break;
        pos += used;
        if (k.code == KeyCode::paste && k.ch == PASTE_START) {
            in_paste_ = true;
            continue;
        }
        out.push_back(std::move(k));
    }
    buf_.erase(0, pos);
}

void KeyDecoder::timeout(std::vector<Key>& out) {
    if (in_paste_) return;
    std::size_t pos = 0;
    while (pos < buf_.size()) {
        Key k;
        // Final mode does not return NEED_MORE, so each turn uses at least one byte and the loop
        // ends.
        const std::size_t used = _decode_one(std::string_view(buf_).substr(pos), true, k);
        pos += used;
        if (k.code == KeyCode::paste && k.ch == PASTE_START) {
            in_paste_ = true;
            // An unended string reply, for instance, can hold back a paste opener that follows it.
            // The rest is then paste text, not keys, so it goes through `feed` with no new bytes.
            buf_.erase(0, pos);
            feed("", out);
            return;
        }
        out.push_back(std::move(k));
    }
    buf_.clear();
}

}  // namespace term
