/*
 * Shows a message in a progress display for the length of a scope. The constructor enters and the
 * destructor exits; entered_ and exited_ make each step happen at most once. In JSON mode no
 * display is created, and that mode is read again on entry.
 */
#include "term/live.hpp"
#include "ui/output.hpp"

namespace ostrel::ui {

struct Spinner::State {
    std::mutex mu;
    std::string message;
    std::unique_ptr<term::Progress> progress;
    int task = -1;
};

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
    state_->progress = std::make_unique<term::Progress>(*console(), SPINNER_THREAD);
    state_->task = state_->progress->add_task(state_->message);
    state_->progress->start();
}

void Spinner::update(std::string msg) {
    // The message is stored even when nothing is showing, so an update made before enter()
    // supplies the text that add_task receives.
    std::lock_guard lock(state_->mu);
    state_->message = std::move(msg);
    if (_silent || !entered_) return;
    if (state_->progress) state_->progress->update(state_->task, state_->message);
}

void Spinner::exit() {
    if (!entered_ || exited_) return;
    exited_ = true;
    if (_silent) return;
    state_->progress->stop();
    state_->progress.reset();
}

}  // namespace ostrel::ui
