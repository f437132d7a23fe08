/*
 * A gtest fixture owns one simulator and wraps each kind of request in a helper that opens a new
 * HTTP client, sends the call and flattens the result into an Answer or a Stream. Tests call
 * start() first, because the helpers read the simulator's address through fake_, which is null
 * until then. A failed transfer comes back as status 0 instead of an exception, so tests can
 * assert on it.
 */
#pragma once
// Drives the Kaggle simulator over HTTP, as the program's client would.

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_kaggle.hpp"

namespace fktest {

using Json = support::FakeJson;

inline constexpr const char* KERNELS = "kernels.KernelsApiService";
inline constexpr const char* DATASETS = "datasets.DatasetApiService";
inline constexpr const char* BLOBS = "blobs.BlobApiService";

struct Answer {
    int status = 0;  // 0: no answer at all
    Json body;       // parsed JSON, or null
    std::string text;
    httplib::Headers headers;
};

// Parsing runs with exceptions off: a body that is not JSON yields a discarded value, which
// becomes null here, while text still holds the raw bytes.
inline Answer answer_of(const httplib::Result& r) {
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.text = r->body;
    a.headers = r->headers;
    a.body = Json::parse(r->body, nullptr, false);
    if (a.body.is_discarded()) a.body = nullptr;
    return a;
}

// Credentials every test scenario accepts unless it says otherwise.
inline constexpr const char* USER = "alice";
inline constexpr const char* KEY = "s3cret-key";

// Credentials given by the scenario are kept whole, not merged: one that names only a token gets
// no KEY added.
inline Json with_credentials(Json scenario) {
    if (!scenario.contains("credentials"))
        scenario["credentials"] = {{"username", USER}, {"key", KEY}};
    return scenario;
}

class Fake : public ::testing::Test {
  protected:
    void start(const Json& scenario = Json::object()) {
        // A second start() in the same test replaces the simulator, so recorded requests and
        // kernels begin afresh and clients made earlier hold the old address.
        fake_ = std::make_unique<support::FakeKaggle>(with_credentials(scenario));
    }
    support::FakeKaggle& fake() { return *fake_; }

    httplib::Client client(bool auth = true) const {
        httplib::Client c(fake_->url());
        if (auth) c.set_basic_auth(USER, KEY);
        c.set_read_timeout(30, 0);
        return c;
    }

    Answer rpc(const std::string& method, const Json& body = Json::object(),
               const std::string& service = KERNELS) const {
        auto c = client();
        return answer_of(
            c.Post(("/v1/" + service + "/" + method).c_str(), body.dump(), "application/json"));
    }
    Answer get(const std::string& url_or_path, bool auth = false) const {
        std::string path = url_or_path;
        // The client is already bound to the host, so a full URL handed out by the simulator is
        // cut down to its path. rfind with position 0 is a starts-with test.
        if (path.rfind(fake_->url(), 0) == 0) path = path.substr(fake_->url().size());
        auto c = client(auth);
        return answer_of(c.Get(path.c_str()));
    }

    Answer status_of_answer(const std::string& owner, const std::string& slug) const {
        return rpc("GetKernelSessionStatus", {{"userName", owner}, {"kernelSlug", slug}});
    }
    Json status_of(const std::string& owner, const std::string& slug) const {
        return status_of_answer(owner, slug).body;
    }

    // One attachment to the log stream: the `data:` payloads received, and whether the
    // transfer ended properly.
    struct Stream {
        int status = 0;
        std::string content_type;
        std::vector<std::string> payloads;
        std::string raw;
        bool complete = false;
    };
    Stream stream(const std::string& ref) const {
        auto c = client();
        Stream s;
        auto r = c.Get(("/v1/kernels/logs/stream/" + ref).c_str(), [&](const char* data, size_t n) {
            s.raw.append(data, n);
            return true;
        });
        // A transfer that breaks off gives a false result, so status stays 0 and the content type
        // empty even when raw already holds events.
        s.complete = static_cast<bool>(r);
        if (r) {
            s.status = r->status;
            s.content_type = r->get_header_value("Content-Type");
        }
        std::size_t pos = 0;
        // Each event runs from "data: " to a blank line. For "data: a\n\n", end is 7 and the
        // payload is 7 - 0 - 6 = 1 character. An event cut before its blank line is dropped.
        while ((pos = s.raw.find("data: ", pos)) != std::string::npos) {
            auto end = s.raw.find("\n\n", pos);
            if (end == std::string::npos) break;
            s.payloads.push_back(s.raw.substr(pos + 6, end - pos - 6));
            pos = end + 2;
        }
        return s;
    }

    std::unique_ptr<support::FakeKaggle> fake_;
};

}  // namespace fktest
