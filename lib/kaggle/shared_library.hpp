#pragma once
// Opening a system library at run time and looking up its functions: what curl_api and zip_api
// share. Private to lib/kaggle.

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace kaggle::shared_library {

// Opens `library` for the life of the process (never closed, as a linked one would be). Returns
// null and sets `error` to the loader's reason when it cannot.
inline void* _open(const char* library, std::string& error) {
    ::dlerror();
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = why ? why : "unknown reason";
    }
    return handle;
}

// Looks up `name` into the function pointer `slot`; false when the library lacks it.
template <class F>
bool _bind(void* handle, const char* name, F& slot) {
    void* symbol = ::dlsym(handle, name);
    if (!symbol) return false;
    static_assert(sizeof(F) == sizeof(symbol));
    std::memcpy(&slot, &symbol, sizeof slot);  // POSIX: dlsym's object pointer is the function
    return true;
}

}  // namespace kaggle::shared_library
