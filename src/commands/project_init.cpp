// `init`: makes a folder into a notebook project, or brings an existing project up to date.
//
// A second init in a project merges: only what was typed is written, so attached datasets, a
// machine shape and an edited title survive. --force starts the metadata over.

#include "commands/project_init.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "api/api.hpp"
#include "base/exit.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "commands/kernels.hpp"
#include "common/exit_codes.hpp"
#include "identity/identity.hpp"
#include "kernel_metadata/kernel_metadata.hpp"
#include "notebook/json_form.hpp"
#include "paths/paths.hpp"
#include "session/session.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace fs = std::filesystem;
using base::Json;

namespace {

// Each line carries its own newline, so the script scaffold can join them as they are and the
// notebook scaffold can use them as cell source lines. Both scaffolds therefore hold the same
// code.
constexpr const char* SCRIPT_LINES[] = {
    "# ostrel scaffold\n",
    "import os, sys\n",
    "print('Python:', sys.version)\n",
    "print('GPU available:', os.path.exists('/dev/nvidia0'))\n",
};

const std::string CLI{identity::CLI_COMMAND};

// Strings lose their JSON quotes; other values print in JSON form, so false gives "false" and null
// gives "null".
std::string _text_of(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// The value of `key` as text, or "—" when the key is absent.
std::string _field(const Json& meta, const char* key) {
    // The key is tested before indexing because a const Json cannot insert a missing one.
    if (!meta.is_object() || !meta.contains(key)) return "—";
    return _text_of(meta[key]);
}

// ["a/x", "b/y"] becomes "a/x, b/y"; an empty list gives "".
std::string _joined(const Json& list) {
    std::string out;
    for (const auto& item : list) {
        if (!out.empty()) out += ", ";
        out += _text_of(item);
    }
    return out;
}

// Pads the key and its colon to 18 columns so the values line up: "id:" gets 15 spaces,
// "dataset_sources:" gets 2.
std::string _label(std::string_view key) { return fmt::format("{:<18}", std::string(key) + ":"); }

// Only a JSON boolean true counts; the text "true", the number 1 and an absent key all read as
// false.
bool _is_true(const Json& meta, const char* key) {
    return meta.is_object() && meta.contains(key) && meta[key].is_boolean() &&
           meta[key].get<bool>();
}

// The metadata's "id" when it is non-empty text; "" otherwise.
std::string _kernel_id(const Json& meta) {
    if (!meta.is_object() || !meta.contains("id")) return {};
    const Json& id = meta["id"];
    if (id.is_string()) return id.get<std::string>();
    if (id.is_null()) return {};
    // An id of another type is kept as its JSON text, so the number 12 gives "12" and is not
    // reported as missing.
    return id.dump();
}

// A fresh file with `content`; the folder must exist.
void _write_new(const fs::path& path, const std::string& content) {
    base::atomic_replace(path, content);
}

// The code file named by an existing project's metadata, when it is set and stays inside the
// project folder; a name that would lead out of it is refused.
std::optional<std::string> _recorded_code_file(const fs::path& folder) {
    Json meta;
    try {
        meta = kernel_metadata::read_kernel_metadata(folder);
    } catch (const notebook::JsonSyntaxError&) {
        // Unreadable JSON is not reported at this point. The caller keeps its default name, and
        // _init_in reads the same file again, where it either reports the fault or, with --force,
        // regenerates the file.
        return std::nullopt;
    } catch (const notebook::DecodeError&) {
        return std::nullopt;
    }
    if (!meta.is_object() || !meta.contains("code_file") || !meta["code_file"].is_string())
        return std::nullopt;
    std::string code_file = meta["code_file"].get<std::string>();
    if (code_file.empty()) return std::nullopt;
    // Called only for its check of the name; the returned path is dropped because the caller wants
    // the name as recorded.
    try {
        (void)kernel_metadata::code_file_path(folder, meta);
    } catch (const kernel_metadata::UnsafePathError& refused) {
        ui::error(refused.what());
        ui::info("Fix kernel-metadata.json, or name the code file:  " + CLI + " init <code_file>");
        throw base::CommandExit(EXIT_FAILURE);
    }
    return code_file;
}

// The project folder as typed, made absolute, with "." and ".." steps and a trailing separator
// taken out, so every path the command prints reads cleanly.
fs::path _absolute_folder(const std::string& typed) {
    // "/p/x/../demo/" normalises to "/p/demo/", whose file name is empty, so the step below takes
    // the parent, "/p/demo". The root has an empty file name too, and the comparison with
    // root_path keeps it as it is.
    fs::path folder = fs::absolute(fs::path(base::expand_user(typed))).lexically_normal();
    if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path())
        folder = folder.parent_path();
    return folder;
}

// Whether `path` is `folder` or lies beneath it (both absolute and normal).
bool _inside(const fs::path& path, const fs::path& folder) {
    // For the folder /p/demo, /p/demo/a.py gives "a.py" and is inside, while /p/demo2/a.py gives
    // "../demo2/a.py" and is not, since whole path steps are compared rather than text. An empty
    // result means no relative path exists, for example between different roots.
    const fs::path rest = path.lexically_relative(folder);
    return !rest.empty() && *rest.begin() != "..";
}

// A NOTEBOOK with a folder part that names no existing file would have its scaffold written
// there: outside the project, where push refuses the code file, or into a folder that does not
// exist. Such a name is refused before anything is made, naming the bare file to type instead.
void _refuse_new_file_elsewhere(const std::string& typed, const fs::path& folder) {
    const fs::path source{base::expand_user(typed)};
    const fs::path parent = source.parent_path();
    // A bare name, or one written as "./name", belongs directly in the project folder and needs no
    // check.
    if (parent.empty() || parent == ".") return;
    std::error_code ec;
    if (fs::is_regular_file(source, ec)) return;  // an existing file is copied in
    // Joining an absolute source replaces the folder altogether, so such a name is judged by its
    // own location. With the folder /p/demo, "../x.ipynb" becomes /p/x.ipynb, which is outside.
    const fs::path target = (folder / source).lexically_normal();
    const bool outside = !_inside(target, folder);
    // A name such as "src/a.py" is allowed when src already exists in the project. The scaffold is
    // written without creating folders, so a missing src has to be refused.
    if (!outside && fs::is_directory(target.parent_path(), ec)) return;
    const auto kind = kernel_metadata::kernel_type_for(typed);
    const std::string leaf = source.filename().string();
    if (outside) {
        ui::error("No file at " + fs::absolute(source).lexically_normal().string() +
                  " to copy in, and init creates a new " + kind.value_or("file") +
                  " only inside the project folder " + folder.string() + ".");
    } else {
        ui::error("No file at " + fs::absolute(source).lexically_normal().string() +
                  " to copy in, and the folder " + target.parent_path().string() +
                  " does not exist to create it in.");
    }
    ui::info("To create it in the project:  " + CLI + " init " + leaf + " --dir \"" +
             folder.string() + "\"");
    throw base::CommandExit(EXIT_FAILURE);
}

// The folders an init creates, taken away again when the command fails, so a failed init leaves
// no empty (or half-made) project behind. A folder that was already there is never touched.
class CreatedFolders {
  public:
    explicit CreatedFolders(const fs::path& folder) {
        std::error_code ec;
        // Walks up until it meets a folder that exists, so the last value stored is the outermost
        // missing one. If only /p exists and /p/a/b is wanted, top_ ends as /p/a.
        for (fs::path at = folder; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
            top_ = at;
            // The parent of a root path is the root itself, so without this stop a missing root
            // would loop forever.
            if (at == at.root_path()) break;
        }
        fs::create_directories(folder);
    }
    ~CreatedFolders() {
        // Runs on a failure return as well as during an exception. Removal takes the whole tree
        // under top_, files included, and an error goes into ec because throwing while another
        // exception unwinds would end the program.
        if (kept_ || top_.empty()) return;
        std::error_code ec;
        fs::remove_all(top_, ec);
    }
    // A copy would hold the same top_ and could remove the folders while the other object still
    // needs them.
    CreatedFolders(const CreatedFolders&) = delete;
    CreatedFolders& operator=(const CreatedFolders&) = delete;
    // Must be called once init has succeeded; otherwise the destructor removes what was made.
    void keep() { kept_ = true; }

