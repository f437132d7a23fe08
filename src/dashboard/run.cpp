// The dashboard's entry: refusals, the workers, the paint loop and the hand-over to `execute`.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/interrupt.hpp"
#include "dashboard/dashboard.hpp"
#include "dispatch/dispatch.hpp"
#include "identity/identity.hpp"
#include "repl/repl.hpp"
#include "term/input.hpp"
#include "ui/output.hpp"

namespace ostrel::dashboard {

namespace {

// Starts one worker that ends with the process; nobody joins it.
template <class F>
void _start(std::string_view name, F&& body) {
    // Detached, so `body` has to own all it uses: the lambdas passed in below copy their shared
    // pointers, which keeps the state and the services alive even after run() has returned.
    base::spawn_named(std::string(name), std::forward<F>(body)).detach();
}

// The four workers share one const Services object. If a thread fails to start, the exception
// leaves here with the earlier ones already running; run() catches it and quits the state, which
// tells them to end.
void _start_workers(const std::shared_ptr<DashboardState>& state, double interval) {
    auto services = std::make_shared<const Services>(default_services());
    _start("ostrel-notebooks", [state, services] { _poll_notebooks(state, *services); });
    _start("ostrel-status",
           [state, services, interval] { _poll_status(state, *services, interval); });
    _start("ostrel-quota", [state, services] { _poll_account(state, *services); });
    _start(STREAM_THREAD_NAME, [state, services] { _stream(state, services->stream); });
}

[[noreturn]] void _throw_interrupted() {
    base::clear_interrupt();
    throw base::Interrupted();
}

// One stretch of the full-screen display: the pending action, or none when the user quit.
std::optional<std::string> paint_stretch(term::Console& console, DashboardState& state) {
    // The display may also be redrawn from another thread when something is printed above it, so
    // the frame is swapped and read under a lock, and never changed once handed over.
    Frame frame(std::make_shared<const term::Layout>(build_layout(state.snapshot())));
    // The painter holds `frame` by reference, so `frame` must be declared before `live` and is
    // thus destroyed after it.
    term::LiveRegion live(console,
                          [&frame](int width, int height) {
                              const std::shared_ptr<const term::Layout> now = frame.snapshot();
                              return now->render(width, height).lines();
                          },
                          {.refresh_per_second = 1.0 / TICK,
                           .transient = false,
                           .full_screen = true,
                           .own_thread = false});
    // In place before live.start(), so that a SIGTERM, SIGHUP or Ctrl-Z during the display is
    // noted for _loop to act on instead of ending or stopping the process at once.
    detail::ScreenSignals signals;
    live.start();
    live.refresh();
    detail::KeyReader keys(STDIN_FILENO);
    keys.open();
    return _loop(live, frame, state, keys);
    // The key reader closes first (terminal mode restored), then the display (main screen back).
}

}  // namespace

namespace {

// Number of the last ending signal, 0 for none. Nothing here resets it, so run() can still read it
// after the ScreenSignals object is gone: SIGTERM is 15, which gives exit code 143.
std::atomic<int> g_ending{0};
std::atomic<bool> g_stopped{false};
constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGHUP};

// Stores to atomics and nothing more, because very little may be called from a signal handler;
// _loop looks at the flags once per pass.
extern "C" void _note_signal(int signum) {
    if (signum == SIGTSTP) {
        g_stopped.store(true);
    } else {
        g_ending.store(signum);
    }
}

// One slot per entry of ENDING_SIGNALS, in the same order, so the two arrays must grow together.
// Being globals, the slots serve one ScreenSignals at a time: a second live one would save our own
// handler as the previous one.
struct sigaction g_previous[2];
struct sigaction g_previous_stop;

}  // namespace

detail::ScreenSignals::ScreenSignals() {
    struct sigaction sa {};
    sa.sa_handler = _note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
        ::sigaction(ENDING_SIGNALS[i], &sa, &g_previous[i]);
    ::sigaction(SIGTSTP, &sa, &g_previous_stop);
}

detail::ScreenSignals::~ScreenSignals() {
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
        ::sigaction(ENDING_SIGNALS[i], &g_previous[i], nullptr);
    ::sigaction(SIGTSTP, &g_previous_stop, nullptr);
}

int detail::ScreenSignals::ending() { return g_ending.load(); }

// Reads and resets in one step, so several Ctrl-Z between two looks count as one stop and a signal
// cannot get lost between the read and the reset.
bool detail::ScreenSignals::take_stop() { return g_stopped.exchange(false); }

// With our handler in place a raised SIGTSTP would just set the flag again, so the default action
// is installed for the raise and ours is put back once the process continues.
void detail::ScreenSignals::stop_now() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction ours {};
    ::sigaction(SIGTSTP, &dfl, &ours);
    ::raise(SIGTSTP);  // stopped here until continued (`fg`)
    ::sigaction(SIGTSTP, &ours, nullptr);
}

