#include "completion/completer.hpp"

#include <algorithm>
#include <string>

#include "base/utf8.hpp"
#include "cli/cli.hpp"
#include "completion/completion.hpp"

namespace ostrel::completion {

namespace {

constexpr std::string_view PALETTE_COMPLETION = "ostrel-palette";

std::string _before_cursor(const lineedit::Input& input) {
    return std::string(input.document().text_before_cursor());
}

bool _in_the_palette(const lineedit::Input& input) { return opens_palette(_before_cursor(input)); }

bool _palette_entry_is_selected(const lineedit::Input& input) {
    const lineedit::Completion* current = input.current();
    return input.completion() != nullptr && current != nullptr &&
           current->kind == PALETTE_COMPLETION;
}

// The palette's answer for the line, computed here and now: the entries are pure and in memory,
// so Enter acts on the finished list even when it comes before the menu has been drawn.
CompletionRequest _palette_now(const lineedit::Input& input) {
    return completion_request(cli::cli(), _before_cursor(input), std::nullopt);
}

bool _palette_open_with_nothing_selected(const lineedit::Input& input) {
    return _in_the_palette(input) && input.completion() != nullptr && input.current() == nullptr &&
           !_palette_now(input).entries.empty();
}

void _reopen(lineedit::Input& input) {
    if (_in_the_palette(input)) input.start_completion(false);
}

void _open_palette(lineedit::Input& input, const lineedit::KeyEvent&) {
    input.insert_text(PALETTE_PREFIX);  // one slash, whatever the repeat count
    _reopen(input);
}

void _insert_without_running(lineedit::Input& input, const lineedit::KeyEvent&) {
    input.cancel_completion();
}

void _take_the_first_match(lineedit::Input& input, const lineedit::KeyEvent&) {
    CompletionRequest palette = _palette_now(input);
    if (palette.entries.empty()) return;
    input.delete_before_cursor(-palette.start_position);
    input.insert_text(palette.entries.front().text);
    input.cancel_completion();
}

void _narrow(lineedit::Input& input, const lineedit::KeyEvent& event) {
    std::string typed;
    for (int i = 0; i < event.repeat; ++i) typed += event.data;
    input.insert_text(typed);
    _reopen(input);
}

void _widen(lineedit::Input& input, const lineedit::KeyEvent& event) {
    input.delete_before_cursor(event.repeat);
    _reopen(input);
}

}  // namespace

std::string_view palette_completion_class() { return PALETTE_COMPLETION; }

lineedit::Completer make_completer(const clikit::Group& group,
                                   std::function<std::optional<std::filesystem::path>()> project) {
    lineedit::Completer files = lineedit::path_completer({.expand_user = true});
    lineedit::Completer directories =
        lineedit::path_completer({.expand_user = true, .only_directories = true});
    return [&group, project = std::move(project), files = std::move(files),
            directories = std::move(directories)](const lineedit::Document& document,
                                                  const lineedit::CompleteEvent& event,
                                                  const lineedit::Emit& emit) {
        // The editor's completion thread must not see an exception; the steps below raise none
        // on any typed line, so only the unforeseen (memory) ends a request here, silently.
        try {
            std::optional<std::string> folder;
            if (project) {
                if (std::optional<std::filesystem::path> p = project()) folder = p->string();
            }
            CompletionRequest request =
                completion_request(group, document.text_before_cursor(), folder);
            if (request.palette || !request.path_kind) {
                for (Candidate& c : request.entries) {
                    lineedit::Completion entry;
                    entry.text = request.palette ? std::move(c.text)
                                                 : quote_word(std::move(c.text), request.quote);
                    entry.start_position = request.start_position;
                    entry.meta = std::move(c.meta);
                    if (request.palette) {
                        entry.kind = std::string(PALETTE_COMPLETION);
                    } else {
                        entry.whole_word = true;
                    }
                    if (!emit(std::move(entry))) return;
                }
                return;
            }
            // A listed name replaces the whole word as typed, quoted when the line splitting
            // would otherwise cut it (a blank or a quote in it, or a quote the user opened).
            // The part of the typed word before what an entry replaces is the same for nearly
            // every entry of a listing: it is made once for each length an entry replaces.
            const std::u32string typed = base::decode_utf8(request.word);
            // A word typed with no quote and no blank, whose listed name needs none either, is
            // mended in place: the name replaces the last part of the path alone, which writes
            // the same line as the whole word would, without a copy of the folder per entry.
            const bool as_typed = request.quote == 0 &&
                                  static_cast<int>(typed.size()) == -request.start_position &&
                                  is_plain_word(request.word);
            std::size_t head_back = std::u32string::npos;
            std::string head;
            const lineedit::Emit quoted = [&](lineedit::Completion&& entry) {
                if (as_typed && is_plain_word(entry.text)) return emit(std::move(entry));
                const std::size_t back = std::min<std::size_t>(
                    typed.size(), static_cast<std::size_t>(std::max(0, -entry.start_position)));
                if (back != head_back) {
                    head = base::encode_utf8(typed.substr(0, typed.size() - back));
                    head_back = back;
                }
                std::string whole;
                whole.reserve(head.size() + entry.text.size());
                whole.append(head).append(entry.text);
                // The menu shows the name.
                if (entry.display.empty()) entry.display = std::move(entry.text);
                entry.text = quote_word(std::move(whole), request.quote);
                entry.start_position = request.start_position;
                return emit(std::move(entry));
            };
            lineedit::Document word{request.word, request.word.size()};
            (*request.path_kind == PathKind::Directories ? directories : files)(word, event,
                                                                                quoted);
        } catch (...) {
        }
    };
}

lineedit::KeyBindings make_palette_key_bindings() {
    lineedit::KeyBindings bindings;
    bindings.add(std::string(PALETTE_PREFIX), _open_palette);
    bindings.add("enter", _insert_without_running, _palette_entry_is_selected);
    bindings.add("enter", _take_the_first_match, _palette_open_with_nothing_selected);
    for (char c : detail::PALETTE_KEYS) bindings.add(std::string(1, c), _narrow, _in_the_palette);
    bindings.add("backspace", _widen, _in_the_palette);
    return bindings;
}

}  // namespace ostrel::completion