  private:
    fs::path top_;  // the outermost folder this init created; empty when it created none
    bool kept_ = false;
};

// The user name for fresh metadata: the cached one, else the service's, else the user's answer.
std::string _username() {
    // An empty cached name counts as no name, so the service is asked next.
    if (auto cached = session::get_username(); cached && !cached->empty()) return *cached;
    try {
        Json who = api::whoami();
        if (who.is_object() && who.contains("username") && who["username"].is_string())
            return who["username"].get<std::string>();
        return {};
    } catch (const base::CommandExit&) {
        // Signed out or no client: the user can still name themselves.
    }
    // Reached only when whoami ended with CommandExit; other exceptions pass on to the caller.
    return ui::ask("  Kaggle username (needed for metadata)", false,
                   "Run  " + CLI + " whoami  first, or sign in with " + CLI + " auth --setup.");
}

}  // namespace

// "data/My Model_v2.IPYNB" gives "my-model-v2". Only the last suffix goes, so "a.b.ipynb" gives
// "a.b", and a leading dot is not taken for a suffix.
std::string _project_slug(std::string_view notebook) {
    std::string name = base::lower_ascii(fs::path(std::string(notebook)).filename().string());
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == ' ' || c == '_'; }, '-');
    return name;
}

std::string _script_scaffold() {
    std::string text;
    for (const char* line : SCRIPT_LINES) text += line;
    return text;
}

