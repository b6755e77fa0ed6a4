// The installer's own SHA-256 against the standard's vectors and against OpenSSL for
// every length across the padding boundaries, fed in uneven pieces.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <string>

#include "updater/sha256.h"

namespace quay::updater {
namespace {

// Lower-case hex, two digits per byte with the high nibble first: the format HexFinal is compared
// against.
std::string Hex(const unsigned char* d, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(kHex[d[i] >> 4]);
        s.push_back(kHex[d[i] & 15]);
    }
    return s;
}

// The published vectors: empty input, one block, the 56-character two-block message, and a million
// 'a' passed in a single Update.
TEST(Sha256, StandardVectors) {
    const std::pair<std::string, const char*> rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [input, digest] : rows) {
        Sha256 h;
        h.Update(input.data(), input.size());
        EXPECT_EQ(h.HexFinal(), digest) << input.size();
    }
}

// The fixed seed 7 makes every run identical. Lengths 0 to 300 cross every padding boundary within
// several 64-byte blocks, and random pieces of 1 to 70 bytes split blocks across Update calls;
// length 0 makes no Update call at all.
TEST(Sha256, MatchesOpenSslForEveryLengthAndSplit) {
    std::mt19937 rng(7);
    std::string data(300, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    for (std::size_t len = 0; len <= data.size(); ++len) {
        unsigned char ref[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(data.data()), len, ref);
        Sha256 h;
        for (std::size_t at = 0; at < len;) {
            // The min keeps the last piece from running past len.
            std::size_t piece = std::min<std::size_t>(len - at, 1 + rng() % 70);
            h.Update(data.data() + at, piece);
            at += piece;
        }
        ASSERT_EQ(h.HexFinal(), Hex(ref, sizeof ref)) << "length " << len;
    }
}

}  // namespace
}  // namespace quay::updater
