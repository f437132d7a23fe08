/*
 * Turns Python source into a flat vector of tokens in one forward pass, and throws GiveUp through
 * give_up() at whatever it will not vouch for. Lexer::run() is the loop: it first asks the
 * f-string stack whether the cursor stands in literal text or in code, then hands over to the
 * method for that kind of token. These methods share the cursor pos_, the line counter line_ and
 * the stacks of indents, brackets and f-strings, and leave the cursor just past what they read.
 * Tokens hold offsets and line numbers, not text.
 */
#include "pysyntax/quick_lexer.hpp"

#include <cstdint>
#include <string>

#include "pysyntax/lexical.hpp"

namespace pysyntax::detail {
namespace {

// ASCII only. A byte of 0x80 or above that begins a token falls through run() to the default case
// of op(), which gives up.
bool _is_name_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool _is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool _is_name_char(unsigned char c) { return _is_name_start(c) || _is_digit(c); }

// What an f-string is reading at one level: its literal text, a replacement field (ordinary
// tokens) or a field's format part (literal text with nested fields).
enum class FMode : std::uint8_t { Literal, Field, Spec };

// The base tells the field's own ":" and "}" from those inside brackets. In f"{a[1:2]}" the field
// opens at depth 0 and the colon is met at depth 1, so it belongs to the slice.
struct FLevel {
    FMode mode;
    std::size_t bracket_base = 0;  // Field: the bracket depth at its "{"
};

// One open f-string. The bottom level is Literal and goes away only with the whole entry, so
// levels is never empty here. For f"{x:{w}}" the stack runs Literal; Literal, Field; Literal,
// Spec; Literal, Spec, Field; and then unwinds.
struct FString {
    char quote;
    bool triple;
    bool raw;
    std::vector<FLevel> levels;
};

class Lexer {
  public:
    // The reservation guesses one token for every three bytes, so 300 bytes reserve 108 places;
    // the vector still grows when there are more.
    explicit Lexer(std::string_view text) : text_(text) { tokens_.reserve(text.size() / 3 + 8); }