// Builds a one-cell notebook that has not been run: no outputs and a null execution count. The
// source is stored as a list of lines.
std::string _notebook_scaffold() {
    Json source = Json::array();
    for (const char* line : SCRIPT_LINES) source.push_back(line);
    Json cell = {{"cell_type", "code"},
                 {"execution_count", nullptr},
                 {"metadata", Json::object()},
                 {"outputs", Json::array()},
                 {"source", source}};
    Json doc = {
        {"nbformat", 4},
        {"nbformat_minor", 5},
        {"metadata",
         {{"kernelspec",
           {{"display_name", "Python 3"}, {"language", "python"}, {"name", "python3"}}},
          {"language_info", {{"name", "python"}, {"version", "3.10.0"}}}}},
        {"cells", Json::array({cell})},
    };
    return notebook::dump_json(doc, notebook::platform_line_end());
}

// Lists what a merge left alone, from the metadata as it was before the update. Options given on
// the command line are skipped, since an empty optional means the user did not type that flag.
std::vector<std::string> _preserved_summary(const Json& before, std::optional<bool> gpu,
                                            std::optional<bool> internet, bool notebook_given) {
    std::vector<std::string> lines;
    lines.push_back(_label("id") + _field(before, "id"));
    lines.push_back(_label("title") + _field(before, "title"));
    if (!notebook_given) lines.push_back(_label("code_file") + _field(before, "code_file"));
    for (const char* key :
         {"dataset_sources", "competition_sources", "kernel_sources", "model_sources"}) {
        if (before.is_object() && before.contains(key) && before[key].is_array() &&
            !before[key].empty())
            lines.push_back(_label(key) + _joined(before[key]));
    }
    // Absent, null and empty shapes all mean that nothing was chosen, so they get no line.
    if (before.is_object() && before.contains("machine_shape") &&
        !before["machine_shape"].is_null() && before["machine_shape"] != "")
        lines.push_back(_label("machine_shape") + _text_of(before["machine_shape"]));
    if (_is_true(before, "enable_tpu")) lines.push_back(_label("enable_tpu") + "true");
    if (!gpu)
        lines.push_back(_label("enable_gpu") + (_is_true(before, "enable_gpu") ? "true" : "false"));
    if (!internet) {
        // A missing enable_internet counts as on, while a missing enable_gpu counts as off; this
        // matches the defaults used for fresh metadata in _init_in.
        const bool on = !before.is_object() || !before.contains("enable_internet") ||
                        _is_true(before, "enable_internet");
        lines.push_back(_label("enable_internet") + (on ? "true" : "false"));
    }
    return lines;
}

