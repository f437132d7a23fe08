// Retired names, sections, suggestions and the root group's own lookup, listing and resolution.

#include <utf8proc.h>

#include <algorithm>
#include <set>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "cli/cli.hpp"
#include "identity/identity.hpp"

namespace ostrel::cli {

// Decides what a root command name means and how the root help lists the names. `get_command`
// tries the real commands first and the retired names second, while `resolve_command` asks
// `_suggestion_for` before the ordinary resolution, so a near miss ends in a usage error.
// `format_commands` gathers the visible commands, groups them with `command_sections` and fits
// each help line with `_short_help`. The free functions print nothing; the notice for a retired
// name comes from `get_command` alone.
std::optional<std::string> resolve_alias(std::string_view cmd_name) {
    for (const auto& [retired, current] : DEPRECATED_COMMAND_ALIASES) {
        if (retired == cmd_name) return std::string(current);
    }
    return std::nullopt;
}

// Works in two passes: the table's order fills the sections, then input order fills the rest.
// {"push", "foo", "auth", "foo"} gives Getting started: auth; Running: push; Other: foo.
std::vector<std::pair<std::string, std::vector<std::string>>> command_sections(
    const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::vector<std::string>>> buckets;
    bool other_declared = false;
    for (const auto& section : COMMAND_SECTIONS) {
        buckets.emplace_back(std::string(section.label), std::vector<std::string>{});
        if (section.label == OTHER_SECTION) other_declared = true;
    }
    // Guarantees that the search below finds a bucket, so `other` can be dereferenced. Adding it
    // at the end keeps bucket i matched to section i, which the first pass relies on.
    if (!other_declared)
        buckets.emplace_back(std::string(OTHER_SECTION), std::vector<std::string>{});
    auto other = std::find_if(buckets.begin(), buckets.end(),
                              [](const auto& b) { return b.first == OTHER_SECTION; });

    // The views borrow the strings in `names`, which outlive this set.
    const std::set<std::string_view> available(names.begin(), names.end());
    std::set<std::string> placed;
    for (std::size_t i = 0; i < COMMAND_SECTIONS.size(); ++i) {
        const auto& section = COMMAND_SECTIONS[i];
        for (std::size_t j = 0; j < section.count; ++j) {
            std::string name(section.names[j]);
            // `placed` is shared by both passes: a name goes into the first section that lists it,
            // and the second pass then skips it.
            if (available.count(name) && placed.insert(name).second) {
                buckets[i].second.push_back(name);
            }
        }
    }
    for (const auto& name : names) {
        if (placed.insert(name).second) other->second.push_back(name);
    }

    std::vector<std::pair<std::string, std::vector<std::string>>> result;
    for (auto& bucket : buckets) {
        if (!bucket.second.empty()) result.push_back(std::move(bucket));
    }
    return result;
}

std::string _short_help(const clikit::Command& command, int limit) {
    // `limit` covers the help text only; the deprecation label is added afterwards and can make
    // the line longer.
    std::string text = command.get_short_help(limit);
    const clikit::Deprecation& deprecated = command.deprecated;
    if (!deprecated.on) return text;
    // The stem matches "Deprecated" as well as "deprecation", in any letter case.
    if (base::lower(text).find("deprecat") != std::string::npos) return text;
    std::string label =
        deprecated.note.empty() ? "(DEPRECATED)" : "(DEPRECATED: " + deprecated.note + ")";
    // Stripping drops the leading space that an empty help text would leave before the label.
    return base::strip(text + " " + label);
}

std::optional<std::string> suggest_command(std::string_view name,
                                           const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    double best_ratio = 0.0;
    for (const auto& candidate : candidates) {
        double ratio = clikit::similarity(candidate, name);
        if (ratio < SUGGESTION_CUTOFF) continue;
        // The name comparison makes the result independent of the candidates' order: if "pull" and
        // "push" tie, "push" wins because it sorts later.
        if (!best || ratio > best_ratio || (ratio == best_ratio && candidate > *best)) {
            best = candidate;
            best_ratio = ratio;
        }
    }
    return best;
}

std::string no_such_command_message(std::string_view name,
                                    const std::optional<std::string>& suggestion) {
    std::string message = "No such command " + clikit::quote(name) + ".";
    if (suggestion && !suggestion->empty()) {
        message += "  Did you mean " + clikit::quote(*suggestion) + "?";
    }
    return message;
}

namespace {

// Whether the word starts with a letter or a number in the Unicode sense.
bool _starts_alnum(std::string_view word) {
    if (word.empty()) return false;
    // The category belongs to a whole code point, so the word is decoded first; testing its first
    // byte would misjudge letters outside ASCII.
    std::u32string cps = base::decode_utf8(word);
    if (cps.empty()) return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cps.front()))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

}  // namespace

