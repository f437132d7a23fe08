/*
 * Walks a token list by recursive descent and records the first and last line of each top-level
 * statement. quick_module_spans checks the encoding, gets the tokens and runs the parser; a method
 * that meets something it does not accept leaves through give_up(), and the caught GiveUp becomes
 * nullopt, so no partial list gets out. Precedence is the order of the calls, from expression()
 * down through the boolean, comparison and binary levels to atom(). No tree is kept: an Expr
 * carries back only the form that was read and whether it can be a target. The methods share one
 * cursor, which advance() alone moves, together with the last line it has passed.
 */
#include "pysyntax/quick.hpp"

#include <cstdint>
#include <string>

#include "base/utf8.hpp"
#include "pysyntax/lexical.hpp"
#include "pysyntax/quick_lexer.hpp"

namespace pysyntax {
namespace {

using detail::give_up;
using detail::GiveUp;
using detail::Tok;
using detail::Token;

// What a parsed expression is, as far as the rules on targets need to know.
enum class Kind : std::uint8_t { Name, Attribute, Subscript, Tuple, List, Starred, Other };

// The defaults describe a plain value, so returning {} means "neither assignable nor deletable".
// The flags matter only for the kinds named beside them: {Kind::Name} leaves them false and is
// still a target, because _single_target looks at the kind alone.
struct Expr {
    Kind kind = Kind::Other;
    bool targets_ok = false;  // Tuple, List: every element may be assigned to
    bool deletable = false;   // Tuple, List: every element may be deleted
    bool starred_ok = false;  // Starred: its operand may be assigned to
};

// The forms that may stand before an annotation or an augmented assignment, where a tuple or list
// may not: "a.b += 1" passes and "a, b += 1" does not.
bool _single_target(const Expr& e) {
    return e.kind == Kind::Name || e.kind == Kind::Attribute || e.kind == Kind::Subscript;
}

bool _is_sequence(const Expr& e) { return e.kind == Kind::Tuple || e.kind == Kind::List; }

// A starred element counts as assignable here because it may stand inside a tuple or list. Callers
// where it would stand alone must test for Kind::Starred themselves, as the "=" loop, the with
// target and target_list do.
bool _assignable(const Expr& e) {
    if (_single_target(e)) return true;
    if (_is_sequence(e)) return e.targets_ok;
    return e.kind == Kind::Starred && e.starred_ok;
}

bool _deletable(const Expr& e) { return _single_target(e) || (_is_sequence(e) && e.deletable); }

// A tuple or list takes each element in turn: it may be assigned to or deleted only when every
// element may.
void _add_element(Expr& sequence, const Expr& element) {
    // The two flags part ways on a starred element: after "[a, *b]" targets_ok is still true but
    // deletable is false, so the list can be assigned to and not deleted.
    sequence.targets_ok = sequence.targets_ok && _assignable(element);
    sequence.deletable = sequence.deletable && _deletable(element);
}

// One instance reads one module. The token list must end with a Tok::End, since cur() indexes
// without a bounds check and relies on the cursor stopping there.
class Parser {
  public:
    // Neither argument is copied: the text and the vector must both outlive the parser.
    Parser(std::string_view text, const std::vector<Token>& tokens) : text_(text), toks_(tokens) {}

    std::vector<StatementSpan> module() {
        std::vector<StatementSpan> spans;
        // Statements reach the list through this pointer to a local, so it is usable only until
        // module() returns.
        spans_ = &spans;
        while (cur().type != Tok::End) statement(true);
        // If End is the first token the loop does not run and the result is an empty list, which
        // differs from nullopt: the module was understood and has no statements.
        return spans;
    }