    std::vector<Token> run() {
        // The module's own level stays at the bottom, so indent_to() has an entry to compare with
        // and the closing Dedent loop starts at 1.
        indents_.push_back({});
        bool at_line_start = true;
        bool line_has_tokens = false;
        while (true) {
            // This comes before the blank, comment and newline handling below, because in literal
            // text those characters are content. The loop cannot hang at the end of the text,
            // since scan_fstring_text() gives up there.
            if (!fstrings_.empty() && fstrings_.back().levels.back().mode != FMode::Field) {
                scan_fstring_text();
                continue;
            }
            // Line ends and indentation carry meaning only outside brackets and f-strings.
            bool plain = fstrings_.empty() && brackets_.empty();
            if (at_line_start && plain) {
                Indent ind = measure_indent(text_, &pos_);
                // Blanks at the very end of the text change no indentation; the Dedents come after
                // the loop.
                if (pos_ >= text_.size()) break;
                char c = text_[pos_];
                if (c == '\n' || c == '#') {  // a blank or comment line: no logical line
                    skip_comment();
                    if (pos_ < text_.size()) {
                        ++pos_;
                        ++line_;
                    }
                    continue;
                }
                // Reached only for a line with code on it, so a comment at an odd column yields no
                // Indent or Dedent.
                indent_to(ind);
                at_line_start = false;
            }
            while (pos_ < text_.size() &&
                   (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\f')) {
                ++pos_;
            }
            if (pos_ >= text_.size()) break;
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '#') {
                if (!fstrings_.empty()) give_up();
                skip_comment();
                continue;
            }
            if (c == '\n') {
                if (plain) {
                    // Pushed before line_ moves on, so the token carries the number of the line it
                    // ends.
                    if (line_has_tokens) push(Tok::Newline, pos_, pos_ + 1);
                    line_has_tokens = false;
                    at_line_start = true;
                } else if (!fstrings_.empty()) {
                    // All open f-strings are tested, not just the innermost: a triple-quoted one
                    // nested in a single-quoted one still may not span lines.
                    for (const FString& f : fstrings_) {
                        if (!f.triple) give_up();
                    }
                }
                ++pos_;
                ++line_;
                continue;
            }
            if (c == '\\') {
                // Accepted only directly before a line feed and after some token of the logical
                // line. at_line_start stays false, so the next line's indentation is not measured.
                if (!fstrings_.empty() || !line_has_tokens || pos_ + 1 >= text_.size() ||
                    text_[pos_ + 1] != '\n') {
                    give_up();
                }
                pos_ += 2;
                ++line_;
                continue;
            }
            line_has_tokens = true;
            if (_is_name_start(c)) {
                std::size_t start = pos_;
                while (pos_ < text_.size() &&
                       _is_name_char(static_cast<unsigned char>(text_[pos_]))) {
                    ++pos_;
                }
                if (pos_ < text_.size()) {
                    unsigned char n = static_cast<unsigned char>(text_[pos_]);
                    // A name touching a quote is taken as a string prefix, as in rb"x". Any other
                    // word, as in print"x", makes string_literal() give up.
                    if (n == '"' || n == '\'') {
                        string_literal(start, text_.substr(start, pos_ - start));
                        continue;
                    }
                    if (n >= 0x80) give_up();  // a name beyond ASCII
                }
                push(Tok::Name, start, pos_);
                continue;
            }
            // ".5" is a number, while a dot without a digit after it is left to op().
            if (_is_digit(c) || (c == '.' && pos_ + 1 < text_.size() &&
                                 _is_digit(static_cast<unsigned char>(text_[pos_ + 1])))) {
                number();
                continue;
            }
            if (c == '"' || c == '\'') {
                string_literal(pos_, {});
                continue;
            }
            op();
        }
        if (!fstrings_.empty() || !brackets_.empty()) give_up();
        // A last line without a line feed still gets its Newline, of zero width: "x" gives Name,
        // Newline, End.
        if (line_has_tokens) push(Tok::Newline, pos_, pos_);
        for (std::size_t i = 1; i < indents_.size(); ++i) push(Tok::Dedent, pos_, pos_);
        push(Tok::End, pos_, pos_);
        // The tokens are moved out and the stacks are not reset, so a Lexer serves one run() only.
        return std::move(tokens_);
    }

  private:
    // Call it before line_ passes the token's end, as end_line is read from line_. Zero can mean
    // "not given" for first_line because lines count from 1. Offsets are narrowed to 32 bits, so
    // the text must not exceed UINT32_MAX bytes.
    void push(Tok type, std::size_t start, std::size_t end, std::uint32_t first_line = 0,
              bool bytes = false) {
        Token t;
        t.type = type;
        t.bytes = bytes;
        t.start = static_cast<std::uint32_t>(start);
        t.end = static_cast<std::uint32_t>(end);
        t.line = first_line ? first_line : line_;
        t.end_line = line_;
        tokens_.push_back(t);
    }

    // Three `quote` characters start at the cursor.
    bool at_three(char quote) const {
        return pos_ + 2 < text_.size() && text_[pos_] == quote && text_[pos_ + 1] == quote &&
               text_[pos_ + 2] == quote;
    }
    // The closing quote of a literal opened with `quote` (three of them when `triple`).
    bool at_close(char quote, bool triple) const {
        return triple ? at_three(quote) : pos_ < text_.size() && text_[pos_] == quote;
    }

    // Stops at the line feed without consuming it, so that the caller counts the line.
    void skip_comment() {
        while (pos_ < text_.size() && text_[pos_] != '\n') {
            ++pos_;
        }
    }

