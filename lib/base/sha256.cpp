#include "base/sha256.hpp"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace base {

namespace {

constexpr const char* kLibrary = "libcrypto.so.3";

struct Crypto {
    decltype(&::EVP_Digest) digest = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
    std::string error;  // "" once loaded
};

template <class F>
bool _bind(void* handle, const char* name, F& slot) {
    void* symbol = ::dlsym(handle, name);
    if (!symbol) return false;
    static_assert(sizeof(F) == sizeof(symbol));
    std::memcpy(&slot, &symbol, sizeof slot);  // POSIX: an object pointer from dlsym is a function
    return true;
}

Crypto _load() {
    Crypto c;
    ::dlerror();
    // Never closed: it stays for the life of the process, as a linked library would.
    void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        c.error = std::string("SHA-256 is not available: ") + kLibrary + " could not be loaded (" +
                  (why ? why : "unknown reason") + "); install OpenSSL 3 (libssl3)";
        return c;
    }
    if (!_bind(handle, "EVP_Digest", c.digest) || !_bind(handle, "EVP_sha256", c.sha256)) {
        c.error = std::string("SHA-256 is not available: ") + kLibrary + " lacks EVP_Digest";
    }
    return c;
}

const Crypto& _crypto() {
    static const Crypto crypto = _load();  // once, thread-safe; a failure is remembered
    if (!crypto.error.empty()) throw std::runtime_error(crypto.error);
    return crypto;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view data) {
    const Crypto& c = _crypto();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (c.digest(data.data(), data.size(), digest, &length, c.sha256(), nullptr) != 1 ||
        length != 32) {
        throw std::runtime_error("SHA-256 failed inside libcrypto");
    }
    std::array<std::uint8_t, 32> out{};
    std::memcpy(out.data(), digest, out.size());
    return out;
}

std::string sha256_hex(std::string_view data) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto digest = sha256(data);
    std::string out;
    out.reserve(digest.size() * 2);
    for (std::uint8_t b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xf]);
    }
    return out;
}

}  // namespace base