  private:
    // ---- tokens
    const Token& cur() const { return toks_[p_]; }
    // Looking past the end yields the last token, so two-token tests need no bounds check of their
    // own.
    const Token& ahead(std::size_t k) const {
        return toks_[p_ + k < toks_.size() ? p_ + k : toks_.size() - 1];
    }
    std::string_view text_of(const Token& t) const {
        return text_.substr(t.start, t.end - t.start);
    }
    bool is_op(const Token& t, std::string_view o) const {
        return t.type == Tok::Op && text_of(t) == o;
    }
    bool is_kw(const Token& t, std::string_view k) const {
        return t.type == Tok::Name && text_of(t) == k;
    }
    bool at_op(std::string_view o) const { return is_op(cur(), o); }
    bool at_kw(std::string_view k) const { return is_kw(cur(), k); }
    void advance() {
        const Token& t = cur();
        // Layout tokens do not count towards the last line. A span therefore ends at the last real
        // token of its statement, not where a Dedent was found, which may be after blank lines or
        // comments.
        if (t.type != Tok::Newline && t.type != Tok::Indent && t.type != Tok::Dedent) {
            last_line_ = t.end_line;
        }
        // The cursor stays on End, which keeps cur() within the vector.
        if (t.type != Tok::End) ++p_;
    }
    void expect_op(std::string_view o) {
        if (!at_op(o)) give_up();
        advance();
    }
    void expect_kw(std::string_view k) {
        if (!at_kw(k)) give_up();
        advance();
    }
    void expect(Tok type) {
        if (cur().type != type) give_up();
        advance();
    }
    // The accept functions move only on a match, so they can serve as conditions; the expect
    // functions give up where these return false.
    bool accept_op(std::string_view o) {
        if (!at_op(o)) return false;
        advance();
        return true;
    }
    bool accept_kw(std::string_view k) {
        if (!at_kw(k)) return false;
        advance();
        return true;
    }
    // A plain name (no keyword).
    void name() {
        if (cur().type != Tok::Name || is_keyword(text_of(cur()))) give_up();
        advance();
    }
    bool at_plain_name() const { return cur().type == Tok::Name && !is_keyword(text_of(cur())); }
    // "name :=": an assignment expression begins.
    bool at_walrus() const { return at_plain_name() && is_op(ahead(1), ":="); }
    // "for" or "async": a comprehension's first clause begins.
    bool at_comprehension() const { return at_kw("for") || at_kw("async"); }

    // Whether the token can begin an expression (a starred one when `star`).
    bool starts_expression(const Token& t, bool star = false) const {
        // Used where an expression is optional, as after "return" or a trailing comma. "yield" is
        // not among the keywords, so "return yield" does not get through. "*" counts only when the
        // caller can take a starred element.
        switch (t.type) {
            case Tok::Name: {
                std::string_view w = text_of(t);
                return !is_keyword(w) || w == "True" || w == "False" || w == "None" || w == "not" ||
                       w == "lambda" || w == "await";
            }
            case Tok::Number:
            case Tok::String:
            case Tok::FStart:
                return true;
            case Tok::Op: {
                std::string_view o = text_of(t);
                return o == "(" || o == "[" || o == "{" || o == "-" || o == "+" || o == "~" ||
                       o == "..." || (star && o == "*");
            }
            default:
                return false;
        }
    }

    // Bounds the recursion so that deep nesting ends in give_up() instead of exhausting the stack.
    // Several methods on the path count: each pair of parentheses costs four (expression,
    // inversion, factor, atom). In a top-level statement, a name inside 36 pairs reaches 1 + 4 *
    // 37 = 149 and passes; one more pair goes over 150. The destructor restores the count, so
    // siblings do not add up.
    struct Depth {
        int& d;
        explicit Depth(int& v) : d(++v) {
            if (d > 150) give_up();
        }
        ~Depth() { --d; }
    };