    // Python's indentation rules, TabError included: two lines are at the same level only when
    // they agree with tabs counted to the next multiple of 8 and with tabs counted as one column.
    void indent_to(const Indent& ind) {
        const Indent& top = indents_.back();
        if (ind.col == top.col) {
            // A tab and eight spaces both reach column 8, but count 1 and 8 in alt, so one
            // following the other gives up.
            if (ind.alt != top.alt) give_up();
            return;
        }
        if (ind.col > top.col) {
            // The size includes the module's level, so at most 99 indents can be open.
            if (ind.alt <= top.alt || indents_.size() >= 100) give_up();
            indents_.push_back(ind);
            push(Tok::Indent, pos_, pos_);
            return;
        }
        // One Dedent for each level left. With levels 0, 4 and 8, a line at column 4 gives one; a
        // line at column 2 drops to 0 and then fails the match below.
        while (ind.col < indents_.back().col) {
            indents_.pop_back();
            push(Tok::Dedent, pos_, pos_);
        }
        if (ind.col != indents_.back().col || ind.alt != indents_.back().alt) give_up();
    }

    void number() {
        std::size_t start = pos_;
        // For "1_000" the underscore is stepped over together with the digit after it. For "1__0"
        // the loop stops at the first underscore, and the check at the end of number() gives up on
        // it.
        auto digits = [&](auto is_ok) {
            // One or more digits, single underscores only between them.
            if (pos_ >= text_.size() || !is_ok(static_cast<unsigned char>(text_[pos_]))) give_up();
            while (pos_ < text_.size()) {
                unsigned char d = static_cast<unsigned char>(text_[pos_]);
                if (is_ok(d)) {
                    ++pos_;
                } else if (d == '_' && pos_ + 1 < text_.size() &&
                           is_ok(static_cast<unsigned char>(text_[pos_ + 1]))) {
                    pos_ += 2;
                } else {
                    break;
                }
            }
        };
        auto dec = [](unsigned char d) { return _is_digit(d); };
        char c = text_[pos_];
        char n = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
        bool is_float = false;
        if (c == '0' && (n == 'x' || n == 'X' || n == 'o' || n == 'O' || n == 'b' || n == 'B')) {
            pos_ += 2;
            // Python allows one underscore right after the base prefix, as in "0x_ff".
            if (pos_ < text_.size() && text_[pos_] == '_') ++pos_;
            if (n == 'x' || n == 'X') {
                digits([](unsigned char d) {
                    return _is_digit(d) || (d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F');
                });
            } else if (n == 'o' || n == 'O') {
                digits([](unsigned char d) { return d >= '0' && d <= '7'; });
            } else {
                digits([](unsigned char d) { return d == '0' || d == '1'; });
            }
        } else {
            if (c != '.') digits(dec);
            // Taken before any dot or exponent, so the leading-zero test sees the integer digits
            // alone; it is empty for ".5".
            std::string_view whole = text_.substr(start, pos_ - start);
            if (pos_ < text_.size() && text_[pos_] == '.') {
                is_float = true;
                ++pos_;
                // Digits after the dot are optional, as "1." is complete, whereas an exponent
                // below must have at least one.
                if (pos_ < text_.size() && _is_digit(static_cast<unsigned char>(text_[pos_]))) {
                    digits(dec);
                }
            }
            if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
                is_float = true;
                ++pos_;
                if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
                digits(dec);
            }
            if (pos_ < text_.size() && (text_[pos_] == 'j' || text_[pos_] == 'J')) {
                // An imaginary number may have leading zeros, as in "012j", so it skips the
                // leading-zero test just as a float does.
                is_float = true;
                ++pos_;
            }
            // "012" is refused; "00" and "0_0" are zero.
            if (!is_float && whole.size() > 1 && whole[0] == '0' &&
                whole.find_first_not_of("0_") != std::string_view::npos) {
                give_up();
            }
        }
        // A letter or digit straight after a number ("1if", "0x1for") is only a warning in some
        // versions of Python and an error in others.
        if (pos_ < text_.size()) {
            unsigned char d = static_cast<unsigned char>(text_[pos_]);
            // The dot is tested as well, so "1.2.3" gives up, and so does the valid but rare
            // "1..real".
            if (_is_name_char(d) || d >= 0x80 || d == '.') give_up();
        }
        push(Tok::Number, start, pos_);
    }

