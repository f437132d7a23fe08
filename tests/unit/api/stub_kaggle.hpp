#pragma once
// A scripted stand-in for Kaggle's web service, on 127.0.0.1, for the service client's tests.
//
// Each test says how each RPC method answers (a function of the request body), and what the log
// stream and file URLs serve; the stub records every request it got. It is deliberately small: the
// full simulator serves the end-to-end tests, this one lets a test pin down exactly which calls a
// single operation makes.

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"

namespace apitest {

using Json = base::Json;

struct Reply {
    int status = 200;
    Json body = Json::object();
    std::string location;  // for a redirect
    Reply() = default;
    Reply(Json b) : body(std::move(b)) {}  // NOLINT(google-explicit-constructor)
    Reply(int s, Json b) : status(s), body(std::move(b)) {}
};

struct Request {
    std::string method;         // the RPC method ("ListKernels"), or the HTTP path for plain GETs
    Json body;                  // the RPC body, or null
    std::string authorization;  // the Authorization header as sent
};

// What the log stream of one attachment sends: SSE events (each a JSON text or any payload), then
// either the END_OF_LOG sentinel or a cut (the body just stops).
struct StreamScript {
    std::vector<std::string> events;
    bool end_of_log = true;
    int status = 200;
    // Serve the events as a stored log (a JSON array, not SSE).
    bool stored = false;
};

class StubKaggle {
  public:
    using Handler = std::function<Reply(const Json& body)>;
    using StreamHandler = std::function<StreamScript(int attachment)>;

    StubKaggle() {
        server_.Post(R"(/v1/([^/]+)/([^/]+))", [this](const httplib::Request& req,
                                                      httplib::Response& res) {
            std::string method = req.matches[2];
            Json body =
                Json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
            Handler handler;
            {
                std::lock_guard lock(mu_);
                requests_.push_back({method, body, req.get_header_value("Authorization")});
                auto it = handlers_.find(method);
                if (it != handlers_.end()) handler = it->second;
            }
            Reply reply = handler ? handler(body) : Reply(404, Json{{"message", "no such method"}});
            res.status = reply.status;
            if (!reply.location.empty()) res.set_header("Location", reply.location);
            res.set_content(reply.body.dump(), "application/json");
        });
        server_.Put(R"(/upload/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            requests_.push_back({"PUT", Json(req.body), req.get_header_value("Authorization")});
            res.status = 200;
        });
        server_.Get(R"(/v1/kernels/logs/stream/([^/]+)/([^/]+))",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        StreamHandler handler;
                        int attachment = 0;
                        {
                            std::lock_guard lock(mu_);
                            requests_.push_back(
                                {"logs/stream", nullptr, req.get_header_value("Authorization")});
                            handler = stream_;
                            attachment = attachments_++;
                        }
                        if (!handler) {
                            res.status = 404;
                            return;
                        }
                        serve_stream(handler(attachment), res);
                    });
        server_.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string name = req.matches[1];
            std::lock_guard lock(mu_);
            requests_.push_back({"/files/" + name, nullptr, req.get_header_value("Authorization")});
            auto it = files_.find(name);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~StubKaggle() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    StubKaggle(const StubKaggle&) = delete;
    StubKaggle& operator=(const StubKaggle&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void on(const std::string& method, Handler handler) {
        std::lock_guard lock(mu_);
        handlers_[method] = std::move(handler);
    }
    void on_stream(StreamHandler handler) {
        std::lock_guard lock(mu_);
        stream_ = std::move(handler);
    }
    // A file served at {url}/files/{name}.
    void file(const std::string& name, std::string content) {
        std::lock_guard lock(mu_);
        files_[name] = std::move(content);
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::vector<Json> bodies(const std::string& method) const {
        std::vector<Json> out;
        for (const Request& r : requests()) {
            if (r.method == method) out.push_back(r.body);
        }
        return out;
    }
    int count(const std::string& method) const { return static_cast<int>(bodies(method).size()); }
    void clear_requests() {
        std::lock_guard lock(mu_);
        requests_.clear();
    }

  private:
    static void serve_stream(const StreamScript& script, httplib::Response& res) {
        res.status = script.status;
        if (script.stored) {
            std::string body = "[";
            for (std::size_t i = 0; i < script.events.size(); ++i) {
                if (i) body += ",\n";
                body += script.events[i];
            }
            body += "]";
            res.set_content(body, "application/json");
            return;
        }
        std::string body;
        for (const std::string& e : script.events) body += "data: " + e + "\n\n";
        if (script.end_of_log) body += "data: END_OF_LOG\n\n";
        res.set_content(body, "text/event-stream");
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::map<std::string, Handler> handlers_;
    StreamHandler stream_;
    int attachments_ = 0;
    std::map<std::string, std::string> files_;
    std::vector<Request> requests_;
};

}  // namespace apitest
