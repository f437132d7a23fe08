#include "kaggle/log_events.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "base/utf8.hpp"
#include "kaggle/errors.hpp"
#include "kaggle/json_escape.hpp"

namespace kaggle {

namespace {

constexpr std::string_view END_MARKER = "END_OF_LOG";
constexpr std::size_t MAX_SINGLE = 1024 * 1024;

bool _is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the `n` bytes at `a` and `b` are the same; short runs (the keys of an event) compared
// as two words that may overlap, without a call.
bool _same_bytes(const char* a, const char* b, std::size_t n) {
    const auto same = [&](auto word) {
        using Word = decltype(word);
        Word a0, a1, b0, b1;
        std::memcpy(&a0, a, sizeof(Word));
        std::memcpy(&b0, b, sizeof(Word));
        std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
        std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    };
    if (n >= 8 && n <= 16) return same(std::uint64_t{});
    if (n >= 4 && n < 8) return same(std::uint32_t{});
    return std::memcmp(a, b, n) == 0;
}

// Where the line from `pos` ends: its first CR or LF, or the end of `bytes`.
std::size_t _line_end(std::string_view bytes, std::size_t pos) {
    const char* from = bytes.data() + pos;
    const std::size_t rest = bytes.size() - pos;
    const void* lf = std::memchr(from, '\n', rest);
    const std::size_t to_lf =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) : rest;
    const void* cr = std::memchr(from, '\r', to_lf);
    return pos + (cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - from) : to_lf);
}

std::string_view _trim(std::string_view s) {
    while (!s.empty() && _is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && _is_ws(s.back())) s.remove_suffix(1);
    return s;
}

// The quick reading of the usual event: one flat JSON object whose members are strings, numbers,
// true, false or null, read into `out` in place of the last event, reusing its storage (the keys
// of one event are those of the next). Returns true only for such an object written as strict
// JSON; anything else (nesting, a duplicate key, bytes that are not UTF-8, a lone surrogate)
// returns false and is left to the full parser, which then decides exactly as it always has.
//
// The members kept from the last event are told apart from one another, so a key that is written
// exactly as the kept key at its place (the usual case: every event has the same keys in the same
// order) is taken as it stands, neither copied nor checked against the others again.
class FlatEvent {
  public:
    // `plain_keys` has bit k set when the kept key at place k is plain text that a JSON string
    // holds as it is (no quote, backslash or control character), so that written bytes equal to
    // it are that key.
    FlatEvent(std::string_view text, base::Json& out, std::uint64_t& plain_keys)
        : s_(text), out_(out), plain_keys_(plain_keys) {}

