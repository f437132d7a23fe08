#pragma once
// What a client operation did, told to its caller as it happens: one typed event per file
// downloaded, written, refused or sent, and a note for everything else Kaggle's own client would
// print. Each call that transfers files takes its own sink, so two calls on two threads never see
// each other's events, and the caller decides per event whether and where it is shown.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace kaggle {

struct Event {
    enum class Kind {
        downloaded,  // a file fetched from the service: `path`
        written,     // a file the client wrote from an answer (kernel metadata): `path`
        refused,     // a name refused or a file left out: `path` as given, `text` says why
        note,        // any other progress line ("Downloading x.zip to ...", "Unzipping x.zip")
        sending,     // an upload of `path` begins: file `index` of `count`, `total` bytes
        sent,        // part of that upload went up: `done` of `total` bytes so far
        uploaded,    // that upload is complete: `total` bytes
    };
    Kind kind = Kind::note;
    std::filesystem::path path;
    // The line Kaggle's own client prints for this event, ending with a line end; cleaned of
    // nothing (the caller cleans what it shows).
    std::string text;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::size_t index = 0;  // 1-based
    std::size_t count = 0;
};

// Receives the events of one call; empty: nothing is told.
using EventSink = std::function<void(const Event&)>;

}  // namespace kaggle