    // ---- statements
    void statement(bool top) {
        Depth depth(depth_);
        const Token& t = cur();
        // Decorators are consumed before compound() notes its first line, so the span of a
        // decorated definition starts at its "def", "class" or "async" line, not at the "@".
        if (t.type == Tok::Op && text_of(t) == "@") {
            while (accept_op("@")) {
                named_expression();
                expect(Tok::Newline);
            }
            if (!(at_kw("def") || at_kw("class") || (at_kw("async") && is_kw(ahead(1), "def")))) {
                give_up();
            }
            compound(top);
            return;
        }
        if (t.type == Tok::Name) {
            std::string_view w = text_of(t);
            if (w == "if" || w == "while" || w == "for" || w == "try" || w == "with" ||
                w == "def" || w == "class" || w == "async") {
                compound(top);
                return;
            }
        }
        // Soft keywords have no case of their own. "match x:" is read as the name "match" followed
        // by a stray name, so the Newline expected after the statement is missing and the reader
        // gives up.
        simple_statements(top);
    }

    void compound(bool top) {
        // Taken before "async" is skipped, so the span of an "async def" begins at "async".
        std::uint32_t first = cur().line;
        // This is a view into the source text, not into the token, so it stays valid while the
        // cursor moves on.
        std::string_view w = text_of(cur());
        if (w == "async") {
            advance();
            if (!(at_kw("def") || at_kw("for") || at_kw("with"))) give_up();
            w = text_of(cur());
        }
        advance();
        if (w == "if" || w == "while") {
            named_expression();
            block();
            // The test on w keeps "elif" away from "while", which shares this branch but may have
            // only an "else".
            while (w == "if" && accept_kw("elif")) {
                named_expression();
                block();
            }
            if (accept_kw("else")) block();
        } else if (w == "for") {
            target_list();
            expect_kw("in");
            value_list();
            block();
            if (accept_kw("else")) block();
        } else if (w == "try") {
            block();
            // A bare "except:" must be the last handler, so another "except" after it gives up.
            // "else" needs at least one handler, and a try with neither handler nor "finally" is
            // not accepted.
            bool any_except = false, bare = false;
            while (at_kw("except")) {
                if (bare) give_up();
                advance();
                if (at_op("*")) give_up();  // except*: left to the complete parser
                if (at_op(":")) {
                    bare = true;
                } else {
                    expression();
                    if (accept_kw("as")) name();
                }
                block();
                any_except = true;
            }
            if (any_except && accept_kw("else")) block();
            bool fin = accept_kw("finally");
            if (fin) block();
            if (!any_except && !fin) give_up();
        } else if (w == "with") {
            if (at_op("(")) give_up();  // parenthesised items: left to the complete parser
            do {
                expression();
                if (accept_kw("as")) {
                    // The target is read without commas, so in "with a as b, c" the comma starts a
                    // second item c instead of making b, c a tuple.
                    Expr target = star_target();
                    if (!_assignable(target) || target.kind == Kind::Starred) give_up();
                }
            } while (accept_op(","));
            block();
        } else if (w == "def") {
            name();
            // Tested separately only for clarity of the case: expect_op("(") would give up on "["
            // as well.
            if (at_op("[")) give_up();  // type parameters
            expect_op("(");
            parameters(")", true);
            expect_op(")");
            if (accept_op("->")) expression();
            block();
        } else if (w == "class") {
            name();
            if (at_op("[")) give_up();
            if (accept_op("(")) arguments();
            block();
        } else {
            give_up();
        }
        if (top) spans_->push_back({first, last_line_});
    }

    // ":" then an indented block or statements on the same line.
    void block() {
        expect_op(":");
        if (cur().type == Tok::Newline) {
            advance();
            expect(Tok::Indent);
            // Nested blocks consume their own Dedent, so the one seen here closes this block.
            while (cur().type != Tok::Dedent) {
                if (cur().type == Tok::End) give_up();
                statement(false);
            }
            advance();
        } else {
            simple_statements(false);
        }
    }

    void simple_statements(bool top) {
        while (true) {
            std::uint32_t first = cur().line;
            simple_statement();
            if (top) spans_->push_back({first, last_line_});
            if (accept_op(";")) {
                if (cur().type == Tok::Newline) break;
                continue;
            }
            break;
        }
        expect(Tok::Newline);
    }

