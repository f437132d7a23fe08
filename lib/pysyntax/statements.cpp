#include "pysyntax/statements.hpp"

#include <tree_sitter/api.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/text.hpp"
#include "pysyntax/lexical.hpp"
#include "pysyntax/quick.hpp"

extern "C" const TSLanguage* tree_sitter_python(void);

namespace pysyntax {
namespace {

// The text with every CR LF and lone CR turned into LF, so that the parser's rows are our lines.
// Returns the input itself when it holds no CR.
std::string_view _normalise_line_ends(std::string_view source, std::string& storage) {
    if (source.find('\r') == std::string_view::npos) return source;
    storage = base::normalize_line_ends(source);
    return storage;
}

struct TreeDeleter {
    void operator()(TSTree* t) const { ts_tree_delete(t); }
};
struct ParserDeleter {
    void operator()(TSParser* p) const { ts_parser_delete(p); }
};

bool _is_type(TSNode n, const char* type) { return std::strcmp(ts_node_type(n), type) == 0; }

bool _is_extra_named(TSNode n) {
    return _is_type(n, "comment") || _is_type(n, "line_continuation");
}

bool _is_clause(TSNode n) {
    const char* t = ts_node_type(n);
    return std::strcmp(t, "elif_clause") == 0 || std::strcmp(t, "else_clause") == 0 ||
           std::strcmp(t, "except_clause") == 0 || std::strcmp(t, "except_group_clause") == 0 ||
           std::strcmp(t, "finally_clause") == 0 || std::strcmp(t, "case_clause") == 0;
}

bool _is_compound(TSNode n) {
    const char* t = ts_node_type(n);
    switch (t[0]) {
        case 'i':
            return std::strcmp(t, "if_statement") == 0;
        case 'f':
            return std::strcmp(t, "for_statement") == 0 ||
                   std::strcmp(t, "function_definition") == 0;
        case 'w':
            return std::strcmp(t, "while_statement") == 0 || std::strcmp(t, "with_statement") == 0;
        case 't':
            return std::strcmp(t, "try_statement") == 0;
        case 'c':
            return std::strcmp(t, "class_definition") == 0;
        case 'd':
            return std::strcmp(t, "decorated_definition") == 0;
        case 'm':
            return std::strcmp(t, "match_statement") == 0;
        default:
            return false;
    }
}

struct Refusal {
    SyntaxProblem problem;
};

// Walks the statements of a parsed module and applies the checks the grammar leaves out.
class Checker {
  public:
    explicit Checker(std::string_view text) : text_(text) {
        line_starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') line_starts_.push_back(i + 1);
        }
    }

    [[noreturn]] void refuse(TSNode at, std::string what) const {
        throw Refusal{SyntaxProblem{ts_node_start_point(at).row + 1, std::move(what)}};
    }

    Indent indent_of_row(std::uint32_t row) const {
        std::size_t pos = line_starts_[row];
        return measure_indent(text_, &pos);
    }

    // True when only blanks, tabs and form feeds stand before the node on its line.
    bool begins_line(TSNode n) const {
        std::uint32_t row = ts_node_start_point(n).row;
        std::size_t start = ts_node_start_byte(n);
        for (std::size_t i = line_starts_[row]; i < start; ++i) {
            char c = text_[i];
            if (c != ' ' && c != '\t' && c != '\f') return false;
        }
        return true;
    }

    // A node that must begin a logical line at exactly `level` (a clause, a decorator, the
    // definition under its decorators).
    void require_at_level(TSNode n, const Indent& level) const {
        if (!begins_line(n)) refuse(n, "a clause must begin its own line");
        if (!(indent_of_row(ts_node_start_point(n).row) == level)) {
            refuse(n, "unindent does not match any outer indentation level");
        }
    }

