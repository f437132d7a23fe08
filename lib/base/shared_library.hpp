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

}  // namespace base
