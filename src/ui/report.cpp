/*
 * Turns results, log lines, failures and questions into text for people or, in JSON mode, into
 * JSON documents. The reporters test is_json() themselves, and data() and log lines share
 * _write_document. Failures arrive as an exception_ptr, are rethrown to learn their type, and end
 * as a printed message plus an exit code. A question first passes can_ask(): either read_answer
 * waits on standard input, or NeedsAnswer is thrown in a form that report_needs_answer can print.
 * The Capture hook swaps the standard streams and resets the shared modes that the rest reads.
 */
#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <typeinfo>

#include "base/env.hpp"
#include "base/exit.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "identity/identity.hpp"
#include "term/input.hpp"
#include "term/surface.hpp"
#include "ui/_state.hpp"
#include "ui/output.hpp"

namespace ostrel::ui {

using _detail::state;

// The question is kept twice, as what() and as a field, so that it can be reported apart from the
// remedy. Both are stripped; reason is stored exactly as given, for instance NEEDS_INPUT.
NeedsAnswer::NeedsAnswer(std::string_view question_text, std::string_view remedy_text,
                         std::string reason_text)
    : std::runtime_error(base::strip(question_text)),
      question(base::strip(question_text)),
      remedy(base::strip(remedy_text)),
      reason(std::move(reason_text)) {}

// ---------------------------------------------------------------------------------------------
// Documents

namespace {

void _write_document(const base::Json& doc) {
    // Built whole before anything is written: a document that cannot be written leaves no trace.
    std::string text = base::dump_line(doc);
    text += '\n';
    // Empties standard output first, so text already buffered there comes out ahead of the
    // document even when _data_out() is another sink.
    term::standard_output().flush();
    term::write_above(_data_out(), text);
}

}  // namespace

// Does nothing outside JSON mode, so a caller need not test first. Without a command the key is
// still written, as null, which keeps the same five keys in each envelope.
void data(const base::Json& payload, std::optional<std::string> command, bool ok) {
    if (!is_json()) return;
    base::Json envelope = base::Json::object();
    envelope["ostrel"] = std::string(identity::VERSION);
    envelope["schema"] = JSON_SCHEMA;
    envelope["ok"] = ok;
    envelope["command"] = command ? base::Json(*command) : base::Json(nullptr);
    envelope["data"] = payload;
    _write_document(envelope);
}

namespace {

// In JSON mode flush has no effect, and the line becomes a bare document with one key, without the
// envelope that data() adds.
void _log_line(std::string_view line, bool flush) {
    if (is_json()) {
        base::Json doc = base::Json::object();
        // A kernel log may hold bytes that are not UTF-8; they become U+FFFD rather than a failure.
        doc["line"] =
            base::valid_utf8(line) ? std::string(line) : base::encode_utf8(base::decode_utf8(line));
        _write_document(doc);
        return;
    }
    std::string text = clean_text(line);
    text += '\n';
    term::Console* c = console();
    // A console aimed elsewhere is passed over, so a log line reaches standard output in either
    // case.
    if (c != nullptr && c->target() == term::Target::standard_output) {
        c->write_above(text, flush);  // above a progress display, if one is showing
        return;
    }
    term::write_above(term::standard_output(), text, flush);
}

}  // namespace

void log_line(std::string_view line) { _log_line(line, true); }

// Lines written this way may stay buffered until flush_log_lines() is called.
void log_line_held(std::string_view line) { _log_line(line, false); }

// Flushes both places _log_line can write to, under one hold of the terminal lock, so another
// thread that takes the lock cannot write between the two.
void flush_log_lines() {
    std::lock_guard guard(term::terminal_lock());
    term::Console* c = console();
    if (c != nullptr && c->target() == term::Target::standard_output) c->sink().flush();
    term::standard_output().flush();
}

// ---------------------------------------------------------------------------------------------
// Failures

bool traceback_enabled() {
    const std::string value =
        base::lower(base::strip(base::env_get(TRACEBACK_ENV_VAR).value_or("")));
    // Unset or blank counts as off, and case and outer blanks do not matter: " Off " disables the
    // trace, while "2" enables it.
    return !(value.empty() || value == "off" || value == "no" || value == "0" || value == "false");
}

namespace {

std::string _demangled(const std::type_info& type) {
    int status = 0;
    // With a null buffer the name is allocated by malloc, so this function owns it and must
    // release it with free. On failure the result is null, which free accepts, and the raw type
    // name is used.
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = (status == 0 && name != nullptr) ? name : type.name();
    std::free(name);
    // std::throw_with_nested wraps the thrown type; show the type that was thrown.
    constexpr std::string_view nested = "std::_Nested_exception<";
    // "std::_Nested_exception<std::runtime_error>" loses the prefix and the final bracket and
    // becomes "std::runtime_error". The prefix is libstdc++'s spelling. back() is read only after
    // the prefix matched, so the string is not empty there.
    if (out.rfind(nested, 0) == 0 && out.back() == '>') {
        out = out.substr(nested.size(), out.size() - nested.size() - 1);
    }
    return out;
}

// "kaggle::HttpError" → "HttpError"; "std::filesystem::__cxx11::filesystem_error" →
// "filesystem_error".
std::string _short_name(std::string qualified) {
    std::size_t depth = 0, cut = 0;
    for (std::size_t i = 0; i < qualified.size(); ++i) {
        const char c = qualified[i];
        if (c == '<') {
            // The first bracket ends the name: "a::Box<b::C>" is cut to "a::Box", which yields
            // "Box". Without the cut, the separator inside the brackets would win and yield "C>".
            if (depth == 0) {
                qualified.resize(i);
                break;
            }
            ++depth;
        } else if (c == '>') {
            if (depth > 0) --depth;
        } else if (depth == 0 && c == ':' && i + 1 < qualified.size() && qualified[i + 1] == ':') {
            cut = i + 2;
        }
    }
    return qualified.substr(cut);
}

}  // namespace

std::string error_type_name(std::exception_ptr error) {
    // Rethrowing a null exception_ptr is undefined, so it is turned away before the try.
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // typeid on a reference to a polymorphic class gives the thrown type, so a derived failure
        // is named as itself and not as std::exception.
        return _short_name(_demangled(typeid(e)));
    } catch (...) {
        return "unknown error";
    }
}

