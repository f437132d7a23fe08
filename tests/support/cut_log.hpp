#pragma once
// A run's log scripted for the Kaggle simulator so that a live follow of it is cut again and
// again before it ends: the kernel's scenario entry (tools/fake-kaggle/README.md) and the lines a
// follower must print.
//
//   support::CutLog log = support::cut_log(3000, 500, 4);
//   kernel = log.kernel;  kernel["statuses"] = {"COMPLETE"};
//
// Header-only, beside support::FakeKaggle.

#include <algorithm>
#include <string>
#include <vector>

#include "support/fake_kaggle.hpp"

namespace support {

struct CutLog {
    FakeJson kernel;                 // "logs" and "log_attachments" of the kernel's entry
    std::vector<std::string> lines;  // every line of the log, in order
    std::vector<bool> progressed;    // per cut attachment: whether it delivered new events
};

// A log of `lines` lines (one event each) and `cuts` attachments that are cut before its end,
// followed by one that sends the whole log and its end marker. The cuts mix the ways a stream
// breaks: whole events then a dropped connection, half an event then a dropped connection, and
// (without progress) a 503. Every seventh turn is a run of cuts without progress (a replay cut
// at or before what was delivered, half an event, a 503), 1 to `longest_run` in a row in turn;
// the other cuts deliver new events, at points spread evenly over the log (which needs `lines`
// well above `cuts`), so that the last attachment still has lines to send.
inline CutLog cut_log(int lines, int cuts, int longest_run) {
    CutLog log;
    log.kernel = FakeJson::object();
    FakeJson& text = log.kernel["logs"] = FakeJson::array();
    for (int i = 0; i < lines; ++i) {
        std::string line = "step " + std::to_string(i + 1) + "/" + std::to_string(lines) +
                           "  loss=0." + std::to_string(9973 - i % 9973) + "  ";
        line.append(static_cast<std::size_t>(i % 37), i % 2 ? '.' : '=');  // lines of many widths
        text.push_back(line);
        log.lines.push_back(std::move(line));
    }

    // First the shape: which cuts make progress.
    for (int turn = 0; static_cast<int>(log.progressed.size()) < cuts; ++turn) {
        if (turn % 7 != 6) {
            log.progressed.push_back(true);
            continue;
        }
        const int run = 1 + (turn / 7) % std::max(1, longest_run);
        for (int k = 0; k < run && static_cast<int>(log.progressed.size()) < cuts; ++k)
            log.progressed.push_back(false);
    }
    const long long progressing = std::count(log.progressed.begin(), log.progressed.end(), true);

    // Then the points: the j-th progressing cut ends after (j + 1) / (progressing + 1) of the log.
    FakeJson& attachments = log.kernel["log_attachments"] = FakeJson::array();
    long long seen = 0;
    long long j = 0;
    int kind = 0;
    for (const bool progress : log.progressed) {
        ++kind;
        if (progress) {
            seen = (j + 1) * lines / (progressing + 1);
            ++j;
            if (kind % 3 == 0) {
                attachments.push_back({{"events", seen}, {"mid_event", true}});
            } else {
                attachments.push_back(seen);
            }
            continue;
        }
        switch (kind % 4) {
            case 0:
                attachments.push_back(seen);
                break;
            case 1:
                attachments.push_back(seen / 2);
                break;
            case 2:
                attachments.push_back({{"events", seen}, {"mid_event", true}});
                break;
            default:
                attachments.push_back({{"status", 503}});
                break;
        }
    }
    return log;
}

}  // namespace support
