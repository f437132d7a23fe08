/*
 * Checks the settings store behind config.json: how a value is looked up, how a typed value is
 * turned into the stored one, and what a write does to the rest of the file. Most tests write or
 * read the file directly and compare it with what the paths functions report. Lookups go from
 * project override to global value to built-in default and do not create the file. Changes rewrite
 * the whole document, so tests also cover key order, damaged files and two threads writing at
 * once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/json.hpp"
#include "paths/paths.hpp"
#include "state_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace paths = ostrel::paths;
using base::Json;
using state_test::read_text;
using state_test::StateTest;
using state_test::write_text;

class Config : public StateTest {
  protected:
    // Parses the file itself instead of asking paths, so that a default filled in while reading
    // cannot hide a key missing on disk. A parse failure is recorded but does not stop the calling
    // test.
    Json file_json() {
        Json j;
        EXPECT_TRUE(base::parse_json(read_text(config_file()), j));
        return j;
    }
    std::string outputs() const { return (data() / "outputs").string(); }
};

// An unknown key gives an empty text, not an error. Not even the configuration folder appears, as
// reading must leave no trace on disk.
TEST_F(Config, NoFileGivesDefaultsAndWritesNothing) {
    EXPECT_EQ(paths::get("output_dir"), outputs());
    EXPECT_EQ(paths::get("datasets_dir"), (data() / "datasets").string());
    EXPECT_EQ(paths::get("notebooks_dir"), (data() / "notebooks").string());
    EXPECT_EQ(paths::get("no_such_key"), "");
    const Json all = paths::get_all();
    EXPECT_EQ(base::dump_line(all),
              base::dump_line(Json{{"output_dir", outputs()},
                                   {"datasets_dir", (data() / "datasets").string()},
                                   {"notebooks_dir", (data() / "notebooks").string()},
                                   {"projects", Json::object()}}));
    EXPECT_FALSE(fs::exists(config()));
}

// The order is project override, global value, built-in default, then empty text. "me/other" has
// no output_dir and so gets the global one, and the list under "me/listed" is passed over as if
// there were no entry.
TEST_F(Config, LookupPrecedence) {
    write_text(config_file(), R"({
  "output_dir": "/global/out",
  "projects": {
    "me/empty": {"output_dir": ""},
    "me/other": {"datasets_dir": "/d"},
    "me/listed": ["not", "a", "map"]
  },
  "quota": {"gpu": null}
})");
    struct Case {
        const char* key;
        const char* ref;
        std::string expected;
    };
    const Case cases[] = {
        {"output_dir", "", "/global/out"},
        {"output_dir", "me/empty", ""},  // presence decides, not content
        {"output_dir", "me/other", "/global/out"},
        {"output_dir", "nobody/here", "/global/out"},
        {"output_dir", "me/listed", "/global/out"},
        {"datasets_dir", "me/other", "/d"},
        {"datasets_dir", "", (data() / "datasets").string()},
        {"quota", "", R"({"gpu": null})"},
        {"missing", "me/other", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths::get(c.key, c.ref), c.expected) << c.key << " " << c.ref;
    EXPECT_TRUE(paths::get_json("quota").is_object());
}

TEST_F(Config, DefaultsFillMissingKeysAtTheEndAndKeepHandEditedOrder) {
    // The null is replaced where it stands, so notebooks_dir stays second. Only the missing
    // datasets_dir and projects are appended.
    write_text(config_file(), R"({"zzz": 1, "notebooks_dir": null, "output_dir": "/o"})");
    const Json all = paths::get_all();
    std::vector<std::string> keys;
    for (auto it = all.begin(); it != all.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"zzz", "notebooks_dir", "output_dir", "datasets_dir",
                                              "projects"}));
    // A folder setting of the wrong type is reported and the default stands in for it.
    EXPECT_EQ(all["notebooks_dir"], (data() / "notebooks").string());
    EXPECT_EQ(all["output_dir"], "/o");
}

TEST_F(Config, AValueOfTheWrongTypeIsReportedAndTheDefaultUsed) {
    std::vector<std::string> said;
    // The callback writes to a local vector by reference, so it is replaced at the end of the
    // test, before that vector goes away.
    paths::set_config_warning([&](std::string_view text) { said.emplace_back(text); });
    write_text(config_file(), R"({"output_dir": [1], "datasets_dir": 7,
        "projects": {"me/a": {"output_dir": {"x": 1}, "datasets_dir": "/d"}, "me/b": "oops"}})");
    EXPECT_EQ(paths::get("output_dir"), (data() / "outputs").string());
    EXPECT_EQ(paths::get("datasets_dir"), (data() / "datasets").string());
    // The fallback takes two steps: the override is a map, so the global value is tried, but that
    // is a list, so the default is returned.
    EXPECT_EQ(paths::get("output_dir", "me/a"), (data() / "outputs").string());
    EXPECT_EQ(paths::get("datasets_dir", "me/a"), "/d");
    EXPECT_EQ(paths::get("output_dir", "me/b"), (data() / "outputs").string());
    // Each fault is said once per process, naming the file, the key, the right type and what
    // is used instead; the file itself is left as the user wrote it.
    paths::get_all();
    const std::string file = config_file().string();
    const std::vector<std::string> expected = {
        file +
            ": \"output_dir\" should be a folder path in double quotes, but it holds a list "
            "([1]); using the default " +
            (data() / "outputs").string() + " until it is fixed.",
        file +
            ": \"datasets_dir\" should be a folder path in double quotes, but it holds a "
            "number (7); using the default " +
            (data() / "datasets").string() + " until it is fixed.",
        file +
            ": \"projects.me/a.output_dir\" should be a folder path in double quotes, but it "
            "holds a map ({\"x\": 1}); using the global output_dir until it is fixed.",
        file +
            ": \"projects.me/b\" should be a map of path overrides, but it holds a text "
            "(\"oops\"); using the global paths for me/b until it is fixed.",
    };
    EXPECT_EQ(said, expected);
    EXPECT_NE(read_text(config_file()).find("[1]"), std::string::npos);
    paths::set_config_warning([](std::string_view) {});
}

TEST_F(Config, StoredValueRules) {
    fs::create_directories(tmp_ / "work" / "real");
    fs::create_symlink(tmp_ / "work" / "real", tmp_ / "work" / "link");
    const fs::path cwd = fs::current_path();
    // Relative input is resolved against the working folder, so the test moves to a known one and
    // restores it afterwards.
    fs::current_path(tmp_ / "work");
    struct Case {
        const char* key;
        const char* typed;
        std::string stored;
    };
    const fs::path work = tmp_ / "work";
    // "project" is a keyword for output_dir alone, matched without regard to blanks or case; for
    // datasets_dir it is an ordinary folder name. Other values become absolute: ~ is the home
    // folder, an empty text the working folder, and dots and links are resolved. So a/../b/./c/
    // ends as b/c under the working folder, though none of these folders exist.
    const Case cases[] = {
        {"output_dir", " Project ", "project"},
        {"output_dir", "PROJECT", "project"},
        {"datasets_dir", "project", (work / "project").string()},
        {"notebooks_dir", "~/nb", (home() / "nb").string()},
        {"notebooks_dir", "", work.string()},
        {"output_dir", "a/../b/./c/", (work / "b" / "c").string()},
        {"output_dir", "link/sub", (work / "real" / "sub").string()},
        {"datasets_dir", "/abs/x", "/abs/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths::_store_value(c.key, c.typed), c.stored) << c.key << " '" << c.typed << "'";
    }
    paths::set_global("output_dir", " Project ");
    paths::set_global("notebooks_dir", "~/nb");
    // The reads happen from another folder, which shows that paths are resolved when they are
    // stored, not when they are used.
    fs::current_path(cwd);
    EXPECT_EQ(paths::get("output_dir"), "project");
    EXPECT_EQ(paths::get("notebooks_dir"), (home() / "nb").string());
    EXPECT_FALSE(fs::exists(work / "project"));  // nothing is created on disk
}

TEST_F(Config, SavedFileFormat) {
    paths::set_global("datasets_dir", "/dat\xc3\xa9");
    const std::string expected =
        "{\n  \"output_dir\": \"" + outputs() +
        "\",\n  \"datasets_dir\": \"/dat\\u00e9\",\n  \"notebooks_dir\": \"" +
        (data() / "notebooks").string() + "\",\n  \"projects\": {}\n}";
    EXPECT_EQ(read_text(config_file()), expected);
}

TEST_F(Config, ProjectOverridesKeepTheirPlaces) {
    paths::set_project("me/b", "output_dir", "/b1");
    paths::set_project("me/a", "output_dir", "/a1");
    paths::set_project("me/b", "datasets_dir", "/b2");
    // Setting an existing override again changes its value in place: output_dir stays ahead of
    // datasets_dir, and me/b ahead of me/a.
    paths::set_project("me/b", "output_dir", "/b3");
    EXPECT_EQ(
        base::dump_line(file_json()["projects"]),
        R"({"me/b": {"output_dir": "/b3", "datasets_dir": "/b2"}, "me/a": {"output_dir": "/a1"}})");
    EXPECT_EQ(paths::get("output_dir", "me/b"), "/b3");
    EXPECT_EQ(paths::get("output_dir", "ME/B"), outputs());  // references are taken exactly
}

TEST_F(Config, UnsetProject) {
    paths::set_project("me/a", "output_dir", "/a");
    paths::set_project("me/a", "datasets_dir", "/d");
    paths::set_project("me/b", "output_dir", "/b");

    paths::unset_project("me/a", "output_dir");
    EXPECT_EQ(base::dump_line(file_json()["projects"]),
              R"({"me/a": {"datasets_dir": "/d"}, "me/b": {"output_dir": "/b"}})");
    paths::unset_project("me/a", "not_there");
    EXPECT_EQ(base::dump_line(file_json()["projects"]),
              R"({"me/a": {"datasets_dir": "/d"}, "me/b": {"output_dir": "/b"}})");
    paths::unset_project("me/a", "datasets_dir");  // the last override: the entry goes
    EXPECT_EQ(base::dump_line(file_json()["projects"]), R"({"me/b": {"output_dir": "/b"}})");
    // Without a key the whole entry is dropped. The projects map itself stays, empty.
    paths::unset_project("me/b");
    EXPECT_EQ(base::dump_line(file_json()["projects"]), "{}");
}

TEST_F(Config, UnsetOfAnUnknownKernelLeavesTheFileUntouched) {
    // The irregular spacing and the missing defaults would both change if the file were loaded and
    // saved again, so equal text proves that no write took place.
    const std::string hand = "{\"projects\": {\"me/x\": {\"output_dir\": \"/x\"}},   \"k\": 1}";
    write_text(config_file(), hand);
    paths::unset_project("nobody/here");
    paths::unset_project("nobody/here", "output_dir");
    EXPECT_EQ(read_text(config_file()), hand);
    fs::remove(config_file());
    paths::unset_project("nobody/here");
    EXPECT_FALSE(fs::exists(config_file()));
}

// Reset also drops the remembered quota and the project overrides, not just the folder settings.
TEST_F(Config, ResetKeepsOnlyTheDefaults) {
    paths::set_global("output_dir", "project");
    paths::set_project("me/a", "output_dir", "/a");
    paths::remember("quota", Json{{"gpu", {{"used", 1.5}, {"total", 30}}}});
    paths::reset();
    EXPECT_EQ(base::dump_line(file_json()),
              base::dump_line(Json{{"output_dir", outputs()},
                                   {"datasets_dir", (data() / "datasets").string()},
                                   {"notebooks_dir", (data() / "notebooks").string()},
                                   {"projects", Json::object()}}));
}

// Nested values, null and the empty text are stored as given, with no cleaning up. As the file did
// not exist, the defaults are written along with the new key.
TEST_F(Config, RememberStoresVerbatimAndCreatesTheFile) {
    const Json snapshot = {
        {"gpu", {{"used", 2.25}, {"total", 30.0}}}, {"tpu", nullptr}, {"resets", ""}};
    paths::remember("quota_at_push:me/a", snapshot);
    const Json j = file_json();
    EXPECT_EQ(j["quota_at_push:me/a"], snapshot);
    EXPECT_EQ(j["output_dir"], outputs());
    EXPECT_EQ(paths::get_json("quota_at_push:me/a"), snapshot);
}

TEST_F(Config, UnparseableFileReadsAsDefaultsAndIsKeptAsBad) {
    const std::string broken = "{\"output_dir\": \"/mine\",";  // cut off mid-way
    write_text(config_file(), broken);
    // A read treats the broken text as if there were no file. The first write, below, is what sets
    // it aside as config.json.bad before storing a fresh document.
    EXPECT_EQ(paths::get("output_dir"), outputs());
    paths::remember("quota", Json{{"gpu", nullptr}});
    EXPECT_EQ(read_text(config() / "config.json.bad"), broken);
    const Json j = file_json();
    EXPECT_EQ(j["output_dir"], outputs());
    EXPECT_EQ(j["quota"], (Json{{"gpu", nullptr}}));
}

TEST_F(Config, InvalidUtf8AndWrongShapeFailTheRead) {
    // These differ from a cut-off file: one has a byte that is not UTF-8, the others are valid
    // JSON but not a map. Reads and set_global throw, and the file is not set aside or replaced.
    for (const char* content : {"{\"output_dir\": \"/caf\xe9\"}", "[1, 2]", "\"text\""}) {
        write_text(config_file(), content);
        EXPECT_ANY_THROW(paths::get_all()) << content;
        EXPECT_ANY_THROW(paths::get("output_dir")) << content;
        EXPECT_ANY_THROW(paths::set_global("output_dir", "/x")) << content;
        EXPECT_NO_THROW(paths::remember("quota", Json::object())) << content;  // swallowed
        EXPECT_EQ(read_text(config_file()), content);  // and nothing was lost
    }
    write_text(config_file(), "[1]");
    EXPECT_THROW(paths::get_all(), paths::StateShapeError);
}

TEST_F(Config, RememberSwallowsAWriteFailure) {
    // A plain file at the folder's path makes every attempt to create config.json below it fail.
    // remember hides that, as its figures are expendable, while set_global must tell the user that
    // the setting was not saved.
    write_text(config(), "a file where the folder should be");
    EXPECT_NO_THROW(paths::remember("quota", Json::object()));
    EXPECT_THROW(paths::set_global("output_dir", "/x"), fs::filesystem_error);
}

// Each change reads the whole document, alters one part and writes it all back. Unless these steps
// are serialized as a unit, one thread could write back a copy that lacks the key the other has
// just stored.
TEST_F(Config, ConcurrentReadModifyWritesLoseNothing) {
    // The background quota refresher and the main thread both rewrite the file.
    constexpr int ROUNDS = 60;
    std::thread quota([&] {
        for (int i = 0; i < ROUNDS; ++i) paths::remember("quota_" + std::to_string(i), i);
    });
    std::thread main_thread([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            paths::set_project("me/k" + std::to_string(i), "output_dir", "/o");
            EXPECT_TRUE(paths::get_all().is_object());  // never a half-written file
        }
    });
    quota.join();
    main_thread.join();
    const Json j = file_json();
    for (int i = 0; i < ROUNDS; ++i) {
        // The fallback is -1 because 0 is a real value, stored in the first round, and a lost key
        // must not pass for it.
        EXPECT_EQ(j.value("quota_" + std::to_string(i), -1), i);
        EXPECT_TRUE(j["projects"].contains("me/k" + std::to_string(i))) << i;
    }
}

TEST_F(Config, HistoryFileLiesBesideConfig) {
    EXPECT_EQ(paths::history_file(), config() / "history");
    // The folder is taken from the environment at each call and not kept from the first one.
    // Asking for the path does not create it.
    env_.set("OSTREL_CONFIG_DIR", (tmp_ / "other").string());
    EXPECT_EQ(paths::history_file(), tmp_ / "other" / "history");
    EXPECT_FALSE(fs::exists(tmp_ / "other"));
}

}  // namespace
