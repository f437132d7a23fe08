/*
 * Reads loosely typed JSON fields, turns scripted file entries into bytes and sizes, cuts lists
 * into pages, builds error bodies and waits in an interruptible way. The field readers return an
 * empty text or the caller's fallback instead of throwing, and the file and paging helpers rely on
 * that. Page tokens are plain decimal positions in the list, so a page number and a token end up
 * on the same path. Nothing here keeps state between calls.
 */
#include "support.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace fake {

std::string lower(std::string text) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string text_of(const Json& doc, const char* key) {
    if (!doc.is_object()) return {};
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

long long int_of(const Json& doc, const char* key, long long fallback) {
    if (!doc.is_object()) return fallback;
    auto it = doc.find(key);
    if (it == doc.end()) return fallback;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_string()) {
        // Text that is no number and text too large for long long both throw, and both end in the
        // fallback.
        try {
            return std::stoll(it->get<std::string>());
        } catch (const std::exception&) {
            return fallback;
        }
    }
    return fallback;
}

// A scenario value that is either one answer or a list of answers taken in turn (the last one
// repeating).
Json nth(const Json& value, std::size_t index) {
    if (!value.is_array()) return value;
    // Without this check, size() - 1 would wrap around on an empty list and the index would be out
    // of range.
    if (value.empty()) return Json();
    // With two answers, index 5 becomes min(5, 1) = 1, the last one.
    return value[std::min(index, value.size() - 1)];
}

bool contains_ci(const std::string& haystack, const std::string& needle) {
    return lower(haystack).find(lower(needle)) != std::string::npos;
}

std::pair<std::string, std::string> split_ref(const std::string& ref) {
    auto slash = ref.find('/');
    // A ref without a slash is all slug with an empty owner; otherwise only the first slash
    // splits, so "a/b/c" gives "a" and "b/c".
    if (slash == std::string::npos) return {"", ref};
    return {ref.substr(0, slash), ref.substr(slash + 1)};
}

// The bytes of a scripted file: {"content": text}, {"json": value} or {"size": n} (generated).
std::string file_bytes(const Json& file) {
    if (auto it = file.find("content"); it != file.end() && it->is_string())
        return it->get<std::string>();
    if (auto it = file.find("json"); it != file.end()) return it->dump(2);
    std::string bytes(static_cast<std::size_t>(std::max(0LL, int_of(file, "size", 0))), '\0');
    // The letters repeat every 26 bytes, so size 28 gives "a" to "z" and then "ab", the same on
    // every call.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + static_cast<char>(i % 26));
    return bytes;
}

long long file_size(const Json& file) {
    // Text and JSON entries are measured on the bytes file_bytes produces, so the two agree; a
    // generated file's size is known without building it.
    if (file.contains("content") || file.contains("json"))
        return static_cast<long long>(file_bytes(file).size());
    return std::max(0LL, int_of(file, "size", 0));
}

std::string file_name(const Json& file) {
    std::string name = text_of(file, "name");
    return name.empty() ? text_of(file, "fileName") : name;
}

Page page_of(const Json& items, const std::string& token, long long size) {
    Page page;
    std::size_t start = 0;
    if (!token.empty()) {
        try {
            std::size_t used = 0;
            long long n = std::stoll(token, &used);
            // std::stoll stops at the first non-digit, so comparing the used length refuses a
            // token such as "20x".
            if (used != token.size() || n < 0) throw std::invalid_argument(token);
            start = static_cast<std::size_t>(n);
        } catch (const std::exception&) {
            page.bad_token = true;
            return page;
        }
    }
    if (size <= 0) size = 20;
    // A start past the end yields an empty page with no next token, not a bad token.
    std::size_t end = std::min(items.size(), start + static_cast<std::size_t>(size));
    for (std::size_t i = start; i < end; ++i) page.items.push_back(items[i]);
    // With 45 items and size 20 the next tokens are "20", "40" and then empty, which ends the
    // listing.
    if (end < items.size()) page.next = std::to_string(end);
    return page;
}

Page requested_page(const Json& items, const Json& body, long long size) {
    std::string token = text_of(body, "pageToken");
    // A pageToken wins over page; page 3 of 20 rows becomes token "40".
    if (token.empty() && int_of(body, "page", 1) > 1)
        token = std::to_string((int_of(body, "page", 1) - 1) * size);
    return page_of(items, token, size);
}

// A failure body as Kaggle's front end writes them; 429 in the nested form of the api host.
Json error_body(int status, const std::string& message) {
    if (status == 429)
        return {{"error",
                 {{"code", 429},
                  {"message", message.empty() ? "Too many requests" : message},
                  {"status", "RESOURCE_EXHAUSTED"}}}};
    return {{"code", status}, {"message", message}};
}

// Sleeps up to `ms`, in small steps so a stopping server is not held up.
void pause_ms(long long ms, const std::atomic<bool>& stopping) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The flag is checked again after each sleep of at most 10 ms; zero or negative `ms` returns
    // at once.
    while (!stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(ms, 10)));
}

}  // namespace fake