clikit::Command* detail::AliasedGroup::get_command(clikit::Context& ctx,
                                                   const std::string& cmd_name) {
    // A real command wins over a retired name, so registering a command under a retired name
    // silences the notice.
    if (clikit::Command* found = clikit::Group::get_command(ctx, cmd_name)) return found;
    std::optional<std::string> current = resolve_alias(cmd_name);
    if (!current) return nullptr;
    // Resilient parsing still gets the replacement command, but without the notice on stderr.
    if (ctx.resilient_parsing) return clikit::Group::get_command(ctx, *current);
    std::string word(identity::CLI_COMMAND);
    ctx.echo_err("DeprecationWarning: '" + word + " " + cmd_name +
                 "' is deprecated and will be removed in a future release.  Use '" + word + " " +
                 *current + "' instead.\n");
    // The result is null when the replacement itself is not in the tree.
    return clikit::Group::get_command(ctx, *current);
}

void detail::AliasedGroup::format_commands(clikit::Context& ctx, clikit::HelpFormatter& formatter) {
    std::vector<std::pair<std::string, clikit::Command*>> kept;
    for (const auto& listed : list_commands(ctx)) {
        clikit::Command* command = get_command(ctx, listed);
        if (command == nullptr || command->hidden) continue;
        kept.emplace_back(listed, command);
    }
    if (kept.empty()) return;

    std::size_t widest = 0;
    std::vector<std::string> names;
    for (const auto& [listed, command] : kept) {
        // Widths count code points, not bytes, so a name with non-ASCII letters does not widen the
        // column too far.
        widest = std::max(widest, base::decode_utf8(listed).size());
        names.push_back(listed);
    }
    // With a width of 80 and "notebooks" (9) as the widest name, the help text gets 80 - 6 - 9 =
    // 65.
    const int limit = formatter.width - 6 - static_cast<int>(widest);

    for (const auto& [label, members] : command_sections(names)) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& member : members) {
            // The search always succeeds, because the section members are drawn from `names`,
            // which was filled from `kept`.
            auto it = std::find_if(kept.begin(), kept.end(),
                                   [&](const auto& k) { return k.first == member; });
            std::string cell = member;
            std::size_t length = base::decode_utf8(member).size();
            // Each section is written as a list of its own, so cells are padded to the widest name
            // of all sections to keep the help column aligned between them.
            if (length < widest) cell.append(widest - length, ' ');
            rows.emplace_back(cell, _short_help(*it->second, limit));
        }
        formatter.section(label, [&] { formatter.write_dl(rows); });
    }
}

std::optional<std::string> detail::AliasedGroup::_suggestion_for(
    clikit::Context& ctx, const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    if (ctx.resilient_parsing) return std::nullopt;
    if (ctx.token_normalize) return std::nullopt;
    const std::string& typed = args.front();
    // Words such as "--josn" get no suggestion here and go on to the base group's resolution.
    if (!_starts_alnum(typed)) return std::nullopt;
    if (find(typed) != nullptr) return std::nullopt;
    // A retired name with a live replacement must pass without a suggestion, or `resolve_command`
    // would reject it before `get_command` could answer it.
    if (auto current = resolve_alias(typed); current && find(*current) != nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> candidates;
    for (const auto& command : commands) candidates.push_back(command->name);
    return suggest_command(typed, candidates);
}

clikit::Resolved detail::AliasedGroup::resolve_command(clikit::Context& ctx,
                                                       const std::vector<std::string>& args) {
    // Without a suggestion the base group resolves the line and reports an unknown name in its own
    // way.
    if (std::optional<std::string> suggestion = _suggestion_for(ctx, args)) {
        throw clikit::UsageError(no_such_command_message(args.front(), suggestion), &ctx);
    }
    return clikit::Group::resolve_command(ctx, args);
}

}  // namespace ostrel::cli
