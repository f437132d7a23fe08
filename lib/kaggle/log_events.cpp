#include "kaggle/log_events.hpp"

#include <stdexcept>

#include "kaggle/errors.hpp"

namespace kaggle {

namespace {

constexpr std::string_view END_MARKER = "END_OF_LOG";
constexpr std::size_t MAX_SINGLE = 1024 * 1024;

bool _is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view _trim(std::string_view s) {
    while (!s.empty() && _is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && _is_ws(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

LogEventReader::LogEventReader(std::string_view content_type, Handler on_event)
    : on_event_(std::move(on_event)) {
    if (content_type.find("text/event-stream") != std::string_view::npos) form_ = Form::events;
}

bool LogEventReader::emit(const base::Json& event) {
    ++emitted_;
    if (!on_event_(event)) stopped_ = true;
    return !stopped_;
}

bool LogEventReader::emit_payload(std::string_view payload) {
    base::Json doc = base::Json::parse(payload.begin(), payload.end(), nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) return emit(doc);
    // A payload that is not an event object is still a line of the log.
    base::Json wrapped = base::Json::object();
    std::string text(payload);
    text += '\n';
    wrapped["data"] = std::move(text);
    return emit(wrapped);
}

bool LogEventReader::feed(std::string_view bytes) {
    if (stopped_ || complete_) return false;
    if (form_ == Form::undecided) {
        std::size_t i = 0;
        while (i < bytes.size() && _is_ws(bytes[i])) ++i;
        if (i == bytes.size()) return true;
        bytes.remove_prefix(i);
        form_ = bytes.front() == '['   ? Form::array
                : bytes.front() == '{' ? Form::single
                                       : Form::events;
    }
    switch (form_) {
        case Form::events:
            feed_events(bytes);
            break;
        case Form::array:
            feed_array(bytes);
            break;
        case Form::single:
            if (element_.size() + bytes.size() > MAX_SINGLE)
                throw std::runtime_error("the log answer is not a log");
            element_.append(bytes);
            break;
        case Form::undecided:
            break;
    }
    return !(stopped_ || complete_);
}

void LogEventReader::feed_events(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size() && !stopped_ && !complete_) {
        if (last_was_cr_) {
            last_was_cr_ = false;
            if (bytes[pos] == '\n') {
                ++pos;
                continue;
            }
        }
        const std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            line_.append(bytes.substr(pos));
            return;
        }
        line_.append(bytes.substr(pos, end - pos));
        last_was_cr_ = bytes[end] == '\r';
        pos = end + 1;
        std::string line;
        line.swap(line_);
        event_line(line);
    }
}

void LogEventReader::event_line(std::string_view line) {
    if (line.empty()) {
        dispatch_pending();
        return;
    }
    if (line.front() == ':') return;  // a comment (keep-alive)
    const std::size_t colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field != "data") return;
    if (has_pending_) {
        pending_data_ += '\n';
        pending_data_.append(value);
        return;
    }
    if (value == END_MARKER) {
        complete_ = true;
        return;
    }
    // The service sends one event per data line: hand a complete one on at once rather than
    // waiting for the blank line that closes it.
    base::Json doc = base::Json::parse(value.begin(), value.end(), nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) {
        emit(doc);
        return;
    }
    pending_data_.assign(value);
    has_pending_ = true;
}

void LogEventReader::dispatch_pending() {
    if (!has_pending_) return;
    std::string payload;
    payload.swap(pending_data_);
    has_pending_ = false;
    if (payload == END_MARKER) {
        complete_ = true;
        return;
    }
    emit_payload(payload);
}

void LogEventReader::feed_array(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size() && !stopped_ && !complete_; ++i) {
        const char c = bytes[i];
        if (!opened_) {
            if (_is_ws(c)) continue;
            if (c != '[') throw std::runtime_error("the stored log is not a JSON array");
            opened_ = true;
            continue;
        }
        if (in_string_) {
            element_ += c;
            if (escape_) {
                escape_ = false;
            } else if (c == '\\') {
                escape_ = true;
            } else if (c == '"') {
                in_string_ = false;
            }
            continue;
        }
        if (depth_ == 0) {
            if (c == ',') {
                flush_element();
                continue;
            }
            if (c == ']') {
                flush_element();
                complete_ = true;
                continue;
            }
        }
        element_ += c;
        if (c == '"') {
            in_string_ = true;
        } else if (c == '{' || c == '[') {
            ++depth_;
        } else if (c == '}' || c == ']') {
            if (depth_ == 0) throw std::runtime_error("the stored log is not valid JSON");
            if (--depth_ == 0) flush_element();  // hand a whole object on at once
        }
    }
}

void LogEventReader::flush_element() {
    std::string_view text = _trim(element_);
    if (text.empty()) {
        element_.clear();
        return;
    }
    base::Json doc = base::Json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) throw std::runtime_error(not_json_message("the stored log", text));
    element_.clear();
    emit(doc);
}

bool LogEventReader::finish() {
    if (stopped_ || complete_) return true;
    switch (form_) {
        case Form::events:
            if (!line_.empty()) {
                std::string line;
                line.swap(line_);
                event_line(line);
            }
            // An event whose closing blank line never came is still an event that arrived.
            if (!complete_ && !stopped_) dispatch_pending();
            return complete_ || stopped_;
        case Form::array:
            return complete_ || stopped_;
        case Form::single: {
            base::Json doc = base::Json::parse(element_.begin(), element_.end(), nullptr, false);
            if (doc.is_discarded()) return false;
            complete_ = true;
            if (doc.is_object() && doc.contains("data")) emit(doc);
            return true;
        }
        case Form::undecided:
            return false;
    }
    return false;
}

}  // namespace kaggle
