#pragma once
// Helpers the simulator's request handlers share: reading scenario and request fields, paging,
// Kaggle's error bodies.

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>

#include "simulator.hpp"

namespace fake {

std::string lower(std::string text);
bool contains_ci(const std::string& haystack, const std::string& needle);

// A text field of `doc`; "" when it is absent or not a text.
std::string text_of(const Json& doc, const char* key);
// An integer field of `doc` (a number or a text of digits); `fallback` otherwise.
long long int_of(const Json& doc, const char* key, long long fallback);
// A scenario value that is either one answer or a list of answers taken in turn (the last one
// repeating).
Json nth(const Json& value, std::size_t index);

// "owner/slug" -> {"owner", "slug"}.
std::pair<std::string, std::string> split_ref(const std::string& ref);
// A scripted file: {"content": text}, {"json": value} or {"size": n} (generated), and its
// name ("name" or "fileName").
std::string file_bytes(const Json& file);
long long file_size(const Json& file);
std::string file_name(const Json& file);

// One page of `items` from the position in `token` ("" = the start).
struct Page {
    Json items = Json::array();
    std::string next;
    bool bad_token = false;
};
Page page_of(const Json& items, const std::string& token, long long size);
// The page a listing request asks for: its "pageToken", else its 1-based "page" of `size` rows.
Page requested_page(const Json& items, const Json& body, long long size);

// A failure body as Kaggle's front end writes them; 429 in the nested form of the api host.
Json error_body(int status, const std::string& message);

// Sleeps up to `ms`, in small steps so a stopping server is not held up.
void pause_ms(long long ms, const std::atomic<bool>& stopping);

}  // namespace fake