    // The cursor is at the opening quote and `start` at the prefix, or at the quote when there is
    // none. An f-string is only opened here; any other literal is read to its end.
    void string_literal(std::size_t start, std::string_view prefix) {
        bool raw = false, bytes = false, format = false, unicode = false;
        for (char p : prefix) {
            switch (p) {
                case 'r':
                case 'R':
                    if (raw) give_up();
                    raw = true;
                    break;
                case 'b':
                case 'B':
                    if (bytes) give_up();
                    bytes = true;
                    break;
                case 'f':
                case 'F':
                    if (format) give_up();
                    format = true;
                    break;
                case 'u':
                case 'U':
                    if (unicode) give_up();
                    unicode = true;
                    break;
                default:
                    give_up();
            }
        }
        // "u" combines with no other letter, and there is no bytes f-string; "r" goes with either
        // "b" or "f".
        if ((unicode && prefix.size() > 1) || (bytes && format)) give_up();
        char quote = text_[pos_];
        // For an empty literal "" this is false, so one quote opens it and at_close() matches the
        // second at once.
        bool triple = at_three(quote);
        for (const FString& f : fstrings_) {
            if (f.quote == quote) give_up();  // the same quote inside a field: 3.12 only
        }
        pos_ += triple ? 3 : 1;
        if (format) {
            push(Tok::FStart, start, pos_);
            fstrings_.push_back({quote, triple, raw, {{FMode::Literal, 0}}});
            // run() finds the new Literal level on its next turn and reads on with
            // scan_fstring_text().
            return;
        }
        // line_ moves on through a triple-quoted body, and the token needs both its first and its
        // last line.
        std::uint32_t first_line = line_;
        std::size_t body = pos_;
        while (true) {
            if (pos_ >= text_.size()) give_up();
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '\\') {
                if (pos_ + 1 >= text_.size()) give_up();
                if (text_[pos_ + 1] == '\n') ++line_;
                // The escaped character is skipped unseen, so an escaped quote does not close the
                // literal. This holds for raw literals too, where the backslash stays in the
                // value.
                pos_ += 2;
                continue;
            }
            if (c == '\n') {
                if (!triple) give_up();
                ++line_;
            } else if (at_close(quote, triple)) {
                break;
            }
            ++pos_;
        }
        // The cursor is still on the closing quote, so the view ends where the contents end and
        // `body` marks where they begin.
        if (string_fault(text_.substr(0, pos_), body, raw, bytes)) give_up();
        pos_ += triple ? 3 : 1;
        push(Tok::String, start, pos_, first_line, bytes);
    }