    void simple_statement() {
        const Token& t = cur();
        if (t.type == Tok::Name) {
            std::string_view w = text_of(t);
            if (w == "pass" || w == "break" || w == "continue") {
                advance();
                return;
            }
            if (w == "return") {
                advance();
                if (starts_expression(cur(), true)) value_list();
                return;
            }
            if (w == "raise") {
                advance();
                // "from" is looked for only after an exception expression, so "raise from x" gives
                // up at the Newline check.
                if (starts_expression(cur())) {
                    expression();
                    if (accept_kw("from")) expression();
                }
                return;
            }
            if (w == "global" || w == "nonlocal") {
                advance();
                do name();
                while (accept_op(","));
                return;
            }
            if (w == "del") {
                advance();
                do {
                    // Targets are read at the bitwise level and judged one by one. The comma is
                    // consumed before the next token is tested, so "del a," ends cleanly.
                    if (!_deletable(bitwise_or())) give_up();
                } while (accept_op(",") && starts_expression(cur()));
                return;
            }
            if (w == "assert") {
                advance();
                expression();
                if (accept_op(",")) expression();
                return;
            }
            if (w == "import") {
                advance();
                do {
                    dotted_name();
                    if (accept_kw("as")) name();
                } while (accept_op(","));
                return;
            }
            if (w == "from") {
                advance();
                // A relative import may lack a module name, an absolute one may not: "from .
                // import x" passes, "from import x" does not. "..." is tested too because three
                // dots form a single token.
                bool dots = false;
                while (at_op(".") || at_op("...")) {
                    advance();
                    dots = true;
                }
                if (!at_kw("import")) {
                    dotted_name();
                } else if (!dots) {
                    give_up();
                }
                expect_kw("import");
                if (accept_op("*")) return;
                bool paren = accept_op("(");
                do {
                    name();
                    if (accept_kw("as")) name();
                } while (accept_op(",") && !(paren && at_op(")")));
                if (paren) expect_op(")");
                return;
            }
            if (w == "yield") {
                yield_expression();
                return;
            }
        }
        Expr e = star_expressions();
        if (accept_op(":")) {
            // Parentheses do not change the kind, so "(a): int" passes this test, while a tuple or
            // a call before ":" does not.
            if (!_single_target(e)) give_up();
            expression();
            if (accept_op("=")) assigned_value();
            return;
        }
        if (cur().type == Tok::Op) {
            std::string_view o = text_of(cur());
            // Picks out augmented assignment by shape: two or more characters ending in "=", such
            // as "+=" or "**=", minus the comparisons and ":=". Plain "=" is too short and is
            // handled below.
            if (o.size() >= 2 && o.back() == '=' && o != "==" && o != "!=" && o != "<=" &&
                o != ">=" && o != ":=") {
                if (!_single_target(e)) give_up();
                advance();
                assigned_value();
                return;
            }
        }
        if (at_op("=")) {
            while (accept_op("=")) {
                // What was read as a value becomes a target once another "=" follows. In "a = b =
                // 1", a is checked, then b, and 1 is not, because no "=" comes after it; "a = 1 =
                // b" gives up on 1. "*a = x" gives up, while "*a, = x" is a tuple and passes.
                if (!_assignable(e) || e.kind == Kind::Starred) give_up();
                e = assigned_value();
            }
            return;
        }
        // A starred expression without a comma is no statement.
        if (e.kind == Kind::Starred) give_up();
    }

    // What stands right of "=" (and in an f-string's field): a yield expression or values.
    Expr assigned_value() {
        if (at_kw("yield")) {
            yield_expression();
            return {};
        }
        return value_list();
    }

    // Expressions whose value is taken: a lone starred one has none.
    Expr value_list() {
        Expr e = star_expressions();
        if (e.kind == Kind::Starred) give_up();
        return e;
    }

    void dotted_name() {
        name();
        while (accept_op(".")) name();
    }