// Takes the `id` from the folder's metadata file. A missing folder, file or key, bad JSON and a
// document that is not an object all give none, so the dashboard then starts with no kernel
// attached.
std::optional<std::string> project_ref(const std::optional<fs::path>& folder) {
    if (!folder || folder->empty()) return std::nullopt;
    try {
        std::ifstream in(*folder / "kernel-metadata.json", std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream buf;
        buf << in.rdbuf();
        const base::Json doc = base::Json::parse(buf.str());
        if (!doc.is_object()) return std::nullopt;
        const auto it = doc.find("id");
        if (it == doc.end()) return std::nullopt;
        const base::Json& id = *it;
        // Empty values count as no id: null, "", false, 0, [] and {}.
        if (id.is_null() || (id.is_string() && id.get<std::string>().empty()) ||
            (id.is_boolean() && !id.get<bool>()) || (id.is_number() && id.get<double>() == 0) ||
            ((id.is_array() || id.is_object()) && id.empty())) {
            return std::nullopt;
        }
        if (id.is_string()) return id.get<std::string>();
        // Any other id is given as its JSON text, 42 as "42"; a string skips dump(), which would
        // add quotes.
        return id.dump();
    } catch (...) {
        return std::nullopt;
    }
}

// Keys are applied in typing order and unbound ones are dropped. A quit does not end the batch, so
// an `x` typed after a `q` is still queued; take_request() then discards it.
void _drain(detail::KeyReader& keys, DashboardState& state) {
    for (const std::string& key : keys.take()) handle_key(key, state);
}

std::optional<std::string> _loop(term::LiveRegion& live, Frame& frame, DashboardState& state,
                                 detail::KeyReader& keys, double tick) {
    while (!state.stop().is_set()) {
        if (detail::ScreenSignals::ending() != 0) {
            state.quit();
            return std::nullopt;
        }
        if (detail::ScreenSignals::take_stop()) {
            // Keys first (the shell's mode back), then the screen; the reverse when continued.
            keys.suspend();
            live.suspend();
            detail::ScreenSignals::stop_now();
            keys.resume();
            live.resume();
        }
        // Keys come before the request check, so an `x` or `q` takes effect in this pass, without
        // another frame being painted.
        _drain(keys, state);
        std::optional<std::string> action = state.take_request();
        if (action) return action;
        if (state.stop().is_set()) return std::nullopt;
        const int height = live.height();
        const DashboardView view = state.snapshot();
        const int run_height = _run_height(view, height);
        frame.set(std::make_shared<const term::Layout>(
            build_layout(view, std::nullopt, _log_height(height, run_height),
                         _notebook_height(height), run_height)));
        live.refresh();
        // Ctrl-C ends the wait with base::Interrupted; a quit ends it at once.
        state.stop().wait_interruptible(tick);
    }
    return std::nullopt;
}

// Runs between two stretches: paint_stretch has returned by then, so its key reader and display
// are gone and the command has the ordinary screen and terminal mode to itself.
void _run_execute(DashboardState& state) {
    ui::header(std::string(identity::CLI_COMMAND) + " execute");
    std::error_code ec;
    const fs::path where = state.project() ? *state.project() : fs::current_path(ec);
    ui::dim("in " + where.string());
    dispatch::DispatchOptions options;
    if (state.project()) options.project = state.project()->string();
    const int code = dispatch::dispatch({"execute"}, options);
    if (code != 0) ui::note("exit " + std::to_string(code));
    const std::string_view prompt = "\nPress Enter to return to the dashboard\u2026 ";
    ui::console()->write_raw(prompt);
    try {
        if (!term::read_line(STDIN_FILENO, base::interrupt_fd(), &_throw_interrupted)) state.quit();
    } catch (const base::Interrupted&) {
        state.quit();
    }
    // Wakes the pollers so the next stretch can show the effects of the run without waiting out
    // their periods.
    state.request_refresh();
}

int run(const repl::Session* session, std::optional<fs::path> project, double interval) {
    term::Console* console = ui::console();
    // The paint stream itself must be a terminal (in JSON mode too).
    if (!repl::interactive_ok() || !console->is_terminal()) {
        ui::error("The dashboard needs a terminal \u2014 it paints a full screen.");
        ui::note("It wants a terminal on stdin and stdout, TERM other than 'dumb', and " +
                 std::string(repl::NO_REPL_ENV_VAR) + " unset.");
        const std::string cmd(identity::CLI_COMMAND);
        ui::note("Without one:  " + cmd + " notebooks, " + cmd + " status, " + cmd + " logs");
        return EXIT_NO_TERMINAL;
    }
    std::optional<fs::path> folder;
    if (project && !project->empty()) {
        folder = std::move(project);
    } else if (session && session->project && !session->project->empty()) {
        folder = session->project;
    }
    auto state = std::make_shared<DashboardState>(folder, project_ref(folder));
    try {
        _start_workers(state, interval);
    } catch (...) {
        // A thread that cannot start (no resources left) is reported, never thrown on.
        ui::error("The dashboard could not start its workers: " + _brief(std::current_exception()));
        state->quit();
        return EXIT_FAILURE;
    }
    int code = EXIT_OK;
    try {
        // Each pass is one stretch with a new display and key reader. Just the execute action
        // leads to another pass; an empty result, from a quit or a signal, differs from it and
        // breaks out.
        while (!state->stop().is_set()) {
            const std::optional<std::string> action = paint_stretch(*console, *state);
            if (action != ACTION_EXECUTE) break;
            _run_execute(*state);
        }
    } catch (const base::Interrupted&) {
        base::clear_interrupt();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (ui::traceback_enabled()) {
            std::fputs(ui::full_trace(error).c_str(), stderr);
        } else {
            ui::error("The dashboard stopped: " + _brief(error));
            ui::note("Set " + std::string(ui::TRACEBACK_ENV_VAR) + "=1 for the full traceback.");
        }
        code = EXIT_FAILURE;
    }
    // After an interrupt or an error the state may not have been told to quit yet; after a normal
    // quit this merely sets the same flags again.
    state->quit();
    // Ended by SIGTERM or SIGHUP: the terminal is back as it was, and the exit says which signal.
    if (const int signum = detail::ScreenSignals::ending(); signum != 0) return 128 + signum;
    return code;
}

}  // namespace ostrel::dashboard
