// Tab at the cursor of a typed line, answered from the program's own command tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "completion/completion.hpp"
#include "support/tmp.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel::completion::_analyse;
using ostrel::completion::_meta;
using ostrel::completion::Analysis;
using ostrel::completion::Candidate;
using ostrel::completion::PathKind;
using ostrel::completion::split_line;

// Splits the line as the shell does and analyses it against the real command tree, so a changed
// command or option shows up in the expectations below. A missing project means that no folder is
// given to read runtime names from.
Analysis analyse(const std::string& line, const std::optional<std::string>& project) {
    auto split = split_line(line);
    return _analyse(ostrel::cli::cli(), split.tokens, split.word, project);
}

// Drops the notes and keeps the order, so the tables can compare texts alone.
std::vector<std::string> texts(const std::vector<Candidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& c : candidates) out.push_back(c.text);
    return out;
}

// ---- splitting --------------------------------------------------------------------------------

struct SplitCase {
    // Becomes part of the test's name through the generator lambda, so it must be unique in its
    // table and made of letters, digits and underscores.
    const char* name;
    std::string text;
    std::vector<std::string> tokens;
    std::string word;
};

class Splitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Splitting, GivesFinishedWordsAndTheWordBeingTyped) {
    auto split = split_line(GetParam().text);
    EXPECT_EQ(split.tokens, GetParam().tokens);
    EXPECT_EQ(split.word, GetParam().word);
}