// An empty message gives the type name alone, with no dangling colon.
std::string one_line(const std::exception& error, std::string_view type_name) {
    const std::string line = base::first_line(error.what());
    std::string out(type_name);
    if (!line.empty()) {
        out += ": ";
        out += line;
    }
    return out;
}

std::string one_line(std::exception_ptr error) {
    const std::string type = error_type_name(error);
    if (!error) return type;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return one_line(e, type);
    } catch (...) {
        return type;
    }
}

// Walks the chain from the outermost failure inwards. Each pass rethrows one link and prints it,
// and rethrow_if_nested throws the link inside it, if there is one. A link with nothing nested
// leaves next null, which ends the loop.
std::string full_trace(std::exception_ptr error) {
    std::string out;
    bool first = true;
    while (error) {
        std::exception_ptr next;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            out += first ? "Unexpected error: " : "Caused by: ";
            out += _demangled(typeid(e));
            out += "\n";
            std::string_view message = e.what();
            // Indents each line of the message. "a\n" prints one line, because nothing remains
            // after the break is removed; an empty message prints none.
            while (!message.empty()) {
                const std::size_t nl = message.find('\n');
                out += "    ";
                out += clean_text(message.substr(0, nl));
                out += "\n";
                if (nl == std::string_view::npos) break;
                message.remove_prefix(nl + 1);
            }
            try {
                std::rethrow_if_nested(e);
            } catch (...) {
                // The exception_ptr shares ownership of the inner failure, so it outlives both
                // handlers and can be rethrown on the next pass.
                next = std::current_exception();
            }
        } catch (...) {
            out += first ? "Unexpected error: " : "Caused by: ";
            out += "a value that is not an exception\n";
        }
        first = false;
        error = next;
    }
    out +=
        "(C++ keeps no call stack in a failure; this is the failure and each failure that caused "
        "it.)\n";
    return out;
}

// Returns 1 on each path. In JSON mode the document comes in addition to the report for people,
// not in place of it.
int report_unexpected(std::exception_ptr error, std::optional<std::string> command) {
    const std::string type = error_type_name(error);
    const std::string line = one_line(error);
    if (is_json()) {
        base::Json payload = base::Json::object();
        payload["reason"] = "UNEXPECTED_ERROR";
        payload["error"] = type;
        payload["message"] = line;
        data(payload, std::move(command), false);
    }
    if (traceback_enabled()) {
        term::write_above(term::standard_error(), full_trace(error));
        return 1;
    }
    ui::error(line);
    note("Set " + std::string(TRACEBACK_ENV_VAR) + "=1 for the full traceback.");
    return 1;
}

