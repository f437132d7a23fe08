// What may be typed as the value of one parameter.

#include <algorithm>
#include <filesystem>

#include "base/text.hpp"
#include "completion/completion.hpp"
#include "runtime/runtime.hpp"

namespace ostrel::completion {

namespace {

using Source = std::vector<Candidate> (*)(const std::optional<std::string>& project);

// Finds what can complete a parameter's value by trying sources in a fixed order: the table of
// special cases, the declared choices, the directory options, then the path type. The first that
// applies settles the answer, even if no candidate survives the prefix filter. The answer is
// either a list of candidates or a path kind that leaves the listing of files to the caller.
// Runtime names come from the project's runtime document, or from the presets when there is none.
struct ValueSource {
    std::string_view command_path;
    std::string_view param_name;
    Source source;
};

// What the tree cannot say about a value: where its candidates come from.
constexpr ValueSource VALUE_SOURCES[] = {
    {"runtime use", "name", &_runtime_names},
    {"runtime remove", "name", &_runtime_names},
};

std::string _label_text(const runtime::Json& label) {
    // A string is taken without the quotes that dump() would add. A missing label arrives as null,
    // the default its callers pass, and gives an empty text.
    if (label.is_string()) return label.get<std::string>();
    if (label.is_null()) return "";
    return label.dump();
}

}  // namespace

bool _names_a_directory(const clikit::Param& param) {
    for (const auto& spelling : param.opts) {
        if (std::find(std::begin(detail::DIRECTORY_OPTIONS), std::end(detail::DIRECTORY_OPTIONS),
                      spelling) != std::end(detail::DIRECTORY_OPTIONS)) {
            return true;
        }
    }
    return false;
}

std::vector<Candidate> _runtime_names(const std::optional<std::string>& project) {
    // An empty project counts as none, so both fall back to the current directory.
    std::filesystem::path folder = project && !project->empty() ? std::filesystem::path(*project)
                                                                : std::filesystem::current_path();
    std::vector<Candidate> out;
    std::optional<runtime::RuntimeDocument> doc = runtime::peek(folder);
    if (!doc) {
        for (const auto& [name, config] : runtime::PRESETS().items()) {
            out.push_back({name, _label_text(config.value("label", runtime::Json()))});
        }
        return out;
    }
    const runtime::Json& active = (*doc)["active"];
    for (const auto& [name, config] : (*doc)["runtimes"].items()) {
        // The type is tested first because reading a null as a string would throw. The active
        // runtime shows "active" in place of its label.
        if (active.is_string() && active.get<std::string>() == name) {
            out.push_back({name, "active"});
            continue;
        }
        // One malformed entry ends the whole listing; the exception passes through
        // _value_completions, which does not catch it.
        if (!config.is_object()) throw std::invalid_argument("a runtime entry is not an object");
        out.push_back({name, _label_text(config.value("label", runtime::Json()))});
    }
    return out;
}

Analysis _value_completions(std::string_view command_path, const clikit::Param& param,
                            std::string_view word, const std::optional<std::string>& project) {
    Analysis out;
    for (const ValueSource& row : VALUE_SOURCES) {
        // Both fields must match, so a parameter called "name" on another command goes on to the
        // general rules below.
        if (row.command_path != command_path || row.param_name != param.name) continue;
        for (Candidate& c : row.source(project)) {
            if (base::starts_with(c.text, word)) out.candidates.push_back(std::move(c));
        }
        return out;
    }
    if (param.type == clikit::ValueType::Choice) {
        for (const auto& choice : param.choices) {
            if (base::starts_with(choice, word)) out.candidates.push_back({choice, ""});
        }
        return out;
    }
    // This stands before the type test, so a listed directory option offers directories even when
    // its type is not Path or its rule also admits files.
    if (_names_a_directory(param)) {
        out.path_kind = PathKind::Directories;
        return out;
    }
    if (param.type == clikit::ValueType::Path) {
        out.path_kind = param.path_rule.file_okay ? PathKind::Files : PathKind::Directories;
    }
    return out;
}

}  // namespace ostrel::completion