    // Parameters of a def (annotations allowed) up to `close`, or of a lambda.
    void parameters(std::string_view close, bool annotations) {
        // `star` means "*" or "*name" was seen, after which parameters are keyword-only.
        // `need_keyword_only` is set by a bare "*" and cleared by the next ordinary parameter, so
        // "(*)" and "(*, **k)" both give up at the end. `any` makes "/" need a parameter before
        // it.
        bool slash = false, star = false, need_keyword_only = false, any = false;
        bool defaults = false;
        while (!at_op(close)) {
            if (accept_op("/")) {
                if (slash || star || !any) give_up();
                slash = true;
            } else if (accept_op("*")) {
                if (star) give_up();
                star = true;
                if (at_plain_name()) {
                    advance();
                    if (annotations && accept_op(":")) {
                        if (at_op("*")) give_up();
                        expression();
                    }
                } else {
                    need_keyword_only = true;
                }
            } else if (accept_op("**")) {
                name();
                if (annotations && accept_op(":")) expression();
                // Nothing may follow "**name" except one trailing comma, so the closing token is
                // required at once.
                accept_op(",");
                if (!at_op(close)) give_up();
                break;
            } else {
                name();
                if (annotations && accept_op(":")) expression();
                bool has_default = false;
                if (accept_op("=")) {
                    expression();
                    has_default = true;
                }
                if (!star) {
                    // Before the star, a parameter without a default may not follow one with a
                    // default: "(a=1, b)" gives up. After it the order is free, so "(a=1, *, b)"
                    // passes.
                    if (defaults && !has_default) give_up();
                    defaults = defaults || has_default;
                } else {
                    need_keyword_only = false;
                }
            }
            any = true;
            if (!accept_op(",")) break;
        }
        if (need_keyword_only || !at_op(close)) give_up();
    }

    // ---- expressions
    Expr star_expressions() {
        Expr first = star_expression();
        if (!at_op(",")) return first;
        // A comma makes the tuple, even with one element. The flags start true and each element
        // can only clear them.
        Expr tuple{Kind::Tuple, true, true};
        _add_element(tuple, first);
        while (accept_op(",")) {
            // Tells a trailing comma from a separator: in "x, = y" the "=" cannot begin an
            // expression, so the tuple ends with x alone.
            if (!starts_expression(cur(), true)) break;
            _add_element(tuple, star_expression());
        }
        return tuple;
    }

    Expr star_expression() {
        if (accept_op("*")) return starred();
        return expression();
    }

    // After "*": its operand.
    Expr starred() {
        // The operand is read below comparisons, so "*a in b" leaves "in" unread for the caller;
        // target lists depend on that.
        Expr inner = bitwise_or();
        return {Kind::Starred, false, false, _assignable(inner) && inner.kind != Kind::Starred};
    }

    Expr star_named_expression() {
        if (at_op("*")) return star_expression();
        return named_expression();
    }

    Expr named_expression() {
        // Must be tested before expression(), which would take the name alone and stop at ":=".
        // The result is {} because the whole form is a value, not a target.
        if (at_walrus()) {
            advance();
            advance();
            expression();
            return {};
        }
        return expression();
    }

    Expr expression() {
        Depth depth(depth_);
        if (accept_kw("lambda")) {
            // Annotations are off because ":" ends a lambda's parameters.
            parameters(":", false);
            expect_op(":");
            expression();
            return {};
        }
        Expr e = disjunction();
        if (accept_kw("if")) {
            disjunction();
            expect_kw("else");
            // Recursing for the "else" part chains conditionals to the right: in "a if b else c if
            // d else e" the second one is the whole "else" branch.
            expression();
            return {};
        }
        return e;
    }

    // The operand function sets the precedence: "or" joins conjunctions, which join inversions, so
    // "and" and "not" bind tighter.
    Expr disjunction() { return boolean("or", &Parser::conjunction); }
    Expr conjunction() { return boolean("and", &Parser::inversion); }

    // Operands joined by "or" or by "and".
    Expr boolean(std::string_view keyword, Expr (Parser::*operand)()) {
        Expr e = (this->*operand)();
        while (accept_kw(keyword)) {
            (this->*operand)();
            // Once an operator has been consumed the result is no longer a target, which is how "a
            // or b = 1" comes to give up. The comparison and binary loops do the same.
            e = {};
        }
        return e;
    }

