/*
 * Covers the one-time import of a former release's profile into the current configuration
 * directory. run_once stops if the marker file exists, then looks for the former configuration
 * directory, copies its files one by one and writes the marker. If the former profile has no
 * config.json, it also pins the folder settings to the former data directory. The tests build a
 * former profile under the private home and compare the report with the files on disk. The last
 * one starts the built program as a child process to see the same import happen at startup.
 */
#include "migrate/migrate.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/json.hpp"
#include "identity/identity.hpp"
#include "paths/paths.hpp"
#include "state_fixture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace migrate = ostrel::migrate;
using base::Json;
using state_test::mode_of;
using state_test::read_text;
using state_test::StateTest;
using state_test::write_text;

class Migrate : public StateTest {
  protected:
    fs::path legacy_config() const { return home() / ".config" / "ferrow"; }
    fs::path legacy_data() const { return home() / ".local" / "share" / "ferrow"; }
    fs::path marker() const { return config() / ".migrated"; }
    Json marker_json() {
        Json j;
        // EXPECT and not ASSERT, which returns without a value and does not compile in a function
        // returning Json.
        EXPECT_TRUE(base::parse_json(read_text(marker()), j));
        return j;
    }
    // The config.json an import writes when the former profile had none. It names the former data
    // folders by full path, so data stored there stays in use. Its text is compared after dumping,
    // so the order of the keys counts.
    Json pinned_config() const {
        return Json{{"output_dir", (legacy_data() / "outputs").string()},
                    {"datasets_dir", (legacy_data() / "datasets").string()},
                    {"notebooks_dir", (legacy_data() / "notebooks").string()},
                    {"projects", Json::object()}};
    }
};

TEST_F(Migrate, AnExistingMarkerOfAnyKindMeansAlready) {
    fs::create_directories(legacy_config());
    // An importable file has to be present, or finding no copy below would prove nothing.
    write_text(legacy_config() / "session.json", "{}");
    for (bool as_folder : {false, true}) {
        // Clears what the previous pass left: a folder cannot be created where the marker file
        // still stands.
        fs::remove_all(marker());
        if (as_folder) {
            fs::create_directories(marker());
        } else {
            write_text(marker(), "");
        }
        const auto report = migrate::run_once();
        EXPECT_EQ(report.status, "already");
        // A report without an import has a null source and no "pinned" key at all.
        EXPECT_EQ(base::dump_line(report.to_json()),
                  R"({"status": "already", "copied": [], "skipped": [], "source": null})");
        EXPECT_FALSE(fs::exists(config() / "session.json"));
    }
}

TEST_F(Migrate, NoLegacyConfigurationMeansNothingWritten) {
    fs::create_directories(legacy_data());  // a data directory alone does not count
    // The first pass leaves no marker, so the second looks for a former profile again and must
    // answer the same.
    for (int start = 0; start < 2; ++start) {
        const auto report = migrate::run_once();
        EXPECT_EQ(base::dump_line(report.to_json()),
                  R"({"status": "no-legacy", "copied": [], "skipped": [], "source": null})");
        EXPECT_FALSE(fs::exists(config()));
    }
}

TEST_F(Migrate, EmptyLegacyDirectoryPinsTheFolders) {
    fs::create_directories(legacy_config());
    const auto report = migrate::run_once();
    EXPECT_EQ(report.status, "migrated");
    EXPECT_TRUE(report.copied.empty());
    EXPECT_TRUE(report.skipped.empty());
    EXPECT_EQ(report.pinned, true);
    EXPECT_EQ(report.source, legacy_config().string());
    // The former profile chose no folders, so the old default locations are written out as
    // explicit settings.
    EXPECT_EQ(read_text(config_file()), base::dump_state(pinned_config()));
    const Json m = marker_json();
    std::vector<std::string> keys;
    for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"migrated_at", "from", "version", "copied",
                                              "pinned_dirs"}));
    EXPECT_TRUE(m["migrated_at"].is_number_float());
    EXPECT_EQ(m["from"], legacy_config().string());
    EXPECT_EQ(m["version"], std::string(ostrel::identity::VERSION));
    EXPECT_EQ(m["copied"], Json::array());
    EXPECT_EQ(m["pinned_dirs"], true);
    EXPECT_FALSE(fs::exists(legacy_data()));  // the pins point there all the same
    // The next start does nothing more.
    EXPECT_EQ(migrate::run_once().status, "already");
}

