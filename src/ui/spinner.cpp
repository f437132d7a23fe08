#include "base/event.hpp"
#include "base/threads.hpp"
#include "term/live.hpp"
#include "term/surface.hpp"
#include "ui/_state.hpp"
#include "ui/output.hpp"

namespace ostrel::ui {

struct Spinner::State {
    std::mutex mu;
    base::Event stop;
    std::string message;
    base::NamedThread thread;
    std::unique_ptr<term::Progress> progress;
    int task = -1;
    std::size_t idx = 0;
};

const std::array<std::string_view, 10>& Spinner::frames() {
    static constexpr std::array<std::string_view, 10> f = {"\u280b", "\u2819", "\u2839", "\u2838",
                                                           "\u283c", "\u2834", "\u2826", "\u2827",
                                                           "\u2807", "\u280f"};
    return f;
}

Spinner::Spinner(std::string message, std::defer_lock_t)
    : state_(std::make_shared<State>()), _silent(is_json()) {
    state_->message = std::move(message);
}

Spinner::Spinner(std::string message) : Spinner(std::move(message), std::defer_lock) { enter(); }

Spinner::~Spinner() {
    try {
        exit();
    } catch (...) {
        // Leaving the scope must never replace the failure that is leaving it.
    }
}

void Spinner::enter() {
    if (entered_) return;
    entered_ = true;
    _silent = is_json();
    if (_silent) return;
    if (_has_renderer()) {
        state_->progress = std::make_unique<term::Progress>(*console());
        state_->task = state_->progress->add_task(state_->message);
        state_->progress->start();
        return;
    }
    state_->idx = 0;
    state_->thread = base::spawn_named("ostrel-spinner", [this] { _spin(); });
}

void Spinner::_spin() {
    State& s = *state_;
    while (!s.stop.is_set()) {
        std::string text;
        {
            std::lock_guard lock(s.mu);
            const std::string_view frame = frames()[s.idx % frames().size()];
            text = "\r" + style("info", frame) + " " + s.message;
            ++s.idx;
        }
        term::write_raw(term::standard_output(), text);
        s.stop.wait(0.1);
    }
}

void Spinner::update(std::string msg) {
    std::lock_guard lock(state_->mu);
    state_->message = std::move(msg);
    if (_silent || !entered_) return;
    if (state_->progress) state_->progress->update(state_->task, state_->message);
}

void Spinner::exit() {
    if (!entered_ || exited_) return;
    exited_ = true;
    if (_silent) return;
    if (state_->progress) {
        state_->progress->stop();
        state_->progress.reset();
        return;
    }
    state_->stop.set();
    state_->thread.join();
    const int blanks = _detail::_char_count(state_->message) + 4;
    term::write_raw(term::standard_output(),
                    "\r" + std::string(static_cast<std::size_t>(blanks), ' ') + "\r");
}

}  // namespace ostrel::ui