    // The module itself (parent none, statements at column 0) or one block under a header whose
    // logical line is indented at `parent`.
    void check_suite(TSNode suite, const Indent* parent) const {
        // Python refuses more than 100 levels of indentation; the limit also bounds this
        // recursion.
        struct Depth {
            int& d;
            explicit Depth(int& v) : d(++v) {}
            ~Depth() { --d; }
        } depth(depth_);
        if (depth_ > 100) refuse(suite, "too many levels of indentation");
        TSTreeCursor cursor = ts_tree_cursor_new(suite);
        struct CursorGuard {
            TSTreeCursor* c;
            ~CursorGuard() { ts_tree_cursor_delete(c); }
        } guard{&cursor};

        bool have_level = parent == nullptr;
        Indent level{};  // the module's level is column 0
        bool inline_body = false;
        bool continues_line = false;  // after a backslash continuation, or ";" on this line
        constexpr std::uint32_t NO_ROW = UINT32_MAX;
        std::uint32_t semicolon_row = NO_ROW;  // the line of a ";" just passed
        bool any_statement = false;
        if (!ts_tree_cursor_goto_first_child(&cursor)) {
            if (parent != nullptr) refuse(suite, "expected an indented block");
            return;
        }
        do {
            TSNode child = ts_tree_cursor_current_node(&cursor);
            if (!ts_node_is_named(child)) {
                // A statement after ";" continues the logical line only when it stands on the
                // same line; one on the next line begins a new logical line whose indentation
                // Python checks like any other.
                semicolon_row = _is_type(child, ";") ? ts_node_start_point(child).row : NO_ROW;
                continues_line = false;
                continue;
            }
            if (_is_type(child, "comment")) {
                continues_line = false;
                semicolon_row = NO_ROW;
                continue;
            }
            if (_is_type(child, "line_continuation")) {
                continues_line = true;
                continue;
            }
            if (semicolon_row != NO_ROW && ts_node_start_point(child).row == semicolon_row) {
                continues_line = true;
            }
            semicolon_row = NO_ROW;
            bool first = !any_statement;
            any_statement = true;
            Indent own = indent_of_row(ts_node_start_point(child).row);
            if (first && parent != nullptr && !begins_line(child)) {
                inline_body = true;  // "if x: a; b" — the body shares the header's line
            } else if (inline_body) {
                if (!continues_line) refuse(child, "unexpected indent");
            } else if (!continues_line) {
                if (!begins_line(child)) refuse(child, "a statement must begin its own line");
                if (!have_level) {
                    if (!own.deeper_than(*parent)) {
                        refuse(child, "inconsistent use of tabs and spaces in indentation");
                    }
                    level = own;
                    have_level = true;
                } else if (!(own == level)) {
                    refuse(child, own.col > level.col ? "unexpected indent"
                                                      : "unindent does not match any outer "
                                                        "indentation level");
                }
            }
            continues_line = false;
            check_statement(child, inline_body ? (parent ? *parent : level) : own);
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
        if (!any_statement && parent != nullptr) refuse(suite, "expected an indented block");
    }

    // One statement whose logical line is indented at `level`.
    void check_statement(TSNode stmt, const Indent& level) const {
        // "print >> f, x" is an expression in Python 3 as well; every other form is Python 2.
        if (_is_type(stmt, "print_statement")) {
            TSNode first = ts_node_named_child(stmt, 0);
            if (ts_node_is_null(first) || !_is_type(first, "chevron")) {
                refuse(stmt, "Missing parentheses in call to 'print'");
            }
        }
        if (_is_type(stmt, "exec_statement")) {
            refuse(stmt, "Missing parentheses in call to 'exec'");
        }
        if (!_is_compound(stmt) && !_is_clause(stmt)) return;
        check_parts(stmt, level);
    }

    // The blocks, clauses, decorators and decorated definition directly under a compound statement.
    void check_parts(TSNode node, const Indent& level) const {
        std::uint32_t count = ts_node_child_count(node);
        for (std::uint32_t i = 0; i < count; ++i) {
            TSNode child = ts_node_child(node, i);
            if (!ts_node_is_named(child)) continue;
            if (_is_type(child, "block")) {
                check_suite(child, &level);
            } else if (_is_clause(child)) {
                require_at_level(child, level);
                check_parts(child, level);
            } else if (_is_type(child, "decorator")) {
                require_at_level(child, level);
            } else if (_is_type(child, "function_definition") ||
                       _is_type(child, "class_definition")) {
                require_at_level(child, level);
                check_parts(child, level);
            }
        }
    }

    // Characters the grammar takes for white space that Python refuses outside strings and
    // comments.
    void check_invisible_characters(TSNode root) const {
        static constexpr std::string_view REFUSED[] = {"\xEF\xBB\xBF", "\xE2\x81\xA0",
                                                       "\xE2\x80\x8B"};
        static constexpr const char* NAMES[] = {"U+FEFF", "U+2060", "U+200B"};
        for (std::size_t k = 0; k < 3; ++k) {
            std::size_t pos = text_.find(REFUSED[k]);
            while (pos != std::string_view::npos) {
                TSNode at = ts_node_descendant_for_byte_range(root, static_cast<std::uint32_t>(pos),
                                                              static_cast<std::uint32_t>(pos + 3));
                if (!_is_type(at, "comment") && !_is_type(at, "string_content")) {
                    throw Refusal{
                        SyntaxProblem{line_of_byte(pos),
                                      std::string("invalid non-printable character ") + NAMES[k]}};
                }
                pos = text_.find(REFUSED[k], pos + 3);
            }
        }
    }

    // The escapes Python refuses in a string literal that is not raw: "\\x" without two
    // hexadecimal digits; in a text (not bytes) literal "\\u" without four, "\\U" without eight
    // or beyond U+10FFFF, and "\\N" without a "{name}". A bytes literal holds ASCII only. The
    // grammar reads all of them as plain string content.
    void check_string_escapes(TSNode str) const {
        std::uint32_t count = ts_node_child_count(str);
        if (count < 2) return;
        TSNode start = ts_node_child(str, 0);
        bool raw = false, bytes = false;
        for (std::uint32_t i = ts_node_start_byte(start); i < ts_node_end_byte(start); ++i) {
            char c = text_[i];
            raw = raw || c == 'r' || c == 'R';
            bytes = bytes || c == 'b' || c == 'B';
        }
        for (std::uint32_t k = 1; k + 1 < count; ++k) {
            TSNode part = ts_node_child(str, k);
            if (_is_type(part, "interpolation")) continue;
            std::uint32_t b = ts_node_end_byte(part);
            bool field_follows =
                k + 2 < count && _is_type(ts_node_child(str, k + 1), "interpolation");
            std::optional<std::string> fault = string_fault(
                text_.substr(0, b), ts_node_start_byte(part), raw, bytes, field_follows);
            if (fault) refuse(part, *fault);
        }
    }

    // The grammar lets a keyword stand where a name may ("else: x" reads as an annotation,
    // "x = else" as an assignment); in Python a keyword is never a name.
    void check_keywords_as_names(TSNode root) const {
        static const TSSymbol identifier =
            ts_language_symbol_for_name(tree_sitter_python(), "identifier", 10, true);
        static const TSSymbol string =
            ts_language_symbol_for_name(tree_sitter_python(), "string", 6, true);
        TSTreeCursor cursor = ts_tree_cursor_new(root);
        struct CursorGuard {
            TSTreeCursor* c;
            ~CursorGuard() { ts_tree_cursor_delete(c); }
        } guard{&cursor};
        for (;;) {
            TSNode node = ts_tree_cursor_current_node(&cursor);
            if (ts_node_symbol(node) == string) check_string_escapes(node);
            if (ts_node_symbol(node) == identifier) {
                std::uint32_t a = ts_node_start_byte(node), b = ts_node_end_byte(node);
                if (is_keyword(text_.substr(a, b - a))) {
                    throw Refusal{
                        SyntaxProblem{ts_node_start_point(node).row + 1, "invalid syntax"}};
                }
            } else if (ts_tree_cursor_goto_first_child(&cursor)) {
                continue;
            }
            while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
                if (!ts_tree_cursor_goto_parent(&cursor)) return;
            }
        }
    }

