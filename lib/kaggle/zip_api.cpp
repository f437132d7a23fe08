/*
 * Fills a table of libzip function pointers at run time. get() keeps one table for the process and
 * turns the error text from _try_load into an exception; _try_load reports failure only through
 * its returned string.
 */
#include "kaggle/zip_api.hpp"

#include <stdexcept>

#include "base/shared_library.hpp"
#include "kaggle/errors.hpp"

namespace kaggle::zip_api {

std::string _try_load(const char* library, Functions& out) {
    return base::load_library(
        "the archive library", library, out, [](base::Symbols& bind, Functions& f) {
            // The compiler can't check that a name matches its field, so keep each pair in step. A
            // field added to Functions needs a line here too.
            bind("zip_open", f.open);
            bind("zip_close", f.close);
            bind("zip_discard", f.discard);
            bind("zip_strerror", f.strerror);
            bind("zip_error_init_with_code", f.error_init_with_code);
            bind("zip_error_strerror", f.error_strerror);
            bind("zip_error_fini", f.error_fini);
            bind("zip_get_num_entries", f.get_num_entries);
            bind("zip_get_name", f.get_name);
            bind("zip_stat_init", f.stat_init);
            bind("zip_stat_index", f.stat_index);
            bind("zip_file_get_external_attributes", f.file_get_external_attributes);
            bind("zip_fopen_index", f.fopen_index);
            bind("zip_fread", f.fread);
            bind("zip_fclose", f.fclose);
            bind("zip_file_strerror", f.file_strerror);
            bind("zip_source_file", f.source_file);
            bind("zip_source_free", f.source_free);
            bind("zip_file_add", f.file_add);
        });
}

const Functions& get() {
    struct Loaded {
        Functions functions{};
        std::string error;
    };
    // Initialised once, thread-safe; a failure is remembered rather than retried at every call.
    static const Loaded loaded = [] {
        Loaded l;
        // Stored rather than thrown: an exception leaving this initialiser would leave the static
        // uninitialised, and the next call would load again.
        l.error = _try_load(LIBRARY, l.functions);
        return l;
    }();
    // Tested on every call, so callers never receive the table of a failed load.
    if (!loaded.error.empty()) throw LibraryUnavailable(LIBRARY, REQUIREMENT, loaded.error);
    return loaded.functions;
}

}  // namespace kaggle::zip_api
