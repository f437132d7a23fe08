/*
 * Opens the curl shared library at run time, fills a table of function pointers from it and runs
 * curl's global initialisation once per process. Control enters at get(), whose first call runs
 * _load_global; that calls _try_load to bind the symbols and then global_init through the new
 * table. The result, a table or an error text, is kept in a static, so later calls only test the
 * text and return or throw. _try_load by itself fills the table it is handed and does not
 * initialise curl.
 */
#include "kaggle/curl_api.hpp"

#include "base/shared_library.hpp"
#include "kaggle/errors.hpp"

namespace kaggle::curl_api {

namespace {

// The outcome of the one load attempt. The pointers start out null, so the table may be used only
// when `error` is empty.
struct Loaded {
    Functions functions{};
    std::string error;  // "" once loaded and initialised
};

Loaded _load_global() {
    Loaded loaded;
    // The symbols must be bound first, because global_init and easy_strerror below are reached
    // through this same table.
    loaded.error = _try_load(LIBRARY, loaded.functions);
    if (loaded.error.empty()) {
        const CURLcode rc = loaded.functions.global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK) {
            loaded.error = std::string("the network library ") + LIBRARY +
                           " could not be initialised: " + loaded.functions.easy_strerror(rc);
        }
    }
    return loaded;
}

}  // namespace

std::string _try_load(const char* library, Functions& out) {
    // Each name must stand beside the member of the same curl function: the string is looked up at
    // run time, so the compiler cannot notice a wrong pair. A new curl function needs a member in
    // Functions and a line here.
    return base::load_library("the network library", library, out,
                              [](base::Symbols& bind, Functions& f) {
                                  bind("curl_global_init", f.global_init);
                                  bind("curl_easy_init", f.easy_init);
                                  bind("curl_easy_setopt", f.easy_setopt);
                                  bind("curl_easy_getinfo", f.easy_getinfo);
                                  bind("curl_easy_cleanup", f.easy_cleanup);
                                  bind("curl_easy_strerror", f.easy_strerror);
                                  bind("curl_easy_header", f.easy_header);
                                  bind("curl_easy_escape", f.easy_escape);
                                  bind("curl_free", f.free);
                                  bind("curl_slist_append", f.slist_append);
                                  bind("curl_slist_free_all", f.slist_free_all);
                                  bind("curl_share_init", f.share_init);
                                  bind("curl_share_setopt", f.share_setopt);
                                  bind("curl_share_cleanup", f.share_cleanup);
                                  bind("curl_multi_init", f.multi_init);
                                  bind("curl_multi_add_handle", f.multi_add_handle);
                                  bind("curl_multi_remove_handle", f.multi_remove_handle);
                                  bind("curl_multi_perform", f.multi_perform);
                                  bind("curl_multi_poll", f.multi_poll);
                                  bind("curl_multi_info_read", f.multi_info_read);
                                  bind("curl_multi_strerror", f.multi_strerror);
                                  bind("curl_multi_cleanup", f.multi_cleanup);
                                  bind("curl_url", f.url);
                                  bind("curl_url_set", f.url_set);
                                  bind("curl_url_get", f.url_get);
                                  bind("curl_url_cleanup", f.url_cleanup);
                                  bind("curl_getdate", f.getdate);
                              });
}

const Functions& get() {
    // A function-local static: initialised once, thread-safe, and a failure is remembered rather
    // than retried at every call.
    static const Loaded loaded = _load_global();
    // The failure is thrown here and not inside _load_global, because a static whose initialiser
    // throws is initialised again at the next call.
    if (!loaded.error.empty()) throw LibraryUnavailable(LIBRARY, REQUIREMENT, loaded.error);
    return loaded.functions;
}

}  // namespace kaggle::curl_api
