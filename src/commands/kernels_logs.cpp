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
#include "identity/identity.hpp"
#include "kaggle/errors.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace {

std::string _command_word() { return std::string(identity::CLI_COMMAND); }

double _backoff(long long index) {
    const auto last = static_cast<long long>(_FOLLOW_BACKOFF.size()) - 1;
    return _FOLLOW_BACKOFF[static_cast<std::size_t>(std::clamp(index, 0LL, last))];
}

// The file copy of --output: closed when the command ends, however it ends.
struct _FileCopy {
    std::FILE* file = nullptr;
    std::string typed;
    _FileCopy() = default;
    _FileCopy(const _FileCopy&) = delete;
    _FileCopy& operator=(const _FileCopy&) = delete;
    ~_FileCopy() {
        if (file == nullptr) return;
        std::fclose(file);
        ui::note("Log written to  " + base::expand_user(typed));
    }
};

}  // namespace

std::vector<std::string> _split_log_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    std::size_t i = 0;
    bool pending = false;  // text since the last boundary (possibly empty) awaits a boundary
    auto cut = [&] {
        lines.push_back(std::move(current));
        current.clear();
        pending = false;
    };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            cut();
            i += (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) {
            cut();
            ++i;
            continue;
        }
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            cut();
            i += 2;
            continue;
        }
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            cut();
            i += 3;
            continue;
        }
        current.push_back(text[i]);
        pending = true;
        ++i;
    }
    if (pending) lines.push_back(std::move(current));
    return lines;
}

std::optional<bool> _kernel_running(std::string_view kernel_ref) {
    try {
        return !api::is_terminal(api::kernel_status(kernel_ref).status);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void _follow_logs(std::string_view kernel_ref, const LineWriter& write) {
    const std::string ref(kernel_ref);
    long long seen = 0;
    long long failures = 0;
    long long idle = 0;
    long long unknown = 0;
    bool warned = false;
    const auto on_event = [&write](const std::string& text) {
        std::string piece = text;
        while (!piece.empty() && piece.back() == '\n') piece.pop_back();
        write(piece);
    };
    for (;;) {
        try {
            seen = api::stream_logs(ref, on_event, seen);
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
            base::Clock::sleep(_backoff(idle));
            ++idle;
            continue;
        } catch (const kaggle::Unsupported&) {
            ui::note("Live log streaming is not supported by this kaggle SDK version.");
            ui::note("Falling back to a one-shot fetch — upgrade with: " +
                     std::string(_CLIENT_UPGRADE_COMMAND));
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
            if (failures >= _FOLLOW_MAX_FAILURES) {
                const std::optional<bool> running = _kernel_running(ref);
                if (running == true) {
                    unknown = 0;
                    if (!warned) {
                        ui::note("Log stream keeps dropping — still reconnecting; the run is alive.");
                        warned = true;
                    }
                } else if (running == false) {
                    ui::note("Log stream lost, and the run has finished.");
                    ui::note("Fetch the whole log with:  " + _command_word() + " logs " + ref);
                    return;
                } else {
                    ++unknown;
                    if (unknown > _FOLLOW_STATUS_GRACE) {
                        ui::note("Log stream lost, and Kaggle could not be asked whether the run is "
                                 "still going.");
                        ui::note("Re-attach with:  " + _command_word() + " logs " + ref +
                                 " --follow");
                        return;
                    }
                }
            }
        } catch (const std::exception& err) {
            ++failures;
            if (failures >= _FOLLOW_MAX_FAILURES) {
                ui::note(fmt::format("Log stream lost after {} attempts: {}", failures, err.what()));
                ui::note("Fetch the whole log with:  " + _command_word() + " logs " + ref);
                return;
            }
        }
        base::Clock::sleep(_backoff(failures));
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

    _FileCopy copy;
    if (args.output_file && !args.output_file->empty()) {
        const std::string path = base::expand_user(*args.output_file);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            const int code = errno;
            ui::error("Cannot write to " + *args.output_file + ": " + std::strerror(code));
            return 1;
        }
        copy.file = f;
        copy.typed = *args.output_file;
    }

    // Every log line, in both modes: standard output (or its JSON document), then the file copy.
    const LineWriter write = [&copy](const std::string& line) {
        ui::log_line(line);
        if (copy.file == nullptr) return;
        if (std::fwrite(line.data(), 1, line.size(), copy.file) != line.size() ||
            std::fputc('\n', copy.file) == EOF || std::fflush(copy.file) != 0) {
            throw std::system_error(errno, std::generic_category(), "writing " + copy.typed);
        }
    };

    if (ui::is_json()) {
        base::Json opening = base::Json::object();
        opening["ref"] = ref;
        opening["stream"] = "ndjson";
        opening["follow"] = args.follow;
        ui::data(opening, "logs");
    }

    if (args.follow) {
        _follow_logs(ref, write);
        return 0;
    }

    std::string text;
    try {
        text = api::fetch_logs(ref);
    } catch (const std::exception& err) {
        ui::error("Could not fetch logs for " + ref + ": " + err.what());
        return 1;
    }

    std::vector<std::string> lines = _split_log_lines(text);
    const auto total = static_cast<std::int64_t>(lines.size());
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
        return 0;
    }
    for (auto i = static_cast<std::size_t>(first); i < lines.size(); ++i) write(lines[i]);
    report_cursor();
    return 0;
}

}  // namespace ostrel::commands
