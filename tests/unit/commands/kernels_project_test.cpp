// The pieces of `init` and `convert`: the project folder name, the merge receipt, the scaffolds,
// the conversion's destination and the cells it writes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/project_convert.hpp"
#include "commands/project_init.hpp"
#include "notebook/json_form.hpp"

namespace {

using ostrel::commands::_convert_destination;
using ostrel::commands::_notebook_scaffold;
using ostrel::commands::_preserved_summary;
using ostrel::commands::_project_slug;
using ostrel::commands::_script_notebook;
using ostrel::commands::_script_scaffold;
using Json = nlohmann::ordered_json;
using Lines = std::vector<std::string>;

// A name loses its folders and its last suffix, then turns lower case with spaces and underscores
// as hyphens: "My Model_Final.ipynb" gives "my-model-final". The dot in "a.b.py" survives, because
// only ".py" counts as the suffix.
TEST(ProjectSlug, NamesBecomeFolderNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"My Model_Final.ipynb", "my-model-final"},
        {"notebook.ipynb", "notebook"},
        {"../elsewhere/Train.py", "train"},
        {"a.b.py", "a.b"},
        {"job", "job"},
    };
    for (const auto& [name, slug] : cases) EXPECT_EQ(_project_slug(name), slug) << name;
}

// The expected lists fix the order of the lines as well as their text. Labels are padded to 18
// characters, so "id:" gets 15 spaces, while "competition_sources:" with its 20 is neither cut nor
// followed by a gap. The empty model_sources list yields no line, and the missing enable_internet
// is reported as true.
TEST(PreservedSummary, ListsWhatAMergeKept) {
    const Json before = {{"id", "alice/model"},
                         {"title", "Model"},
                         {"code_file", "model.ipynb"},
                         {"dataset_sources", {"alice/a", "bob/b"}},
                         {"competition_sources", {"titanic"}},
                         {"kernel_sources", {"alice/other"}},
                         {"model_sources", Json::array()},
                         {"machine_shape", "NvidiaTeslaT4"},
                         {"enable_tpu", true},
                         {"enable_gpu", true}};
    // A set gpu or internet means the caller chose that value, so nothing was kept and its line
    // disappears. The same goes for code_file when notebook_given is true. In the second case gpu
    // is false, yet machine_shape and enable_tpu are still listed.
    struct Case {
        std::optional<bool> gpu, internet;
        bool notebook_given;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt,
         std::nullopt,
         false,
         {"id:               alice/model", "title:            Model",
          "code_file:        model.ipynb", "dataset_sources:  alice/a, bob/b",
          "competition_sources:titanic", "kernel_sources:   alice/other",
          "machine_shape:    NvidiaTeslaT4", "enable_tpu:       true", "enable_gpu:       true",
          "enable_internet:  true"}},
        {false,
         true,
         true,
         {"id:               alice/model", "title:            Model",
          "dataset_sources:  alice/a, bob/b", "competition_sources:titanic",
          "kernel_sources:   alice/other", "machine_shape:    NvidiaTeslaT4",
          "enable_tpu:       true"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_preserved_summary(before, c.gpu, c.internet, c.notebook_given), c.expected);
}

TEST(PreservedSummary, AbsentKeysShowDashAndDefaults) {
    // Here id, title and code_file show a dash when absent, but an empty machine_shape and a
    // missing enable_tpu are left out. The missing enable_gpu falls back to false. The stored
    // false for enable_internet must win over its default of true.
    const Json before = {{"machine_shape", ""}, {"enable_internet", false}};
    EXPECT_EQ(_preserved_summary(before, std::nullopt, std::nullopt, false),
              (Lines{"id:               —", "title:            —", "code_file:        —",
                     "enable_gpu:       false", "enable_internet:  false"}));
}

TEST(Scaffolds, NotebookHoldsTheScriptLinesInOneCell) {
    const std::string script = _script_scaffold();
    EXPECT_EQ(script,
              "# ostrel scaffold\nimport os, sys\nprint('Python:', sys.version)\n"
              "print('GPU available:', os.path.exists('/dev/nvidia0'))\n");
    const std::string text = _notebook_scaffold();
    // The notebook text ends without a newline, unlike the script, whose last line has one.
    EXPECT_NE(text.back(), '\n');
    // Json is the ordered variant, so the parsed document keeps the key order of the text. With
    // the plain type the keys would come back sorted and the order check below would fail.
    const Json doc = Json::parse(text);
    Lines keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (Lines{"nbformat", "nbformat_minor", "metadata", "cells"}));
    EXPECT_EQ(doc["metadata"]["language_info"]["version"], "3.10.0");
    // This has to stop the test on failure, because indexing a const array past its end is
    // undefined behaviour.
    ASSERT_EQ(doc["cells"].size(), 1u);
    std::string joined;
    // Each source line carries its own newline, so joining them without a separator must give the
    // script back byte for byte. This ties the two scaffolds together: changing one alone fails
    // here.
    for (const auto& line : doc["cells"][0]["source"]) joined += line.get<std::string>();
    EXPECT_EQ(joined, script);
    EXPECT_TRUE(doc["cells"][0]["execution_count"].is_null());
}

