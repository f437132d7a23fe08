#pragma once
// libcurl, loaded on first use.
//
// The program does not link libcurl: loading it (and its TLS, Kerberos, LDAP, SSH, ... libraries)
// at every start would cost several milliseconds to commands that never reach the network. The
// first request opens "libcurl.so.4" with dlopen, looks up the functions below once (thread-safe)
// and runs curl_global_init. <curl/curl.h> still gives the types and constants.
//
// Every use of curl inside lib/kaggle goes through this table. The variadic setopt/getinfo calls go
// through the typed helpers below, which refuse arguments that curl would read with the wrong width
// (an `int` where curl reads a `long`).

#include <curl/curl.h>

#include <string>
#include <type_traits>

namespace kaggle::curl_api {

// The shared object opened on first use.
#ifdef _WIN32
inline constexpr const char* LIBRARY = "libcurl-x64.dll";
#elif defined(__APPLE__)
inline constexpr const char* LIBRARY = "libcurl.4.dylib";
#else
inline constexpr const char* LIBRARY = "libcurl.so.4";
#endif
// The release it must be.
inline constexpr const char* REQUIREMENT = "libcurl 7.85 or newer, with TLS";

struct Functions {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_easy_header) easy_header;
    decltype(&::curl_easy_escape) easy_escape;
    decltype(&::curl_free) free;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_share_init) share_init;
    decltype(&::curl_share_setopt) share_setopt;
    decltype(&::curl_share_cleanup) share_cleanup;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_url) url;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_getdate) getdate;
};

// The loaded, globally initialised libcurl. Loads it on the first call; later calls return the same
// table. Throws kaggle::LibraryUnavailable naming the library (and what is missing) when it cannot
// be loaded; every call then throws the same error.
const Functions& get();

// Loads `library` and looks up the table from it, without touching the process-wide table. Returns
// the reason it failed ("" on success). For tests of the failure messages.
std::string _try_load(const char* library, Functions& out);

// An argument curl reads back as `long`, `curl_off_t` or a pointer (data or callback).
template <class T>
inline constexpr bool _is_curl_arg =
    std::is_same_v<T, long> || std::is_same_v<T, curl_off_t> || std::is_pointer_v<T>;

// curl_easy_setopt with its argument's type checked at compile time.
template <class T>
CURLcode setopt(CURL* easy, CURLoption option, T value) {
    static_assert(_is_curl_arg<T>, "curl reads a long, a curl_off_t or a pointer here");
    return get().easy_setopt(easy, option, value);
}

// curl_easy_getinfo: `out` points at the long, char* or ... the info is written to.
template <class T>
CURLcode getinfo(CURL* easy, CURLINFO info, T* out) {
    return get().easy_getinfo(easy, info, out);
}

// curl_share_setopt with its argument's type checked at compile time (CURLSHOPT_SHARE reads its
// curl_lock_data as an int, which is what an enumerator is passed as).
template <class T>
CURLSHcode share_setopt(CURLSH* share, CURLSHoption option, T value) {
    static_assert(_is_curl_arg<T> || std::is_enum_v<T>,
                  "curl reads a long, an enumerator, or a pointer here");
    return get().share_setopt(share, option, value);
}

}  // namespace kaggle::curl_api
