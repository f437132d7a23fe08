#pragma once
// The failures of the Kaggle web client.
//
// All of them derive from std::runtime_error, so a `catch (const std::exception&)` treats them as
// ordinary failures. No message ever holds a user's key or token.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kaggle {

// Every key or token the client has signed in with, replaced by "***" (a last guard: no failure
// message built from a service's answer can carry one).
std::string scrub_secrets(std::string text);
// Adds a secret for scrub_secrets to hide (called when credentials are taken into use).
void remember_secret(const std::string& secret);

// The words for an answer that is not JSON, naming the call and what came instead:
// "Kaggle's answer to the output listing was not JSON (first bytes: <html>…)". `what` names the
// request ("the output listing"); `body` is the answer, of which a printable start is shown.
std::string not_json_message(std::string_view what, std::string_view body);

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

// The request never got an answer: DNS, connect, TLS, a stall, a connection cut mid-answer.
// status() is 0. address() is the scheme, host and port that could not be reached ("" when the
// failure lies elsewhere), reason() what went wrong in a few words ("connection refused", "host not
// found", "timed out", "TLS handshake failed: ..."); the message joins them: "Cannot reach
// <address>: <reason> (<what was being done>)".
class TransportError : public HttpError {
  public:
    explicit TransportError(const std::string& message) : HttpError(0, message) {}
    TransportError(std::string address, std::string reason, const std::string& doing)
        : HttpError(0, "Cannot reach " + address + ": " + reason + " (" + doing + ")"),
          address_(std::move(address)),
          reason_(std::move(reason)) {}
    const std::string& address() const { return address_; }
    const std::string& reason() const { return reason_; }

  private:
    std::string address_;
    std::string reason_;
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

// A library the client opens on first use (libcurl for the network, libzip for archives) could not
// be loaded or initialised, or lacks a function the client calls. what() says what went wrong and
// gives no advice: the program that uses the client tells its user what to install.
class LibraryUnavailable : public std::runtime_error {
  public:
    LibraryUnavailable(std::string library, std::string requirement, const std::string& message)
        : std::runtime_error(message),
          library_(std::move(library)),
          requirement_(std::move(requirement)) {}
    // The shared object's name, e.g. "libcurl.so.4".
    const std::string& library() const { return library_; }
    // The release it must be, e.g. "libcurl 7.85 or newer, with TLS".
    const std::string& requirement() const { return requirement_; }

  private:
    std::string library_;
    std::string requirement_;
};

// A dataset upload refused before any byte went up: its name breaks Kaggle's rules, a new
// dataset's name is already one of the account's datasets, or the dataset a new version is for is
// not there. The message says which and what to do in the client's terms; kind() lets a program
// give its own advice.
class UploadRefused : public std::runtime_error {
  public:
    enum class Kind { name, exists, missing };
    UploadRefused(Kind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// A file name from the service or from an archive would land outside its destination folder (an
// absolute path, a ".." step, a link that leads out). Nothing was written for it.
class UnsafePath : public std::runtime_error {
  public:
    explicit UnsafePath(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kaggle
