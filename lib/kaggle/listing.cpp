#include "kaggle/listing.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "kaggle/errors.hpp"
#include "kaggle/json_escape.hpp"

namespace kaggle::listing {

namespace {

constexpr std::size_t BUFFER = 256 * 1024;

// The answer as the parser sees it, with the `log` text taken out on the way: once the handler has
// seen the key "log" at the top level, the string that follows is decoded here (to the reader, or
// skipped) and the parser is shown an empty string in its place.
class Feed {
  public:
    Feed(std::FILE* file, const LogReader* reader) : file_(file), reader_(reader) {}

    int current() {
        if (pos_ == len_ && !fill()) return EOF;
        return static_cast<unsigned char>(buffer_[pos_]);
    }

    void advance() {
        const int c = current();
        if (c == EOF) return;
        ++pos_;
        if (!armed_) return;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':') return;
        armed_ = false;
        if (c == '"') take_log();  // leaves the closing quote as the current character
    }

    // The next string value is the log.
    void arm() { armed_ = true; }

  private:
    bool fill() {
        if (eof_) return false;
        len_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        pos_ = 0;
        if (len_ == 0) eof_ = true;
        return len_ > 0;
    }

    // The decoded text of the string at the cursor, up to its closing quote (not consumed).
    class Decoded : public TextSource {
      public:
        explicit Decoded(Feed& feed) : feed_(feed) {}
        std::size_t read(char* out, std::size_t n) override {
            std::size_t written = 0;
            while (written < n && !done_) {
                if (!pending_.empty()) {
                    const std::size_t k = std::min(n - written, pending_.size() - pending_at_);
                    std::memcpy(out + written, pending_.data() + pending_at_, k);
                    written += k;
                    pending_at_ += k;
                    if (pending_at_ == pending_.size()) {
                        pending_.clear();
                        pending_at_ = 0;
                    }
                    continue;
                }
                if (feed_.pos_ == feed_.len_ && !feed_.fill())
                    throw ListingError("the log text ends before its closing quote");
                // A run of plain bytes is copied at once.
                const char* start = feed_.buffer_.data() + feed_.pos_;
                const std::size_t avail = std::min(feed_.len_ - feed_.pos_, n - written);
                const std::size_t k = json_plain_run(start, avail);
                std::memcpy(out + written, start, k);
                written += k;
                feed_.pos_ += k;
                if (k < avail) {
                    if (start[k] != '"' && start[k] != '\\') {
                        out[written++] = start[k];  // any other byte stands as it is
                        ++feed_.pos_;
                    } else if (start[k] == '"') {
                        done_ = true;  // the closing quote stays for the parser
                    } else if (const char c = k + 1 < avail ? simple_escape(start[k + 1]) : 0) {
                        // The usual escape (the stored log's quotes are all escaped) goes out
                        // at once.
                        out[written++] = c;
                        feed_.pos_ += 2;
                    } else {
                        ++feed_.pos_;
                        escape();
                    }
                }
            }
            return written;
        }

      private:
        // The bytes of an escape, from the feed.
        class Escape {
          public:
            explicit Escape(Feed& feed) : feed_(feed) {}
            int peek() { return feed_.current(); }
            int get() {
                const int c = feed_.current();
                if (c != EOF) ++feed_.pos_;
                return c;
            }

          private:
            Feed& feed_;
        };

        // A surrogate without its partner is shown as U+FFFD: one odd character does not cost
        // the whole log.
        void escape() {
            Escape in(feed_);
            switch (decode_json_escape(in, pending_)) {
                case EscapeResult::ok:
                case EscapeResult::lone_surrogate:
                    return;
                case EscapeResult::truncated:
                    throw ListingError("the log text ends inside an escape");
                case EscapeResult::bad_hex:
                    throw ListingError("a \\u escape of the log text is not hexadecimal");
                case EscapeResult::unknown:
                    throw ListingError("an unknown escape in the log text");
            }
        }

        Feed& feed_;
        std::string pending_;  // decoded bytes of one escape not yet handed out
        std::size_t pending_at_ = 0;
        bool done_ = false;
    };

    void take_log() {
        Decoded text(*this);
        if (reader_ != nullptr) (*reader_)(text);
        char sink[4096];
        while (text.read(sink, sizeof sink) > 0) {
        }
    }

    std::FILE* file_;
    const LogReader* reader_;
    std::vector<char> buffer_ = std::vector<char>(BUFFER);
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
    bool armed_ = false;
};

class FeedIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    FeedIterator() = default;
    explicit FeedIterator(Feed& feed) : feed_(&feed) {}
    char operator*() const { return static_cast<char>(feed_->current()); }
    FeedIterator& operator++() {
        feed_->advance();
        return *this;
    }
    void operator++(int) { feed_->advance(); }
    bool operator==(const FeedIterator& other) const { return at_end() == other.at_end(); }
    bool operator!=(const FeedIterator& other) const { return !(*this == other); }

  private:
    bool at_end() const { return feed_ == nullptr || feed_->current() == EOF; }
    Feed* feed_ = nullptr;
};

// Collects what the listing says: its files, the page token, an error object.
class Handler : public nlohmann::json_sax<Json> {
  public:
    // `head`: the answer's first bytes, to name what came when it is not JSON.
    Handler(Feed& feed, Page& page, std::string head)
        : feed_(feed), page_(page), head_(std::move(head)) {}

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t v) override {
        if (depth_ == 1 && key_ == "code") page_.error_code = static_cast<int>(v);
        return value();
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (depth_ == 1 && key_ == "code") page_.error_code = static_cast<int>(v);
        return value();
    }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t& v) override {
        if (depth_ == 1 && key_ == "nextPageToken") page_.next_page_token = v;
        if (depth_ == 1 && key_ == "message") page_.error_message = v;
        if (in_file() && (key_ == "fileName" || (key_ == "file_name" && file_.name.empty())))
            file_.name = v;
        if (in_file() && key_ == "url") file_.url = v;
        return value();
    }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        if (depth_ == 2 && files_) file_ = OutputFile{};
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        if (depth_ == 2 && files_) page_.files.push_back(std::move(file_));
        return value();
    }
    bool start_array(std::size_t) override {
        if (depth_ == 1) files_ = key_ == "files";
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        if (depth_ == 1) files_ = false;
        return value();
    }
    bool key(string_t& k) override {
        key_ = k;
        if (depth_ == 1 && k == "log") feed_.arm();
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        (void)e;  // the parser's own words mean nothing to a user
        throw ListingError(not_json_message("the output listing", head_));
    }

  private:
    bool in_file() const { return files_ && depth_ == 3; }
    // A value at depth 1 ends the key it belonged to.
    bool value() { return true; }

    Feed& feed_;
    Page& page_;
    int depth_ = 0;
    bool files_ = false;  // inside the top-level "files" array
    std::string key_;
    OutputFile file_;
    std::string head_;
};

// The first bytes of the answer from the spool's position, which is left where it was.
std::string head_of(std::FILE* spool) {
    const long at = std::ftell(spool);
    char buffer[64];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, spool);
    std::clearerr(spool);
    if (at >= 0) std::fseek(spool, at, SEEK_SET);
    return std::string(buffer, n);
}

}  // namespace

Page read_output_page(std::FILE* spool, const LogReader* reader) {
    Page page;
    std::string head = head_of(spool);  // before the feed reads ahead
    Feed feed(spool, reader);
    if (feed.current() == EOF) return page;  // an empty answer: every field at its default
    Handler handler(feed, page, std::move(head));
    FeedIterator first(feed), last;
    Json::sax_parse(first, last, &handler);
    return page;
}

}  // namespace kaggle::listing