namespace {

// Puts the code file in place first, then merges or creates the metadata, then reports from the
// result. It expects the folder to exist already. A returned failure or an exception lets the
// caller's CreatedFolders undo any folders it made.
int _init_in(const InitArgs& args, const fs::path& folder, std::string notebook) {
    const fs::path meta_path = folder / kernel_metadata::METADATA_FILE;
    ui::info("Project folder:  " + folder.string());
    // Set before the work starts, so the caller has the project path even when a later step fails.
    if (args.handback) (*args.handback)["project"] = fs::absolute(folder).string();

    // The code file: copied in when named with a directory part, scaffolded when missing.
    const fs::path source{base::expand_user(notebook)};
    const fs::path parent = source.parent_path();
    const bool has_dir_part = !parent.empty() && parent != ".";
    if (has_dir_part && fs::is_regular_file(source)) {
        const fs::path target = folder / source.filename();
        // The existence test comes first because equivalent needs both files to exist. Skipping
        // the same file matters, as copy_file fails when source and target are one.
        if (!fs::exists(target) || !fs::equivalent(source, target)) {
            fs::copy_file(source, target, fs::copy_options::overwrite_existing);
            ui::ok("Copied in:  " + source.string() + "  →  " + target.string());
        }
        // The copy lands directly in the project folder, so "../old/train.py" is known as
        // "train.py" from here on, in the path below and in the metadata.
        notebook = source.filename().string();
    }
    const fs::path code_path = folder / notebook;
    if (fs::exists(code_path)) {
        ui::info("Using existing file: " + code_path.string());
    } else {
        // The suffix is compared in lower case, so "RUN.PY" gets a script; a missing file with any
        // other suffix gets the notebook scaffold.
        if (base::lower_ascii(code_path.extension().string()) == ".py") {
            _write_new(code_path, _script_scaffold());
            ui::ok("Created script:  " + code_path.string());
        } else {
            _write_new(code_path, _notebook_scaffold());
            ui::ok("Created notebook:  " + code_path.string());
        }
    }

    Json after;
    if (fs::exists(meta_path) && !args.force) {
        Json before;
        try {
            before = kernel_metadata::read_kernel_metadata(folder);
        } catch (const std::exception& fault) {
            const bool syntax = dynamic_cast<const notebook::JsonSyntaxError*>(&fault) ||
                                dynamic_cast<const notebook::DecodeError*>(&fault);
            // Only faults in the file's content get the advice to regenerate it. A bare throw
            // passes the others on with their original type, which throwing fault by name would
            // cut down to std::exception.
            if (!syntax) throw;
            const auto* syntax_fault = dynamic_cast<const notebook::JsonSyntaxError*>(&fault);
            ui::error("kernel-metadata.json in " + folder.string() + " is not valid JSON: " +
                      (syntax_fault ? syntax_fault->detail() : std::string(fault.what())));
            ui::info("Regenerate it with:  " + CLI + " init --force");
            return EXIT_FAILURE;
        }
        // Checked before the update, so a file holding, say, a list is left as it was.
        if (!before.is_object())
            throw std::runtime_error("kernel-metadata.json in " + folder.string() +
                                     " does not hold a JSON object");
        std::optional<std::string> code_file;
        // Passed only when typed; an empty optional leaves the recorded code_file in place.
        if (args.notebook_typed) code_file = notebook;
        const fs::path written = kernel_metadata::update_kernel_metadata(
            folder, code_file, std::nullopt, args.gpu, args.internet);
        // Read back from disk, so everything reported below is what the file now holds rather than
        // what was asked for.
        after = kernel_metadata::read_kernel_metadata(folder);
        ui::ok("Updated metadata:  " + written.string());
        const Json& old_type = notebook::member(before, "kernel_type");
        const Json& new_type = notebook::member(after, "kernel_type");
        // The type can change without being asked for directly, for example when a notebook
        // project is given a .py file, so the change is shown.
        if (old_type != new_type) {
            ui::info("Kernel type:  " + _field(before, "kernel_type") + " → " +
                     _field(after, "kernel_type") + "  (derived from " +
                     _field(after, "code_file") + ")");
        }
        ui::info("Merged into the existing project — these were kept as they were:");
        for (const auto& line :
             _preserved_summary(before, args.gpu, args.internet, args.notebook_typed))
            ui::dim("    " + line);
        ui::dim("  (start over with:  " + CLI + " init --force)");
    } else {
        // In this branch an existing metadata file can only mean --force.
        if (fs::exists(meta_path))
            ui::warn("--force: regenerating kernel-metadata.json from scratch.");
        // Only fresh metadata needs a user name, so a merge never asks for one.
        const std::string username = _username();
        const fs::path written = kernel_metadata::init_kernel_metadata(
            folder, notebook, username, args.gpu.value_or(false), args.internet.value_or(true));
        after = kernel_metadata::read_kernel_metadata(folder);
        ui::ok("Created metadata:  " + written.string());
    }

    const std::string id = _kernel_id(after);
    // This is a warning rather than a failure: the files are in place, and init still returns
    // success.
    if (id.empty()) ui::warn("kernel-metadata.json has no 'id' — pushes will fail until it does.");
    const fs::path outputs = paths::kernel_output_dir(id, folder);
    ui::info(std::string("GPU:      ") +
             (_is_true(after, "enable_gpu") ? "✓ enabled" : "✗ disabled"));
    const bool internet_on = !after.is_object() || !after.contains("enable_internet") ||
                             _is_true(after, "enable_internet");
    ui::info(std::string("Internet: ") + (internet_on ? "✓ enabled" : "✗ disabled"));
    ui::info("Outputs → " + outputs.string());
    if (!id.empty())
        ui::dim("  (override: ostrel paths set output_dir <path> --kernel " + id + ")");
    ui::emit("");
    ui::info("Next steps:");
    ui::dim("  1. Edit  " + code_path.string());
    ui::dim("  2. Run:  ostrel execute --dir \"" + folder.string() + "\"");
    return common::EXIT_OK;
}

}  // namespace