TEST_F(Migrate, CopiesAsReadAndNeverOverwrites) {
    // The uneven spacing would not survive parsing and dumping, so equal text later proves that
    // the bytes were copied as read.
    const std::string session_text =
        "{\"username\":   \"old\", \"verified_at\": 1.5, \"ttl_days\": 7}";
    const std::string datasets_text = "{\n\"me/d\": {\"path\": \"/d\"}\n}\n";
    write_text(legacy_config() / "session.json", session_text);
    write_text(legacy_config() / "datasets.json", datasets_text);
    write_text(legacy_config() / "config.json", "{\"output_dir\": \"/legacy\"}");
    fs::permissions(legacy_config() / "session.json", static_cast<fs::perms>(0600));
    fs::create_directories(legacy_config() /
                           "local_uploads.json");  // a folder: neither copied nor reported
    // The current file wins over the former one. It is reported as skipped, and because of it
    // nothing is pinned.
    write_text(config_file(), "{\"output_dir\": \"/current\"}");

    const auto report = migrate::run_once();
    // "copied" follows the import's own order, not the alphabet: session.json comes before
    // datasets.json.
    EXPECT_EQ(base::dump_line(report.to_json()),
              R"({"status": "migrated", "copied": ["session.json", "datasets.json"], )"
              R"("skipped": ["config.json: already present"], "pinned": false, "source": ")" +
                  legacy_config().string() + "\"}");
    EXPECT_EQ(read_text(config() / "session.json"), session_text);  // not re-serialised
    EXPECT_EQ(read_text(config() / "datasets.json"), datasets_text);
    EXPECT_EQ(read_text(config_file()), "{\"output_dir\": \"/current\"}");
    EXPECT_FALSE(fs::exists(config() / "local_uploads.json"));
    // The session copy must be open to its owner alone, mode 0600.
    EXPECT_EQ(mode_of(config() / "session.json"), fs::perms::owner_read | fs::perms::owner_write);
    // The former files are only read.
    EXPECT_EQ(read_text(legacy_config() / "session.json"), session_text);
    EXPECT_EQ(marker_json()["copied"], (Json{"session.json", "datasets.json"}));
    EXPECT_EQ(marker_json()["pinned_dirs"], false);
}

