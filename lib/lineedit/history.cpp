// History: the entries in order, which entry is the latest occurrence of its text, and a sorted
// index of the distinct texts with a range-maximum tree over their latest positions, so that "the
// most recent entry starting with this prefix" is two binary searches and a tree walk however many
// entries there are. Entries stored after the index was built wait in a short side list until the
// index is built again.

#include <errno.h>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <unordered_map>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "lineedit/lineedit.hpp"

namespace lineedit {

namespace {

constexpr std::size_t REBUILD_AFTER = 512;  // side-list length that triggers a rebuild
constexpr std::size_t SMALL_RANGE =
    4096;  // prefix ranges this small are searched through the index

std::string _escape_entry(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 1);
    for (char c : line) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string _unescape_entry(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == 'n' || line[i + 1] == '\\')) {
            out += line[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += line[i];
        }
    }
    return out;
}

}  // namespace

struct History::Impl {
    int fd = -1;
    bool needs_line_end = false;  // the file's last line has no line break yet
    std::vector<std::string> entries;
    std::vector<char> latest;  // entries[i] is the latest occurrence of its text
    std::unordered_map<std::string, std::size_t> last_index;

    // The index: distinct texts sorted, each leaf holding the latest entry index of its text.
    bool built = false;
    std::vector<std::uint32_t> sorted;  // entry indices, ordered by text
    std::vector<std::int64_t> tree;     // range maximum over leaves [n, 2n)
    std::vector<std::size_t> extra;     // entries whose text is not in the index

    ~Impl() {
        if (fd >= 0) ::close(fd);
    }

    void remember(std::string text) {
        const std::size_t index = entries.size();
        auto [it, fresh] = last_index.try_emplace(text, index);
        if (!fresh) {
            latest[it->second] = 0;
            it->second = index;
        }
        entries.push_back(std::move(text));
        latest.push_back(1);
        if (!built) return;
        if (fresh) {
            extra.push_back(index);
            if (extra.size() > REBUILD_AFTER) built = false;
            return;
        }
        const auto pos = find_sorted(entries[index]);
        if (pos) {
            set_leaf(*pos, static_cast<std::int64_t>(index));
        } else {
            extra.push_back(index);  // a text of the side list: its older entry is no longer latest
        }
    }

    void build() {
        sorted.clear();
        extra.clear();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (latest[i]) sorted.push_back(static_cast<std::uint32_t>(i));
        std::sort(sorted.begin(), sorted.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return entries[a] < entries[b]; });
        const std::size_t n = sorted.size();
        tree.assign(2 * n, -1);
        for (std::size_t i = 0; i < n; ++i) tree[n + i] = sorted[i];
        for (std::size_t i = n; i-- > 1;) tree[i] = std::max(tree[2 * i], tree[2 * i + 1]);
        built = true;
    }

    void ensure_built() {
        if (!built) build();
    }

    void set_leaf(std::size_t pos, std::int64_t value) {
        const std::size_t n = sorted.size();
        std::size_t i = pos + n;
        tree[i] = value;
        for (i /= 2; i >= 1; i /= 2) tree[i] = std::max(tree[2 * i], tree[2 * i + 1]);
    }

    std::int64_t range_max(std::size_t lo, std::size_t hi) const {
        const std::size_t n = sorted.size();
        std::int64_t best = -1;
        for (lo += n, hi += n; lo < hi; lo /= 2, hi /= 2) {
            if (lo & 1) best = std::max(best, tree[lo++]);
            if (hi & 1) best = std::max(best, tree[--hi]);
        }
        return best;
    }

    std::optional<std::size_t> find_sorted(std::string_view text) const {
        const auto it =
            std::lower_bound(sorted.begin(), sorted.end(), text,
                             [&](std::uint32_t a, std::string_view t) { return entries[a] < t; });
        if (it != sorted.end() && entries[*it] == text)
            return static_cast<std::size_t>(it - sorted.begin());
        return std::nullopt;
    }

    // Positions in `sorted` of the texts that start with `prefix` and are longer than it.
    std::pair<std::size_t, std::size_t> prefix_range(std::string_view prefix) const {
        auto lo =
            std::lower_bound(sorted.begin(), sorted.end(), prefix,
                             [&](std::uint32_t a, std::string_view t) { return entries[a] < t; });
        auto hi = std::partition_point(lo, sorted.end(), [&](std::uint32_t a) {
            return base::starts_with(entries[a], prefix);
        });
        if (lo != hi && entries[*lo].size() == prefix.size()) ++lo;
        return {static_cast<std::size_t>(lo - sorted.begin()),
                static_cast<std::size_t>(hi - sorted.begin())};
    }

    // Latest indices of the texts starting with `prefix` (longer than it) when there are few of
    // them; nullopt when there are too many to list cheaply.
    std::optional<std::vector<std::size_t>> few_matches(std::string_view prefix) {
        ensure_built();
        const auto [lo, hi] = prefix_range(prefix);
        if (hi - lo > SMALL_RANGE) return std::nullopt;
        std::vector<std::size_t> out;
        for (std::size_t p = lo; p < hi; ++p)
            out.push_back(static_cast<std::size_t>(tree[sorted.size() + p]));
        for (std::size_t i : extra)
            if (latest[i] && longer_match(i, prefix)) out.push_back(i);
        return out;
    }

    bool longer_match(std::size_t i, std::string_view prefix) const {
        return entries[i].size() > prefix.size() && base::starts_with(entries[i], prefix);
    }
};

