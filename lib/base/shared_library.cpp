#include "base/shared_library.hpp"

#include <dlfcn.h>

namespace base {

void* open_library(const char* library, std::string& error) {
    ::dlerror();
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = why != nullptr ? why : "unknown reason";
    }
    return handle;
}

void close_library(void* handle) {
    if (handle != nullptr) ::dlclose(handle);
}

void* find_symbol(void* handle, const char* name) {
    return handle != nullptr ? ::dlsym(handle, name) : nullptr;
}

}  // namespace base