    Expr inversion() {
        Depth depth(depth_);
        if (accept_kw("not")) {
            inversion();
            return {};
        }
        return comparison();
    }

    Expr comparison() {
        Expr e = bitwise_or();
        while (true) {
            const Token& t = cur();
            if (t.type == Tok::Op) {
                std::string_view o = text_of(t);
                if (o == "==" || o == "!=" || o == "<" || o == ">" || o == "<=" || o == ">=") {
                    advance();
                } else {
                    break;
                }
            } else if (is_kw(t, "in")) {
                advance();
            } else if (is_kw(t, "not") && is_kw(ahead(1), "in")) {
                // "not" is consumed only when "in" follows, since on its own it is no comparison
                // operator. After "is" it is simply optional.
                advance();
                advance();
            } else if (is_kw(t, "is")) {
                advance();
                accept_kw("not");
            } else {
                break;
            }
            bitwise_or();
            e = {};
        }
        return e;
    }

    // The binary operators from "|" down to "*", by precedence level.
    Expr binary(int level) {
        // Rows run from loosest to tightest. Shorter rows are filled up with empty views, which
        // the match loop skips.
        static constexpr std::string_view LEVELS[][5] = {
            {"|"}, {"^"}, {"&"}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "//", "%", "@"}};
        if (level == 6) return factor();
        Expr e = binary(level + 1);
        // Operands come from the next tighter level: in "a + b * c", level 4 reads a, takes "+",
        // and level 5 reads "b * c" whole. Level 6 is past the table and goes to the unary
        // operators.
        while (cur().type == Tok::Op) {
            std::string_view o = text_of(cur());
            bool match = false;
            for (std::string_view candidate : LEVELS[level]) {
                if (!candidate.empty() && candidate == o) match = true;
            }
            if (!match) break;
            advance();
            binary(level + 1);
            e = {};
        }
        return e;
    }

    Expr bitwise_or() { return binary(0); }

    Expr factor() {
        Depth depth(depth_);
        if (at_op("+") || at_op("-") || at_op("~")) {
            advance();
            factor();
            return {};
        }
        return power();
    }

    Expr power() {
        bool awaited = accept_kw("await");
        Expr e = primary();
        if (awaited) e = {};
        if (accept_op("**")) {
            // The exponent is a factor, so it may carry a sign, as in "2 ** -1", and may hold
            // another power, as in "a ** b ** c".
            factor();
            return {};
        }
        return e;
    }

    Expr primary() {
        // The last suffix decides the kind: "f().x" ends as an attribute and may be assigned to,
        // "a.x()" ends as a call and may not.
        Expr e = atom();
        while (true) {
            if (accept_op(".")) {
                name();
                e = {Kind::Attribute};
            } else if (accept_op("(")) {
                arguments();
                e = {};
            } else if (accept_op("[")) {
                slices();
                e = {Kind::Subscript};
            } else {
                return e;
            }
        }
    }

    // After "(": call arguments up to and including ")".
    void arguments() {
        // Positional arguments may not follow a keyword or "**", and "*" may follow a keyword but
        // not "**". `first` lets a bare generator through only as the sole argument: "f(x for x in
        // y)" passes, "f(a, x for x in y)" does not.
        bool keywords = false, double_star = false, first = true;
        while (!at_op(")")) {
            if (accept_op("*")) {
                if (double_star) give_up();
                expression();
            } else if (accept_op("**")) {
                expression();
                double_star = true;
            } else if (at_plain_name() && is_op(ahead(1), "=")) {
                advance();
                advance();
                expression();
                keywords = true;
            } else {
                if (keywords || double_star) give_up();
                named_expression();
                if (at_comprehension()) {
                    if (!first) give_up();
                    comprehension();
                    if (!at_op(")")) give_up();
                    break;
                }
            }
            first = false;
            if (!accept_op(",")) break;
        }
        expect_op(")");
    }

