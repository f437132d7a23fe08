// `convert`: a plain .py script becomes a .ipynb notebook with one code cell per top-level block.
// It writes the notebook and touches nothing else in the project.

#include "commands/project_convert.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/exit.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "commands/kernels.hpp"
#include "common/exit_codes.hpp"
#include "notebook/json_form.hpp"
#include "notebook/script_cells.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace fs = std::filesystem;
using base::Json;

namespace {

// The block's lines, each followed by "\n"; a last line without text after the final boundary is
// not a line.
Json _source_lines(std::string_view block) {
    Json lines = Json::array();
    for (const std::string& line : base::split_lines(block)) lines.push_back(line + "\n");
    return lines;
}

}  // namespace

fs::path _convert_destination(std::string_view script, const std::optional<std::string>& out) {
    if (out && !out->empty()) return fs::path(*out);
    fs::path dest{std::string(script)};
    const std::string name = dest.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return fs::path(dest.string() + ".ipynb");
    dest.replace_filename(name.substr(0, dot) + ".ipynb");
    return dest;
}

Json _script_notebook(std::string_view script_text) {
    Json cells = Json::array();
    for (const auto& block : notebook::script_to_cells(script_text)) {
        cells.push_back({{"cell_type", "code"},
                         {"execution_count", nullptr},
                         {"metadata", Json::object()},
                         {"outputs", Json::array()},
                         {"source", _source_lines(block)}});
    }
    return Json{
        {"nbformat", 4},
        {"nbformat_minor", 5},
        {"metadata",
         {{"kernelspec",
           {{"display_name", "Python 3"}, {"language", "python"}, {"name", "python3"}}},
          {"language_info", {{"name", "python"}}}}},
        {"cells", cells},
    };
}

int convert(const ConvertArgs& args) {
    const fs::path script{args.script};
    const fs::path dest = _convert_destination(args.script, args.out);

    // Writing over the script would lose it for its own conversion.
    std::error_code ec;
    if (fs::exists(dest, ec) && fs::equivalent(script, dest, ec)) {
        ui::error("Refusing to write the notebook over its own script: " + dest.string());
        ui::info("Name another destination with --out.");
        return EXIT_FAILURE;
    }

    if (fs::is_directory(script))
        throw fs::filesystem_error("cannot read the script", script,
                                   std::make_error_code(std::errc::is_a_directory));
    const auto raw = base::read_file(script);
    if (!raw)
        throw fs::filesystem_error("cannot read the script", script,
                                   std::make_error_code(std::errc::permission_denied));
    notebook::require_utf8(*raw, script.string());
    const Json doc = _script_notebook(base::normalize_line_ends(*raw));

    try {
        base::atomic_replace(dest, notebook::dump_json(doc, notebook::platform_line_end()));
    } catch (const fs::filesystem_error& fault) {
        // The write goes through a temporary file beside the destination; the user named the
        // destination, so that is what the failure names.
        const fs::path folder = fs::absolute(dest).parent_path();
        const std::string why = fs::is_directory(folder, ec)
                                    ? fault.code().message()
                                    : "the folder " + folder.string() + " does not exist";
        throw std::runtime_error("Cannot write the notebook to " + dest.string() + ": " + why);
    }

    ui::ok("Converted  " + script.filename().string() + "  →  " + dest.string());
    ui::info(std::to_string(doc["cells"].size()) +
             " cell(s).  Blank lines inside a statement were left alone.");
    return common::EXIT_OK;
}

}  // namespace ostrel::commands
