#pragma once
// The one owner of the terminal: one lock for every write, and the stack of live surfaces.
//
// A live surface is something drawn at the bottom of the terminal and kept there while ordinary
// output scrolls above it: a spinner, a live display, the shell's prompt. Surfaces stack (a
// spinner inside a live display inside a prompt): each is drawn on the rows below the one under
// it. Every write to the terminal goes through here, whatever stream it is for: when standard
// output and standard error reach the same terminal, a line written to either goes above every
// surface on that terminal: the surfaces are erased, the line written and the surfaces drawn
// again, in one write under the lock, so no line is ever glued to a spinner or lands in a prompt.
//
//   class Prompt : public term::LiveSurface { ... };   // erase(), redraw()
//   Prompt prompt;
//   term::SurfaceScope open(prompt, term::standard_output());   // drawn now, on top
//   term::refresh_surface(prompt);   // after a key: only the prompt is drawn again
//   // meanwhile any thread: ui::info("done") -> erase prompt, "ℹ  done\n", redraw prompt
//
// Surfaces are called with the lock held, from whichever thread writes; they must not write to
// the terminal themselves while called.

#include <mutex>
#include <string>
#include <string_view>

namespace term {

class Sink;

class LiveSurface {
  public:
    virtual ~LiveSurface() = default;
    // Bytes that take the surface off the screen from wherever it left the cursor (on its last
    // row, for a surface that has another drawn on top of it), leaving the cursor at the start of
    // its first row. A full-screen surface returns nothing and repaints everything at its next
    // redraw.
    virtual std::string erase() = 0;
    // Bytes that draw the surface from the start of the current row. Empty when it shows nothing.
    virtual std::string redraw() = 0;
    // Bytes that bring the surface up to date where it stands (the rows that changed), when it is
    // on top of the stack and already drawn.
    virtual std::string update() { return erase() + redraw(); }
};

// The lock every write to the terminal holds; recursive, so a surface may read the console's
// width or colour while called.
std::recursive_mutex& terminal_lock();

// Writes `bytes` to `sink` above every surface drawn on the terminal that `sink` reaches; one
// write, flushed. Off a terminal it is a locked write. With `flush` false, and no surface drawn
// where `sink` writes, the bytes may wait in the sink's buffer: for a run of lines whose writer
// flushes the sink after the last.
void write_above(Sink& sink, std::string_view bytes, bool flush = true);
// Writes `bytes` to `sink` as they are, under the lock (a surface's own escape codes, a bell, a
// question that waits on the same line); flushed.
void write_raw(Sink& sink, std::string_view bytes);

// Puts `surface` on top of the stack, drawn on `sink`: writes `leader` (for example the cursor
// hidden) and draws it.
void push_surface(LiveSurface& surface, Sink& sink, std::string_view leader = {});
// Takes `surface` off the stack. Its rows are erased and the surfaces above it drawn again where
// it was; with `keep`, its last frame stays on the screen as ordinary output instead. `trailer`
// (for example the cursor shown again) is written after it is gone. No effect when not on it.
void pop_surface(LiveSurface& surface, bool keep = false, std::string_view trailer = {});
// Draws `surface` again: only its own changed rows when it is on top, else with the surfaces
// above it. No effect when it is not on the stack.
void refresh_surface(LiveSurface& surface);
// How many surfaces are on the stack (tests, and a caller checking that it left none behind).
int surface_count();

// A surface on the stack for a scope.
class SurfaceScope {
  public:
    SurfaceScope(LiveSurface& surface, Sink& sink, std::string_view leader = {},
                 std::string trailer = {})
        : surface_(surface), trailer_(std::move(trailer)) {
        push_surface(surface, sink, leader);
    }
    ~SurfaceScope() { pop_surface(surface_, false, trailer_); }
    SurfaceScope(const SurfaceScope&) = delete;
    SurfaceScope& operator=(const SurfaceScope&) = delete;

  private:
    LiveSurface& surface_;
    std::string trailer_;
};

}  // namespace term