History::History() : impl_(std::make_unique<Impl>()) {}
History::~History() = default;

std::shared_ptr<History> History::open_file(const std::filesystem::path& path) {
    // The mode is given to the open that creates the file, so it is never readable by others,
    // not even for a moment; an existing file keeps the mode it has.
#ifdef _WIN32
    const int fd = ::_wopen(path.c_str(), _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot open the history file " + path.string());
    }
    auto history = std::make_shared<History>();
    auto& impl = *history->impl_;
    impl.fd = fd;
    std::string content;
    char buf[65536];
    for (;;) {
#ifdef _WIN32
        // No pread: the file is read from its start once, before anything is appended.
        const int n = ::_read(fd, buf, sizeof buf);
#else
        const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(content.size()));
#endif
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(),
                                    "cannot read the history file " + path.string());
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    impl.needs_line_end = !content.empty() && content.back() != '\n';
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string_view line(content.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!base::is_blank(line)) impl.remember(_unescape_entry(line));
        start = end + 1;
    }
    impl.build();  // now, so that the first keystroke does not pay for it
    return history;
}

void History::add(std::string_view line) {
    if (base::is_blank(line)) return;
    impl_->remember(std::string(line));
    if (impl_->fd < 0) return;
    std::string record;
    if (impl_->needs_line_end) record += '\n';
    record += _escape_entry(line);
    record += '\n';
    if (base::write_all(impl_->fd, record)) impl_->needs_line_end = false;
}

std::size_t History::size() const { return impl_->entries.size(); }

const std::string& History::at(std::size_t index) const { return impl_->entries.at(index); }

std::optional<std::string> History::suggest(std::string_view prefix) const {
    if (prefix.empty()) return std::nullopt;
    auto& impl = *impl_;
    impl.ensure_built();
    const auto [lo, hi] = impl.prefix_range(prefix);
    std::int64_t best = lo < hi ? impl.range_max(lo, hi) : -1;
    for (std::size_t i : impl.extra) {
        if (static_cast<std::int64_t>(i) > best && impl.latest[i] && impl.longer_match(i, prefix))
            best = static_cast<std::int64_t>(i);
    }
    if (best < 0) return std::nullopt;
    return impl.entries[static_cast<std::size_t>(best)];
}

std::optional<std::size_t> History::find_prefix_before(std::size_t before,
                                                       std::string_view prefix) const {
    auto& impl = *impl_;
    before = std::min(before, impl.entries.size());
    if (!prefix.empty()) {
        if (auto few = impl.few_matches(prefix)) {
            std::optional<std::size_t> best;
            for (std::size_t i : *few)
                if (i < before && (!best || i > *best)) best = i;
            return best;
        }
    }
    for (std::size_t i = before; i-- > 0;) {
        if (impl.latest[i] && (prefix.empty() || impl.longer_match(i, prefix))) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> History::find_prefix_after(std::size_t after,
                                                      std::string_view prefix) const {
    auto& impl = *impl_;
    if (!prefix.empty()) {
        if (auto few = impl.few_matches(prefix)) {
            std::optional<std::size_t> best;
            for (std::size_t i : *few)
                if (i > after && (!best || i < *best)) best = i;
            return best;
        }
    }
    for (std::size_t i = after + 1; i < impl.entries.size(); ++i) {
        if (impl.latest[i] && (prefix.empty() || impl.longer_match(i, prefix))) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> History::search_back(std::size_t from, std::string_view needle) const {
    auto& impl = *impl_;
    if (impl.entries.empty()) return std::nullopt;
    for (std::size_t i = std::min(from, impl.entries.size() - 1) + 1; i-- > 0;) {
        if (impl.latest[i] && impl.entries[i].find(needle) != std::string::npos) return i;
    }
    return std::nullopt;
}

}  // namespace lineedit
