// Completion off the input thread, and path completion.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/threads.hpp"
#include "lineedit/completion_worker.hpp"

namespace lineedit {

namespace detail {

CompletionWorker::CompletionWorker(Completer completer, std::function<void()> on_result)
    : completer_(std::move(completer)), on_result_(std::move(on_result)) {}

CompletionWorker::~CompletionWorker() {
    {
        std::lock_guard g(mu_);
        stop_ = true;
        latest_ = 0;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void CompletionWorker::submit(Document document, std::uint64_t generation) {
    {
        std::lock_guard g(mu_);
        request_ = Request{std::move(document), generation};
        latest_ = generation;
        result_gen_ = generation;
        entries_.clear();
        finished_ = false;
        if (!thread_.joinable()) {
            thread_ = base::spawn_named("lineedit-complete", [this] { run(); });
        }
    }
    cv_.notify_all();
}

void CompletionWorker::invalidate() {
    std::lock_guard g(mu_);
    latest_ = 0;
    request_.reset();
    entries_.clear();
    finished_ = false;
}

bool CompletionWorker::take(std::uint64_t generation, std::vector<Completion>& out,
                            bool& finished) {
    std::lock_guard g(mu_);
    notified_ = false;
    if (generation != result_gen_ || generation != latest_) return false;
    const bool any = !entries_.empty() || finished_;
    for (auto& e : entries_) out.push_back(std::move(e));
    entries_.clear();
    finished = finished_;
    return any;
}

bool CompletionWorker::wait_finished(std::uint64_t generation, double seconds) {
    std::unique_lock g(mu_);
    return done_cv_.wait_for(g, std::chrono::duration<double>(seconds), [&] {
        return generation != latest_ || (result_gen_ == generation && finished_);
    });
}

void CompletionWorker::run() {
    std::unique_lock g(mu_);
    for (;;) {
        cv_.wait(g, [&] { return stop_ || request_.has_value(); });
        if (stop_) return;
        Request req = std::move(*request_);
        request_.reset();
        g.unlock();
        const std::uint64_t gen = req.generation;
        const Emit emit = [this, gen](Completion c) {
            bool wake = false;
            {
                std::lock_guard lg(mu_);
                if (gen != latest_ || stop_) return false;
                entries_.push_back(std::move(c));
                wake = !std::exchange(notified_, true);
            }
            if (wake && on_result_) on_result_();
            return true;
        };
        try {
            completer_(req.document, CompleteEvent{}, emit);
        } catch (...) {
            // A failing completer offers what it gave before it failed.
        }
        g.lock();
        if (gen == latest_) {
            finished_ = true;
            notified_ = true;
            g.unlock();
            done_cv_.notify_all();
            if (on_result_) on_result_();
            g.lock();
        }
    }
}

}  // namespace detail

namespace {

std::string _home_directory() {
    if (auto h = base::env_get("HOME"); h && !h->empty()) return *h;
    return "";
}

}  // namespace

void complete_path(const Document& document, const PathOptions& options, const Emit& emit) {
    const std::string typed(document.text_before_cursor());
    const auto slash = typed.rfind('/');
    const std::string dir_part = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
    const std::string name_part = slash == std::string::npos ? typed : typed.substr(slash + 1);
    std::string folder = dir_part.empty() ? "." : dir_part;
    if (options.expand_user && (folder == "~/" || folder.rfind("~/", 0) == 0)) {
        const std::string home = _home_directory();
        if (home.empty()) return;
        folder = home + folder.substr(1);
    }
    if (options.expand_user && dir_part.empty() && name_part == "~") {
        // "~" alone completes to the home folder itself.
        emit(Completion{"~/", -1, "~/", "", ""});
        return;
    }
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    struct Found {
        std::string name;
        bool dir;
    };
    std::vector<Found> found;
    const bool show_hidden = !name_part.empty() && name_part[0] == '.';
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!show_hidden && name[0] == '.') continue;
        if (name.substr(0, name_part.size()) != name_part) continue;
#ifdef _WIN32
        bool dir = false;  // a Windows folder entry holds no type: asked of the file itself
        {
#else
        bool dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
#endif
            struct stat st {};
            const std::string full = folder + (folder.back() == '/' ? "" : "/") + std::string(name);
            dir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (options.only_directories && !dir) continue;
        found.push_back({std::string(name), dir});
        if (found.size() >= options.limit) break;
    }
    ::closedir(d);
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.name < b.name; });
    const int back = char_count(name_part);
    for (const auto& f : found) {
        Completion c;
        c.text = f.name + (f.dir ? "/" : "");
        c.start_position = -back;
        c.display = c.text;
        if (!emit(std::move(c))) return;
    }
}

Completer path_completer(PathOptions options) {
    return [options](const Document& document, const CompleteEvent&, const Emit& emit) {
        complete_path(document, options, emit);
    };
}

}  // namespace lineedit