// Settles the folder, then the code file name, and makes every check on the name before anything
// is created. The folder's default name comes from the NOTEBOOK argument, before a recorded code
// file can replace it.
int init(const InitArgs& args) {
    ui::header("Initialise Kaggle Kernel");

    std::string notebook = args.notebook;

    fs::path folder;
    if (args.folder && !args.folder->empty())
        folder = _absolute_folder(*args.folder);
    else
        folder = paths::effective_notebooks_dir() / _project_slug(notebook);
    const fs::path meta_path = folder / kernel_metadata::METADATA_FILE;

    // A project that already has metadata keeps its own code file when none was typed; otherwise a
    // plain second init would scaffold the default file beside it.
    if (!args.notebook_typed && fs::exists(meta_path)) {
        if (auto recorded = _recorded_code_file(folder)) notebook = *recorded;
    }

    const std::string leaf = fs::path(notebook).filename().string();
    if (!kernel_metadata::kernel_type_for(notebook)) {
        // A name of an unsupported type is accepted if the file exists, either where it was typed
        // or under its bare name in the project. Only creating one is refused.
        const bool somewhere = fs::is_regular_file(fs::path(base::expand_user(notebook))) ||
                               fs::is_regular_file(folder / leaf);
        if (!somewhere) {
            ui::error("Cannot create '" + leaf +
                      "' — ostrel scaffolds .ipynb notebooks or .py scripts.");
            ui::info("Name an existing file to bring it in as-is instead.");
            return EXIT_FAILURE;
        }
    }

    // Runs on the final name, after a recorded one may have replaced the default, and throws when
    // it refuses.
    _refuse_new_file_elsewhere(notebook, folder);

    // Comes after the checks, so a refused name leaves no folder behind. The object must stay
    // alive across _init_in, because its destructor does the clean-up.
    CreatedFolders created(folder);
    const int code = _init_in(args, folder, notebook);
    if (code == common::EXIT_OK) created.keep();
    return code;
}

}  // namespace ostrel::commands
