#pragma once
// A console: prints markup lines and renderables to standard output or standard error.
//
// The console looks up its stream at every write (term::standard_output() or standard_error()),
// so re-pointing it, or moving the standard streams, takes effect on the next line. Every console
// writes through the terminal's one owner (term/surface.hpp): one print is one write under the
// terminal lock, so lines from several threads never interleave, and a print goes above the live
// surfaces on its terminal (a spinner, a live display, a prompt), whichever console drew them:
// they are cleared, the text written and they are drawn again.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/cells.hpp"
#include "term/renderable.hpp"
#include "term/sink.hpp"

namespace term {

enum class Target { standard_output, standard_error };

class Console {
  public:
    explicit Console(Target target = Target::standard_output);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Re-points the console; the next write goes to the new stream.
    void set_target(Target target);
    Target target() const;

    // Fixes the width and the colour depth (tests, or a caller that knows better); nullopt goes
    // back to detecting them from the stream and the environment (detect_color_depth) at each
    // write.
    void set_width(std::optional<int> width);
    void set_color_depth(std::optional<ColorDepth> depth);

    int width() const;
    int height() const;
    // The colour depth lines are written in; ColorDepth::none writes them without any styling.
    ColorDepth color_depth() const;
    bool is_terminal() const;

    // One line of markup and a line break (several lines if the markup holds line breaks).
    void print(std::string_view markup);
    // A renderable laid out at the console's width.
    void print(const Renderable& renderable);
    // A horizontal rule across the width with the markup title in it.
    void rule(std::string_view title_markup = {});
    // Lines already laid out.
    void print_lines(const std::vector<Line>& lines);
    // Bytes written as they are (escape codes of live displays); flushed.
    void write_raw(std::string_view bytes);
    // Text written as it is (no markup, no layout), above the live surfaces; flushed unless
    // `flush` is false and no surface is drawn (term::write_above).
    void write_above(std::string_view bytes, bool flush = true);

    // The stream the console writes to right now.
    Sink& sink() const;

    // The terminal lock (shared by every console).
    std::recursive_mutex& mutex() const;

  private:
    // Writes lines above the live surfaces; `trim` drops unstyled blanks at their ends (laid-out
    // renderables), while printed text keeps every character it was given.
    void write_lines(const std::vector<Line>& lines, bool trim);

    Target target_;
    std::optional<int> width_;
    std::optional<ColorDepth> depth_;
};

}  // namespace term