    std::size_t line_of_byte(std::size_t pos) const {
        std::size_t lo = 0, hi = line_starts_.size();
        while (hi - lo > 1) {
            std::size_t mid = (lo + hi) / 2;
            if (line_starts_[mid] <= pos)
                lo = mid;
            else
                hi = mid;
        }
        return lo + 1;
    }

  private:
    std::string_view text_;
    std::vector<std::size_t> line_starts_;
    mutable int depth_ = 0;
};

// The first node that reports an error, for the line of the refusal (a walk down, not a
// recursion: error trees of deeply nested brackets are deep).
TSNode _first_error(TSNode node) {
    for (;;) {
        if (std::strcmp(ts_node_type(node), "ERROR") == 0 || ts_node_is_missing(node)) return node;
        std::uint32_t count = ts_node_child_count(node);
        bool descended = false;
        for (std::uint32_t i = 0; i < count && !descended; ++i) {
            TSNode child = ts_node_child(node, i);
            if (ts_node_has_error(child)) {
                node = child;
                descended = true;
            }
        }
        if (!descended) return node;
    }
}

// The row of a statement's last token that is not a comment.
std::uint32_t _last_row(TSNode node) {
    for (;;) {
        std::uint32_t count = ts_node_child_count(node);
        bool descended = false;
        for (std::uint32_t i = count; i-- > 0;) {
            TSNode child = ts_node_child(node, i);
            if (ts_node_is_named(child) && _is_extra_named(child)) continue;
            node = child;
            descended = true;
            break;
        }
        if (!descended) return ts_node_end_point(node).row;
    }
}

// Parses one piece of LF-only text as a module of its own; line numbers are counted from
// `first_line`.
ModuleParse _parse_piece(std::string_view text, std::size_t first_line) {
    ModuleParse result;
    std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
    if (!parser || !ts_parser_set_language(parser.get(), tree_sitter_python())) {
        throw std::runtime_error("the Python grammar does not fit this tree-sitter library");
    }
    std::unique_ptr<TSTree, TreeDeleter> tree(ts_parser_parse_string(
        parser.get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
    if (!tree) throw std::runtime_error("the Python parser stopped without a result");
    TSNode root = ts_tree_root_node(tree.get());
    std::size_t offset = first_line - 1;

    if (ts_node_has_error(root)) {
        TSNode at = _first_error(root);
        result.error = SyntaxProblem{ts_node_start_point(at).row + 1 + offset, "invalid syntax"};
        return result;
    }
    Checker checker(text);
    try {
        checker.check_invisible_characters(root);
        checker.check_keywords_as_names(root);
        checker.check_suite(root, nullptr);
    } catch (Refusal& r) {
        r.problem.line += offset;
        result.error = std::move(r.problem);
        return result;
    }

    TSTreeCursor cursor = ts_tree_cursor_new(root);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        do {
            TSNode child = ts_tree_cursor_current_node(&cursor);
            if (!ts_node_is_named(child) || _is_extra_named(child)) continue;
            TSNode first = child;
            if (_is_type(child, "decorated_definition")) {
                TSNode def = ts_node_child_by_field_name(child, "definition", 10);
                if (!ts_node_is_null(def)) first = def;
            }
            std::size_t first_row = ts_node_start_point(first).row;
            std::size_t last = std::max<std::size_t>(_last_row(child), first_row);
            result.statements.push_back({first_row + 1 + offset, last + 1 + offset});
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
    return result;
}

}  // namespace

ModuleParse parse_module(std::string_view source) {
    if (source.find('\0') != std::string_view::npos) {
        std::size_t line = 1;
        for (char c : source.substr(0, source.find('\0'))) line += c == '\n';
        ModuleParse refused;
        refused.error = SyntaxProblem{line, "source code cannot contain null bytes"};
        return refused;
    }
    std::string storage;
    std::string_view text = _normalise_line_ends(source, storage);
    if (text.size() > UINT32_MAX) throw std::length_error("script too large to parse");
    // Most scripts are read by the quick reader alone; what it cannot vouch for, the grammar
    // decides.
    if (std::optional<std::vector<StatementSpan>> spans = quick_module_spans(text)) {
        ModuleParse result;
        result.statements = std::move(*spans);
        return result;
    }
    return _parse_piece(text, 1);
}

ModuleParse parse_module_fully(std::string_view source) {
    std::string storage;
    return _parse_piece(_normalise_line_ends(source, storage), 1);
}

}  // namespace pysyntax
