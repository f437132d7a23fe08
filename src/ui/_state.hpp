#pragma once
// The unit's process-wide state (private to src/ui).

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "term/console.hpp"
#include "term/sink.hpp"

namespace ostrel::ui::_detail {

struct State {
    State();

    std::atomic<bool> compact{false};
    std::atomic<bool> json{false};
    std::unique_ptr<term::Console> console;
    std::unique_ptr<term::Console> err_console;
    std::mutex data_mu;                       // guards data_stream
    std::shared_ptr<term::Sink> data_stream;  // pinned standard output of JSON mode
    std::optional<bool> stdin_terminal;       // test hook: what can_ask() sees
    std::once_flag initialized;
};

State& state();

// Whether OSTREL_COMPACT asks for compact mode: present with any non-empty value ("0" included).
bool _compact_from_env();

// Number of code points in `text`.
int _char_count(std::string_view text);

}  // namespace ostrel::ui::_detail
