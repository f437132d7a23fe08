#pragma once
// SHA-256 (OpenSSL's EVP_Digest), with libcrypto loaded on first use.
//
// The program does not link libcrypto, so that commands that never hash start without loading it:
// the first call opens "libcrypto.so.3" with dlopen (thread-safe, once).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The 32-byte digest of `data`. Throws std::runtime_error naming libcrypto when it cannot be
// loaded.
std::array<std::uint8_t, 32> sha256(std::string_view data);

// The digest as 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);

}  // namespace base
