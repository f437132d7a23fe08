#include "term/surface.hpp"

#include <algorithm>
#include <vector>

#include "term/sink.hpp"

namespace term {

namespace {

struct Entry {
    LiveSurface* surface;
    Sink* sink;
    bool drawn = false;   // its last redraw showed something
    bool joined = false;  // a line break was written before it, below the surface under it
};

struct Owner {
    std::recursive_mutex lock;
    std::vector<Entry> stack;  // bottom first
};

// Never destroyed: threads that outlive the command may still print while the process ends.
Owner& _owner() {
    static Owner* o = new Owner;
    return *o;
}

bool _same_terminal(const Sink& a, const Sink& b) {
    if (&a == &b) return true;
    const auto id = a.terminal_id();
    return id != 0 && id == b.terminal_id();
}

// Positions in the stack of the surfaces drawn on the terminal `sink` reaches, bottom first.
std::vector<std::size_t> _on(const Owner& o, const Sink& sink) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < o.stack.size(); ++i) {
        if (_same_terminal(*o.stack[i].sink, sink)) out.push_back(i);
    }
    return out;
}

// Erases the surfaces at on[from..] from the top down; the cursor ends where on[from] began.
std::string _erase_from(Owner& o, const std::vector<std::size_t>& on, std::size_t from) {
    std::string out;
    for (std::size_t j = on.size(); j-- > from;) {
        Entry& e = o.stack[on[j]];
        out += e.surface->erase();
        if (e.joined) out += "\x1b[1A";  // back onto the last row of the surface below
        e.drawn = e.joined = false;
    }
    return out;
}

// Draws the surfaces at on[from..] from the bottom up, each on the rows below the one before.
std::string _redraw_from(Owner& o, const std::vector<std::size_t>& on, std::size_t from) {
    std::string out;
    for (std::size_t j = from; j < on.size(); ++j) {
        Entry& e = o.stack[on[j]];
        std::string drawn = e.surface->redraw();
        if (drawn.empty()) continue;
        bool below = false;
        for (std::size_t k = j; k-- > 0;) {
            if (o.stack[on[k]].drawn) {
                below = true;
                break;
            }
        }
        if (below) {
            out += '\n';
            e.joined = true;
        }
        out += drawn;
        e.drawn = true;
    }
    return out;
}

void _write(Sink& sink, std::string_view bytes, bool flush = true) {
    if (bytes.empty()) return;
    sink.write(bytes);
    if (flush) sink.flush();
}

std::size_t _position(const Owner& o, const std::vector<std::size_t>& on, const LiveSurface& s) {
    for (std::size_t j = 0; j < on.size(); ++j) {
        if (o.stack[on[j]].surface == &s) return j;
    }
    return on.size();
}

const Entry* _find(const Owner& o, const LiveSurface& s) {
    for (const Entry& e : o.stack) {
        if (e.surface == &s) return &e;
    }
    return nullptr;
}

}  // namespace

std::recursive_mutex& terminal_lock() { return _owner().lock; }

void write_above(Sink& sink, std::string_view bytes, bool flush) {
    Owner& o = _owner();
    std::lock_guard guard(o.lock);
    if (o.stack.empty()) {
        _write(sink, bytes, flush);
        return;
    }
    const auto on = _on(o, sink);
    if (on.empty()) {
        _write(sink, bytes, flush);
        return;
    }
    std::string out = _erase_from(o, on, 0);
    out += bytes;
    out += _redraw_from(o, on, 0);
    _write(sink, out);
}

void write_raw(Sink& sink, std::string_view bytes) {
    std::lock_guard guard(_owner().lock);
    _write(sink, bytes);
}

void push_surface(LiveSurface& surface, Sink& sink, std::string_view leader) {
    Owner& o = _owner();
    std::lock_guard guard(o.lock);
    if (_find(o, surface) != nullptr) return;
    o.stack.push_back(Entry{&surface, &sink});
    const auto on = _on(o, sink);
    std::string out(leader);
    out += _redraw_from(o, on, on.size() - 1);
    _write(sink, out);
}

void pop_surface(LiveSurface& surface, bool keep, std::string_view trailer) {
    Owner& o = _owner();
    std::lock_guard guard(o.lock);
    const Entry* found = _find(o, surface);
    if (found == nullptr) return;
    Sink& sink = *found->sink;
    auto on = _on(o, sink);
    const std::size_t at = _position(o, on, surface);
    std::string out;
    if (keep) {
        // Its last frame becomes ordinary output, above every surface that stays.
        out = _erase_from(o, on, 0);
        std::string frame = surface.redraw();
        if (!frame.empty()) out += frame + "\n";
    } else {
        out = _erase_from(o, on, at);
    }
    o.stack.erase(o.stack.begin() + static_cast<std::ptrdiff_t>(on[at]));
    out += trailer;
    on = _on(o, sink);
    out += _redraw_from(o, on, keep ? 0 : at);
    _write(sink, out);
}

void refresh_surface(LiveSurface& surface) {
    Owner& o = _owner();
    std::lock_guard guard(o.lock);
    const Entry* found = _find(o, surface);
    if (found == nullptr) return;
    Sink& sink = *found->sink;
    const auto on = _on(o, sink);
    const std::size_t at = _position(o, on, surface);
    Entry& e = o.stack[on[at]];
    if (at + 1 == on.size() && e.drawn) {
        _write(sink, surface.update());
        return;
    }
    std::string out = _erase_from(o, on, at);
    out += _redraw_from(o, on, at);
    _write(sink, out);
}

int surface_count() {
    std::lock_guard guard(_owner().lock);
    return static_cast<int>(_owner().stack.size());
}

}  // namespace term
