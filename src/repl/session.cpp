// The shell's state record, its derived texts and the box lines of the prompt.

#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>
#endif
#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "identity/identity.hpp"
#include "paths/paths.hpp"
#include "repl/repl.hpp"
#include "term/env.hpp"
#include "term/modes.hpp"
#include "ui/output.hpp"

namespace ostrel::repl {

namespace {

// Zero means no pin: _width honours only a value above zero and otherwise measures the terminal.
std::atomic<int> g_pinned_width{0};

// The two corners added by box_top and box_bottom bring a line to width - 1 columns: a width of 80
// gives 77 dashes and 79 columns. A width of 3 or less gives an empty rule.
std::string _rule(int width) {
    std::string rule;
    for (int i = 0; i < width - 3; ++i) rule += "\u2500";
    return rule;
}

// The figure of the right prompt, re-read only when config.json is another file or has changed
// since the last read: the prompt is drawn at every keystroke, the figure changes every ten
// minutes at most.
class FigureCache {
  public:
    std::optional<double> get() {
        // The stamp is taken before the figure is read, so a file that changes during the read no
        // longer matches the stored stamp and is read again on the next call.
        const Stamp now = _stamp(paths::_config_file());
        std::lock_guard<std::mutex> lock(mu_);
        // A missing file's stamp equals the initial stamp_, so without valid_ a first call with no
        // file would return an empty figure without ever asking for one.
        if (!valid_ || !(now == stamp_)) {
            stamp_ = now;
            valid_ = true;
            error_ = nullptr;
            try {
                figure_ = cached_gpu_hours();
            } catch (const std::exception&) {
                // A failure is cached like a figure: the same exception is rethrown on later calls
                // until the stamp changes.
                error_ = std::current_exception();
                figure_.reset();
            }
        }
        if (error_) std::rethrow_exception(error_);
        return figure_;
    }

  private:
    // Device and inode tell a replaced file from the old one even when its size and times match;
    // the other fields show an edit in place.
    struct Stamp {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        long long mtime_ns = 0;
        long long ctime_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp _stamp(const fs::path& file) {
        Stamp stamp;
#ifdef _WIN32
        // Whole seconds there, which still tell an edited file from the one read.
        struct _stat64 st {};
        if (::_wstat64(file.c_str(), &st) != 0) return stamp;
        stamp.exists = true;
        stamp.dev = st.st_dev;
        stamp.ino = st.st_ino;
        stamp.size = st.st_size;
        stamp.mtime_ns = static_cast<long long>(st.st_mtime) * 1000000000LL;
        stamp.ctime_ns = static_cast<long long>(st.st_ctime) * 1000000000LL;
#else
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) return stamp;
        stamp.exists = true;
        stamp.dev = st.st_dev;
        stamp.ino = st.st_ino;
        stamp.size = st.st_size;
        stamp.mtime_ns =
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        stamp.ctime_ns =
            static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
#endif
        return stamp;
    }

    std::mutex mu_;
    bool valid_ = false;
    Stamp stamp_;
    std::optional<double> figure_;
    std::exception_ptr error_;
};

FigureCache& _figure_cache() {
    static FigureCache cache;
    return cache;
}

}  // namespace

// The result must fit on one prompt line, so tabs and newlines are dropped, not turned into
// spaces.
std::string _printable(std::string_view text) {
    std::string shown = ui::clean_text(text);
    std::erase_if(shown, [](char c) { return c == '\t' || c == '\n'; });
    return shown;
}

std::string Session::label() const {
    if (!project) return "";
    return _printable(project->filename().string());
}

std::string Session::prompt() const {
    std::string text(identity::CLI_COMMAND);
    if (project) return text + "(" + label() + ")> ";
    return text + "> ";
}

// Empty when there is neither a project nor a figure. An exception kept by the cache leaves
// through here, so the caller must be ready for it.
std::string Session::rprompt() const {
    std::vector<std::string> parts;
    if (project) parts.push_back(label());
    if (std::optional<double> hours = _figure_cache().get()) {
        parts.push_back("GPU " + _hours(*hours) + "h");
    }
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += "  \u00b7  ";
        text += part;
    }
    return text;
}

int _width() {
    if (int pinned = g_pinned_width.load(); pinned > 0) return pinned;
#ifdef _WIN32
    const int columns = term::terminal_size(1).columns;
#else
    winsize ws{};
    // Stays 0 when stdout is not a terminal, which leaves the choice of width to detect_width.
    int columns = 0;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) columns = ws.ws_col;
#endif
    return term::detect_width(columns);
}

std::string box_top(int width) { return "\u256d" + _rule(width) + "\u256e"; }

std::string box_bottom(int width) { return "\u2570" + _rule(width) + "\u256f"; }

namespace test_hook {
void set_width(std::optional<int> columns) { g_pinned_width.store(columns.value_or(0)); }
}  // namespace test_hook

}  // namespace ostrel::repl
