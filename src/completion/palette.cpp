// The command palette: the whole command tree as one list, narrowed by what follows the slash.

#include <algorithm>

#include "base/text.hpp"
#include "completion/completion.hpp"

namespace ostrel::completion {

namespace {

// Flattens the command tree into one list of candidates and narrows it by a query.
// _palette_entries ranks the visible top commands and puts behind each its extra entries and then
// its descendants, which _palette_children collects by recursion. _palette filters that list into
// two tiers, while install_palette_listing hands the unfiltered list to the cli side through a
// hook. The list is rebuilt from the tree at each call.
constexpr int ORDER_SIZE = static_cast<int>(std::size(detail::PALETTE_ORDER));

// The visible subcommands of a node, by name.
std::vector<const clikit::Command*> _visible_children(const clikit::Command& command) {
    // These pointers are borrowed from the group, so the tree must outlive the list. A hidden
    // command takes its whole subtree with it, because the recursion descends through this list.
    std::vector<const clikit::Command*> out;
    const clikit::Group* group = command.as_group();
    if (group == nullptr) return out;
    for (const auto& sub : group->commands) {
        if (!sub->hidden) out.push_back(sub.get());
    }
    std::sort(out.begin(), out.end(),
              [](const auto* a, const auto* b) { return a->name < b->name; });
    return out;
}

// Whether some word of the folded label, its leading dashes dropped, begins with the query.
bool _a_word_begins_with(std::string_view label, std::string_view query) {
    std::size_t i = 0;
    while (i < label.size()) {
        std::size_t end = label.find(' ', i);
        // The last word has no blank after it; end becomes the size, and i = end + 1 then ends the
        // loop.
        if (end == std::string_view::npos) end = label.size();
        std::string_view word = label.substr(i, end - i);
        while (!word.empty() && word.front() == '-') word.remove_prefix(1);
        // With the query "gp" the word "--gpu" matches as "gpu". A query that itself has dashes or
        // a blank cannot match here, but may still match as a prefix of the whole label in
        // _palette.
        if (base::starts_with(word, query)) return true;
        i = end + 1;
    }
    return false;
}

}  // namespace

bool opens_palette(std::string_view text_before_cursor) {
    SplitLine split = split_line(text_before_cursor);
    // An earlier token on the line means the prefix belongs to an argument, so the palette stays
    // closed.
    return split.tokens.empty() && base::starts_with(split.word, PALETTE_PREFIX);
}

std::pair<int, std::string> _palette_rank(std::string_view name) {
    // Pairs compare by index first, then by name. With three names in the order table, the second
    // gets {1, ""} and an unlisted "zeta" gets {3, "zeta"}, so unlisted commands follow the listed
    // ones alphabetically.
    for (int i = 0; i < ORDER_SIZE; ++i) {
        if (detail::PALETTE_ORDER[i] == name) return {i, ""};
    }
    return {ORDER_SIZE, std::string(name)};
}

std::vector<Candidate> _palette_children(const clikit::Command& command, const std::string& prefix,
                                         int depth) {
    std::vector<Candidate> out;
    // The caller starts at depth 1 because the top command is already level one. Were the limit 3,
    // depths 1 and 2 would add levels two and three, and depth 3 would add nothing.
    if (depth >= detail::PALETTE_DEPTH) return out;
    for (const auto* sub : _visible_children(command)) {
        std::string label = prefix + " " + sub->name;
        out.push_back({label, _short_help(*sub)});
        std::vector<Candidate> below = _palette_children(*sub, label, depth + 1);
        out.insert(out.end(), std::make_move_iterator(below.begin()),
                   std::make_move_iterator(below.end()));
    }
    return out;
}

std::vector<Candidate> _palette_entries(const clikit::Group& group) {
    std::vector<const clikit::Command*> top;
    for (const auto& command : group.commands) {
        if (!command->hidden) top.push_back(command.get());
    }
    std::stable_sort(top.begin(), top.end(), [](const auto* a, const auto* b) {
        return _palette_rank(a->name) < _palette_rank(b->name);
    });
    std::vector<Candidate> out;
    for (const auto* command : top) {
        out.push_back({command->name, _short_help(*command)});
        // Extras are placed before the subcommands, in table order.
        for (const PaletteExtra& extra : PALETTE_EXTRAS) {
            if (extra.command == command->name) {
                out.push_back({std::string(extra.label), std::string(extra.meta)});
            }
        }
        std::vector<Candidate> below = _palette_children(*command, command->name, 1);
        out.insert(out.end(), std::make_move_iterator(below.begin()),
                   std::make_move_iterator(below.end()));
    }
    return out;
}

std::vector<Candidate> _palette(const clikit::Group& group, std::string_view query) {
    std::vector<Candidate> all = _palette_entries(group);
    if (query.empty()) return all;
    std::string folded_query = base::casefold(query);
    std::vector<Candidate> first, second;
    // The else-if keeps an entry out of both tiers, and each tier keeps the palette order. Moving
    // is fine because the list is not read again.
    for (Candidate& entry : all) {
        std::string label = base::casefold(entry.text);
        if (base::starts_with(label, folded_query)) {
            first.push_back(std::move(entry));
        } else if (_a_word_begins_with(label, folded_query)) {
            second.push_back(std::move(entry));
        }
    }
    first.insert(first.end(), std::make_move_iterator(second.begin()),
                 std::make_move_iterator(second.end()));
    return first;
}

}  // namespace ostrel::completion

#include "cli/cli.hpp"

namespace ostrel::completion {

void install_palette_listing() {
    cli::hooks().palette_entries = [](const clikit::Group& group) {
        cli::PaletteEntries out;
        for (Candidate& entry : _palette_entries(group)) {
            out.emplace_back(std::move(entry.text), std::move(entry.meta));
        }
        return out;
    };
}

}  // namespace ostrel::completion
