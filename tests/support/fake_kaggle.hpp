#pragma once
// The Kaggle simulator (tools/fake-kaggle) for a test: started with a scenario, reachable at
// url(), inspected through its control endpoints, stopped when the object goes away.
//
//   support::FakeKaggle kaggle(R"({"credentials": {"username": "alice", "key": "k"}})"_json);
//   auto env = support::isolated_env(tmp.path(), {.endpoint = kaggle.url(), .key = "k"});
//   ...run ostrel...
//   auto pushes = kaggle.requests("SaveKernel");
//
// The scenario format is described in tools/fake-kaggle/README.md. Needs FAKE_KAGGLE_BINARY, the
// simulator's path, which the test helper of the build defines. Header-only; speaks HTTP to the
// simulator over a plain socket, so a test needs no HTTP library.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"
#include "support/tmp.hpp"

namespace support {

using FakeJson = nlohmann::ordered_json;

// One answer of a plain HTTP exchange with the simulator.
struct HttpReply {
    int status = 0;
    std::string body;
};

// A minimal HTTP/1.1 exchange with 127.0.0.1:port (one request, "Connection: close").
// Throws std::runtime_error when nothing answers.
inline HttpReply http_exchange(int port, const std::string& method, const std::string& target,
                               const std::string& body = {},
                               const std::string& content_type = "application/json") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to the Kaggle simulator on port " +
                                 std::to_string(port));
    }
    std::string request = method + " " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    if (!body.empty() || method == "POST" || method == "PUT")
        request += "Content-Type: " + content_type +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t put = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) {
            ::close(fd);
            throw std::runtime_error("sending to the Kaggle simulator failed");
        }
        sent += static_cast<std::size_t>(put);
    }
    std::string raw;
    char buf[65536];
    for (;;) {
        ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0) break;
        raw.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    HttpReply reply;
    auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos || raw.compare(0, 5, "HTTP/") != 0)
        throw std::runtime_error("the Kaggle simulator sent no HTTP answer");
    reply.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
    std::string head = raw.substr(0, head_end);
    std::string rest = raw.substr(head_end + 4);
    std::string lower_head = head;
    for (auto& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower_head.find("transfer-encoding: chunked") != std::string::npos) {
        std::size_t pos = 0;
        while (pos < rest.size()) {
            auto eol = rest.find("\r\n", pos);
            if (eol == std::string::npos) break;
            std::size_t size = std::stoul(rest.substr(pos, eol - pos), nullptr, 16);
            if (size == 0) break;
            reply.body.append(rest, eol + 2, size);
            pos = eol + 2 + size + 2;
        }
    } else {
        reply.body = std::move(rest);
    }
    return reply;
}

class FakeKaggle {
  public:
    // Starts the simulator with `scenario` (a JSON object; {} for the defaults).
    explicit FakeKaggle(const FakeJson& scenario = FakeJson::object(),
                        std::vector<std::string> extra_args = {})
        : dir_(std::make_unique<TempDir>("fake-kaggle")) {
        const auto file = dir_->path() / "scenario.json";
        std::ofstream(file) << scenario.dump(2);
        start(file, std::move(extra_args));
    }
    // Starts the simulator with the scenario in `file`.
    static FakeKaggle from_file(const std::filesystem::path& file) { return FakeKaggle(file); }
    // Starts the simulator with the scenario written as JSON text. Throws std::invalid_argument
    // when the text is not JSON.
    static FakeKaggle from_text(const std::string& text) {
        FakeJson scenario = FakeJson::parse(text, nullptr, false);
        if (scenario.is_discarded()) throw std::invalid_argument("the scenario is not JSON");
        return FakeKaggle(scenario);
    }

    FakeKaggle(FakeKaggle&&) = default;
    FakeKaggle& operator=(FakeKaggle&&) = default;
    ~FakeKaggle() = default;  // the Child member stops the process (SIGTERM, then SIGKILL)

    // "http://127.0.0.1:PORT", the value for KAGGLE_API_ENDPOINT.
    const std::string& url() const { return url_; }
    int port() const { return port_; }

    // Every request recorded so far (control requests excluded), oldest first. Each record:
    // {"seq", "method", "path", "rpc", "body", "user", "auth", "status"}.
    FakeJson requests() const { return get_json("/_fake/requests"); }
    // Only the records of one RPC method ("SaveKernel") or request kind ("logs", "storage",
    // "upload").
    std::vector<FakeJson> requests(const std::string& rpc) const {
        std::vector<FakeJson> out;
        for (const auto& r : requests())
            if (r.value("rpc", "") == rpc) out.push_back(r);
        return out;
    }
    // Waits until at least `count` requests of `rpc` have been recorded (asking every 20 ms), for
    // tests whose program runs on its own; false when `timeout` passes first.
    bool wait_for(const std::string& rpc, std::size_t count,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (requests(rpc).size() >= count) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            ::usleep(20000);
        }
    }
    // Forgets the recorded requests.
    void clear_requests() const { post("/_fake/requests/clear", "{}"); }

    // Replaces the scenario, or with `merge` applies it as a JSON merge patch onto the current
    // one. Counters (status positions, log attachments, remaining faults) start afresh; pushed
    // kernels, uploads and recorded requests are kept.
    void set_scenario(const FakeJson& scenario, bool merge = false) const {
        post(merge ? "/_fake/scenario?merge=1" : "/_fake/scenario", scenario.dump());
    }
    // Back to the scenario it started with: pushes, uploads, counters and records forgotten.
    void reset() const { post("/_fake/reset", "{}"); }
    // What it holds now: {"kernels": {ref: {...pushed text and metadata...}}, "datasets": {...},
    // "blobs": {...}}.
    FakeJson state() const { return get_json("/_fake/state"); }

    // Stops it now (SIGTERM, then SIGKILL); returns how it ended.
    RunResult stop() { return child_ ? child_->stop() : RunResult{}; }

  private:
    explicit FakeKaggle(const std::filesystem::path& file) { start(file, {}); }

    void start(const std::filesystem::path& scenario_file, std::vector<std::string> extra_args) {
        std::vector<std::string> args{"--scenario", scenario_file.string()};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
#ifdef FAKE_KAGGLE_BINARY
        const std::string binary = FAKE_KAGGLE_BINARY;
#else
        const std::string binary = "fake-kaggle";
#endif
        child_ = std::make_unique<Child>(binary, args);
        auto line = child_->read_line(std::chrono::seconds(30));
        const std::string prefix = "listening on http://127.0.0.1:";
        if (!line || line->rfind(prefix, 0) != 0) {
            std::string err = child_->stop().err;
            throw std::runtime_error("the Kaggle simulator did not start: " +
                                     (line ? *line : std::string("(no output)")) + " " + err);
        }
        port_ = std::stoi(line->substr(prefix.size()));
        url_ = "http://127.0.0.1:" + std::to_string(port_);
    }

    FakeJson get_json(const std::string& target) const {
        HttpReply reply = http_exchange(port_, "GET", target);
        if (reply.status != 200)
            throw std::runtime_error("GET " + target + " answered " + std::to_string(reply.status) +
                                     ": " + reply.body);
        return FakeJson::parse(reply.body);
    }
    void post(const std::string& target, const std::string& body) const {
        HttpReply reply = http_exchange(port_, "POST", target, body);
        if (reply.status != 200)
            throw std::runtime_error("POST " + target + " answered " +
                                     std::to_string(reply.status) + ": " + reply.body);
    }

    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Child> child_;
    std::string url_;
    int port_ = 0;
};

}  // namespace support
