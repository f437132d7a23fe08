#pragma once
// Incremental reader of a kernel's log as the service sends it: server-sent events for a live run
// ("data: {json}" lines, the end marked by "data: END_OF_LOG"), or, for a finished run, the stored
// log as one JSON array of the same event objects. Bytes go in as they arrive; each complete event
// is handed on at once. Memory holds at most one event.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kaggle {

class LogEventReader {
  public:
    enum class Form { undecided, events, array, single };

    // `on_event` returns false to stop; the reader then ignores further input.
    using Handler = std::function<bool(const base::Json& event)>;

    // `content_type` decides the form when it names an event stream; otherwise the first byte does
    // ("[" an array, "{" one JSON answer, anything else event lines).
    LogEventReader(std::string_view content_type, Handler on_event);

    // Takes the next bytes. Returns false once the handler has asked to stop (or the end marker
    // was seen); exceptions of the handler pass through.
    bool feed(std::string_view bytes);

    // The body has ended: hands on a last unterminated event. True when the log reached its end
    // (the END_OF_LOG marker, the array's closing bracket, a complete single answer) or the handler
    // stopped it; false when the body was cut short.
    bool finish();

    bool stopped() const { return stopped_; }
    bool complete() const { return complete_; }
    Form form() const { return form_; }
    // How many events were handed on.
    std::size_t emitted() const { return emitted_; }
    // The whole text of a single JSON answer (form `single`), for error messages.
    const std::string& single_text() const { return element_; }

  private:
    bool emit(const base::Json& event);
    bool emit_payload(std::string_view payload);
    // Hands on `text` when it is a flat event object, read without building a document; false,
    // with nothing handed on, when it is not one.
    bool emit_flat(std::string_view text);
    void feed_events(std::string_view bytes);
    void event_line(std::string_view line);
    void dispatch_pending();
    void feed_array(std::string_view bytes);
    void flush_element();

    Form form_ = Form::undecided;
    Handler on_event_;
    bool stopped_ = false;
    bool complete_ = false;
    std::size_t emitted_ = 0;
    // event form
    std::string line_;
    std::string pending_data_;
    bool has_pending_ = false;
    bool last_was_cr_ = false;
    // array and single forms
    std::string element_;
    int depth_ = 0;
    bool in_string_ = false;
    bool escape_ = false;
    bool opened_ = false;
    // The event handed on by emit_flat, kept from one to the next so that its storage is reused.
    base::Json flat_ = base::Json::object();
    std::uint64_t flat_plain_keys_ = 0;  // which of its keys are plain text (see FlatEvent)
};

}  // namespace kaggle
