// References, the folder census and the readable form of a stored log: no service involved.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "api/api.hpp"
#include "api_fixture.hpp"
#include "base/env.hpp"
#include "base/json.hpp"
#include "kaggle/client.hpp"

namespace api = ostrel::api;
namespace fs = std::filesystem;
using api::Json;

// One trailing slash is ignored, and text without a slash is returned whole.
TEST(KernelSlug, LastPartOfTheReference) {
    EXPECT_EQ(api::kernel_slug("owner/my-model"), "my-model");
    EXPECT_EQ(api::kernel_slug("owner/my-model/"), "my-model");
    EXPECT_EQ(api::kernel_slug("my-model"), "my-model");
    EXPECT_EQ(api::kernel_slug(""), "");
}

TEST(SplitDatasetRef, Shapes) {
    using Ref = api::DatasetRef;
    struct Case {
        const char* text;
        std::optional<Ref> expected;
    };
    // The version may follow the slug directly or after the word "versions". With three parts the
    // middle one is always the slug, so "owner/versions/3" names a dataset called "versions".
    // Outer blanks are trimmed, but a trailing slash, an empty part, a keyword in other letter
    // case, a version that isn't a number, or a name starting with a dot, dash or underscore
    // refuses the whole reference.
    const Case cases[] = {
        {"owner/slug", Ref{"owner", "slug", std::nullopt}},
        {"owner/slug/3", Ref{"owner", "slug", "3"}},
        {"owner/slug/versions/3", Ref{"owner", "slug", "3"}},
        {"owner/versions/3", Ref{"owner", "versions", "3"}},
        {"  owner/slug  ", Ref{"owner", "slug", std::nullopt}},
        {"Owner/My.Data-1", Ref{"Owner", "My.Data-1", std::nullopt}},
        {"o/s", Ref{"o", "s", std::nullopt}},
        {"owner/slug/", std::nullopt},
        {"/owner/slug", std::nullopt},
        {"owner//slug", std::nullopt},
        {"owner/slug/Versions/3", std::nullopt},
        {"owner/slug/v/3", std::nullopt},
        {"owner/slug/versions/x", std::nullopt},
        {"owner/slug/versions/", std::nullopt},
        {"owner/.slug", std::nullopt},
        {"_owner/slug", std::nullopt},
        {"owner/-slug", std::nullopt},
        {"owner/sl ug", std::nullopt},
        {"word", std::nullopt},
        {"a/b/c/d/e", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(api::split_dataset_ref(c.text), c.expected) << c.text;
}

TEST(DatasetMountSlug, ParsedOrLastPart) {
    EXPECT_EQ(api::dataset_mount_slug("owner/slug/versions/2"), "slug");
    // The trailing slash makes this unparsable as a dataset reference, so the last non-empty part
    // is used instead.
    EXPECT_EQ(api::dataset_mount_slug("owner/slug/"), "slug");
    EXPECT_EQ(api::dataset_mount_slug("word"), "word");
}

namespace {
// Creates missing parent folders and writes in binary mode, so the byte counts checked below are
// exactly the lengths of the texts.
void write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}
}  // namespace

TEST(DatasetCensus, FilesTopFoldersAndBytes) {
    apitest::TempDir tmp;
    fs::path root = tmp.path() / "data";
    write(root / "a.csv", "0123456789");
    write(root / "images/x/y.png", "12345");
    fs::create_directories(root / "labels");
    write(root / "dataset-metadata.json", "{}");
    write(root / "images/dataset-metadata.json", "{\"nested\": true}");
    write(root / ".hidden", "abc");

    api::DatasetCensus census = api::plan_upload(root).census;
    // a.csv, images/x/y.png and .hidden count, which gives 10 + 5 + 3 = 18 bytes.
    // dataset-metadata.json is left out at any depth, while a hidden file is not.
    EXPECT_EQ(census.files, 3);
    // An empty folder goes up as nothing, so it is no subfolder of the upload.
    EXPECT_EQ(census.dirs, (std::vector<std::string>{"images"}));
    EXPECT_EQ(census.bytes, 18);
    EXPECT_EQ(base::dump_line(census.to_json()),
              R"({"files": 3, "dirs": ["images"], "bytes": 18})");
}

TEST(DatasetCensus, LinksInsideCountAsWhatTheyPointToAndLinksOutAreLeftOut) {
    apitest::TempDir tmp;
    fs::path root = tmp.path() / "data";
    write(tmp.path() / "outside/big.bin", std::string(100, 'x'));
    write(root / "inner/real.csv", "12345");
    // The links cover each direction: files outside the folder, a file inside it, a folder
    // outside, and a folder inside.
    fs::create_symlink(tmp.path() / "outside/big.bin", root / "link.bin");
    fs::create_symlink("/etc/passwd", root / "inner/passwd");
    fs::create_symlink(root / "inner/real.csv", root / "alias.csv");
    fs::create_directory_symlink(tmp.path() / "outside", root / "linked");
    fs::create_directory_symlink(root / "inner", root / "again");

    const api::UploadPlan plan = api::plan_upload(root);
    EXPECT_EQ(plan.census.files, 2);  // real.csv and alias.csv, its link
    // The 5 bytes of real.csv count twice, once through alias.csv, because each goes up as a file
    // of its own.
    EXPECT_EQ(plan.census.bytes, 10);
    EXPECT_EQ(plan.census.dirs, (std::vector<std::string>{"inner"}));
    std::vector<std::string> refused;
    for (const auto& entry : plan.refused) refused.push_back(entry.path + ": " + entry.reason);
    // A link to a folder is refused even when it stays inside, which is why "again" is missing
    // from the subfolders above. The entries come in path order.
    EXPECT_EQ(refused, (std::vector<std::string>{
                           "again: a link to a folder",
                           "inner/passwd: a link to something outside the folder",
                           "link.bin: a link to something outside the folder",
                           "linked: a link to something outside the folder",
                       }));
}

TEST(DatasetCensus, AFileHoldingTheKeyOrTokenIsLeftOutWhateverItsName) {
    apitest::TempDir tmp;
    fs::path root = tmp.path() / "data";
    const std::string key(32, 'k');
    const std::string token = "KGAT_" + std::string(40, 't');
    base::ScopedEnv env;
    env.set("KAGGLE_USERNAME", "alice").set("KAGGLE_KEY", key);
    // With both variables unset and HOME moved into the temporary folder, the token can be found
    // just in the file written below, and the real settings of the machine play no part.
    env.set("KAGGLE_API_TOKEN", std::nullopt).set("KAGGLE_CONFIG_DIR", std::nullopt);
    env.set("HOME", (tmp.path() / "home").string());
    // The file ends in a newline, which has to be trimmed before the token can match text inside
    // other files.
    write(tmp.path() / "home/.kaggle/access_token", token + "\n");
    write(root / "creds-backup.txt", "{\"username\": \"alice\", \"key\": \"" + key + "\"}");
    // Past the first piece read, split across two pieces.
    write(root / "deep/notes.md", std::string((1 << 20) - 7, '.') + token);
    write(root / "fine.csv", "a,b\n");
    const api::UploadPlan plan = api::plan_upload(root);
    std::vector<std::string> refused;
    for (const auto& entry : plan.refused) refused.push_back(entry.path);
    EXPECT_EQ(refused, (std::vector<std::string>{"creds-backup.txt", "deep/notes.md"}));
    EXPECT_EQ(plan.census.files, 1);
    // The refused file was the only one in "deep", so that folder isn't part of the upload.
    EXPECT_TRUE(plan.census.dirs.empty());
}

TEST(ReadableLog, JoinsDataOfRecordArrays) {
    struct Case {
        Json blob;
        std::string expected;
    };
    // Text is joined when it parses as an array of objects with at least one "data" key; otherwise
    // it is returned unchanged, as with "[]" or plain text. A record without data, or with null
    // data, adds nothing, and a null blob gives empty text.
    const Case cases[] = {
        {R"([{"stream_name": "stdout", "data": "a\n"}, {"data": "b\n"}])", "a\nb\n"},
        {"  \n [{\"data\": \"x\"}]", "x"},
        {"[]", "[]"},
        {"[1, 2]", "[1, 2]"},
        {R"([{"stream_name": "stdout", "time": 1.0}])",
         R"([{"stream_name": "stdout", "time": 1.0}])"},
        {R"([{"data": "x"}, {"time": 2}])", "x"},
        {R"([{"data": null}, {"data": "y"}])", "y"},
        {"[not json", "[not json"},
        {"plain text log\n", "plain text log\n"},
        {nullptr, ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(api::_readable_log(c.blob), c.expected) << c.blob.dump();
}

namespace {

// A text handed out in pieces of at most `step` bytes, the first one `first` bytes long: every
// place where a read can cut the text.
class PieceSource : public kaggle::TextSource {
  public:
    // A first length of 0 means that the first piece is like the others. The source only views the
    // text, so the string must outlive it.
    PieceSource(std::string_view text, std::size_t step, std::size_t first)
        : text_(text), step_(step), next_(first == 0 ? step : first) {}
    std::size_t read(char* out, std::size_t n) override {
        // Takes the least of what the caller has room for, the piece length and what is left, so
        // it returns 0 once the text is used up. A step of 0 would look like the end at once.
        const std::size_t k = std::min({n, next_, text_.size()});
        std::copy_n(text_.data(), k, out);
        text_.remove_prefix(k);
        // The special length applies to the first read alone.
        next_ = step_;
        return k;
    }

  private:
    std::string_view text_;
    std::size_t step_;
    std::size_t next_;
};

struct Readable {
    bool readable = false;
    std::string text;
    bool operator==(const Readable&) const = default;
};

// What the stored log means, by nlohmann's own parser: an array of objects, at least one with
// "data"; the data joined (text as it is, anything else set in its one-line JSON form).
Readable reference(const std::string& text) {
    Readable r;
    // The last argument turns off exceptions: invalid text gives a discarded value, which the next
    // line tests for.
    const Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return r;
    bool any = false;
    for (const Json& record : doc) {
        // One record that isn't an object makes the whole text unreadable, so text collected so
        // far is dropped.
        if (!record.is_object()) return Readable{};
        for (const auto& [key, value] : record.items()) {
            if (key != "data") continue;
            // Set for any value, even one that adds no text: [{"data":null}] is readable and gives
            // an empty string, unlike an array without a "data" key.
            any = true;
            // Strings go in without quotes. Null, false, zero and empty containers fall through
            // both branches and add nothing, while 7 or true is added as JSON text.
            if (value.is_string()) {
                r.text += value.get<std::string>();
            } else if (!(value.is_null() || value == false || value == 0 || value == 0.0 ||
                         (value.is_structured() && value.empty()))) {
                r.text += base::dump_line(value);
            }
        }
    }
    r.readable = any;
    if (!any) r.text.clear();
    return r;
}

Readable scanned(const std::string& text, std::size_t step, std::size_t first = 0) {
    Readable r;
    PieceSource source(text, step, first);
    r.readable =
        api::_readable_log_pieces(source, [&r](std::string_view piece) { r.text.append(piece); });
    // The scanner hands pieces on before it has seen the end, so text may have arrived by the time
    // it finds an error. Dropping it makes the result comparable with the reference.
    if (!r.readable) r.text.clear();
    return r;
}

}  // namespace

TEST(ReadableLog, ScannerAgreesWithStrictParser) {
    // The first group is valid text with escapes, raw UTF-8, nested "data" keys and values that
    // aren't strings; the later ones break the syntax, the escapes, the UTF-8 or the number
    // format. Values of mixed kind run together: an object, 7, 0, false and true give {"k": [1,
    // 2.5, "s"]}7true.
    const std::string cases[] = {
        R"([{"stream_name":"stdout","time":1.5,"data":"a\nb\tc\"d\\e\/f\b\f\r"}])",
        R"([{"data":"\u00e9\u20AC\ud83d\ude00 \u0041"}])",
        "[{\"data\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}]",
        R"([{"data":"x","stream_name":"stderr"},{"time":2e-3,"data":"y"}])",
        R"([{"meta":{"a":[1,{"data":"inner"},[]],"b":{}},"data":"outer"}])",
        R"([{"d\u0061ta":"escaped key"}])",
        R"([{"stream_name":"stdout"},{"time":-0.5E+2}])",
        R"([{"data":{"k":[1,2.5,"s"]}},{"data":7},{"data":0},{"data":false},{"data":true}])",
        R"([{"data":null},{"data":[]},{"data":""},{"data":"z"}])",
        " \n\t[ { \"data\" : \"spaced\" } , {\"data\":\"\"} ] \r\n",
        "\xef\xbb\xbf[{\"data\":\"after a byte order mark\"}]",
        "\xef\xbb[{\"data\":\"half a mark\"}]",
        "[]",
        "[1,2]",
        "[{\"data\":\"x\"},3]",
        "{\"data\":\"x\"}",
        "",
        "   ",
        "[not json",
        R"([{"data":"x"}] trailing)",
        R"([{"data":"x"},])",
        R"([{"data":"x",}])",
        R"([{"data":"unterminated}])",
        R"([{"data":"\x"}])",
        R"([{"data":"\u12G4"}])",
        R"([{"data":"\ud83d"}])",
        R"([{"data":"\ud83d\u0041"}])",
        R"([{"data":"\ude00"}])",
        "[{\"data\":\"tab\tinside\"}]",
        "[{\"data\":\"bad \xc3\"}]",
        "[{\"data\":\"overlong \xc0\xaf\"}]",
        "[{\"data\":\"surrogate \xed\xa0\x80\"}]",
        "[{\"data\":\"too high \xf4\x90\x80\x80\"}]",
        R"([{"data":"x","time":01}])",
        R"([{"data":"x","time":1.}])",
        R"([{"data":"x","time":-}])",
        R"([{"data":"x","time":1e}])",
        R"([{"data":"x","flag":tru}])",
        R"([{"data":"x","flag":nul}])",
        R"([{"data":"x" "time":1}])",
        R"([{"data" "x"}])",
        R"([{"data":"x"}}])",
        R"([{"data":[1,2}])",
    };
    for (const std::string& text : cases) {
        const Readable expected = reference(text);
        // Pieces of one byte cut inside each escape and multi-byte character, the sizes 2, 3 and 7
        // shift the cuts, and the last size delivers the text in one piece.
        for (std::size_t step :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{1} << 20})
            EXPECT_EQ(scanned(text, step), expected) << text << " in pieces of " << step;
    }
}