    bool read() {
        if (!out_.is_object()) out_ = base::Json::object();
        auto& members = out_.get_ref<base::Json::object_t&>();
        std::size_t count = 0;
        space();
        if (!take('{')) return false;
        space();
        if (!take('}')) {
            for (;;) {
                space();
                if (!(count < members.size() &&
                      kept_key(count, members.begin()[static_cast<std::ptrdiff_t>(count)].first)) &&
                    !new_key(members, count))
                    return false;
                base::Json& slot = members.begin()[static_cast<std::ptrdiff_t>(count)].second;
                ++count;
                space();
                if (!take(':')) return false;
                space();
                if (!value(slot)) return false;
                space();
                if (take(',')) continue;
                if (take('}')) break;
                return false;
            }
        }
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(count), members.end());
        space();
        return i_ == s_.size();
    }

  private:
    // The kept key at place `k` written here, closing quote included.
    bool kept_key(std::size_t k, const std::string& key) {
        if (k >= 64 || !(plain_keys_ >> k & 1U)) return false;
        const std::size_t n = key.size();
        if (s_.size() - i_ < n + 2 || s_[i_] != '"' || s_[i_ + 1 + n] != '"' ||
            !_same_bytes(s_.data() + i_ + 1, key.data(), n))
            return false;
        i_ += n + 2;
        return true;
    }
    // A key other than the kept one at place `count`: read, told apart from the keys before it,
    // and kept at that place (the kept keys after it dropped when it differs).
    bool new_key(base::Json::object_t& members, std::size_t count) {
        key_.clear();
        if (!string(key_)) return false;
        for (std::size_t k = 0; k < count; ++k)
            if (members.begin()[static_cast<std::ptrdiff_t>(k)].first == key_) return false;
        if (count < members.size() &&
            members.begin()[static_cast<std::ptrdiff_t>(count)].first == key_)
            return true;
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(count), members.end());
        members.emplace_back(key_, nullptr);
        if (count < 64) {
            const bool plain = std::none_of(key_.begin(), key_.end(), [](char c) {
                return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
            });
            const std::uint64_t bit = std::uint64_t{1} << count;
            plain_keys_ = plain ? plain_keys_ | bit : plain_keys_ & ~bit;
        }
        return true;
    }
    void space() {
        // Every blank is at most ' ': one comparison tells most bytes from one.
        while (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) <= ' ' && _is_ws(s_[i_])) ++i_;
    }
    bool take(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool digits() {
        const std::size_t from = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > from;
    }
    // A number as the full parser reads it: an integer without fraction or exponent (unsigned
    // unless negative) when it fits, else a double. The digits are gathered as they are read: a
    // number of at most 15 digits and no exponent ("-12.375") is read exactly right here, since
    // its digits as an integer and the power of ten are both exact doubles, and one division
    // rounds correctly.
    bool number(base::Json& slot) {
        static constexpr double POWERS[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        constexpr int EXACT_DIGITS = 15;
        const std::size_t from = i_;
        const bool negative = take('-');
        std::uint64_t mantissa = 0;
        int count = 0;
        const auto gather = [&] {
            const std::size_t start = i_;
            for (; i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; ++i_) {
                if (++count <= EXACT_DIGITS)
                    mantissa = mantissa * 10 + static_cast<std::uint64_t>(s_[i_] - '0');
            }
            return i_ > start;
        };
        if (take('0')) {
            ++count;
        } else if (!gather()) {
            return false;
        }
        int fraction = -1;
        if (take('.')) {
            const int before = count;
            if (!gather()) return false;
            fraction = count - before;
        }
        bool exponent = false;
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            exponent = true;
            ++i_;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        if (!exponent && count <= EXACT_DIGITS) {
            if (fraction < 0 && negative) {
                slot = -static_cast<std::int64_t>(mantissa);
            } else if (fraction < 0) {
                slot = mantissa;
            } else {
                const double v = static_cast<double>(mantissa) / POWERS[fraction];
                slot = negative ? -v : v;
            }
            return true;
        }
        const char* first = s_.data() + from;
        const char* last = s_.data() + i_;
        if (!exponent && fraction < 0 && negative) {
            std::int64_t v = 0;
            if (std::from_chars(first, last, v).ec == std::errc()) {
                slot = v;
                return true;
            }
        } else if (!exponent && fraction < 0) {
            std::uint64_t v = 0;
            if (std::from_chars(first, last, v).ec == std::errc()) {
                slot = v;
                return true;
            }
        }
        double d = 0;
        const auto [end, ec] = std::from_chars(first, last, d);
        if (ec != std::errc() || end != last) return false;
        slot = d;
        return true;
    }
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }
    bool value(base::Json& slot) {
        if (i_ >= s_.size()) return false;
        switch (s_[i_]) {
            case '"': {
                if (!slot.is_string()) slot = std::string();
                std::string& text = slot.get_ref<std::string&>();
                text.clear();
                return string(text);
            }
            case 't':
                slot = true;
                return word("true");
            case 'f':
                slot = false;
                return word("false");
            case 'n':
                slot = nullptr;
                return word("null");
            default:
                return number(slot);
        }
    }
    int hex4() {
        if (s_.size() - i_ < 4) return -1;
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= c - '0';
            } else if (c >= 'a' && c <= 'f') {
                v |= c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                v |= c - 'A' + 10;
            } else {
                return -1;
            }
        }
        return v;
    }
    void utf8(std::string& out, char32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // The end of the run of bytes from `from` that a JSON string holds as they are (no quote,
    // backslash or control character); `wide` tells whether the run holds a byte of 0x80 or
    // more. The size of the text when the run reaches its end.
    std::size_t plain_run(std::size_t from, bool& wide) const {
        std::size_t j = from;
        for (;;) {
            j += json_plain_run(s_.data() + j, s_.size() - j);
            if (j == s_.size() || static_cast<unsigned char>(s_[j]) < 0x80) return j;
            wide = true;
            ++j;
        }
    }
    // A JSON string at i_, unescaped onto `out`.
    bool string(std::string& out) {
        if (!take('"')) return false;
        for (;;) {
            // The run up to the next quote, backslash or control character is copied whole.
            bool wide = false;
            const std::size_t j = plain_run(i_, wide);
            if (j == s_.size()) return false;
            const std::string_view run = s_.substr(i_, j - i_);
            if (wide && !base::valid_utf8(run)) return false;
            out.append(run);
            i_ = j;
            const char c = s_[i_++];
            if (c == '"') return true;
            if (c != '\\' || i_ >= s_.size()) return false;  // a raw control character
            switch (s_[i_++]) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    const int hi = hex4();
                    if (hi < 0) return false;
                    char32_t cp = static_cast<char32_t>(hi);
                    if (hi >= 0xDC00 && hi <= 0xDFFF) return false;
                    if (hi >= 0xD800 && hi <= 0xDBFF) {
                        if (!take('\\') || !take('u')) return false;
                        const int lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) return false;
                        cp = 0x10000 + ((static_cast<char32_t>(hi) - 0xD800) << 10) +
                             (static_cast<char32_t>(lo) - 0xDC00);
                    }
                    utf8(out, cp);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    base::Json& out_;
    std::uint64_t& plain_keys_;
    std::string key_;
};

}  // namespace

