// The framework's errors and how they show themselves.

#include <algorithm>
#include <cstdio>
#include <string>

#include "clikit/clikit.hpp"

namespace clikit {

namespace {

// Writes to the caller's sink; nothing when the caller gave none.
void emit(const Sink& err, const std::string& text) {
    if (err) err(text);
}

}  // namespace

Error::Error(std::string message, int exit_code)
    : message_(std::move(message)), exit_code_(exit_code) {}

Error::~Error() = default;

void Error::show(const Sink& err) const { emit(err, "Error: " + format_message() + "\n"); }

UsageError::UsageError(std::string message, const Context* ctx) : Error(std::move(message), 2) {
    if (ctx) attach(*ctx);
}

// The first attach wins, so an error raised by ctx.fail() in a callback is not changed when
// Command::run attaches again. The usage and hint are stored as text because the context no longer
// exists when run_main shows the error.
void UsageError::attach(const Context& ctx) {
    if (has_context_) return;
    has_context_ = true;
    usage_ = ctx.get_usage();
    if (!ctx.help_option_names.empty()) {
        hint_ =
            "Try '" + ctx.command_path() + " " + ctx.help_option_names.front() + "' for help.\n";
    }
}

void UsageError::show(const Sink& err) const {
    // Usage, hint, an empty line, then the error. An error without a context shows just the last
    // part.
    std::string text = has_context_ ? usage_ + "\n" + hint_ + "\n" : std::string();
    emit(err, text + "Error: " + format_message() + "\n");
}

BadParameter::BadParameter(std::string message, const Context* ctx, std::string param_hint)
    : UsageError(std::move(message), ctx), param_hint_(std::move(param_hint)) {}

std::string BadParameter::format_message() const {
    if (param_hint_.empty()) return "Invalid value: " + message_;
    return "Invalid value for " + param_hint_ + ": " + message_;
}

// The message stays empty because format_message() builds the wording from `what_` and the hint,
// for instance "Missing argument 'SRC'."
MissingParameter::MissingParameter(const Param& param, const Context* ctx)
    : BadParameter({}, ctx, param.error_hint()),
      what_(param.is_argument() ? "argument" : "option") {}

std::string MissingParameter::format_message() const {
    return "Missing " + what_ + " " + param_hint() + ".";
}

namespace {

std::string _no_such_option_message(const std::string& name,
                                    const std::vector<std::string>& possibilities) {
    std::string message = "No such option: " + name;
    if (possibilities.size() == 1) {
        message += " Did you mean " + possibilities.front() + "?";
    } else if (!possibilities.empty()) {
        // Sorted in a copy, so the text does not depend on the order of the candidates: --foo and
        // --bar read "(Possible options: --bar, --foo)".
        std::vector<std::string> sorted = possibilities;
        std::sort(sorted.begin(), sorted.end());
        std::string joined;
        for (const std::string& p : sorted) {
            if (!joined.empty()) joined += ", ";
            joined += p;
        }
        message += " (Possible options: " + joined + ")";
    }
    return message;
}

}  // namespace

// The base class is initialized before `option_name_`, so the message is built from `option_name`
// before it is moved away.
NoSuchOption::NoSuchOption(std::string option_name, std::vector<std::string> possibilities,
                           const Context* ctx, const std::string& note)
    : UsageError(_no_such_option_message(option_name, possibilities) +
                     (note.empty() ? std::string() : "\n" + note),
                 ctx),
      option_name_(std::move(option_name)) {}

// The help text is taken here, while the context still exists. show() then writes it alone, with
// no usage or "Error:" line, but the exit code is still 2, set by UsageError.
NoArgsIsHelpError::NoArgsIsHelpError(const Context& ctx)
    : UsageError({}, &ctx), help_(ctx.get_help()) {}

void NoArgsIsHelpError::show(const Sink& err) const { emit(err, help_ + "\n"); }

}  // namespace clikit
