#pragma once
// Reading a kernel's output listing (ListKernelSessionOutput) as a stream, used by client.cpp's
// kernel operations; not part of the public interface.
//
// A finished run's listing carries its whole log as one JSON text, about 1 KB a log line once
// parsed into a document: a long training log would not fit in memory. The answer is spooled to a
// temporary file and read back with nlohmann's SAX parser; the `log` text is decoded straight from
// the file to a reader as it is met, so memory holds a few buffers whatever the log's size.

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "kaggle/client.hpp"

namespace kaggle::listing {

// The answer is not the JSON it should be (what() says how).
class ListingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct OutputFile {
    std::string name;  // fileName (or file_name) as the service gave it
    std::string url;
};

struct Page {
    std::vector<OutputFile> files;  // in the order listed
    std::string next_page_token;    // "" on the last page (Kaggle leaves it out)
    int error_code = 0;             // an error object inside a successful answer ({"code": 4xx})
    std::string error_message;      // its "message"
};

// Reads one answer from `spool` (read from its current position). When `reader` is given and the
// answer has a `log` text, `reader` is called once with a source of the decoded text; whatever it
// leaves unread is skipped. Throws ListingError when the answer is not a JSON object; what the
// reader throws passes through.
Page read_output_page(std::FILE* spool, const LogReader* reader);

}  // namespace kaggle::listing