LogEventReader::LogEventReader(std::string_view content_type, Handler on_event)
    : on_event_(std::move(on_event)) {
    if (content_type.find("text/event-stream") != std::string_view::npos) form_ = Form::events;
}

bool LogEventReader::emit(const base::Json& event) {
    ++emitted_;
    if (!on_event_(event)) stopped_ = true;
    return !stopped_;
}

bool LogEventReader::emit_flat(std::string_view text) {
    if (!FlatEvent(text, flat_, flat_plain_keys_).read()) return false;
    emit(flat_);
    return true;
}

bool LogEventReader::emit_payload(std::string_view payload) {
    base::Json doc = base::Json::parse(payload.begin(), payload.end(), nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) return emit(doc);
    // A payload that is not an event object is still a line of the log.
    base::Json wrapped = base::Json::object();
    std::string text(payload);
    text += '\n';
    wrapped["data"] = std::move(text);
    return emit(wrapped);
}

bool LogEventReader::feed(std::string_view bytes) {
    if (stopped_ || complete_) return false;
    if (form_ == Form::undecided) {
        std::size_t i = 0;
        while (i < bytes.size() && _is_ws(bytes[i])) ++i;
        if (i == bytes.size()) return true;
        bytes.remove_prefix(i);
        form_ = bytes.front() == '['   ? Form::array
                : bytes.front() == '{' ? Form::single
                                       : Form::events;
    }
    switch (form_) {
        case Form::events:
            feed_events(bytes);
            break;
        case Form::array:
            feed_array(bytes);
            break;
        case Form::single:
            if (element_.size() + bytes.size() > MAX_SINGLE)
                throw std::runtime_error("the log answer is not a log");
            element_.append(bytes);
            break;
        case Form::undecided:
            break;
    }
    return !(stopped_ || complete_);
}

