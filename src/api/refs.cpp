// Work that needs no service: kernel and dataset references, the census of a folder, and the
// readable form of a stored log.

#include <algorithm>
#include <regex>
#include <system_error>

#include "api/api.hpp"
#include "base/text.hpp"
#include "kaggle/client.hpp"
#include "kaggle/json_escape.hpp"

namespace fs = std::filesystem;

namespace ostrel::api {

std::string kernel_slug(std::string_view kernel_ref) {
    std::string_view text = kernel_ref;
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    auto slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

namespace {

bool _ref_part(const std::string& part) {
    static const std::regex pattern{std::string(detail::REF_PART)};
    return std::regex_match(part, pattern);
}

bool _digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::optional<DatasetRef> split_dataset_ref(std::string_view ref) {
    std::vector<std::string> parts = base::split(base::strip(ref), '/');
    DatasetRef out;
    if (parts.size() == 4 && parts[2] == "versions") {
        out = {parts[0], parts[1], parts[3]};
    } else if (parts.size() == 3) {
        out = {parts[0], parts[1], parts[2]};
    } else if (parts.size() == 2) {
        out = {parts[0], parts[1], std::nullopt};
    } else {
        return std::nullopt;
    }
    if (!_ref_part(out.owner) || !_ref_part(out.slug)) return std::nullopt;
    if (out.version && !_digits(*out.version)) return std::nullopt;
    return out;
}

std::string dataset_mount_slug(std::string_view ref) {
    if (auto parsed = split_dataset_ref(ref)) return parsed->slug;
    return kernel_slug(ref);
}

namespace {

// Reads a stored log, the JSON array of records, as it arrives: each record's "data" goes to `out`
// as it is decoded, nothing is gathered. `run()` tells at the end whether the text was such an
// array (valid JSON, every element an object, at least one with "data"); when it was not, what went
// to `out` is to be dropped and the text shown as it is.
//
// A long run's log is millions of records, so the text is scanned by hand in large blocks rather
// than token by token: runs of plain string bytes are copied at once and the decoded text leaves
// in large pieces. It accepts exactly the JSON a strict parser accepts (escapes, surrogate pairs,
// well-formed UTF-8, the number grammar); a "data" that is not a string is handed to nlohmann
// whole and shown in its one-line JSON form.
class RecordScanner {
  public:
    RecordScanner(kaggle::TextSource& text, const std::function<void(std::string_view)>& out)
        : text_(text), out_(out) {
        pending_.reserve(BLOCK);
    }

    bool run() {
        try {
            // A byte order mark before the text is passed over, as JSON readers do.
            if (peek() == 0xEF) {
                get();
                if (need() != 0xBB || need() != 0xBF) invalid();
            }
            skip_ws();
            if (get() != '[') invalid();
            skip_ws();
            if (peek() == ']') {
                get();
            } else {
                for (;;) {
                    skip_ws();
                    if (get() != '{') invalid();  // every element is an object
                    record();
                    skip_ws();
                    const int c = get();
                    if (c == ']') break;
                    if (c != ',') invalid();
                }
            }
            skip_ws();
            if (peek() != EOF) invalid();
        } catch (const NotRecords&) {
            return false;
        }
        flush();
        return any_data_;
    }

  private:
    struct NotRecords {};
    enum class Mode { skip, key, emit };
    static constexpr std::size_t BLOCK = 64 * 1024;

    [[noreturn]] static void invalid() { throw NotRecords{}; }

    bool fill() {
        if (eof_) return false;
        if (raw_ != nullptr) raw_->append(in_.data() + raw_from_, len_ - raw_from_);
        len_ = text_.read(in_.data(), in_.size());
        pos_ = 0;
        raw_from_ = 0;
        if (len_ == 0) eof_ = true;
        return len_ > 0;
    }
    int peek() {
        if (pos_ == len_ && !fill()) return EOF;
        return static_cast<unsigned char>(in_[pos_]);
    }
    int get() {
        const int c = peek();
        if (c != EOF) ++pos_;
        return c;
    }
    int need() {
        const int c = get();
        if (c == EOF) invalid();
        return c;
    }
    void skip_ws() {
        // Every blank is at most ' ': most calls end at their first byte.
        if (pos_ < len_ && ' ' < static_cast<unsigned char>(in_[pos_])) return;
        for (;;) {
            const int c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    // The decoded text of "data", gathered into large pieces for `out`.
    void put(std::string_view piece) {
        if (pending_.size() + piece.size() > BLOCK) flush();
        if (piece.size() >= BLOCK) {
            out_(piece);
        } else {
            pending_.append(piece);
        }
    }
    void flush() {
        if (pending_.empty()) return;
        out_(pending_);
        pending_.clear();
    }
    void deliver(Mode mode, std::string_view piece) {
        if (mode == Mode::emit) put(piece);
        if (mode == Mode::key) key_.append(piece);
    }

    // One record, after its '{'.
    void record() {
        skip_ws();
        if (peek() == '}') {
            get();
            return;
        }
        for (;;) {
            skip_ws();
            if (get() != '"') invalid();
            key_.clear();
            string_body(Mode::key);
            skip_ws();
            if (get() != ':') invalid();
            skip_ws();
            if (key_ != detail::LOG_TEXT_KEY) {
                value();
            } else {
                any_data_ = true;
                if (peek() == '"') {
                    get();
                    string_body(Mode::emit);
                } else {
                    other_data();
                }
            }
            skip_ws();
            const int c = get();
            if (c == '}') return;
            if (c != ',') invalid();
        }
    }

    // A "data" that is not a string: its text is kept while it is checked, then parsed; shown when
    // set (not null, false, zero or empty).
    void other_data() {
        std::string text;
        raw_ = &text;
        raw_from_ = pos_;
        value();
        text.append(in_.data() + raw_from_, pos_ - raw_from_);
        raw_ = nullptr;
        const Json v = Json::parse(text, nullptr, false);
        if (v.is_discarded()) invalid();
        if (_set(v)) put(base::dump_line(v));
    }
    static bool _set(const Json& v) {
        if (v.is_null()) return false;
        if (v.is_boolean()) return v.get<bool>();
        if (v.is_number_integer()) return v.get<long long>() != 0;
        if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
        if (v.is_number_float()) return v.get<double>() != 0.0;
        if (v.is_string()) return !v.get_ref<const std::string&>().empty();
        if (v.is_array() || v.is_object()) return !v.empty();
        return true;
    }

    // Any JSON value, checked and passed over (nesting kept on a stack of its own, not the call
    // stack, whatever its depth).
    void value() {
        std::vector<char> closers;
        for (;;) {
            skip_ws();
            const int c = need();
            switch (c) {
                case '{':
                    skip_ws();
                    if (peek() == '}') {
                        get();
                        break;
                    }
                    closers.push_back('}');
                    member_key();
                    continue;
                case '[':
                    skip_ws();
                    if (peek() == ']') {
                        get();
                        break;
                    }
                    closers.push_back(']');
                    continue;
                case '"':
                    string_body(Mode::skip);
                    break;
                case 't':
                    literal("rue");
                    break;
                case 'f':
                    literal("alse");
                    break;
                case 'n':
                    literal("ull");
                    break;
                default:
                    number(c);
                    break;
            }
            // A value is complete: close what it completes.
            for (;;) {
                if (closers.empty()) return;
                skip_ws();
                const int d = need();
                if (d == ',') {
                    if (closers.back() == '}') member_key();
                    break;
                }
                if (d != closers.back()) invalid();
                closers.pop_back();
            }
        }
    }
    void member_key() {
        skip_ws();
        if (get() != '"') invalid();
        string_body(Mode::skip);
        skip_ws();
        if (get() != ':') invalid();
    }
    void literal(const char* rest) {
        for (const char* p = rest; *p != '\0'; ++p)
            if (get() != *p) invalid();
    }
    static bool digit(int c) { return c >= '0' && c <= '9'; }
    void digits() {
        if (!digit(need())) invalid();
        while (digit(peek())) get();
    }
    // A number, its first character `c` already taken.
    void number(int c) {
        if (c == '-') c = need();
        if (!digit(c)) invalid();
        if (c != '0')
            while (digit(peek())) get();
        if (peek() == '.') {
            get();
            digits();
        }
        if (peek() == 'e' || peek() == 'E') {
            get();
            if (peek() == '+' || peek() == '-') get();
            digits();
        }
    }

    // A string after its opening quote, up to and with its closing quote.
    void string_body(Mode mode) {
        for (;;) {
            if (pos_ == len_ && !fill()) invalid();
            const char* start = in_.data() + pos_;
            const char* end = in_.data() + len_;
            const char* p = start + kaggle::json_plain_run(start, end - start);
            if (p != start) deliver(mode, std::string_view(start, p - start));
            pos_ += p - start;
            if (p == end) continue;
            const auto b = static_cast<unsigned char>(*p);
            ++pos_;
            if (b == '"') return;
            if (b < 0x20) invalid();  // a control character must be escaped
            if (b == '\\') {
                escape(mode);
            } else {
                multibyte(mode, b);
            }
        }
    }
    // The bytes of an escape, from the scanner's block.
    class Escape {
      public:
        explicit Escape(RecordScanner& scanner) : scanner_(scanner) {}
        int peek() { return scanner_.peek(); }
        int get() { return scanner_.get(); }

      private:
        RecordScanner& scanner_;
    };
    // A strict parser refuses a lone surrogate too, so it makes the text no record array.
    void escape(Mode mode) {
        Escape in(*this);
        escaped_.clear();
        if (kaggle::decode_json_escape(in, escaped_) != kaggle::EscapeResult::ok) invalid();
        deliver(mode, escaped_);
    }
    // A character of two to four bytes, its lead byte `lead` taken: only well-formed UTF-8 (no
    // overlong forms, no surrogates, nothing past U+10FFFF).
    void multibyte(Mode mode, unsigned lead) {
        unsigned low = 0x80, high = 0xBF;  // the range of the second byte
        int more = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            invalid();
        }
        char bytes[4] = {static_cast<char>(lead)};
        for (int i = 1; i <= more; ++i) {
            const auto b = static_cast<unsigned>(need());
            if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) invalid();
            bytes[i] = static_cast<char>(b);
        }
        deliver(mode, std::string_view(bytes, static_cast<std::size_t>(more) + 1));
    }

    kaggle::TextSource& text_;
    const std::function<void(std::string_view)>& out_;
    std::vector<char> in_ = std::vector<char>(BLOCK);
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
    std::string* raw_ = nullptr;  // the text of the value being kept, while one is
    std::size_t raw_from_ = 0;    // where in the block it goes on
    std::string pending_;
    std::string escaped_;  // the text of the escape being decoded
    std::string key_;
    bool any_data_ = false;
};

// The text of a string, handed out as a TextSource.
class StringSource : public kaggle::TextSource {
  public:
    explicit StringSource(std::string_view text) : text_(text) {}
    std::size_t read(char* out, std::size_t n) override {
        const std::size_t k = std::min(n, text_.size());
        std::copy_n(text_.data(), k, out);
        text_.remove_prefix(k);
        return k;
    }

  private:
    std::string_view text_;
};

}  // namespace

bool _readable_log_pieces(kaggle::TextSource& text,
                          const std::function<void(std::string_view)>& out) {
    return RecordScanner(text, out).run();
}

std::string _readable_log(const Json& blob) {
    if (!blob.is_string()) return blob.is_null() ? std::string() : base::dump_line(blob);
    const std::string& text = blob.get_ref<const std::string&>();
    std::string head = base::lstrip(text);
    if (head.empty() || head.front() != '[') return text;
    std::string out;
    StringSource source(text);
    if (!_readable_log_pieces(source, [&out](std::string_view piece) { out.append(piece); }))
        return text;
    return out;
}

}  // namespace ostrel::api