// Only the last suffix is replaced, and a name without one gets ".ipynb" appended. An empty output
// counts as not given. A given path is used untouched, even when it ends in ".json".
TEST(ConvertDestination, SuffixReplacedOrAppended) {
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
        {"train.py", std::nullopt, "train.ipynb"},
        {"a.b.py", std::nullopt, "a.b.ipynb"},
        {"job", std::nullopt, "job.ipynb"},
        {"dir/x.py", std::nullopt, "dir/x.ipynb"},
        {"train.py", std::string(""), "train.ipynb"},
        {"train.py", std::string("other/nb.json"), "other/nb.json"},
    };
    for (const auto& [script, out, expected] : cases)
        EXPECT_EQ(_convert_destination(script, out).string(), expected) << script;
}

// Reduces a notebook to its cells' source lists, so that cases compare text and cell boundaries
// without the metadata. A notebook with no cells gives an empty array, not null.
Json sources(const Json& doc) {
    Json all = Json::array();
    for (const auto& cell : doc["cells"]) all.push_back(cell["source"]);
    return all;
}

TEST(ScriptNotebook, OneCellPerTopLevelBlock) {
    // Blank lines between blocks vanish, whereas blank lines inside a function body or an open
    // bracket stay as "\n" entries. A script of nothing but whitespace gives no cells. In the raw
    // strings \n is a JSON escape, which the parser turns into a real newline.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"", Json::array()},
        {"\n\n   \n", Json::array()},
        {"a = 1\n\nb = 2\n", Json::parse(R"([["a = 1\n"], ["b = 2\n"]])")},
        {"def f():\n    x = 1\n\n    return x\n",
         Json::parse(R"([["def f():\n", "    x = 1\n", "\n", "    return x\n"]])")},
        {"call(\n    1,\n\n    2)\n",
         Json::parse(R"([["call(\n", "    1,\n", "\n", "    2)\n"]])")},
    };
    for (const auto& [script, expected] : cases)
        EXPECT_EQ(sources(_script_notebook(script)), expected) << script;
}

TEST(ScriptNotebook, CellsHaveExactlyTheNotebookMembers) {
    // The two escaped bytes are the UTF-8 form of é, written out so the test does not depend on
    // the source file's encoding.
    const Json doc = _script_notebook("x = 'caf\xc3\xa9'\n");
    ASSERT_EQ(doc["cells"].size(), 1u);
    Lines keys;
    for (const auto& item : doc["cells"][0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (Lines{"cell_type", "execution_count", "metadata", "outputs", "source"}));
    const std::string text = ostrel::notebook::dump_json(doc);
    EXPECT_NE(text.find("caf\\u00e9"), std::string::npos);
    // A converted script names its language without a version, unlike the scaffold, which also
    // carries "3.10.0".
    EXPECT_EQ(doc["metadata"]["language_info"], Json({{"name", "python"}}));
}

}  // namespace
