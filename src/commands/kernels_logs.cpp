// `logs`: prints a kernel's log. Standard output carries log lines only; every remark goes to
// standard error, so the output redirects and pipes cleanly.

#include "commands/kernels_logs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include "api/api.hpp"
#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "clikit/clikit.hpp"
#include "commands/kernels.hpp"
#include "commands/run_guards.hpp"
#include "commands/run_stream.hpp"
#include "common/exit_codes.hpp"
#include "identity/identity.hpp"
#include "kaggle/errors.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace {

std::string _command_word() { return std::string(identity::CLI_COMMAND); }

// The file copy of --output: closed when the command ends, however it ends.
struct FileCopy {
    std::FILE* file = nullptr;
    std::string typed;
    bool live = false;  // a followed log: each line reaches the file as soon as it has come
    FileCopy() = default;
    FileCopy(const FileCopy&) = delete;
    FileCopy& operator=(const FileCopy&) = delete;
    ~FileCopy() {
        if (file == nullptr) return;
        if (std::fclose(file) != 0) {
            ui::error("Cannot write to " + typed + ": " + std::strerror(errno));
            return;
        }
        ui::note("Log written to  " + base::expand_user(typed));
    }
    // Opens (truncates) the file; says why and returns false when it cannot be written.
    bool open(const std::string& name) {
        const std::string path = base::expand_user(name);
        file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            const int code = errno;
            ui::error("Cannot write to " + name + ": " + std::strerror(code));
            return false;
        }
        typed = name;
        return true;
    }
    void write(std::string_view line) {
        if (file == nullptr) return;
        if (std::fwrite(line.data(), 1, line.size(), file) != line.size() ||
            std::fputc('\n', file) == EOF) {
            throw std::system_error(errno, std::generic_category(), "writing " + typed);
        }
    }
    // A followed log's lines so far reach the file.
    void flush() {
        if (file == nullptr || !live) return;
        if (std::fflush(file) != 0)
            throw std::system_error(errno, std::generic_category(), "writing " + typed);
    }
};

// Says that the --output file was not written when the fetch ends without success, however it
// ends (a failure, a refused reference, an interrupt).
class NotWritten {
  public:
    explicit NotWritten(std::string typed) : typed_(std::move(typed)) {}
    NotWritten(const NotWritten&) = delete;
    NotWritten& operator=(const NotWritten&) = delete;
    ~NotWritten() {
        if (!typed_.empty()) ui::note("Log not written to  " + typed_ + ": the fetch failed.");
    }
    void dismiss() { typed_.clear(); }

  private:
    std::string typed_;
};

}  // namespace

void detail::LogLineSplitter::cut(std::string_view tail) {
    if (current_.empty()) {
        on_line_(tail);  // a line whole within one piece goes on from where it lies
    } else {
        current_.append(tail);
        on_line_(current_);
        current_.clear();
    }
    pending_ = false;
}