TEST_F(Migrate, DamagedFilesAreSkippedOneByOne) {
    write_text(legacy_config() / "config.json", "{broken");
    write_text(legacy_config() / "session.json", "{\"username\": \"caf\xe9\"}");
    write_text(legacy_config() / "local_uploads.json",
               "{\"me/u\": {\"local_path\": \"/u\", \"slug\": \"u\"}}");
    const auto report = migrate::run_once();
    // The import goes on past a damaged file, so this one is still copied after two failures.
    EXPECT_EQ(report.copied, std::vector<std::string>{"local_uploads.json"});
    // A reason names the file and the kind of damage, but none of the file's content.
    EXPECT_EQ(report.skipped,
              (std::vector<std::string>{"config.json: InvalidJson", "session.json: InvalidUtf8"}));
    // The legacy config.json exists, so nothing is pinned and the current defaults apply.
    EXPECT_EQ(report.pinned, false);
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(Migrate, MarkerWriteFailureIsIgnored) {
    write_text(legacy_config() / "datasets.json", "{}");
    fs::create_directories(config());
    // The marker's temporary name is taken by a non-empty folder, so its write fails.
    fs::create_directories(config() / (".migrated." + std::to_string(::getpid()) + ".tmp") / "x");
    const auto first = migrate::run_once();
    // The copied files count even if the marker could not be written; the only cost is that the
    // next start repeats the import.
    EXPECT_EQ(first.status, "migrated");
    EXPECT_EQ(first.copied, std::vector<std::string>{"datasets.json"});
    EXPECT_FALSE(fs::exists(marker()));
    // The temporary name is the marker's name with the process id, ".migrated.42.tmp" for process
    // 42. This is the same process, so the second run uses the same name and now finds it free.
    fs::remove_all(config() / (".migrated." + std::to_string(::getpid()) + ".tmp"));
    const auto second = migrate::run_once();
    EXPECT_EQ(second.status, "migrated");
    EXPECT_TRUE(second.copied.empty());
    // The former profile has no config.json. The name appears because the first run wrote the
    // pinned one, which now stands in the way of pinning again.
    EXPECT_EQ(second.skipped, (std::vector<std::string>{"config.json: already present",
                                                        "datasets.json: already present"}));
    EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(Migrate, ImportsIntoTheOverriddenDirectoryCreatingIt) {
    // None of these three levels exists yet, so the import has to create the whole chain.
    env_.set("OSTREL_CONFIG_DIR", (tmp_ / "deep" / "new" / "cfg").string());
    write_text(legacy_config() / "local_uploads.json", "{}");
    const auto report = migrate::run_once();
    EXPECT_EQ(report.status, "migrated");
    EXPECT_TRUE(fs::exists(tmp_ / "deep" / "new" / "cfg" / "local_uploads.json"));
    EXPECT_TRUE(fs::exists(tmp_ / "deep" / "new" / "cfg" / ".migrated"));
    EXPECT_TRUE(fs::exists(tmp_ / "deep" / "new" / "cfg" / "config.json"));  // pinned
    // The override is read when the import runs, so the fixture's usual directory stays untouched.
    EXPECT_FALSE(fs::exists(config()));
}

TEST_F(Migrate, ImportedPinsAreWhatThePreferencesRead) {
    fs::create_directories(legacy_config());
    migrate::run_once();
    EXPECT_EQ(ostrel::paths::get("output_dir"), (legacy_data() / "outputs").string());
    // Joins both halves: the pinned output_dir is the former outputs folder, and the reference
    // "me/k" adds "me_k" below it.
    EXPECT_EQ(ostrel::paths::kernel_output_dir("me/k"), legacy_data() / "outputs" / "me_k");
}

TEST_F(Migrate, WriteJsonAtomicLeavesNoTemporaryFile) {
    // Neither "a" nor "b" exists, so the first write must create the parents; the second must
    // replace an existing file.
    const auto dest = tmp_ / "a" / "b" / "x.json";
    migrate::_write_json_atomic(dest, "{}");
    migrate::_write_json_atomic(dest, "{\"v\": 2}");
    EXPECT_EQ(read_text(dest), "{\"v\": 2}");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dest.parent_path())) ++entries;
    // A temporary file left next to x.json would make this two.
    EXPECT_EQ(entries, 1);
    // x.json is a file and cannot serve as a folder. Here the error reaches the caller, whereas
    // run_once ignores it for the marker.
    EXPECT_THROW(migrate::_write_json_atomic(tmp_ / "a" / "b" / "x.json" / "y", "{}"),
                 fs::filesystem_error);
}

TEST_F(Migrate, LegacyPairsAlignConfigAndData) {
    // One entry holds the configuration and data directory of the same former name, so pins cannot
    // point into another name's data.
    const auto pairs = migrate::_legacy_pairs();
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].config, legacy_config());
    EXPECT_EQ(pairs[0].data, legacy_data());
    EXPECT_FALSE(migrate::find_legacy_profile().has_value());
    // A plain file under the directory's name is no profile either.
    write_text(legacy_config(), "a file, not a folder");
    EXPECT_FALSE(migrate::find_legacy_profile().has_value());
}

// ---- the load step in the program ------------------------------------------------------------