// A blank finishes a word: "runtime us" leaves "us" being typed, while "runtime use " leaves an
// empty word. A quote counts only at the start of a word, so "it's" stays whole. A closing quote
// ends the word at once, which splits 'b c'd into "b c" and "d". An open quote is left out of the
// word, and backslashes are kept as they are, so Windows paths survive.
INSTANTIATE_TEST_SUITE_P(
    Lines, Splitting,
    ::testing::Values(
        SplitCase{"empty", "", {}, ""}, SplitCase{"blanks", "  \t ", {}, ""},
        SplitCase{"partial", "runtime us", {"runtime"}, "us"},
        SplitCase{"trailing_blank", "runtime use ", {"runtime", "use"}, ""},
        SplitCase{"quoted_finished", "execute \"my nb.ipynb\" ", {"execute", "my nb.ipynb"}, ""},
        SplitCase{"quoted_partial", "execute \"my nb.ip", {"execute"}, "my nb.ip"},
        SplitCase{"closing_quote_starts_a_word", "a 'b c'd", {"a", "b c"}, "d"},
        SplitCase{"quote_inside_a_word", "it's fine", {"it's"}, "fine"},
        SplitCase{
            "backslashes_stay", "execute E:\\kaggle\\smoke", {"execute"}, "E:\\kaggle\\smoke"},
        SplitCase{"opening_quote_being_typed", "execute '", {"execute"}, ""},
        SplitCase{"line_ends_split", "a\r\nb\n", {"a", "b"}, ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ---- the analysis -------------------------------------------------------------------------------

struct LineCase {
    const char* name;
    std::string line;
    std::vector<std::string> offered;  // candidate texts, in order
    // Set when the position takes a path: the analysis then offers no texts itself and names the
    // kind of listing wanted.
    std::optional<PathKind> kind;
};

// The project folder is empty, so the runtime names offered in these cases are the presets and not
// names from a file.
class Completing : public ::testing::TestWithParam<LineCase> {
  protected:
    support::TempDir project_{"ostrel-completion"};
};

TEST_P(Completing, OffersWhatTheTreeAllows) {
    Analysis a = analyse(GetParam().line, project_.path().string());
    EXPECT_EQ(texts(a.candidates), GetParam().offered);
    EXPECT_EQ(a.path_kind, GetParam().kind);
    EXPECT_FALSE(fs::exists(project_ / "runtime.json")) << "Tab never creates runtime.json";
}

// Compared in order and in full, so a new command must be added here at its alphabetical place.
// Retired names and the shell's own "use" are not listed, although a line may start with them.
const std::vector<std::string> TOP_LEVEL = {
    "auth", "convert", "dataset", "execute", "init",    "logs",   "notebooks", "paths", "pull",
    "push", "quota",   "repl",    "run",     "runtime", "status", "ui",        "watch", "whoami"};
const std::vector<std::string> RUNTIME_GROUP = {"add", "list", "remove", "show", "use"};
const std::vector<std::string> PRESETS = {"default", "gpu", "gpu-p100", "tpu"};

// "execute --dir " waits for the option's value and asks for folders, whereas "execute --dir=x "
// already has it, so the next word is the first argument and asks for files. A word that starts
// with a dash is completed as an option even if the option before it still wants a value. After an
// unknown word the enclosing group's commands are offered again. "list" is still understood when
// typed in full, but "lis" does not lead to it.
INSTANTIATE_TEST_SUITE_P(
    Lines, Completing,
    ::testing::Values(
        LineCase{"empty_line", "", TOP_LEVEL, std::nullopt},
        LineCase{"only_blanks", "   ", TOP_LEVEL, std::nullopt},
        LineCase{"partial_command", "ex", {"execute"}, std::nullopt},
        LineCase{"group_subcommand", "runtime us", {"use"}, std::nullopt},
        LineCase{"runtime_names", "runtime use ", PRESETS, std::nullopt},
        LineCase{"runtime_names_filtered", "runtime use g", {"gpu", "gpu-p100"}, std::nullopt},
        LineCase{"runtime_remove_same", "runtime remove ", PRESETS, std::nullopt},
        LineCase{"new_runtime_has_no_source", "runtime add ", {}, std::nullopt},
        LineCase{"switch_off_halves", "init --no-", {"--no-gpu", "--no-internet"}, std::nullopt},
        LineCase{"no_help_option", "execute --h", {}, std::nullopt},
        LineCase{"dash_word_is_an_option_even_when_pending",
                 "notebooks --search --s",
                 {"--search", "--status"},
                 std::nullopt},
        LineCase{"pending_dir", "execute --dir ", {}, PathKind::Directories},
        LineCase{"attached_value_completes_nothing", "execute --dir=", {}, std::nullopt},
        LineCase{"attached_value_is_not_pending", "execute --dir=x ", {}, PathKind::Files},
        LineCase{"first_argument_after_option", "execute --dir x ", {}, PathKind::Files},
        LineCase{"past_the_last_argument", "execute --dir x nb.ipynb ", {}, std::nullopt},
        LineCase{"nothing_after_a_flag", "push --gpu ", {}, std::nullopt},
        LineCase{"retired_name_typed_in_full", "list --s", {"--search", "--status"}, std::nullopt},
        LineCase{"retired_name_never_offered", "lis", {}, std::nullopt},
        LineCase{"unknown_first_word", "foo ", TOP_LEVEL, std::nullopt},
        LineCase{"unknown_subcommand", "runtime nonsense ", RUNTIME_GROUP, std::nullopt},
        LineCase{"root_option_first", "--json push ", TOP_LEVEL, std::nullopt},
        LineCase{"slash_after_a_word_is_a_path", "execute /mnt/da", {}, PathKind::Files},
        LineCase{"choices", "watch --on-timeout ", {"warn", "cancel"}, std::nullopt},
        LineCase{"choices_filtered", "watch --on-timeout c", {"cancel"}, std::nullopt},
        LineCase{"output_dir_is_a_folder", "pull --output-dir ", {}, PathKind::Directories},
        LineCase{"dest_is_a_folder", "dataset pull --dest ", {}, PathKind::Directories},
        LineCase{"save_to_is_a_folder", "execute --save-to ", {}, PathKind::Directories},
        LineCase{"file_path_option", "logs --output ", {}, PathKind::Files},
        LineCase{"folder_argument", "dataset upload ", {}, PathKind::Directories},
        LineCase{"script_argument", "convert ", {}, PathKind::Files},
        LineCase{"value_without_source", "execute --runtime ", {}, std::nullopt},
        LineCase{"integer_value", "watch --interval ", {}, std::nullopt},
        LineCase{"shell_folder_word", "use ", {}, PathKind::Directories},
        LineCase{"shell_folder_word_partial", "use ../pro", {}, PathKind::Directories}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(Completing, OptionsOfferBothHalvesOfASwitchWithTheSameNote) {
    Analysis a = analyse("init --", std::nullopt);
    auto offered = texts(a.candidates);
    // Gives the index of a text, or the size of the list if it is absent. The two assertions below
    // therefore have to come before the indexing.
    auto at = [&](const std::string& s) {
        return std::find(offered.begin(), offered.end(), s) - offered.begin();
    };
    ASSERT_LT(at("--gpu"), static_cast<long>(offered.size()));
    ASSERT_LT(at("--no-gpu"), static_cast<long>(offered.size()));
    EXPECT_EQ(a.candidates[at("--gpu")].meta, a.candidates[at("--no-gpu")].meta);
    // Without this check the equality above would also hold for two empty notes.
    EXPECT_FALSE(a.candidates[at("--gpu")].meta.empty());
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "--help"), 0);
}

TEST(Completing, SubcommandsCarryTheirOneLineHelp) {
    Analysis a = analyse("runtime us", std::nullopt);
    ASSERT_EQ(a.candidates.size(), 1u);
    EXPECT_FALSE(a.candidates[0].meta.empty());
    // The note is shown beside the candidate on one row, so a line break in the help text must not
    // get through.
    EXPECT_EQ(a.candidates[0].meta.find('\n'), std::string::npos);
}

// ---- runtime names from runtime.json ------------------------------------------------------------

struct RuntimeCase {
    const char* name;
    std::string document;
    // Whole candidates, text and note, since the note is where the label or the active mark
    // appears.
    std::vector<Candidate> offered;
};

class RuntimeNames : public ::testing::TestWithParam<RuntimeCase> {};

TEST_P(RuntimeNames, ComeFromTheProjectsFile) {
    support::TempDir project("ostrel-completion");
    // The temporary stream closes at the end of the statement, so the document is complete on disk
    // before the analysis reads it.
    std::ofstream(project / "runtime.json") << GetParam().document;
    Analysis a = analyse("runtime use ", project.path().string());
    EXPECT_EQ(a.candidates, GetParam().offered);
    EXPECT_FALSE(a.path_kind.has_value());
}

// The active runtime shows "active" in place of its label, and an active name without an entry
// marks nothing. Stored order is kept, so zeta comes before alpha. A numeric label becomes text, 3
// to "3". Two kinds of bad input differ: a file that is not JSON or has no runtimes object gives
// the four presets, with no active mark, while an entry that is not an object or bytes that are
// not UTF-8 give an empty list.
INSTANTIATE_TEST_SUITE_P(
    Documents, RuntimeNames,
    ::testing::Values(
        RuntimeCase{"active_marked",
                    R"j({"active": "gpu", "runtimes": {"default": {"label": "CPU (default)"}, )j"
                    R"j("gpu": {"label": "GPU (T4)"}}})j",
                    {{"default", "CPU (default)"}, {"gpu", "active"}}},
        RuntimeCase{"stored_order_kept",
                    R"({"runtimes": {"zeta": {}, "alpha": {"label": "A"}}})",
                    {{"zeta", ""}, {"alpha", "A"}}},
        RuntimeCase{
            "active_names_nothing", R"({"active": "tpu", "runtimes": {"a": {}}})", {{"a", ""}}},
        RuntimeCase{"label_not_text", R"({"runtimes": {"a": {"label": 3}}})", {{"a", "3"}}},
        RuntimeCase{"entry_not_an_object_gives_nothing", R"({"runtimes": {"a": 1}})", {}},
        RuntimeCase{"not_json_gives_the_presets",
                    "{oops",
                    {{"default", "CPU (default)"},
                     {"gpu", "GPU (T4)"},
                     {"gpu-p100", "GPU (P100)"},
                     {"tpu", "TPU VM v3-8"}}},
        RuntimeCase{"no_runtimes_object_gives_the_presets",
                    R"({"active": "gpu"})",
                    {{"default", "CPU (default)"},
                     {"gpu", "GPU (T4)"},
                     {"gpu-p100", "GPU (P100)"},
                     {"tpu", "TPU VM v3-8"}}},
        RuntimeCase{"bytes_that_are_not_utf8_give_nothing", "{\"runtimes\": {\"\xff\": {}}}", {}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ---- one request of the shell's completer -------------------------------------------------------

TEST(Request, PaletteEntriesReplaceTheSlashWordWhole) {
    auto r = ostrel::completion::completion_request(ostrel::cli::cli(), "/dat", std::nullopt);
    EXPECT_TRUE(r.palette);
    // "/dat" is four characters with its slash, so the chosen command replaces the slash too.
    EXPECT_EQ(r.start_position, -4);
    ASSERT_FALSE(r.entries.empty());
    EXPECT_EQ(r.entries[0].text, "dataset");
    EXPECT_FALSE(r.path_kind.has_value());
}

TEST(Request, LiteralEntriesReplaceTheTypedWord) {
    auto r =
        ostrel::completion::completion_request(ostrel::cli::cli(), "execute --sa", std::nullopt);
    EXPECT_FALSE(r.palette);
    // Counts back over "--sa" alone; "execute " stays on the line.
    EXPECT_EQ(r.start_position, -4);
    EXPECT_EQ(texts(r.entries), (std::vector<std::string>{"--save-to"}));
}

TEST(Request, AQuoteStillBeingTypedStaysOnTheLine) {
    auto r = ostrel::completion::completion_request(ostrel::cli::cli(), "convert 'sc\xc3\xa9",
                                                    std::nullopt);
    EXPECT_EQ(r.path_kind, PathKind::Files);
    // The word comes without its quote, which is handed over separately so that the completed text
    // can be quoted again. The quote, s, c and é make four code points in five bytes, hence the -4
    // below.
    EXPECT_EQ(r.word, "sc\xc3\xa9");
    EXPECT_EQ(r.quote, '\'');
    EXPECT_EQ(r.start_position, -4) << "counted in code points, the quote replaced too";
}

TEST(Request, AWordIsQuotedWhenTheLineSplittingWouldCutIt) {
    using ostrel::completion::quote_word;
    // A quote of 0 means that the user has not opened one.
    struct Case {
        std::string_view text;
        char quote;
        std::string_view quoted;
    };
    // Text without blanks or quotes stays bare unless the user opened a quote. Otherwise a quote
    // is chosen that does not occur in the text, even against the user's choice: for "it's" after
    // an opened single quote, the result uses double quotes.
    const Case cases[] = {
        {"plain.txt", 0, "plain.txt"},
        {"dir with space/", 0, "\"dir with space/\""},
        {"plain.txt", '\'', "'plain.txt'"},  // the quote the user opened is closed
        {"my note", '\'', "'my note'"},
        {"it's here", 0, "\"it's here\""},  // the other quote holds one of a kind
        {"say \"hi\"", 0, "'say \"hi\"'"},
        {"it's", '\'', "\"it's\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote_word(std::string(c.text), c.quote), c.quoted) << c.text;
    // What is inserted is read back by the shell's splitting as the one word.
    for (const auto& c : cases) {
        // The added blank finishes the word, so it lands in tokens; without it the text could be
        // left as the word still being typed.
        const auto split = ostrel::completion::split_line(std::string(c.quoted) + " ");
        ASSERT_EQ(split.tokens.size(), 1u) << c.quoted;
        EXPECT_EQ(split.tokens[0], c.text);
    }
}

TEST(Request, APathPositionAsksForAListingOfTheWord) {
    auto r = ostrel::completion::completion_request(ostrel::cli::cli(), "execute --dir ~/pro",
                                                    std::nullopt);
    // No entries together with a path kind tells the caller to list the folder itself. The "~" is
    // passed on as typed and not expanded here.
    EXPECT_TRUE(r.entries.empty());
    EXPECT_EQ(r.path_kind, PathKind::Directories);
    EXPECT_EQ(r.word, "~/pro");
}

// ---- the meta rule ------------------------------------------------------------------------------

TEST(Meta, IsOneLineOfAtMostFiftySixCharacters) {
    EXPECT_EQ(_meta(""), "");
    // Runs of blanks, tabs and line feeds become one blank, and those at the ends are dropped.
    EXPECT_EQ(_meta("  one\n two\t\tthree  "), "one two three");
    std::string exactly(56, 'a');
    EXPECT_EQ(_meta(exactly), exactly);
    std::string longer = std::string(56, 'b') + "c";
    // At 57 characters the text is over the limit, so 55 are kept and the ellipsis is the 56th;
    // the result is never longer than the limit.
    EXPECT_EQ(_meta(longer), std::string(55, 'b') + "…");
    std::string wide = std::string(60, 'x');
    // The é takes two bytes, so the text has 60 code points in 61 bytes. Keeping 55 code points
    // means the é and 54 x; a cut by bytes would keep one x fewer and could split a character.
    wide.replace(0, 1, "é");  // counted in code points, not bytes
    EXPECT_EQ(_meta(wide), "é" + std::string(54, 'x') + "…");
}

}  // namespace
