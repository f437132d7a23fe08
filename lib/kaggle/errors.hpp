#pragma once
// The failures of the Kaggle web client.
//
// All of them derive from std::runtime_error, so a `catch (const std::exception&)` treats them as
// ordinary failures. No message ever holds a user's key or token.

#include <stdexcept>
#include <string>

namespace kaggle {

// Every key or token the client has signed in with, replaced by "***" (a last guard: no failure
// message built from a service's answer can carry one).
std::string scrub_secrets(std::string text);
// Adds a secret for scrub_secrets to hide (called when credentials are taken into use).
void remember_secret(const std::string& secret);

// The service answered with an HTTP failure status, or refused a request inside a successful answer
// (status() is then the HTTP status of that answer, usually 200). The message starts with the
// status and its reason phrase: "404 Not Found: <the service's own message>". status() is 0 for a
// failure that never got an HTTP answer (see TransportError).
class HttpError : public std::runtime_error {
  public:
    HttpError(int status, const std::string& message)
        : std::runtime_error(scrub_secrets(message)), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

// The request never got an answer: DNS, connect, TLS, a stall, a connection cut mid-answer. The
// message is curl's own description ("Couldn't connect to server", "Timeout was reached", ...),
// prefixed by what was being done. status() is 0.
class TransportError : public HttpError {
  public:
    explicit TransportError(const std::string& message) : HttpError(0, message) {}
};

// No credentials could be found, or the service rejected them when asked to verify them. The
// message says where credentials are looked for and what to do next.
class AuthError : public std::runtime_error {
  public:
    explicit AuthError(const std::string& message) : std::runtime_error(message) {}
};

// The service offers no way to do this here (cancelling a run whose session id the service does not
// reveal, for instance). what() is the operation's name, e.g. "kernels_cancel", so that callers can
// tell which capability is missing.
class Unsupported : public std::runtime_error {
  public:
    explicit Unsupported(const std::string& operation) : std::runtime_error(operation) {}
    const char* operation() const { return what(); }
};

// A file name from the service or from an archive would land outside its destination folder (an
// absolute path, a ".." step, a link that leads out). Nothing was written for it.
class UnsafePath : public std::runtime_error {
  public:
    explicit UnsafePath(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kaggle
