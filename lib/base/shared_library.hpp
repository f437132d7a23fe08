#pragma once
// Opening a system library at run time and looking up its functions: what the digest, network and
// archive layers share. Libraries opened here stay open for the life of the process, as linked ones
// would.
//
//   std::string why;
//   void* lib = base::open_library("libcrypto.so.3", why);
//   base::Symbols bind{lib};
//   bind("EVP_Digest", f.digest)("EVP_sha256", f.sha256);
//   if (bind.missing) ...   // the first name the library lacks

#include <cstring>
#include <string>
#include <string_view>

namespace base {

// Opens `library`; null with `error` set to the loader's reason when it cannot.
void* open_library(const char* library, std::string& error);
// Closes a library that turned out unusable (one whose functions were never handed out).
void close_library(void* handle);
// The address of `name` in `handle`, or null.
void* find_symbol(void* handle, const char* name);

// Binds functions of one library into function pointers; after the first name it lacks, it binds
// nothing more and remembers that name in `missing`.
struct Symbols {
    void* handle = nullptr;
    const char* missing = nullptr;

    template <class F>
    Symbols& operator()(const char* name, F& slot) {
        if (missing != nullptr) return *this;
        void* symbol = find_symbol(handle, name);
        if (symbol == nullptr) {
            missing = name;
            return *this;
        }
        static_assert(sizeof(F) == sizeof(symbol));
        std::memcpy(&slot, &symbol, sizeof slot);  // POSIX: dlsym's object pointer is the function
        return *this;
    }
};

// Opens `library` and fills the table `out` of its functions through `bind_all(Symbols&,
// Functions&)`. "" when the library is there with every function; otherwise why not, naming it
// after `what` ("the network library libcurl.so.4 could not be loaded (...)", "... is too old:
// it lacks curl_url"), the library closed again and `out` untouched.
template <class Functions, class BindAll>
std::string load_library(std::string_view what, const char* library, Functions& out,
                         BindAll&& bind_all) {
    const std::string named = std::string(what) + " " + library;
    std::string why;
    void* handle = open_library(library, why);
    if (handle == nullptr) return named + " could not be loaded (" + why + ")";
    Functions f{};
    Symbols bind{handle};
    bind_all(bind, f);
    if (bind.missing != nullptr) {
        close_library(handle);
        return named + " is too old: it lacks " + bind.missing;
    }
    out = f;
    return {};
}

}  // namespace base
