/*
 * Wraps the platform's loader, LoadLibraryW on Windows and dlopen elsewhere, behind the same three
 * functions. A handle from open_library goes to find_symbol or close_library, and both accept a
 * null one.
 */
#include "base/shared_library.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace base {

#ifdef _WIN32

namespace {

std::wstring _wide(const char* text) {
    // A length of -1 makes the count include the terminating NUL, so even an empty text gives 1
    // and 0 means failure.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    // Drops the converted NUL, which std::wstring supplies itself.
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

}  // namespace

void* open_library(const char* library, std::string& error) {
    HMODULE handle = ::LoadLibraryW(_wide(library).c_str());
    if (handle == nullptr) error = "error " + std::to_string(::GetLastError()) + " loading it";
    return reinterpret_cast<void*>(handle);
}

void close_library(void* handle) {
    if (handle != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle));
}

void* find_symbol(void* handle, const char* name) {
    if (handle == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}

#else

void* open_library(const char* library, std::string& error) {
    ::dlerror();
    // RTLD_NOW resolves the library's undefined functions here, so a broken library fails at
    // opening rather than at a later call. RTLD_LOCAL keeps its symbols from resolving those of
    // libraries loaded later.
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Read once and kept, because dlerror clears the message it returns.
        const char* why = ::dlerror();
        error = why != nullptr ? why : "unknown reason";
    }
    return handle;
}

void close_library(void* handle) {
    if (handle != nullptr) ::dlclose(handle);
}

void* find_symbol(void* handle, const char* name) {
    // The null test matters: with glibc a null handle is RTLD_DEFAULT, and dlsym would search the
    // whole process.
    return handle != nullptr ? ::dlsym(handle, name) : nullptr;
}

#endif

}  // namespace base
