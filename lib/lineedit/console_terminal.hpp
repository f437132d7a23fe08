#pragma once
// What the process's own terminal has in common on every system (posix_terminal.cpp,
// windows_terminal.cpp): the prompt's area as one of the terminal's live surfaces, the program's
// one terminal lock, and what a wake-up of the input wait means.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "base/interrupt.hpp"
#include "base/waker.hpp"
#include "lineedit/lineedit.hpp"
#include "term/sink.hpp"
#include "term/surface.hpp"

namespace lineedit::detail {

// The prompt's area as one of the terminal's live surfaces, so that every writer of the program
// that reaches the same terminal (whatever stream it writes) goes above it.
class AreaSurface final : public term::LiveSurface {
  public:
    explicit AreaSurface(Area& area) : area_(area) {}
    std::string erase() override { return area_.erase(); }
    std::string redraw() override { return area_.redraw(); }

  private:
    Area& area_;
};

class ConsoleTerminal : public Terminal {
  public:
    // The program's one terminal lock: the editor's writes and everybody else's never interleave.
    std::recursive_mutex& lock() override { return term::terminal_lock(); }

    void open_area(Area& area) override {
        surface_ = std::make_unique<AreaSurface>(area);
        term::push_surface(*surface_, screen_);
    }

    void close_area(Area& area) override {
        if (!surface_) {
            Terminal::close_area(area);
            return;
        }
        term::pop_surface(*surface_, true);  // the last frame stays, the cursor below it
        surface_.reset();
    }

    void wake() override { waker_.wake(); }

  protected:
    // What read() returns after a waker ended its wait: Ctrl-C sent as a signal (kill -INT, or
    // the console's Ctrl-C event) counts as the key; anything else is "". A wake-up of the
    // interrupt waker without an interrupt is stale and is consumed, so the wait does not spin;
    // the flag is read after that, so an interrupt arriving meanwhile is not lost.
    std::string take_wakeup() {
        waker_.drain();
        if (base::interrupt_waker().pending() && !base::interrupt_pending())
            base::interrupt_waker().drain();
        if (base::interrupt_pending()) {
            base::clear_interrupt();
            return std::string("\x03");
        }
        return std::string();
    }

    base::Waker waker_;
    // The terminal the editor draws on, fixed for its life: the editor's bytes reach it even while
    // the program's standard streams are pointed elsewhere.
    term::FileSink screen_{stdout};

  private:
    std::unique_ptr<AreaSurface> surface_;
};

}  // namespace lineedit::detail