void LogEventReader::feed_events(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size() && !stopped_ && !complete_) {
        if (last_was_cr_) {
            last_was_cr_ = false;
            if (bytes[pos] == '\n') {
                ++pos;
                continue;
            }
        }
        const std::size_t end = _line_end(bytes, pos);
        if (end == bytes.size()) {
            line_.append(bytes.substr(pos));
            return;
        }
        last_was_cr_ = bytes[end] == '\r';
        const std::string_view piece = bytes.substr(pos, end - pos);
        pos = end + 1;
        if (line_.empty()) {
            event_line(piece);  // a whole line within this piece: read where it lies
            continue;
        }
        line_.append(piece);
        std::string line;
        line.swap(line_);
        event_line(line);
    }
}

void LogEventReader::event_line(std::string_view line) {
    if (line.empty()) {
        dispatch_pending();
        return;
    }
    if (line.front() == ':') return;  // a comment (keep-alive)
    const std::size_t colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field != "data") return;
    if (has_pending_) {
        pending_data_ += '\n';
        pending_data_.append(value);
        return;
    }
    if (value == END_MARKER) {
        complete_ = true;
        return;
    }
    // The service sends one event per data line: hand a complete one on at once rather than
    // waiting for the blank line that closes it.
    if (emit_flat(value)) return;
    base::Json doc = base::Json::parse(value.begin(), value.end(), nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) {
        emit(doc);
        return;
    }
    pending_data_.assign(value);
    has_pending_ = true;
}

void LogEventReader::dispatch_pending() {
    if (!has_pending_) return;
    std::string payload;
    payload.swap(pending_data_);
    has_pending_ = false;
    if (payload == END_MARKER) {
        complete_ = true;
        return;
    }
    emit_payload(payload);
}

void LogEventReader::feed_array(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size() && !stopped_ && !complete_; ++i) {
        const char c = bytes[i];
        if (!opened_) {
            if (_is_ws(c)) continue;
            if (c != '[') throw std::runtime_error("the stored log is not a JSON array");
            opened_ = true;
            continue;
        }
        if (in_string_) {
            element_ += c;
            if (escape_) {
                escape_ = false;
            } else if (c == '\\') {
                escape_ = true;
            } else if (c == '"') {
                in_string_ = false;
            }
            continue;
        }
        if (depth_ == 0) {
            if (c == ',') {
                flush_element();
                continue;
            }
            if (c == ']') {
                flush_element();
                complete_ = true;
                continue;
            }
        }
        element_ += c;
        if (c == '"') {
            in_string_ = true;
        } else if (c == '{' || c == '[') {
            ++depth_;
        } else if (c == '}' || c == ']') {
            if (depth_ == 0) throw std::runtime_error("the stored log is not valid JSON");
            if (--depth_ == 0) flush_element();  // hand a whole object on at once
        }
    }
}

void LogEventReader::flush_element() {
    std::string_view text = _trim(element_);
    if (text.empty()) {
        element_.clear();
        return;
    }
    if (emit_flat(text)) {
        element_.clear();
        return;
    }
    base::Json doc = base::Json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) throw std::runtime_error(not_json_message("the stored log", text));
    element_.clear();
    emit(doc);
}

bool LogEventReader::finish() {
    if (stopped_ || complete_) return true;
    switch (form_) {
        case Form::events:
            if (!line_.empty()) {
                std::string line;
                line.swap(line_);
                event_line(line);
            }
            // An event whose closing blank line never came is still an event that arrived.
            if (!complete_ && !stopped_) dispatch_pending();
            return complete_ || stopped_;
        case Form::array:
            return complete_ || stopped_;
        case Form::single: {
            base::Json doc = base::Json::parse(element_.begin(), element_.end(), nullptr, false);
            if (doc.is_discarded()) return false;
            complete_ = true;
            if (doc.is_object() && doc.contains("data")) emit(doc);
            return true;
        }
        case Form::undecided:
            return false;
    }
    return false;
}

}  // namespace kaggle
