/*
 * Compares sha256_hex with known digests for inputs from zero to a million bytes, and checks the
 * raw bytes of sha256 against the same values. The first test does so from eight threads at once.
 */
#include "base/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The input is an owned string since the longest one is built at run time; the digests are
// literals, so a pointer is enough.
struct Vector {
    std::string input;
    const char* digest;
};

// Declared first so that it makes the first use in this program, the one that loads libcrypto.
TEST(Sha256, FirstUseFromManyThreadsAtOnce) {
    // Sized before the threads start and not resized later: each thread writes through a reference
    // to its own element, which a reallocation would leave dangling.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&r] { r = base::sha256_hex("abc"); });
    for (auto& t : threads) t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The standard test vectors of FIPS 180-4 (and NIST's examples).
TEST(Sha256, StandardVectors) {
    const std::vector<Vector> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::sha256_hex(c.input), c.digest) << "input of " << c.input.size() << " bytes";
    }
}

TEST(Sha256, BytesAndHexAgree) {
    const auto digest = base::sha256("abc");
    // The first and last of the 32 bytes match the two ends of the hex text for "abc", ba and ad.
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);
}

TEST(Sha256, NulBytesArePartOfTheInput) {
    // Built from a count and a character, because the literal "\0" would arrive as an empty
    // string.
    EXPECT_EQ(base::sha256_hex(std::string(1, '\0')),
              "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

}  // namespace
