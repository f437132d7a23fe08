#pragma once
// The editor's completion thread: one request at a time, the newest replacing any older one;
// entries produced for a request that is no longer the latest are dropped where they are made.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/threads.hpp"
#include "lineedit/lineedit.hpp"

namespace lineedit::detail {

class CompletionWorker {
  public:
    // `on_result` is called on the completion thread when entries (or the end) become available.
    CompletionWorker(Completer completer, std::function<void()> on_result);
    ~CompletionWorker();
    CompletionWorker(const CompletionWorker&) = delete;
    CompletionWorker& operator=(const CompletionWorker&) = delete;

    // Starts completing `document`; every earlier request becomes stale.
    void submit(Document document, std::uint64_t generation);
    // Makes every request stale (the line changed).
    void invalidate();
    // Moves the entries that arrived for `generation` into `out`; `finished` tells whether the
    // completer is done. Returns false when nothing new is there for that generation.
    bool take(std::uint64_t generation, std::vector<Completion>& out, bool& finished);
    // Waits up to `seconds` for the request of `generation` to finish (or go stale).
    bool wait_finished(std::uint64_t generation, double seconds);

  private:
    struct Request {
        Document document;
        std::uint64_t generation;
    };
    // Entries of the request's list from place `from` on.
    struct Batch {
        std::size_t from = 0;
        std::vector<Completion> entries;
    };
    void run();
    bool hand_over(std::uint64_t generation, Batch batch);

    Completer completer_;
    std::function<void()> on_result_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable done_cv_;
    std::optional<Request> request_;
    std::uint64_t latest_ = 0;  // the generation whose entries are still wanted (0: none)
    // `latest_` as the completion thread may read it without the lock, at every entry.
    std::atomic<std::uint64_t> latest_seen_{0};
    std::uint64_t result_gen_ = 0;  // the generation `batches_` belong to
    std::vector<Batch> batches_;    // handed over, not taken yet
    bool finished_ = false;
    bool notified_ = false;
    bool stop_ = false;
    base::NamedThread thread_;
};

}  // namespace lineedit::detail
