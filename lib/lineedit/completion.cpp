// Completion off the input thread, and path completion.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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
        latest_seen_.store(0, std::memory_order_relaxed);
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void CompletionWorker::submit(Document document, std::uint64_t generation) {
    {
        std::lock_guard g(mu_);
        request_ = Request{std::move(document), generation};
        latest_ = generation;
        latest_seen_.store(generation, std::memory_order_relaxed);
        result_gen_ = generation;
        batches_.clear();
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
    latest_seen_.store(0, std::memory_order_relaxed);
    request_.reset();
    batches_.clear();
    finished_ = false;
}

bool CompletionWorker::take(std::uint64_t generation, std::vector<Completion>& out,
                            bool& finished) {
    std::vector<Batch> batches;
    {
        std::lock_guard g(mu_);
        notified_ = false;
        if (generation != result_gen_ || generation != latest_) return false;
        batches.swap(batches_);
        finished = finished_;
        if (batches.empty()) return finished;
    }
    // Out of the lock, so that the completion thread goes on meanwhile. A batch holds the
    // entries from its place in the list on; what it holds again of `out` (copies shown early)
    // it replaces. One that starts the list changes hands whole, with no entry moved.
    for (Batch& b : batches) {
        if (b.from == 0 && b.entries.size() >= out.size()) {
            out.swap(b.entries);
            continue;
        }
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(std::min(b.from, out.size())),
                  out.end());
        if (out.capacity() < out.size() + b.entries.size()) {
            out.reserve(std::max(out.size() + b.entries.size(), 2 * out.capacity()));
        }
        out.insert(out.end(), std::make_move_iterator(b.entries.begin()),
                   std::make_move_iterator(b.entries.end()));
    }
    return true;
}

bool CompletionWorker::wait_finished(std::uint64_t generation, double seconds) {
    std::unique_lock g(mu_);
    return done_cv_.wait_for(g, std::chrono::duration<double>(seconds), [&] {
        return generation != latest_ || (result_gen_ == generation && finished_);
    });
}

// Hands a batch to the editor, under the lock (no entry is moved here). False when the request
// has gone stale (the batch is then dropped).
bool CompletionWorker::hand_over(std::uint64_t generation, Batch batch) {
    bool wake = false;
    {
        std::lock_guard g(mu_);
        if (generation != latest_ || stop_) return false;
        batches_.push_back(std::move(batch));
        wake = !std::exchange(notified_, true);
    }
    if (wake && on_result_) on_result_();
    return true;
}