// Exit code 2 sets an unanswered question apart from the 1 of an unexpected failure. The payload
// carries an empty remedy as it is; only the note falls back to general advice.
int report_needs_answer(const NeedsAnswer& error, std::optional<std::string> command) {
    if (is_json()) {
        base::Json payload = base::Json::object();
        payload["reason"] = error.reason;
        payload["question"] = error.question;
        payload["remedy"] = error.remedy;
        data(payload, std::move(command), false);
    }
    ui::error(error.question + "  \u2014 and there is nobody here to answer it.");
    note(error.remedy.empty() ? std::string("Run this command in a terminal, where it can ask.")
                              : error.remedy);
    return 2;
}

// ---------------------------------------------------------------------------------------------
// Questions

bool can_ask() {
    // JSON mode is tested first, so even a terminal forced through set_stdin_terminal cannot put a
    // question among the documents.
    if (is_json()) return false;
    if (state().stdin_terminal) return *state().stdin_terminal;
    return term::is_terminal(STDIN_FILENO);
}

std::optional<std::string> read_answer(std::string_view text, bool hide) {
    // The question waits on its own line for the answer: written as it is.
    term::Sink& out = _human();
    term::write_raw(out, text);
    std::optional<std::string> answer;
    {
        // The block bounds the life of quiet, which is destroyed before the line break below is
        // written, and also when the read throws.
        std::optional<term::EchoOff> quiet;
        if (hide) quiet.emplace(STDIN_FILENO);
        answer = term::read_line(STDIN_FILENO, base::interrupt_fd(), [] {
            if (base::interrupt_pending()) base::check_interrupt();
            base::clear_interrupt();
        });
    }
    // With echo off the typed line end was not shown either, and at the end of input (Ctrl-D) none
    // was typed: what follows starts on a row of its own.
    if (hide || !answer) term::write_raw(out, "\n");
    return answer;
}

// After stripping and lowercasing, " YES " is true and a blank line takes the default. End of
// input is not a blank line: it leaves through CommandExit and never counts as consent.
bool confirm(std::string_view question, bool default_answer, std::string_view remedy) {
    if (!can_ask()) throw NeedsAnswer(question, remedy, "NEEDS_CONFIRMATION");
    const std::string text = std::string(question) + (default_answer ? " [Y/n]: " : " [y/N]: ");
    while (true) {
        const std::optional<std::string> answer = read_answer(text, false);
        if (!answer) throw base::CommandExit(std::string("Aborted!"));
        const std::string a = base::lower(base::strip(*answer));
        if (a.empty()) return default_answer;
        if (a == "y" || a == "yes") return true;
        if (a == "n" || a == "no") return false;
        ui::error("Please answer y or n.");
    }
}

// The answer is returned unstripped, so outer blanks in a hidden entry survive. Only a line of no
// characters is asked again; a single space is accepted.
std::string ask(std::string_view question, bool hide, std::string_view remedy) {
    if (!can_ask()) throw NeedsAnswer(question, remedy, "NEEDS_INPUT");
    const std::string text = std::string(question) + ": ";
    while (true) {
        std::optional<std::string> answer = read_answer(text, hide);
        if (!answer) throw base::CommandExit(std::string("Aborted!"));
        if (!answer->empty()) return *answer;
    }
}

// ---------------------------------------------------------------------------------------------
// Test hook

namespace test_hook {

void set_stdin_terminal(std::optional<bool> terminal) { state().stdin_terminal = terminal; }

Capture::Capture(CaptureOptions options)
    : out_(std::make_shared<term::StringSink>(options.stdout_terminal, options.width)),
      err_(std::make_shared<term::StringSink>(options.stderr_terminal, options.width)),
      saved_compact_(is_compact()),
      saved_json_(is_json()) {
    set_json(false);
    set_compact(false);
    // The streams are lent as raw pointers, so out_ and err_ must live until the destructor
    // detaches them.
    term::set_standard_streams(out_.get(), err_.get());
    for (term::Console* c : {state().console.get(), state().err_console.get()}) {
        c->set_width(options.width);
        c->set_color_depth(options.color);
    }
    set_stdin_terminal(options.stdin_terminal);
}

// Only the compact and JSON modes return to saved values. The terminal override, width and colour
// depth go back to unset, so one Capture should end before another begins.
Capture::~Capture() {
    set_json(false);
    set_stdin_terminal(std::nullopt);
    for (term::Console* c : {state().console.get(), state().err_console.get()}) {
        c->set_width(std::nullopt);
        c->set_color_depth(std::nullopt);
    }
    term::set_standard_streams(nullptr, nullptr);
    set_compact(saved_compact_);
    if (saved_json_) set_json(true);
}

std::string Capture::out() const { return out_->text(); }
std::string Capture::err() const { return err_->text(); }
void Capture::clear() {
    out_->clear();
    err_->clear();
}

}  // namespace test_hook

}  // namespace ostrel::ui