    // The literal text of an f-string, or of a field's format part, up to the next
    // field, the end of the format part or the closing quote.
    void scan_fstring_text() {
        // This reference dies with the pop_back() at the closing quote, so that branch must return
        // at once.
        FString& f = fstrings_.back();
        FMode mode = f.levels.back().mode;
        std::size_t piece = pos_;
        auto check_piece = [&] {
            if (!f.raw && string_fault(text_.substr(0, pos_), piece, false, false)) give_up();
        };
        while (true) {
            if (pos_ >= text_.size()) give_up();
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '\\') {
                // "\N{...}" would read as a field here; leave it to the complete parser.
                if (pos_ + 1 >= text_.size() || (!f.raw && text_[pos_ + 1] == 'N')) give_up();
                if (mode == FMode::Spec) give_up();
                if (text_[pos_ + 1] == '\n') ++line_;
                pos_ += 2;
                continue;
            }
            if (c == '\n') {
                if (!f.triple) give_up();
                ++line_;
                ++pos_;
                continue;
            }
            if (at_close(f.quote, f.triple)) {
                // A closing quote inside a format part means the field was never closed, as in
                // f"{x:5".
                if (mode != FMode::Literal) give_up();
                check_piece();
                std::size_t start = pos_;
                pos_ += f.triple ? 3 : 1;
                push(Tok::FEnd, start, pos_);
                fstrings_.pop_back();
                return;
            }
            if (c == '{') {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '{') {
                    if (mode == FMode::Spec) give_up();
                    // In f"{{{x}}}" the first two braces are text and the third opens the field.
                    // op() closes it at the first "}", and the remaining two are text again.
                    pos_ += 2;
                    continue;
                }
                check_piece();
                push(Tok::FieldOpen, pos_, pos_ + 1);
                ++pos_;
                // Brackets opened before the f-string stay on the shared stack, so the field
                // records the current depth instead of assuming 0.
                f.levels.push_back({FMode::Field, brackets_.size()});
                return;
            }
            if (c == '}') {
                if (mode == FMode::Spec) {
                    check_piece();
                    push(Tok::FieldClose, pos_, pos_ + 1);
                    ++pos_;
                    // The Spec level is the field's own level with its mode changed, so one pop
                    // leads back to the text around the field.
                    f.levels.pop_back();
                    return;
                }
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '}') {
                    pos_ += 2;
                    continue;
                }
                give_up();
            }
            ++pos_;
        }
    }

    void op() {
        static constexpr std::string_view THREE[] = {"**=", "//=", ">>=", "<<=", "..."};
        static constexpr std::string_view TWO[] = {
            "**", "//", ">>", "<<", "<=", ">=", "==", "!=", "->", "+=",
            "-=", "*=", "/=", "%=", "&=", "|=", "^=", "@=", ":="};
        std::string_view rest = text_.substr(pos_);
        std::size_t len = 0;
        // Longer operators come first, so "**=" is not split into "**" and "=". Entries of one
        // list have equal length, so at most one matches and the loop needs no break.
        for (std::string_view o : THREE) {
            if (rest.starts_with(o)) len = 3;
        }
        if (len == 0) {
            for (std::string_view o : TWO) {
                if (rest.starts_with(o)) len = 2;
            }
        }
        char c = text_[pos_];
        FLevel* field = fstrings_.empty() ? nullptr : &fstrings_.back().levels.back();
        // run() calls op() inside an f-string only at a Field level, so bracket_base is meaningful
        // here. The result is true when every bracket opened since the field's "{" is closed
        // again.
        bool field_base = field != nullptr && brackets_.size() == field->bracket_base;
        if (len == 0) {
            switch (c) {
                case '(':
                case '[':
                case '{':
                    brackets_.push_back(c);
                    break;
                case ')':
                case ']':
                case '}': {
                    // In f"{ {1: 2} }" the first "}" is met one bracket deep and closes the dict;
                    // the second is back at the base and closes the field.
                    if (c == '}' && field_base) {
                        push(Tok::FieldClose, pos_, pos_ + 1);
                        ++pos_;
                        fstrings_.back().levels.pop_back();
                        return;
                    }
                    char open = c == ')' ? '(' : c == ']' ? '[' : '{';
                    if (brackets_.empty() || brackets_.back() != open) give_up();
                    brackets_.pop_back();
                    break;
                }
                case ':':
                    if (field_base) {
                        push(Tok::SpecStart, pos_, pos_ + 1);
                        ++pos_;
                        // Changed in place, not pushed, so run() goes to scan_fstring_text() next
                        // and the field's "}" is found there.
                        field->mode = FMode::Spec;
                        return;
                    }
                    break;
                case '!':
                    // "!=" has already matched as two characters, so a lone "!" can only introduce
                    // a conversion such as "!r".
                    if (!field_base) give_up();
                    break;
                case '+':
                case '-':
                case '*':
                case '/':
                case '%':
                case '@':
                case '&':
                case '|':
                case '^':
                case '~':
                case '<':
                case '>':
                case '=':
                case '.':
                case ',':
                case ';':
                    break;
                default:
                    give_up();
            }
            len = 1;
        } else if (field_base && rest.starts_with(":=")) {
            give_up();  // "{x:=5}" is a format part, rare enough to leave
        }
        push(Tok::Op, pos_, pos_ + len);
        pos_ += len;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::uint32_t line_ = 1;
    std::vector<Token> tokens_;
    std::vector<Indent> indents_;
    std::vector<char> brackets_;
    std::vector<FString> fstrings_;
};

}  // namespace

// GiveUp passes through to the caller. The tokens refer to `text` by offset, so the caller needs
// the same text to read them.
std::vector<Token> quick_tokens(std::string_view text) { return Lexer(text).run(); }

}  // namespace pysyntax::detail
