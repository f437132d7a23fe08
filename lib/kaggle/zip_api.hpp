#pragma once
// libzip, loaded on first use.
//
// libzip brings libcrypto (and bzip2) with it, so the program does not link it: the first archive
// read or written opens "libzip.so.4" with dlopen and looks up the functions below once
// (thread-safe). <zip.h> still gives the types and constants.

#include <zip.h>

#include <string>

namespace kaggle::zip_api {

// The shared object opened on first use.
#ifdef _WIN32
inline constexpr const char* LIBRARY = "libzip.dll";
#elif defined(__APPLE__)
inline constexpr const char* LIBRARY = "libzip.5.dylib";
#else
inline constexpr const char* LIBRARY = "libzip.so.4";
#endif
// The release it must be.
inline constexpr const char* REQUIREMENT = "libzip 1.7 or newer";

struct Functions {
    decltype(&::zip_open) open;
    decltype(&::zip_close) close;
    decltype(&::zip_discard) discard;
    decltype(&::zip_strerror) strerror;
    decltype(&::zip_error_init_with_code) error_init_with_code;
    decltype(&::zip_error_strerror) error_strerror;
    decltype(&::zip_error_fini) error_fini;
    decltype(&::zip_get_num_entries) get_num_entries;
    decltype(&::zip_get_name) get_name;
    decltype(&::zip_stat_init) stat_init;
    decltype(&::zip_stat_index) stat_index;
    decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
    decltype(&::zip_fopen_index) fopen_index;
    decltype(&::zip_fread) fread;
    decltype(&::zip_fclose) fclose;
    decltype(&::zip_file_strerror) file_strerror;
    decltype(&::zip_source_file) source_file;
    decltype(&::zip_source_free) source_free;
    decltype(&::zip_file_add) file_add;
};

// The loaded libzip. Loads it on the first call; later calls return the same table. Throws
// kaggle::LibraryUnavailable naming the library (and what is missing) when it cannot be loaded;
// every call then throws the same error.
const Functions& get();

// Loads `library` and looks up the table from it, without touching the process-wide table. Returns
// the reason it failed ("" on success). For tests of the failure messages.
std::string _try_load(const char* library, Functions& out);

}  // namespace kaggle::zip_api
