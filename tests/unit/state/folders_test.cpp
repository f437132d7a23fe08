/*
 * Checks how the folder settings in config.json turn into the output, dataset and notebook folders
 * the program uses. The tests write or remove that file through the fixture and then call the path
 * functions, so a call has to reflect the file as it stands at that moment. Answers combine a
 * global setting, an optional entry for one kernel reference under "projects", and defaults below
 * the data directory. One test also enters a temporary working directory, because relative project
 * folders are resolved against it.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "paths/paths.hpp"
#include "state_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace paths = ostrel::paths;
using state_test::StateTest;
using state_test::write_text;

class Folders : public StateTest {};

TEST_F(Folders, KernelOutputDirRules) {
    fs::create_directories(tmp_ / "w" / "proj");
    const fs::path proj = tmp_ / "w" / "proj";
    const fs::path outputs = data() / "outputs";
    struct Case {
        const char* name;
        const char* config;
        const char* ref;
        std::optional<fs::path> project;
        fs::path expected;
    };
    // The reference becomes a single folder name with "/" turned into "_", so "a/b/c" under "/x"
    // gives "/x/a_b_c". Project mode with a project ignores the reference and gives proj/output;
    // without a project it falls back to the data directory's outputs. An entry for the kernel
    // wins over the global value, whichever of the two holds the word "project".
    const Case cases[] = {
        {"project mode with a project", R"({"output_dir": "project"})", "me/model", proj,
         proj / "output"},
        {"project mode, no project", R"({"output_dir": "project"})", "me/model", std::nullopt,
         outputs / "me_model"},
        {"project mode, nothing given", R"({"output_dir": "project"})", "", std::nullopt, outputs},
        {"folder, project given", R"({"output_dir": "/x/out"})", "me/model", proj,
         "/x/out/me_model"},
        {"folder, no reference", R"({"output_dir": "/x/out"})", "", std::nullopt, "/x/out"},
        {"hand-edited project word", R"({"output_dir": " PROJECT "})", "me/m", proj,
         proj / "output"},
        {"kernel override to project",
         R"({"output_dir": "/g", "projects": {"me/model": {"output_dir": "project"}}})", "me/model",
         proj, proj / "output"},
        {"other kernel keeps the global folder",
         R"({"output_dir": "/g", "projects": {"me/model": {"output_dir": "project"}}})", "me/other",
         proj, "/g/me_other"},
        {"kernel override folder beats global project",
         R"({"output_dir": "project", "projects": {"me/model": {"output_dir": "/k"}}})", "me/model",
         proj, "/k/me_model"},
        {"several slashes", R"({"output_dir": "/x"})", "a/b/c", std::nullopt, "/x/a_b_c"},
        {"tilde in the folder", R"({"output_dir": "~/out"})", "me/m", std::nullopt,
         home() / "out" / "me_m"},
        {"relative folder stays relative", R"({"output_dir": "rel"})", "me/m", std::nullopt,
         "rel/me_m"},
        {"no file", nullptr, "me/m", std::nullopt, outputs / "me_m"},
    };
    for (const auto& c : cases) {
        if (c.config) {
            write_text(config_file(), c.config);
        } else {
            // The file of the previous case is still there, and its settings would otherwise
            // decide this one.
            fs::remove(config_file());
        }
        EXPECT_EQ(paths::kernel_output_dir(c.ref, c.project), c.expected) << c.name;
    }
}

TEST_F(Folders, ProjectFolderComesBackAbsoluteAndResolved) {
    write_text(config_file(), R"({"output_dir": "project"})");
    fs::create_directories(tmp_ / "w" / "real");
    fs::create_symlink(tmp_ / "w" / "real", tmp_ / "w" / "link");
    const fs::path cwd = fs::current_path();
    // "link" and the empty path below are relative, so their results depend on the working
    // directory.
    fs::current_path(tmp_ / "w");
    // The symlink is followed: the expected path names "real", not "link".
    EXPECT_EQ(paths::kernel_output_dir("me/m", fs::path("link")), tmp_ / "w" / "real" / "output");
    EXPECT_EQ(paths::kernel_output_dir("me/m", fs::path("")), tmp_ / "w" / "output");
    // The working directory belongs to the whole process. The checks above are EXPECT, so a
    // mismatch there still reaches this line.
    fs::current_path(cwd);
    fs::create_directories(home() / "p");
    EXPECT_EQ(paths::kernel_output_dir("me/m", fs::path("~/p")), home() / "p" / "output");
}

TEST_F(Folders, ReferencesThatWouldLeaveTheBaseAreRefused) {
    write_text(config_file(), R"({"output_dir": "/x"})");
    // ".." and "." hold no slash to replace, so they would stay path steps: "/x/.." is the root.
    EXPECT_THROW(paths::kernel_output_dir(".."), std::invalid_argument);
    EXPECT_THROW(paths::kernel_output_dir("."), std::invalid_argument);
    EXPECT_EQ(paths::kernel_output_dir("../x"), fs::path("/x/.._x"));  // "/" is replaced
}

TEST_F(Folders, ProjectModeAndEffectiveFolders) {
    write_text(config_file(), R"({"output_dir": "~/o", "datasets_dir": "~/d", "notebooks_dir": "nb",
        "projects": {"me/p": {"output_dir": "Project", "datasets_dir": "/pd"}}})");
    EXPECT_FALSE(paths::wants_project_output());
    EXPECT_TRUE(paths::wants_project_output("me/p"));
    EXPECT_EQ(paths::effective_output_dir(), home() / "o");
    // The word comes back as written, not as a folder; wants_project_output, which ignores case,
    // tells the two apart.
    EXPECT_EQ(paths::effective_output_dir("me/p"), fs::path("Project"));
    EXPECT_EQ(paths::effective_datasets_dir(), home() / "d");
    EXPECT_EQ(paths::effective_datasets_dir("me/p"), fs::path("/pd"));
    EXPECT_EQ(paths::effective_notebooks_dir(), fs::path("nb"));  // not made absolute
    fs::remove(config_file());
    EXPECT_EQ(paths::effective_datasets_dir(), data() / "datasets");
    EXPECT_EQ(paths::effective_notebooks_dir(), data() / "notebooks");
}

TEST_F(Folders, ConfigLocations) {
    const auto loc = paths::config_locations();
    std::vector<std::string> keys;
    for (auto it = loc.begin(); it != loc.end(); ++it) keys.push_back(it.key());
    // The order counts too. It is not alphabetical, so the object has to keep its keys as
    // inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"config_file", "dataset_index", "history_file",
                                              "default_data", "platform"}));
    EXPECT_EQ(loc["config_file"], (config() / "config.json").string());
    EXPECT_EQ(loc["dataset_index"], (config() / "datasets.json").string());
    EXPECT_EQ(loc["history_file"], (config() / "history").string());
    EXPECT_EQ(loc["default_data"], data().string());
    struct utsname u {};
    ::uname(&u);
    EXPECT_EQ(loc["platform"], std::string(u.sysname));
    // Asking for the locations must not create the directory they lie in.
    EXPECT_FALSE(fs::exists(config()));
}

}  // namespace
