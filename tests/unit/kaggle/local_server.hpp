#pragma once
// A small HTTP server on 127.0.0.1 for the client's tests: handlers are registered per test, and
// every request that reached it is recorded (method, path, body, headers).

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kaggle_test {

struct Seen {
    std::string method;
    std::string path;
    std::string body;
    std::string authorization;
    std::string user_agent;
};

class LocalServer {
  public:
    LocalServer() {
        // Recorded before the answer goes out, so a test sees every request its call made.
        server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mu_);
            seen_.push_back({req.method, req.path, req.body, req.get_header_value("Authorization"),
                             req.get_header_value("User-Agent")});
        });
        port_ = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::yield();
    }
    ~LocalServer() {
        server.stop();
        thread_.join();
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // http://127.0.0.1:<port>
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The same server under another host name: a different origin for the client.
    std::string other_origin_url() const { return "http://localhost:" + std::to_string(port_); }
    int port() const { return port_; }

    std::vector<Seen> seen() const {
        std::lock_guard lock(mu_);
        return seen_;
    }
    std::vector<Seen> seen_path(const std::string& path) const {
        std::vector<Seen> out;
        for (auto& s : seen()) {
            if (s.path == path) out.push_back(s);
        }
        return out;
    }

    httplib::Server server;

  private:
    mutable std::mutex mu_;
    std::vector<Seen> seen_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace kaggle_test