void detail::LogLineSplitter::feed(std::string_view piece) {
    std::string joined;
    if (!carry_.empty()) {
        joined = std::move(carry_);
        carry_.clear();
        joined.append(piece);
        piece = joined;
    }
    std::size_t i = 0;
    if (after_cr_ && !piece.empty()) {
        after_cr_ = false;
        if (piece[0] == '\n') i = 1;
    }
    while (i < piece.size()) {
        // A run of ordinary bytes at once.
        std::size_t j = i;
        while (j < piece.size()) {
            const auto c = static_cast<unsigned char>(piece[j]);
            if (c >= 0x20 && c < 0x80) {  // printable ASCII: never a boundary
                ++j;
                continue;
            }
            if (c == '\r' || c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D ||
                c == 0x1E || c == 0xC2 || c == 0xE2)
                break;
            ++j;
        }
        const std::string_view run = piece.substr(i, j - i);
        if (j > i) pending_ = true;
        i = j;
        if (i == piece.size()) {
            current_.append(run);
            break;
        }
        const auto c = static_cast<unsigned char>(piece[i]);
        if (c == '\r') {
            cut(run);
            if (i + 1 == piece.size()) {
                after_cr_ = true;
                return;
            }
            i += piece[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        if (c == 0xC2 || c == 0xE2) {
            const std::size_t need = c == 0xC2 ? 2 : 3;
            if (i + need > piece.size()) {
                current_.append(run);
                carry_ = std::string(piece.substr(i));
                return;
            }
            const auto b1 = static_cast<unsigned char>(piece[i + 1]);
            const bool boundary =
                c == 0xC2 ? b1 == 0x85
                          : b1 == 0x80 && (static_cast<unsigned char>(piece[i + 2]) == 0xA8 ||
                                           static_cast<unsigned char>(piece[i + 2]) == 0xA9);
            if (boundary) {
                cut(run);
                i += need;
            } else {
                current_.append(run);
                current_.push_back(piece[i]);
                pending_ = true;
                ++i;
            }
            continue;
        }
        cut(run);
        ++i;
    }
}

void detail::LogLineSplitter::finish() {
    if (!carry_.empty()) {
        current_.append(carry_);
        carry_.clear();
        pending_ = true;
    }
    if (pending_) cut({});
    after_cr_ = false;
}

std::vector<std::string> _split_log_lines(std::string_view text) {
    std::vector<std::string> lines;
    detail::LogLineSplitter splitter([&lines](std::string_view line) { lines.emplace_back(line); });
    splitter.feed(text);
    splitter.finish();
    return lines;
}

std::optional<bool> _kernel_running(std::string_view kernel_ref) {
    try {
        return !api::is_terminal(api::kernel_status(kernel_ref).status);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void _follow_logs(std::string_view kernel_ref, const LineWriter& write,
                  const std::function<void()>& flush) {
    const std::string ref(kernel_ref);
    long long seen = 0;
    long long failures = 0;
    long long idle = 0;
    long long unknown = 0;
    bool warned = false;
    const auto on_event = [&write](const std::string& text) {
        std::string_view piece = text;
        while (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
        write(piece);
    };
    for (;;) {
        try {
            seen = api::stream_logs(ref, on_event, seen, {}, nullptr, flush);
            failures = 0;
            unknown = 0;
            std::string state = "unknown";
            try {
                state = api::kernel_status(ref).status;
            } catch (const std::exception&) {
            }
            if (api::is_terminal(state)) {
                ui::note("Run finished.  The complete log:  " + _command_word() + " logs " + ref);
                return;
            }
            base::Clock::sleep(api::reattach_backoff(idle));
            ++idle;
            continue;
        } catch (const kaggle::Unsupported&) {
            ui::note("Live log streaming is not supported by this kaggle SDK version.");
            ui::note("Falling back to a one-shot fetch — upgrade with: " +
                     std::string(detail::CLIENT_UPGRADE_COMMAND));
            for (const std::string& line : _split_log_lines(api::fetch_logs(ref))) write(line);
            return;
        } catch (const std::system_error& err) {
            const int code = err.code().value();
            if (err.code().category() == std::generic_category() ||
                err.code().category() == std::system_category()) {
                if (code == EPIPE || code == EINVAL) return;
            }
            ui::note(std::string("Cannot write the log: ") + err.code().message());
            return;
        } catch (const api::LogStreamInterrupted& cut) {
            if (cut.count() > seen) {
                seen = cut.count();
                failures = 0;
            } else {
                ++failures;
            }
            if (failures >= detail::FOLLOW_MAX_FAILURES) {
                const std::optional<bool> running = _kernel_running(ref);
                if (running == true) {
                    unknown = 0;
                    if (!warned) {
                        ui::note(
                            "Log stream keeps dropping — still reconnecting; the run is alive.");
                        warned = true;
                    }
                } else if (running == false) {
                    ui::note("Log stream lost, and the run has finished.");
                    ui::note("Fetch the whole log with:  " + _command_word() + " logs " + ref);
                    return;
                } else {
                    ++unknown;
                    if (unknown > detail::FOLLOW_STATUS_GRACE) {
                        ui::note(
                            "Log stream lost, and Kaggle could not be asked whether the run is "
                            "still going.");
                        ui::note("Re-attach with:  " + _command_word() + " logs " + ref +
                                 " --follow");
                        return;
                    }
                }
            }
        } catch (const std::exception& err) {
            ++failures;
            if (failures >= detail::FOLLOW_MAX_FAILURES) {
                ui::note(
                    fmt::format("Log stream lost after {} attempts: {}", failures, err.what()));
                ui::note("Fetch the whole log with:  " + _command_word() + " logs " + ref);
                return;
            }
        }
        base::Clock::sleep(api::reattach_backoff(failures));
    }
}

int logs(const LogsArgs& args) {
    if (args.follow && args.tail) {
        throw clikit::UsageError(
            "--tail cannot be combined with --follow: the end of a live log has not happened yet.");
    }
    if (args.tail && *args.tail <= 0) {
        throw clikit::UsageError("--tail must be a positive number of lines.");
    }
    if (args.follow && (args.cursor || args.since)) {
        throw clikit::UsageError(
            "--since/--cursor work with the fetched log, not with --follow: a follow already "
            "resumes itself, and the two count different things.");
    }
    if (args.since && *args.since < 0) {
        throw clikit::UsageError(
            "--since must be a line count from a previous --cursor (zero or more).");
    }

    const std::string ref = _resolve_ref(args.kernel_ref, args.folder);

    const bool to_file = args.output_file && !args.output_file->empty();
    FileCopy copy;
    // A followed log is copied as it comes; a fetched one only once the fetch has succeeded, so
    // that a failed fetch leaves no file (and an earlier copy stays as it was).
    copy.live = args.follow;
    if (to_file && args.follow && !copy.open(*args.output_file)) return EXIT_FAILURE;

    // Every log line, in both modes: standard output (or its JSON document), then the file copy.
    // Lines are held while more of them are at hand, and go out in blocks: one write for many
    // lines reads the same and costs far less than one a line for a log of a million lines (a
    // JSON document stays one a line). A follow releases them whenever it has printed all it has
    // received, a fetched log at the end.
    std::string block;
    const auto release = [&block, &copy] {
        if (block.empty()) return;
        block.pop_back();  // the last line end: log_line adds its own
        ui::log_line_held(block);
        copy.write(block);
        block.clear();
    };
    const bool json = ui::is_json();
    const LineWriter write = [&](std::string_view line) {
        if (json) {
            ui::log_line_held(line);
            copy.write(line);
            return;
        }
        block.append(line).push_back('\n');
        if (block.size() >= 64 * 1024) release();
    };
    const std::function<void()> flush_lines = [&] {
        release();
        ui::flush_log_lines();
        copy.flush();
    };

    if (ui::is_json()) {
        base::Json opening = base::Json::object();
        opening["ref"] = ref;
        opening["stream"] = "ndjson";
        opening["follow"] = args.follow;
        ui::data(opening, "logs");
    }

    if (args.follow) {
        _follow_logs(ref, write, flush_lines);
        flush_lines();
        return common::EXIT_OK;
    }

    // The readable log goes to a temporary file as it is fetched, then is read twice (to count
    // its lines, to show them): memory stays flat whatever the log's size.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> text(std::tmpfile(), &std::fclose);
    {
        NotWritten unwritten(to_file ? *args.output_file : std::string());
        if (!text) {
            ui::error("Could not fetch logs for " + ref + ": no temporary file for the log");
            return EXIT_FAILURE;
        }
        try {
            api::fetch_logs_to(ref, text.get());
        } catch (const std::exception& err) {
            ui::error("Could not fetch logs for " + ref + ": " + err.what());
            return EXIT_FAILURE;
        }
        if (to_file) {
            if (!copy.open(*args.output_file)) return EXIT_FAILURE;
            unwritten.dismiss();
        }
    }

    const auto each_line = [&text](const LineWriter& on_line) {
        std::rewind(text.get());
        detail::LogLineSplitter splitter(on_line);
        char buffer[64 * 1024];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, text.get()))
            splitter.feed(std::string_view(buffer, n));
        splitter.finish();
    };
    std::int64_t total = 0;
    each_line([&total](std::string_view) { ++total; });
    const auto report_cursor = [&] {
        if (!args.cursor) return;
        if (ui::is_json()) {
            base::Json closing = base::Json::object();
            closing["ref"] = ref;
            closing["cursor"] = total;
            ui::data(closing, "logs");
        }
        ui::note(fmt::format("Cursor: {}  (next time:  --since {}  for only what is new)", total,
                             total));
    };

    const std::int64_t since = args.since.value_or(0);
    const std::int64_t skip = std::min(since, total);
    std::int64_t first = skip;
    if (args.tail && total - first > *args.tail) first = total - *args.tail;
    if (first >= total) {
        if (since > 0) {
            ui::note(fmt::format("Nothing new since line {} of {}.", since, ref));
        } else {
            ui::note("No logs available yet for " + ref + ".");
        }
        report_cursor();
        return common::EXIT_OK;
    }
    std::int64_t index = 0;
    each_line([&](std::string_view line) {
        if (index++ >= first) write(line);
    });
    flush_lines();
    report_cursor();
    return common::EXIT_OK;
}

}  // namespace ostrel::commands
