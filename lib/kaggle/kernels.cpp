// The kernel operations of kaggle::Client: listing, push, status, cancel, outputs, source, logs
// and the accelerator quota.

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <system_error>

#include "base/event.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "kaggle/client.hpp"
#include "kaggle/client_impl.hpp"
#include "kaggle/files.hpp"
#include "kaggle/listing.hpp"
#include "kaggle/log_events.hpp"

namespace kaggle {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view KERNELS = "kernels.KernelsApiService";
constexpr int OUTPUT_PAGE_SIZE = 200;

// A metadata flag given as a boolean or as text ("true"/"false").
bool _flag(const Json& meta, std::string_view key, bool fallback) {
    auto it = meta.find(std::string(key));
    if (it == meta.end() || it->is_null()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) {
        // Case does not matter, so "True" counts; text that is neither word, such as "yes", ends
        // at the fallback.
        const std::string s = base::lower_ascii(it->get<std::string>());
        if (s == "true") return true;
        if (s == "false") return false;
    }
    if (it->is_number()) return it->get<double>() != 0;
    return fallback;
}

// Always gives an array: a missing or non-array key becomes an empty one, and entries that are not
// strings are dropped.
Json _string_list(const Json& meta, std::string_view key) {
    Json out = Json::array();
    auto it = meta.find(std::string(key));
    if (it == meta.end() || !it->is_array()) return out;
    for (const auto& v : *it) {
        if (v.is_string()) out.push_back(v);
    }
    return out;
}

Json _read_json_file(const fs::path& path, std::string_view what) {
    auto content = base::read_file(path);
    if (!content) throw std::runtime_error(std::string(what) + " not found: " + path.string());
    Json doc = Json::parse(content->begin(), content->end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw std::runtime_error(std::string(what) + " is not a JSON object: " + path.string());
    return doc;
}

// A notebook as the service takes it: code-cell outputs emptied, list sources joined.
std::string _notebook_text(const std::string& text, const fs::path& path) {
    Json nb = Json::parse(text.begin(), text.end(), nullptr, false);
    if (nb.is_discarded() || !nb.is_object())
        throw std::runtime_error("the notebook is not valid JSON: " + path.string());
    if (auto cells = nb.find("cells"); cells != nb.end() && cells->is_array()) {
        for (auto& cell : *cells) {
            if (!cell.is_object()) continue;
            if (cell.value("cell_type", "") == "code") cell["outputs"] = Json::array();
            if (auto src = cell.find("source"); src != cell.end() && src->is_array()) {
                std::string joined;
                for (const auto& line : *src) {
                    // Lines are joined with nothing between them, since each carries its own line
                    // end: ["a\n", "b"] becomes "a\nb".
                    if (line.is_string()) joined += line.get<std::string>();
                }
                *src = joined;
            }
        }
    }
    return nb.dump();
}

// The file extension of a kernel's source by its language and type.
std::string _source_extension(std::string language, const std::string& kernel_type) {
    language = base::lower_ascii(language);
    // Leaving off the first letter matches both "notebook" and "Notebook"; the second test takes
    // the all-capitals form.
    const bool notebook = kernel_type.find("otebook") != std::string::npos ||
                          kernel_type.find("OTEBOOK") != std::string::npos;
    if (notebook) {
        if (language == "r") return ".irnb";
        if (language == "julia") return ".ijlnb";
        return ".ipynb";
    }
    if (language == "r") return ".R";
    if (language == "rmarkdown") return ".Rmd";
    if (language == "sqlite") return ".sql";
    if (language == "julia") return ".jl";
    return ".py";
}

}  // namespace

// --- Kernels ------------------------------------------------------------------------------------

Json Client::kernels_list(const KernelListOptions& options) {
    Json body = Json::object();
    body["page"] = std::max(1, options.page);
    // A size of 500 is sent as 100, and 0 as 1.
    body["pageSize"] = std::clamp(options.page_size, 1, 100);
    if (!options.search.empty()) body["search"] = options.search;
    // Always said: the service does not promise what an unset group lists.
    body["group"] = options.mine ? "PROFILE" : "EVERYONE";
    if (!options.user.empty()) body["user"] = options.user;
    Json answer = impl_->rpc(*this, KERNELS, "ListKernels", body);
    // The answer may be the bare list or an object holding it; anything else gives an empty array,
    // so callers can iterate without a check.
    if (answer.is_array()) return answer;
    const Json& kernels = json_pick(answer, {"kernels"});
    return kernels.is_array() ? kernels : Json::array();
}

// Builds one SaveKernel request from kernel-metadata.json and the code file it names. Everything
// local is checked before the request goes out, so a bad project folder throws without changing
// anything at the service.
Json Client::kernels_push(const fs::path& folder) {
    const fs::path meta_path = folder / "kernel-metadata.json";
    Json meta = _read_json_file(meta_path, "kernel-metadata.json");
    const std::string code_file = json_text(meta, "code_file");
    if (code_file.empty())
        throw std::runtime_error("kernel-metadata.json names no code_file: " + meta_path.string());
    // The text test comes first; the check on resolved paths below covers what text can't show, a
    // link that leads out of the folder.
    if (!files::safe_relative_name(code_file))
        throw UnsafePath("code_file must name a file inside the project folder: " + code_file);
    std::error_code ec;
    const fs::path root_real = fs::canonical(folder, ec);
    const fs::path code_path = fs::weakly_canonical(folder / code_file, ec);
    {
        // With the folder at /p/k, a code file that links to /p/x.py gives "../x.py" and is
        // refused. A failed resolution gives an empty path, refused as well.
        auto rel = code_path.lexically_relative(root_real);
        if (root_real.empty() || rel.empty() || *rel.begin() == "..")
            throw UnsafePath("code_file must name a file inside the project folder: " + code_file);
    }
    auto source = base::read_file(code_path);
    if (!source) throw std::runtime_error("code file not found: " + (folder / code_file).string());

    std::string kernel_type = json_text(meta, "kernel_type");
    std::string language = json_text(meta, "language");
    // Either sign is enough: the declared type or the extension of the resolved file. Only a
    // .ipynb file goes through _notebook_text; a notebook kept in another format is sent as it
    // stands.
    const bool notebook = kernel_type == "notebook" || code_path.extension() == ".ipynb";
    std::string text = notebook && code_path.extension() == ".ipynb"
                           ? _notebook_text(*source, code_path)
                           : *source;
    if (notebook && language == "rmarkdown") language = "r";

    Json body = Json::object();
    // The number travels as "id" and the owner/slug text as "slug"; either one will do, and both
    // are sent when both are given. kernels_pull writes the same pair back as id_no and id.
    if (auto id_no = json_int(json_pick(meta, {"id_no"}))) body["id"] = *id_no;
    const std::string slug = json_text(meta, "id");
    if (!slug.empty()) body["slug"] = slug;
    if (!body.contains("id") && !body.contains("slug"))
        throw std::runtime_error("kernel-metadata.json needs an id (owner/slug): " +
                                 meta_path.string());
    if (auto title = json_text(meta, "title"); !title.empty()) body["newTitle"] = title;
    body["text"] = std::move(text);
    if (!language.empty()) body["language"] = language;
    if (!kernel_type.empty()) body["kernelType"] = kernel_type;
    // A flag that is absent or unreadable falls back to private, with internet and without
    // accelerators.
    body["isPrivate"] = _flag(meta, "is_private", true);
    body["enableGpu"] = _flag(meta, "enable_gpu", false);
    body["enableTpu"] = _flag(meta, "enable_tpu", false);
    body["enableInternet"] = _flag(meta, "enable_internet", true);
    body["datasetDataSources"] = _string_list(meta, "dataset_sources");
    body["competitionDataSources"] = _string_list(meta, "competition_sources");
    body["kernelDataSources"] = _string_list(meta, "kernel_sources");
    body["modelDataSources"] = _string_list(meta, "model_sources");
    body["categoryIds"] = _string_list(meta, "keywords");
    if (auto v = json_text(meta, "docker_image_pinning_type"); !v.empty())
        body["dockerImagePinningType"] = v;
    if (auto v = json_text(meta, "docker_image"); !v.empty()) body["dockerImage"] = v;
    if (auto v = json_text(meta, "machine_shape"); !v.empty()) body["machineShape"] = v;
    return impl_->rpc(*this, KERNELS, "SaveKernel", body);
}

Json Client::kernels_status(std::string_view kernel_ref) {
    RefParts ref = impl_->kernel_ref(*this, kernel_ref);
    return impl_->rpc(*this, KERNELS, "GetKernelSessionStatus",
                      Json{{"userName", ref.owner}, {"kernelSlug", ref.slug}});
}

// Needs two calls, because cancelling goes by session id and a kernel reference gives none: the
// status is asked first and its id, under one of three spellings, is handed to
// cancel_kernel_session.
void Client::kernels_cancel(std::string_view kernel_ref) {
    Json status = kernels_status(kernel_ref);
    auto id = json_int(json_pick(status, {"kernelSessionId", "kernel_session_id", "sessionId"}));
    // A missing, zero or negative id can't name a session, so no cancel request is sent.
    if (!id || *id <= 0) throw Unsupported("kernels_cancel");
    cancel_kernel_session(*id);
}

void Client::cancel_kernel_session(std::int64_t kernel_session_id) {
    Json answer = impl_->rpc(*this, KERNELS, "CancelKernelSession",
                             Json{{"kernelSessionId", kernel_session_id}});
    // A refusal can arrive inside a successful answer, so the text is looked at too; an empty or
    // absent message counts as accepted.
    if (auto msg = json_text(answer, "errorMessage"); !msg.empty())
        throw HttpError(200, "Kaggle refused to cancel the run: " + transport::printable(msg));
}

// Fetches the output listing page by page and downloads each wanted file before asking for the
// next page. Unsafe names are recorded and skipped, while an exception from a download ends the
// whole call; files already in place then stay, and the unfinished log is removed by its PartFile.
FilesWritten Client::kernels_output(std::string_view kernel_ref, const fs::path& path,
                                    const std::optional<std::string>& file_pattern,
                                    const EventSink& events) {
    RefParts ref = impl_->kernel_ref(*this, kernel_ref);
    // Compiled before the folder is made or a page is fetched, so a bad pattern leaves nothing
    // behind.
    std::optional<std::regex> pattern;
    if (file_pattern) {
        try {
            pattern.emplace(*file_pattern, std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            throw std::invalid_argument("invalid file pattern " + *file_pattern + ": " + e.what());
        }
    }
    fs::create_directories(path);
    const fs::path root = fs::canonical(path);

    FilesWritten out;
    // The log of the first page, streamed from the answer into its file beside the outputs and put
    // in place last; a run without a log leaves no file.
    const std::string log_name = ref.slug + ".log";
    // Empty when, for instance, a folder already has the log's name; the outputs are fetched all
    // the same.
    std::optional<fs::path> log_target = files::confined_target(root, log_name);
    std::optional<files::PartFile> log_file;
    std::size_t log_bytes = 0;
    // Handed to output_page for the first page only. It may use *log_target unchecked, because the
    // loop passes it on only when that is set. Copying 64 KiB at a time avoids gathering a large
    // log in memory here.
    const LogReader log_reader = [&](TextSource& text) {
        log_file.emplace(*log_target);
        char buffer[64 * 1024];
        while (std::size_t n = text.read(buffer, sizeof buffer)) {
            log_file->write(std::string_view(buffer, n));
            log_bytes += n;
        }
    };
    std::string token;
    std::set<std::string> seen_tokens;
    for (bool first = true;; first = false) {
        Json body{
            {"userName", ref.owner}, {"kernelSlug", ref.slug}, {"pageSize", OUTPUT_PAGE_SIZE}};
        if (!token.empty()) body["pageToken"] = token;
        listing::Page page =
            impl_->output_page(*this, body, first && log_target ? &log_reader : nullptr);
        for (const listing::OutputFile& item : page.files) {
            const std::string& name = item.name;
            if (name.empty() || item.url.empty()) continue;
            // Searches anywhere in the name: "csv" also takes "csv_notes/a.txt", while "\.csv$"
            // takes only names with that ending.
            if (pattern && !std::regex_search(name, *pattern)) continue;
            // Also creates the missing parent folders, which is why the pattern is tested before
            // it: a file left out by the pattern leaves no empty folder.
            auto target = files::confined_target(root, name);
            if (!target) {
                out.refused.push_back(name);
                tell(events, Event::Kind::refused, name,
                     "Refused an unsafe output file name (outside " + root.string() +
                         ", or with control characters): " + transport::printable(name) + "\n");
                continue;
            }
            // Output URLs are signed storage addresses: fetched without Kaggle credentials.
            impl_->download(item.url, *target, "", "download of " + name);
            out.written.push_back(*target);
            tell(events, Event::Kind::downloaded, *target,
                 "Output file downloaded to " + target->string() + "\n");
        }
        token = page.next_page_token;
        if (token.empty()) break;
        // A token seen before would lead round the same pages without end: with A, B, A the call
        // stops at the second A.
        if (!seen_tokens.insert(token).second)
            throw HttpError(200, "ListKernelSessionOutput: the service repeated a page token");
    }
    if (!log_target) {
        out.refused.push_back(log_name);
    } else if (log_file && log_bytes > 0) {
        // Committed after the outputs; a log with no bytes is left to the PartFile's destructor,
        // which removes it.
        log_file->commit();
        out.written.push_back(*log_target);
        tell(events, Event::Kind::downloaded, *log_target,
             "Kernel log downloaded to " + log_target->string() + "\n");
    }
    return out;
}

// Gives one page only: the caller passes the token from one answer into the next call. Unlike in
// kernels_list, the page size goes out as given.
Json Client::kernels_list_files(std::string_view kernel_ref,
                                const std::optional<std::string>& page_token, int page_size) {
    RefParts ref = impl_->kernel_ref(*this, kernel_ref);
    Json body{{"userName", ref.owner}, {"kernelSlug", ref.slug}, {"pageSize", page_size}};
    if (page_token && !page_token->empty()) body["pageToken"] = *page_token;
    return impl_->rpc(*this, KERNELS, "ListKernelFiles", body);
}

// Writes the source first and, when asked, a kernel-metadata.json that kernels_push can read back.
// Language, type and slug are looked for in the blob first and then in the metadata, as the answer
// may carry them in either.
FilesWritten Client::kernels_pull(std::string_view kernel_ref, const fs::path& path, bool metadata,
                                  const EventSink& events) {
    RefParts ref = impl_->kernel_ref(*this, kernel_ref);
    Json answer = impl_->rpc(*this, KERNELS, "GetKernel",
                             Json{{"userName", ref.owner}, {"kernelSlug", ref.slug}});
    const Json& meta = json_pick(answer, {"metadata"});
    const Json& blob = json_pick(answer, {"blob"});
    // Kaggle leaves out a field at its default: no source is an empty one.
    const Json& source_value = json_pick(blob, {"source"});
    if (!source_value.is_null() && !source_value.is_string())
        throw HttpError(200, "GetKernel: the answer's source is not text");
    const std::string source = source_value.is_string() ? source_value.get<std::string>() : "";

    std::string language = json_text(blob, "language");
    if (language.empty()) language = json_text(meta, "language");
    std::string kernel_type = json_text(blob, "kernelType");
    if (kernel_type.empty()) kernel_type = json_text(meta, "kernelType");
    std::string slug = json_text(blob, "slug");
    if (slug.empty()) slug = json_text(meta, "slug");
    if (slug.empty()) slug = ref.slug;
    // An "owner/name" form is cut to "name", so that no extra folder is made.
    if (auto slash = slug.rfind('/'); slash != std::string::npos) slug = slug.substr(slash + 1);
    const std::string file_name = slug + _source_extension(language, kernel_type);

    fs::create_directories(path);
    const fs::path root = fs::canonical(path);
    FilesWritten out;
    auto target = files::confined_target(root, file_name);
    if (!target)
        throw UnsafePath("the kernel's file name leads outside " + root.string() + ": " +
                         file_name);
    files::write_whole(*target, source);
    out.written.push_back(*target);
    tell(events, Event::Kind::downloaded, *target,
         "Source code downloaded to " + target->string() + "\n");

    if (metadata) {
        // A field Kaggle left out holds its default (false, ""); only the id stays unknown.
        auto value_or = [&](std::initializer_list<const char*> names, Json fallback) -> Json {
            const Json& v = json_pick(meta, names);
            return v.is_null() ? fallback : v;
        };
        auto list_of = [&](std::initializer_list<const char*> names) -> Json {
            const Json& v = json_pick(meta, names);
            return v.is_array() ? v : Json::array();
        };
        std::string kernel_ref_text = json_text(meta, "ref");
        if (kernel_ref_text.empty()) kernel_ref_text = ref.owner + "/" + ref.slug;
        Json local = Json::object();
        local["id"] = kernel_ref_text;
        // The names cross over: the service's "id" becomes id_no, while the local id holds the
        // owner/slug text.
        local["id_no"] = value_or({"id"}, Json());
        local["title"] = value_or({"title"}, "");
        local["code_file"] = file_name;
        local["language"] = language;
        local["kernel_type"] = kernel_type;
        // Written out even when false: kernels_push reads a missing is_private or enable_internet
        // as true, so leaving the key out would change the setting on the next push.
        local["is_private"] = value_or({"isPrivate"}, false);
        local["enable_gpu"] = value_or({"enableGpu"}, false);
        local["enable_tpu"] = value_or({"enableTpu"}, false);
        local["enable_internet"] = value_or({"enableInternet"}, false);
        local["keywords"] = list_of({"categoryIds", "keywords"});
        local["dataset_sources"] = list_of({"datasetDataSources", "datasetSources"});
        local["kernel_sources"] = list_of({"kernelDataSources", "kernelSources"});
        local["competition_sources"] = list_of({"competitionDataSources", "competitionSources"});
        local["model_sources"] = list_of({"modelDataSources", "modelSources"});
        if (auto v = json_text(meta, "dockerImage"); !v.empty()) local["docker_image"] = v;
        if (auto v = json_text(meta, "machineShape"); !v.empty()) local["machine_shape"] = v;
        auto meta_target = files::confined_target(root, "kernel-metadata.json");
        if (!meta_target) throw UnsafePath("cannot write kernel-metadata.json in " + root.string());
        files::write_whole(*meta_target, local.dump(2));
        out.written.push_back(*meta_target);
        tell(events, Event::Kind::written, *meta_target,
             "Kernel metadata file written to " + meta_target->string() + "\n");
    }
    return out;
}

// Follows a run's log over one long request, feeding each chunk to a LogEventReader that is given
// on_event. It returns normally when the caller leaves, or when the reader has stopped or is
// complete, and throws for an HTTP failure, a cut stream or an answer that yielded no log.
// on_pieces_handed runs after each chunk and once more after finish, so a caller can act on a
// batch of events.
void Client::kernels_logs_stream(std::string_view kernel_ref, const LogEventHandler& on_event,
                                 const base::Event* leave,
                                 const std::function<void()>& on_pieces_handed) {
    RefParts ref = impl_->kernel_ref(*this, kernel_ref);
    transport::Request req;
    req.method = "GET";
    req.url = impl_->endpoint + "/v1/kernels/logs/stream/" + transport::escape_segment(ref.owner) +
              "/" + transport::escape_segment(ref.slug);
    req.headers = {"Accept: text/event-stream, */*"};
    req.authorization = impl_->authorization(*this);
    // A live run may print nothing for an hour: silence never ends the stream. A peer that is
    // gone is found by TCP keepalive (see transport), and the cut is the caller's to re-attach.
    req.stall_seconds = 0;
    req.what = "log stream";
    req.cancel = leave;
    // Made on the first chunk, since it needs the content type from the answer's head.
    std::optional<LogEventReader> reader;
    transport::Response resp =
        impl_->http.perform(req, [&](const transport::Head& head, std::string_view chunk) {
            if (!reader) reader.emplace(head.content_type, on_event);
            const bool more = reader->feed(chunk);
            if (on_pieces_handed) on_pieces_handed();
            return more;
        });
    // Tested before the status and the end-of-log checks, so leaving is not reported as an HTTP
    // failure or a cut.
    if (leave && leave->is_set()) return;  // left on purpose: whatever arrived has been handed on
    const long status = resp.head.status;
    if (status < 200 || status >= 300)
        throw HttpError(static_cast<int>(status), transport::status_message(status, resp.body));
    // An answer without a body may never have run the callback; the checks below still need a
    // reader.
    if (!reader) reader.emplace(resp.head.content_type, on_event);
    if (reader->stopped() || reader->complete()) return;
    const bool whole = reader->finish();
    if (on_pieces_handed) on_pieces_handed();
    // TransportError has status 0, which sets a cut apart from an HTTP failure, so the caller can
    // tell when to attach again.
    if (!whole) throw TransportError("log stream cut before its end");
    // A successful answer in single form that yielded no event is taken for a message from the
    // service, and its text goes into the error.
    if (reader->form() == LogEventReader::Form::single && reader->emitted() == 0) {
        const std::string& text = reader->single_text();
        throw HttpError(static_cast<int>(status),
                        "log stream: " + transport::status_message(status, text));
    }
}

// The listing page itself is thrown away; the log reaches the caller through `reader`.
void Client::kernels_logs(std::string_view kernel_ref, const LogReader& reader) {
    RefParts ref = impl_->kernel_ref(*this, kernel_ref);
    // Only the first page carries the log: one file a page is the least to ask for.
    impl_->output_page(*this, {{"userName", ref.owner}, {"kernelSlug", ref.slug}, {"pageSize", 1}},
                       &reader);
}

// Collects the whole log in memory; a run whose log yields nothing gives an empty string. The
// other overload hands the text on in pieces instead.
std::string Client::kernels_logs(std::string_view kernel_ref) {
    std::string text;
    kernels_logs(kernel_ref, [&text](TextSource& log) {
        char buffer[64 * 1024];
        while (std::size_t n = log.read(buffer, sizeof buffer)) text.append(buffer, n);
    });
    return text;
}

// Changes the answer in place: within the two quota objects, a text that parses as a duration
// becomes its number of seconds, and other values stay as they came.
Json Client::quota_view() {
    Json answer = impl_->rpc(*this, KERNELS, "GetAcceleratorQuotaStatistics", Json::object());
    for (const char* key : {"gpuQuota", "tpuQuota"}) {
        auto it = answer.find(key);
        if (it == answer.end() || !it->is_object()) continue;
        for (auto& value : *it) {
            if (!value.is_string()) continue;
            if (auto secs = parse_duration_seconds(value.get<std::string>())) value = *secs;
        }
    }
    return answer;
}

}  // namespace kaggle