void CompletionWorker::run() {
    using Clock = std::chrono::steady_clock;
    // The first entries are shown as copies as they come (the menu opens at the first one);
    // the list itself is built in one array, reserved for a big folder's worth, and handed over
    // whole when the completer ends, so a long list reaches the editor with no entry moved on
    // the way. A list longer than the array, or a completer slower than SLOW between two
    // hand-overs, hands over what it has and goes on in a new array.
    constexpr std::size_t PREVIEW_MOST = 256;
    constexpr std::size_t ARRAY = 16384;
    constexpr std::size_t CLOCK_EVERY = 16;
    constexpr auto SLOW = std::chrono::milliseconds(20);
    std::unique_lock g(mu_);
    for (;;) {
        cv_.wait(g, [&] { return stop_ || request_.has_value(); });
        if (stop_) return;
        Request req = std::move(*request_);
        request_.reset();
        g.unlock();
        const std::uint64_t gen = req.generation;
        std::vector<Completion> made;  // the entries from `base` on
        made.reserve(ARRAY);
        std::size_t base = 0;
        std::size_t shown = 0;  // how many the editor has been given (base <= shown)
        std::size_t preview = 1;
        Clock::time_point last = Clock::now();
        bool stale = false;
        const auto give = [&](Batch b) {
            stale = !hand_over(gen, std::move(b));
            last = Clock::now();
            return !stale;
        };
        const auto give_made = [&](bool more) {
            Batch b{base, std::move(made)};
            base = shown = b.from + b.entries.size();
            made = {};
            if (more) made.reserve(ARRAY);
            return give(std::move(b));
        };
        // A newer request is seen at every entry: the completer stops there.
        const Emit emit = [&](Completion&& c) {
            if (stale || gen != latest_seen_.load(std::memory_order_relaxed)) {
                stale = true;
                return false;
            }
            made.push_back(std::move(c));
            const std::size_t total = base + made.size();
            if (total == preview) {  // 1, 4, 16, 64, 256
                preview = total < PREVIEW_MOST ? total * 4 : 0;
                const auto from = made.begin() + static_cast<std::ptrdiff_t>(shown - base);
                Batch b{shown, std::vector<Completion>(from, made.end())};
                shown = total;
                return give(std::move(b));
            }
            if (made.size() < ARRAY &&
                (made.size() % CLOCK_EVERY != 0 || Clock::now() - last < SLOW)) {
                return true;
            }
            return give_made(true);
        };
        try {
            completer_(req.document, CompleteEvent{}, emit);
        } catch (...) {
            // A failing completer offers what it gave before it failed.
        }
        if (!stale && base + made.size() > shown) give_made(false);
        made = {};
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

// A folder's names, sorted, each with whether it is a folder itself. The names stand in one
// buffer in their sorted order, so a Tab walks both arrays front to back.
struct Listing {
    struct Entry {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
        bool dir = false;
    };
    std::string names;
    std::vector<Entry> entries;
    std::string_view name(const Entry& e) const {
        return std::string_view(names).substr(e.at, e.size);
    }
};

// The folder's identity and modification time: a listing is kept while they stay the same.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> _stamp(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
#ifdef _WIN32
    const std::int64_t ns = static_cast<std::int64_t>(st.st_mtime) * 1'000'000'000;
#else
    const std::int64_t ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
#endif
    return Stamp{st.st_dev, st.st_ino, ns};
}

std::int64_t _now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A folder as read, before it is sorted: the names in the order the folder gives them, and each
// entry's sort key, eight bytes of its name past the prefix every name shares (big-endian, a
// short name padded with zero bytes, which no name holds, so a name sorts before its own
// extensions).
struct Reading {
    struct Entry {  // sixteen bytes: the sort moves each of them eight times
        std::uint64_t key = 0;
        std::uint32_t at = 0;
        std::uint16_t size = 0;  // a name holds at most 255 bytes (765 where it is UTF-16)
        bool dir = false;
    };
    std::string names;
    std::vector<Entry> entries;
    std::vector<Entry> spare;           // the radix sort's second array
    std::vector<std::uint32_t> counts;  // and its counts, a row for each digit
    std::string_view name(const Entry& e) const {
        return std::string_view(names).substr(e.at, e.size);
    }
};

// Sorts the entries by name, byte by byte: a radix sort on the keys (no comparison, so no
// mispredicted branch per step), then the rare runs of equal keys by the rest of their names.
void _sort_by_name(Reading& r) {
    auto& entries = r.entries;
    if (entries.size() < 2) return;
    const std::string_view first = r.name(entries.front());
    std::size_t shared = first.size();
    for (const Reading::Entry& e : entries) {
        const std::string_view name = r.name(e);
        if (name.size() >= shared && name.compare(0, shared, first, 0, shared) == 0) continue;
        const std::size_t n = std::min(shared, name.size());
        std::size_t i = 0;
        while (i < n && name[i] == first[i]) ++i;
        shared = i;
        if (shared == 0) break;
    }
    // Each key is one eight-byte load: the buffer ends in eight zero bytes, so that no load
    // reaches past it, and the bytes past a short name (the next name's) are masked off.
    r.names.append(8, '\0');
    const char* names = r.names.data();
    for (Reading::Entry& e : entries) {
        std::uint64_t word = 0;
        std::memcpy(&word, names + e.at + std::min<std::size_t>(shared, e.size), 8);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        const std::size_t left = e.size - std::min<std::size_t>(shared, e.size);
        e.key = left >= 8 ? word : left == 0 ? 0 : word & ~(~std::uint64_t{0} >> (8 * left));
    }
    r.names.resize(r.names.size() - 8);
    // Six passes of eleven bits each (the last one of nine) cover the 64-bit key.
    constexpr int DIGIT_BITS = 11;
    constexpr int DIGITS = (64 + DIGIT_BITS - 1) / DIGIT_BITS;
    constexpr std::uint64_t DIGIT_MASK = (1U << DIGIT_BITS) - 1;
    std::vector<std::uint32_t>& counts = r.counts;
    counts.assign(std::size_t{DIGITS} << DIGIT_BITS, 0);
    for (const Reading::Entry& e : entries) {
        for (int d = 0; d < DIGITS; ++d) {
            ++counts[(std::size_t{static_cast<unsigned>(d)} << DIGIT_BITS) +
                     ((e.key >> (DIGIT_BITS * d)) & DIGIT_MASK)];
        }
    }
    r.spare.resize(entries.size());
    for (int d = 0; d < DIGITS; ++d) {
        std::uint32_t* count =
            counts.data() + (std::size_t{static_cast<unsigned>(d)} << DIGIT_BITS);
        const int shift = DIGIT_BITS * d;
        if (count[(entries.front().key >> shift) & DIGIT_MASK] == entries.size()) continue;
        std::uint32_t at = 0;
        for (std::size_t b = 0; b <= DIGIT_MASK; ++b) at += std::exchange(count[b], at);
        for (const Reading::Entry& e : entries) r.spare[count[(e.key >> shift) & DIGIT_MASK]++] = e;
        entries.swap(r.spare);
    }
    const std::size_t tail = shared + 8;
    const auto rest = [&r, tail](const Reading::Entry& e) {
        const std::string_view name = r.name(e);
        return name.substr(std::min(tail, name.size()));
    };
    for (auto run = entries.begin(); run != entries.end();) {
        auto next = run + 1;
        while (next != entries.end() && next->key == run->key) ++next;
        if (next - run > 1) {
            std::sort(run, next, [&rest](const Reading::Entry& a, const Reading::Entry& b) {
                return rest(a) < rest(b);
            });
        }
        run = next;
    }
}

// Reads a folder into `r` (its buffers reused from the last read on this thread, so a big folder
// writes into memory already in use), sorts it, and copies it out in sorted order at its exact
// size: the listing kept takes no more room than its names.
std::shared_ptr<const Listing> _read_listing(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return nullptr;
    thread_local Reading r;
    r.names.clear();
    r.entries.clear();
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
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
        r.entries.push_back({0, static_cast<std::uint32_t>(r.names.size()),
                             static_cast<std::uint16_t>(name.size()), dir});
        r.names += name;
    }
    ::closedir(d);
    _sort_by_name(r);
    auto listing = std::make_shared<Listing>();
    listing->names.reserve(r.names.size());
    listing->entries.reserve(r.entries.size());
    for (const Reading::Entry& e : r.entries) {
        listing->entries.push_back(
            {static_cast<std::uint32_t>(listing->names.size()), e.size, e.dir});
        listing->names += r.name(e);
    }
    // A folder far bigger than most leaves no lasting claim on this thread's memory.
    constexpr std::size_t KEEP_BYTES = 4 << 20;
    if (r.names.capacity() + r.entries.capacity() * 2 * sizeof(Reading::Entry) > KEEP_BYTES) {
        r = Reading{};
    }
    return listing;
}