TEST(ReadableLog, ScannerCutAnywhere) {
    std::string text = "[";
    for (int i = 0; i < 40; ++i) {
        if (i > 0) text += ",\n";
        // Each record holds a fraction, a surrogate pair and escaped quotes, backslashes and
        // slashes, which are the places where a cut could lose state.
        text += R"({"stream_name":"stdout","time":)" + std::to_string(i) +
                R"(.25,"data":"step \u00e9\ud83d\ude00 \"q\"\\ \/ )" + std::to_string(i) +
                R"(\n"})";
    }
    text += "]";
    // Larger than a block of the scanner, so that its own refills fall inside tokens too.
    text.insert(1, R"({"pad":")" + std::string(70000, 'p') + R"("},)");
    const Readable expected = reference(text);
    // Without this check, two results that both say "unreadable" would agree and the loop would
    // prove nothing.
    ASSERT_TRUE(expected.readable);
    // The step is larger than the text, so each run has exactly one cut from the source. The first
    // 399 positions are tried one by one, later ones at a stride of 97, which keeps the number of
    // runs down while still landing at varying places in the records.
    for (std::size_t first = 1; first < text.size(); first += (first < 400 ? 1 : 97))
        ASSERT_EQ(scanned(text, 1 << 20, first), expected) << "cut at " << first;
    EXPECT_EQ(scanned(text, 1), expected);
}