struct RunResult {
    // Stays -1 if the program could not be started or was ended by a signal; otherwise it is the
    // exit code.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built program to its end with exactly the given arguments and environment; nothing is
// inherited from the test's own environment. Output goes to two files in scratch and not to pipes,
// which could fill up and block the child while this function waits. The scratch folder must exist
// beforehand, since opening the files does not create it.
RunResult run_program(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const fs::path& scratch) {
    const fs::path out = scratch / "stdout";
    const fs::path err = scratch / "stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input is empty, so a program that reads it gets end of file instead of waiting for
    // a terminal.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC matters because runs share one scratch folder; a shorter output would otherwise keep
    // the tail of the last one.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    std::string binary = OSTREL_BINARY;
    argv.push_back(binary.data());
    // posix_spawn takes pointers to non-const characters, hence the copy. It must stay alive and
    // unchanged until the call, as argv points into its strings.
    std::vector<std::string> args_copy = args;
    for (auto& a : args_copy) argv.push_back(a.data());
    // The end of both arrays is marked by a null pointer, not by a count.
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    RunResult result;
    // posix_spawn returns the error number itself, and 0 means the child was started.
    if (posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // waitpid packs the exit code together with other state, so it is taken out by the macros,
        // and only after a normal exit.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    // Read only after the wait, when the child has finished writing.
    result.out = read_text(out);
    result.err = read_text(err);
    return result;
}

TEST_F(Migrate, ProgramRunsTheImportAtStartAndAFailingImportChangesNothing) {
    ASSERT_TRUE(fs::exists(OSTREL_BINARY)) << "build the ostrel program first";
    fs::create_directories(tmp_ / "scratch");
    // HOME lies in the temporary folder, so the child looks for a former profile there and not in
    // the real home.
    const std::vector<std::string> base_env = {"HOME=" + home().string(), "TERM=dumb",
                                               "PATH=/usr/bin:/bin", "OSTREL_NO_REPL=1"};
    // Without a legacy profile.
    auto env = base_env;
    env.push_back("OSTREL_CONFIG_DIR=" + (tmp_ / "plain").string());
    // This run is the yardstick: the later ones are compared with its status and output, so no
    // version text is fixed here.
    const RunResult plain = run_program({"--version"}, env, tmp_ / "scratch");
    EXPECT_FALSE(fs::exists(tmp_ / "plain"));

    // With a legacy profile and a configuration directory that cannot be created.
    write_text(legacy_config() / "session.json", "{}");
    write_text(tmp_ / "blocked", "a file where the folder should be");
    // Starts from the base list again, as a second OSTREL_CONFIG_DIR entry would leave two values
    // for one name.
    env = base_env;
    // "blocked" is a regular file, so nothing can be created below it. Unlike a folder without
    // write permission, this also holds for root.
    env.push_back("OSTREL_CONFIG_DIR=" + (tmp_ / "blocked" / "cfg").string());
    const RunResult failing = run_program({"--version"}, env, tmp_ / "scratch");
    // A failed import must not show: the exit code, the output and the error text all equal those
    // of the plain run.
    EXPECT_EQ(failing.status, plain.status);
    EXPECT_EQ(failing.out, plain.out);
    EXPECT_EQ(failing.err, plain.err);

    // With a legacy profile and a usable directory: imported before the command runs.
    env = base_env;
    env.push_back("OSTREL_CONFIG_DIR=" + (tmp_ / "fresh").string());
    const RunResult imported = run_program({"--version"}, env, tmp_ / "scratch");
    EXPECT_EQ(imported.status, plain.status);
    EXPECT_EQ(imported.out, plain.out);
    // Even a command that only prints the version runs the import first, and the marker proves
    // that it got to its end.
    EXPECT_TRUE(fs::exists(tmp_ / "fresh" / ".migrated"));
    EXPECT_EQ(read_text(tmp_ / "fresh" / "session.json"), "{}");
}

}  // namespace
