#pragma once
// Where the console's bytes go: the process's standard streams, or a string (tests).
//
// The process streams are reached through standard_output() and standard_error(), looked up at
// each write, so a test (or a caller that must move output for a while) can point them elsewhere
// with set_standard_streams() and every console and writer follows.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace term {

class Sink {
  public:
    virtual ~Sink() = default;
    // Writes all of `bytes` as one unit: writes from other threads never land inside it.
    virtual void write(std::string_view bytes) = 0;
    virtual void flush() {}
    // True when the bytes reach a terminal.
    virtual bool is_terminal() const { return false; }
    // The terminal's width and height in cells, 0 when unknown.
    virtual int terminal_width() const { return 0; }
    virtual int terminal_height() const { return 0; }
    // Which terminal the bytes reach (the device), 0 when they reach none: two sinks with the same
    // non-zero identity write to one screen and share its live surfaces.
    virtual std::uint64_t terminal_id() const { return 0; }
    // True when the stream has been closed and can take no more.
    virtual bool closed() const { return false; }
    // A sink that keeps writing where this one writes now, even if the process's standard output
    // is moved later (the pinned data stream of JSON mode).
    virtual std::shared_ptr<Sink> pin() = 0;
};

// A stdio stream (stdout or stderr). Each write is one locked fwrite.
class FileSink final : public Sink {
  public:
    explicit FileSink(std::FILE* file) : file_(file) {}
    void write(std::string_view bytes) override;
    void flush() override;
    bool is_terminal() const override;
    int terminal_width() const override;
    int terminal_height() const override;
    std::uint64_t terminal_id() const override;
    bool closed() const override;
    std::shared_ptr<Sink> pin() override;
    std::FILE* file() const { return file_; }

  private:
    std::FILE* file_;
};

// A file descriptor of our own (a duplicate of standard output taken when it was pinned).
class FdSink final : public Sink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    ~FdSink() override;
    FdSink(const FdSink&) = delete;
    FdSink& operator=(const FdSink&) = delete;
    void write(std::string_view bytes) override;
    bool is_terminal() const override;
    int terminal_width() const override;
    std::uint64_t terminal_id() const override;
    bool closed() const override;
    std::shared_ptr<Sink> pin() override;

  private:
    int fd_;
};

// Collects everything written, for tests. It can claim to be a terminal of a given width.
class StringSink final : public Sink, public std::enable_shared_from_this<StringSink> {
  public:
    explicit StringSink(bool terminal = false, int width = 0, int height = 0)
        : terminal_(terminal), width_(width), height_(height) {}
    void write(std::string_view bytes) override;
    bool is_terminal() const override { return terminal_; }
    int terminal_width() const override { return width_; }
    int terminal_height() const override { return height_; }
    // A string that claims to be a terminal is a screen of its own.
    std::uint64_t terminal_id() const override {
        return terminal_ ? reinterpret_cast<std::uintptr_t>(this) : 0;
    }
    bool closed() const override { return closed_; }
    std::shared_ptr<Sink> pin() override;

    std::string text() const;
    void clear();
    void set_closed(bool closed) { closed_ = closed; }

  private:
    mutable std::mutex mu_;
    std::string text_;
    bool terminal_;
    int width_;
    int height_;
    bool closed_ = false;
};

// The process's standard output and standard error as they are now.
Sink& standard_output();
Sink& standard_error();

// Points the standard streams at other sinks (nullptr: back to the process's own). The sinks must
// outlive their use; set them while no other thread writes.
void set_standard_streams(Sink* out, Sink* err);

}  // namespace term