    // After "[": subscripts up to and including "]".
    void slices() {
        bool any = false;
        do {
            // Accepts the comma in "a[1,]". With nothing read yet the test is skipped, so "a[]"
            // goes on to expression() and gives up on "]".
            if (any && at_op("]")) break;
            any = true;
            if (at_op("*")) give_up();
            if (!at_op(":")) {
                if (at_walrus()) {
                    named_expression();
                    // Goes to the loop's comma test, passing over the slice part: a ":="
                    // expression is not taken as a slice bound.
                    continue;
                }
                expression();
            }
            if (accept_op(":")) {
                if (starts_expression(cur())) expression();
                if (accept_op(":") && starts_expression(cur())) expression();
            }
        } while (accept_op(","));
        expect_op("]");
    }

    // One or more "for ... in ..." clauses with their conditions.
    void comprehension() {
        while (at_comprehension()) {
            if (accept_kw("async") && !at_kw("for")) give_up();
            advance();
            target_list();
            expect_kw("in");
            // Read as a disjunction, not an expression: in "[x for x in a if b]" expression()
            // would take "a if b" as the start of a conditional and then demand an "else". The
            // conditions are read the same way so that several can follow one another.
            disjunction();
            while (accept_kw("if")) disjunction();
        }
    }

    // Targets of a for loop or clause: stops before "in".
    void target_list() {
        Expr first = star_target();
        bool tuple = false;
        bool ok = _assignable(first);
        while (accept_op(",")) {
            tuple = true;
            if (at_kw("in")) break;
            // Once ok is false the next target is not even read; the check below then gives up
            // whatever follows.
            ok = ok && _assignable(star_target());
        }
        // "for x, in y" counts as a tuple of one, and so "for *x, in y" passes while "for *x in y"
        // does not.
        if (!ok || (!tuple && first.kind == Kind::Starred)) give_up();
    }

    Expr star_target() {
        if (accept_op("*")) return starred();
        return bitwise_or();
    }

    void yield_expression() {
        expect_kw("yield");
        if (accept_kw("from")) {
            expression();
        } else if (starts_expression(cur(), true)) {
            value_list();
        }
    }

    Expr atom() {
        Depth depth(depth_);
        const Token& t = cur();
        switch (t.type) {
            case Tok::Name: {
                std::string_view w = text_of(t);
                if (is_keyword(w)) {
                    if (w == "True" || w == "False" || w == "None") {
                        advance();
                        return {};
                    }
                    give_up();
                }
                advance();
                // The one place where a name becomes a target; outer levels pass the kind on
                // unchanged as long as they consume no operator.
                return {Kind::Name};
            }
            case Tok::Number:
                advance();
                return {};
            case Tok::String:
            case Tok::FStart:
                strings();
                return {};
            case Tok::Op:
                break;
            default:
                give_up();
        }
        std::string_view o = text_of(t);
        if (o == "...") {
            advance();
            return {};
        }
        if (o == "(") {
            advance();
            if (at_kw("yield")) {
                yield_expression();
                expect_op(")");
                return {};
            }
            return sequence(Kind::Tuple, ")");
        }
        if (o == "[") {
            advance();
            return sequence(Kind::List, "]");
        }
        if (o == "{") {
            advance();
            display();
            return {};
        }
        give_up();
    }

    // After "(" or "[": a tuple, a parenthesised expression, a list or a comprehension, up to and
    // including `close`.
    Expr sequence(Kind kind, std::string_view close) {
        // Empty brackets have no element that could clear a flag, so "()" and "[]" can be both
        // assigned to and deleted.
        if (accept_op(close)) return {kind, true, true};
        Expr first = star_named_expression();
        if (at_comprehension()) {
            if (first.kind == Kind::Starred) give_up();
            comprehension();
            expect_op(close);
            return {};
        }
        // Without a comma, parentheses only group, so the inner result is returned and "(a) = 1"
        // keeps its target. For a list the same text is a real one-element sequence and goes on
        // below.
        if (kind == Kind::Tuple && accept_op(close)) {
            if (first.kind == Kind::Starred) give_up();
            return first;  // only parenthesised
        }
        Expr seq{kind, true, true};
        _add_element(seq, first);
        while (accept_op(",")) {
            if (at_op(close)) break;
            _add_element(seq, star_named_expression());
        }
        expect_op(close);
        return seq;
    }

