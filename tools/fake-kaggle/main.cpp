// fake-kaggle: a local stand-in for Kaggle's web service, for tests and the demo.
//
//   fake-kaggle [--scenario FILE] [--port N]
//
// Listens on 127.0.0.1 (port N, or one the system picks), prints
// "listening on http://127.0.0.1:PORT" as its first line, and serves until SIGTERM or SIGINT.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "simulator.hpp"

namespace {

constexpr const char* USAGE =
    "usage: fake-kaggle [--scenario FILE] [--port N]\n"
    "  --scenario FILE  the scenario to serve (JSON; see tools/fake-kaggle/README.md)\n"
    "  --port N         listen on port N of 127.0.0.1 (default: any free port)\n";

int usage_error(const std::string& message) {
    std::cerr << "fake-kaggle: " << message << "\n" << USAGE;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenario_file;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << USAGE;
            return 0;
        }
        if ((arg == "--scenario" || arg == "--port") && i + 1 >= argc)
            return usage_error(arg + " needs a value");
        if (arg == "--scenario") {
            scenario_file = argv[++i];
        } else if (arg == "--port") {
            const std::string value = argv[++i];
            try {
                std::size_t used = 0;
                port = std::stoi(value, &used);
                if (used != value.size() || port < 0 || port > 65535)
                    throw std::out_of_range(value);
            } catch (const std::exception&) {
                return usage_error("not a port number: " + value);
            }
        } else {
            return usage_error("unknown argument: " + arg);
        }
    }

    fake::Json scenario = fake::Json::object();
    if (!scenario_file.empty()) {
        std::ifstream in(scenario_file);
        if (!in) return usage_error("cannot read the scenario " + scenario_file);
        std::stringstream text;
        text << in.rdbuf();
        scenario = fake::Json::parse(text.str(), nullptr, false);
        if (!scenario.is_object())
            return usage_error("the scenario " + scenario_file + " is not a JSON object");
    }

    // SIGTERM and SIGINT are taken by one thread, so the server stops cleanly from ordinary code.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    fake::Simulator simulator(std::move(scenario));
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Idle connections are let go soon, so a stop never waits long for them.
    server.set_keep_alive_timeout(2);
    // An answer goes out at once, as from Kaggle's front ends: without this, the head and body of
    // an answer on a reused connection wait for the client's delayed acknowledgement (tens of
    // milliseconds a call).
    server.set_tcp_nodelay(true);
    simulator.attach(server);

    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::cerr << "fake-kaggle: cannot listen on 127.0.0.1"
                  << (port ? ":" + std::to_string(port) : "") << ": " << std::strerror(errno)
                  << "\n";
        return 1;
    }
    simulator.set_port(bound);

    // A stop asked for before the server loop has begun must wait for it: stopping a server that
    // is not running yet does nothing, and the loop would then run on.
    std::atomic<bool> loop_over{false};
    std::thread waiter([&] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        simulator.stop();
        while (!loop_over) {
            if (server.is_running()) {
                server.stop();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::printf("listening on http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
    const bool served = server.listen_after_bind();
    loop_over = true;

    // The server can only end through the waiter; make sure it is not left waiting.
    if (waiter.joinable()) {
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    }
    return served ? 0 : 1;
}
