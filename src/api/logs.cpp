// A kernel's log: the live stream (re-attachable by count) and the whole stored log.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "api/api.hpp"
#include "kaggle/client.hpp"

namespace ostrel::api {

LogStreamInterrupted::LogStreamInterrupted(long long count, std::exception_ptr cause,
                                           const std::string& message)
    : std::runtime_error(message), count_(count), cause_(std::move(cause)) {}

namespace {

[[noreturn]] void _interrupted(long long count, std::exception_ptr cause) {
    std::string message;
    try {
        std::rethrow_exception(cause);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "log stream failed";
    }
    throw LogStreamInterrupted(count, cause, message);
}

}  // namespace

double reattach_backoff(long long index) {
    const auto last = static_cast<long long>(REATTACH_BACKOFF.size()) - 1;
    return REATTACH_BACKOFF[static_cast<std::size_t>(std::clamp(index, 0LL, last))];
}

long long stream_logs(std::string_view kernel_ref, const LineCallback& on_line,
                      long long seen_count, const StopTest& should_stop, const base::Event* leave,
                      const std::function<void()>& on_pause) {
    // One count for the whole call: a repeat after an authorisation failure resumes from it.
    long long count = seen_count;

    return _with_api([&](kaggle::Client& client) -> long long {
        const long long skip = count;
        long long index = 0;
        // Failures of our own callbacks pass through unwrapped; a record that is not an object
        // ends the attachment as a cut.
        std::exception_ptr callback_failure;
        std::exception_ptr bad_event;

        auto handle = [&](const Json& event) -> bool {
            try {
                const long long position = index++;
                if (should_stop && should_stop()) return false;
                if (position < skip) return true;
                if (!event.is_object()) {
                    bad_event = std::make_exception_ptr(std::invalid_argument(
                        "log event is not an object: " + base::dump_line(event)));
                    return false;
                }
                auto data = event.find(detail::LOG_TEXT_KEY);
                if (data != event.end() && data->is_string()) {
                    on_line(data->get_ref<const std::string&>());  // as it stands, not copied
                } else if (data != event.end() && !data->is_null()) {
                    on_line(base::dump_line(*data));
                }
                count = index;
                return true;
            } catch (...) {
                callback_failure = std::current_exception();
                return false;
            }
        };

        try {
            client.kernels_logs_stream(kernel_ref, handle, leave, on_pause);
        } catch (const kaggle::Unsupported&) {
            // A client that cannot stream says so; callers fall back or give up the stream.
            if (callback_failure) std::rethrow_exception(callback_failure);
            throw;
        } catch (const std::exception&) {
            if (callback_failure) std::rethrow_exception(callback_failure);
            // A cut in the middle of a piece: what was handed on of it goes out before the caller
            // hears of the cut.
            if (on_pause) on_pause();
            _interrupted(count, std::current_exception());
        }
        if (callback_failure) std::rethrow_exception(callback_failure);
        if (bad_event) _interrupted(count, bad_event);
        if (index < skip) count = index;
        return count;
    });
}

namespace {

void _write(std::FILE* out, std::string_view piece) {
    if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size())
        throw std::runtime_error("cannot write the log to a temporary file");
}

// Empties a file for writing from its start.
void _restart(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    if (::ftruncate(::fileno(file), 0) != 0)
        throw std::runtime_error("cannot rewrite a temporary file for the log");
}

}  // namespace

bool fetch_logs_to(std::string_view kernel_ref, std::FILE* out) {
    bool had_log = false;
    bool readable = true;
    const auto write_out = [out](std::string_view piece) { _write(out, piece); };
    _with_kernel(kernel_ref, [&](kaggle::Client& client) {
        client.kernels_logs(kernel_ref, [&](kaggle::TextSource& log) {
            // A repeat after a refusal starts over.
            _restart(out);
            had_log = true;
            readable = _readable_log_pieces(log, write_out);
        });
    });
    if (!readable) {
        // Not a stored array of records (rare): the text as it came, fetched once more rather
        // than kept aside on every fetch.
        _with_kernel(kernel_ref, [&](kaggle::Client& client) {
            client.kernels_logs(kernel_ref, [&](kaggle::TextSource& log) {
                _restart(out);
                char buffer[64 * 1024];
                while (std::size_t n = log.read(buffer, sizeof buffer))
                    write_out(std::string_view(buffer, n));
            });
        });
    }
    if (std::fflush(out) != 0) throw std::runtime_error("cannot write the log to a temporary file");
    std::rewind(out);
    return had_log;
}

std::string fetch_logs(std::string_view kernel_ref) {
    std::string blob = _with_kernel(
        kernel_ref, [&](kaggle::Client& client) { return client.kernels_logs(kernel_ref); });
    return _readable_log(Json(blob));
}

}  // namespace ostrel::api