    // After "{": a dict or set display or comprehension, up to and including "}".
    void display() {
        if (accept_op("}")) return;
        bool dict;
        // Noted before "**" is consumed, because unpacking cannot be the element of a
        // comprehension.
        bool unpacked = at_op("*") || at_op("**");
        if (accept_op("**")) {
            bitwise_or();
            dict = true;
        } else if (at_op("*")) {
            star_expression();
            dict = false;
        } else if (at_walrus()) {
            named_expression();
            dict = false;
        } else {
            expression();
            // The first entry settles whether this is a dict or a set, and the rest must agree:
            // "{a: 1, b}" gives up at the missing ":", and "{a, **b}" gives up because a set
            // element cannot begin with "**".
            dict = accept_op(":");
            if (dict) expression();
        }
        if (at_comprehension()) {
            if (unpacked) give_up();
            comprehension();
            expect_op("}");
            return;
        }
        while (accept_op(",")) {
            if (at_op("}")) break;
            if (dict) {
                if (accept_op("**")) {
                    bitwise_or();
                } else {
                    expression();
                    expect_op(":");
                    expression();
                }
            } else {
                star_named_expression();
            }
        }
        expect_op("}");
    }

    // Adjacent literals; bytes never mix with text.
    void strings() {
        bool any = false, bytes = false;
        while (cur().type == Tok::String || cur().type == Tok::FStart) {
            // An f-string counts as text, so b"x" next to f"y" gives up. The first literal has
            // nothing to agree with, hence the test on `any`.
            bool b = cur().type == Tok::String && cur().bytes;
            if (any && b != bytes) give_up();
            any = true;
            bytes = b;
            if (cur().type == Tok::String) {
                advance();
            } else {
                fstring();
            }
        }
    }

    void fstring() {
        Depth depth(depth_);
        expect(Tok::FStart);
        while (cur().type == Tok::FieldOpen) field();
        expect(Tok::FEnd);
    }

    void field() {
        expect(Tok::FieldOpen);
        // A field takes what may stand right of "=", including a yield or an unparenthesised
        // tuple.
        assigned_value();
        if (at_op("=")) advance();
        if (at_op("!")) {
            std::uint32_t bang_end = cur().end;
            advance();
            const Token& conv = cur();
            std::string_view c = text_of(conv);
            // The conversion letter must touch the "!": the token has to start exactly where "!"
            // ended, so "{x!r}" passes and "{x! r}" does not.
            if (conv.type != Tok::Name || conv.start != bang_end ||
                !(c == "r" || c == "s" || c == "a")) {
                give_up();
            }
            advance();
        }
        if (cur().type == Tok::SpecStart) {
            advance();
            while (cur().type == Tok::FieldOpen) field();
        }
        expect(Tok::FieldClose);
    }

    std::string_view text_;
    const std::vector<Token>& toks_;
    std::size_t p_ = 0;
    std::uint32_t last_line_ = 0;
    int depth_ = 0;
    std::vector<StatementSpan>* spans_ = nullptr;
};

}  // namespace

std::optional<std::vector<StatementSpan>> quick_module_spans(std::string_view text) {
    // Python reads its source as UTF-8; the grammar decides about anything else.
    if (!base::valid_utf8(text)) return std::nullopt;
    try {
        // The parser keeps a reference to this vector, so it must stay alive until module()
        // returns. Lexing is inside the try as well, because it can give up too.
        std::vector<Token> tokens = detail::quick_tokens(text);
        return Parser(text, tokens).module();
    } catch (const GiveUp&) {
        return std::nullopt;
    }
}

}  // namespace pysyntax
