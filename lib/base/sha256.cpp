/*
 * Computes SHA-256 digests through two libcrypto functions looked up at run time. The first hash
 * loads the library and stores either the function pointers or an error text in one static object.
 * Each later call reuses that result, so a failed load is not tried again in the same process.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

#include "base/shared_library.hpp"

namespace base {

namespace {

#ifdef _WIN32
constexpr const char* LIBRARY = "libcrypto-3-x64.dll";
#elif defined(__APPLE__)
constexpr const char* LIBRARY = "libcrypto.3.dylib";
#else
constexpr const char* LIBRARY = "libcrypto.so.3";
#endif

struct Crypto {
    // decltype takes only the type from the OpenSSL header, so the pointers match its signatures
    // without the program needing the symbols at link time.
    decltype(&::EVP_Digest) digest = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
    std::string error;  // "" once loaded
};

Crypto _load() {
    Crypto c;
    std::string why;
    void* handle = base::open_library(LIBRARY, why);
    if (!handle) {
        c.error = std::string("SHA-256 is not available: ") + LIBRARY + " could not be loaded (" +
                  why + "); install OpenSSL 3 (libssl3)";
        return c;
    }
    base::Symbols bind{handle};
    bind("EVP_Digest", c.digest)("EVP_sha256", c.sha256);
    if (bind.missing) {
        c.error = std::string("SHA-256 is not available: ") + LIBRARY + " lacks " + bind.missing;
    }
    return c;
}

const Crypto& _crypto() {
    static const Crypto crypto = _load();  // once, thread-safe; a failure is remembered
    // Checked before the table is handed out, since after a failed load its pointers may be null.
    if (!crypto.error.empty()) throw std::runtime_error(crypto.error);
    return crypto;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view data) {
    const Crypto& c = _crypto();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest returns 1 on success. The length check ensures the copy below reads only bytes
    // that were written.
    if (c.digest(data.data(), data.size(), digest, &length, c.sha256(), nullptr) != 1 ||
        length != 32) {
        throw std::runtime_error("SHA-256 failed inside libcrypto");
    }
    std::array<std::uint8_t, 32> out{};
    std::memcpy(out.data(), digest, out.size());
    return out;
}

std::string sha256_hex(std::string_view data) {
    static constexpr char HEX[] = "0123456789abcdef";
    const auto digest = sha256(data);
    std::string out;
    out.reserve(digest.size() * 2);
    for (std::uint8_t b : digest) {
        // High half first: the byte 0xAF becomes "af".
        out.push_back(HEX[b >> 4]);
        out.push_back(HEX[b & 0xf]);
    }
    return out;
}

}  // namespace base
