// SHA-256 (FIPS 180-4) for the installer, which links no crypto library: it checks
// the copy it writes against the digest the server verified.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quay::updater {

class Sha256 {
public:
    Sha256();
    void Update(const void* data, std::size_t len);
    std::array<std::uint8_t, 32> Final();
    // Lower-case hexadecimal digest of everything passed to Update.
    std::string HexFinal();

private:
    void Block(const std::uint8_t* p);

    std::array<std::uint32_t, 8> h_;
    std::array<std::uint8_t, 64> buf_{};
    std::size_t buf_len_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace quay::updater