// The listings of the folders completed in lately, each read once and kept while the folder's
// modification time is unchanged. A folder changed within the file system's timestamp step
// before it was read may change again unseen under the same time: its listing is read afresh.
class ListingCache {
  public:
    std::shared_ptr<const Listing> get(const std::string& folder) {
        std::error_code ec;
        std::string key = std::filesystem::absolute(folder, ec).lexically_normal().string();
        if (ec) key = folder;
        const std::optional<Stamp> stamp = _stamp(folder);
        if (!stamp) return nullptr;
        {
            std::lock_guard g(mu_);
            for (auto it = kept_.begin(); it != kept_.end(); ++it) {
                if (it->key != key) continue;
                if (it->stamp == *stamp && it->settled) {
                    kept_.splice(kept_.begin(), kept_, it);  // most recently used first
                    return kept_.front().listing;
                }
                kept_.erase(it);
                break;
            }
        }
        const std::int64_t read_at = _now_ns();
        std::shared_ptr<const Listing> listing = _read_listing(folder);
        if (!listing) return nullptr;
        const std::optional<Stamp> after = _stamp(folder);
        std::lock_guard g(mu_);
        if (after && *after == *stamp) {
            kept_.push_front({key, *stamp, stamp->mtime_ns + TIMESTAMP_STEP_NS < read_at, listing});
            if (kept_.size() > KEPT) kept_.pop_back();
        }
        return listing;
    }

  private:
    static constexpr std::size_t KEPT = 8;
    static constexpr std::int64_t TIMESTAMP_STEP_NS = 50'000'000;
    struct Kept {
        std::string key;
        Stamp stamp;
        bool settled = false;
        std::shared_ptr<const Listing> listing;
    };
    std::mutex mu_;
    std::list<Kept> kept_;
};

ListingCache& _listings() {
    static ListingCache* cache = new ListingCache;  // left to the end of the process
    return *cache;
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
    const std::shared_ptr<const Listing> listing = _listings().get(folder);
    if (!listing) return;
    const bool show_hidden = !name_part.empty() && name_part[0] == '.';
    const int back = char_count(name_part);
    // The names are sorted: those that start with the typed part stand together, found by two
    // binary searches.
    const auto& entries = listing->entries;
    const std::string_view part = name_part;
    const auto from = std::lower_bound(
        entries.begin(), entries.end(), part,
        [&](const Listing::Entry& e, std::string_view p) { return listing->name(e) < p; });
    const auto to = std::partition_point(from, entries.end(), [&](const Listing::Entry& e) {
        return listing->name(e).starts_with(part);
    });
    for (auto it = from; it != to; ++it) {
        const std::string_view name = listing->name(*it);
        if (!show_hidden && name[0] == '.') continue;
        if (options.only_directories && !it->dir) continue;
        std::string text(name.size() + (it->dir ? 1 : 0), '/');  // a folder ends in "/"
        name.copy(text.data(), name.size());
        if (!emit(Completion{std::move(text), -back, {}, {}, {}, !it->dir})) return;
    }
}

Completer path_completer(PathOptions options) {
    return [options](const Document& document, const CompleteEvent&, const Emit& emit) {
        complete_path(document, options, emit);
    };
}

}  // namespace lineedit
