// Fuzzes the identification line parser and the binary packet decoder (plain, encrypted,
// encrypt-then-MAC, compressed, chacha20-poly1305 and AES-GCM), with MAC and tag checks off
// so random bytes reach the length, padding and decompression code; and CBC with the MAC
// checked, so they reach the reading past a bad length or MAC.
#include <cstdint>
#include <vector>

#include "ssh/identification.h"
#include "ssh/packet_codec.h"
#include "ssh/ssh_error.h"

using namespace quay::ssh;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t mode = data[0] % 8;
    const std::size_t chunk = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    if (mode == 4) {
        std::vector<std::uint8_t> buf(data, data + size);
        try {
            if (auto line = TakeIdentificationLine(buf)) CheckIdentification(*line);
        } catch (const EEngineError&) {
        }
        return 0;
    }
    PacketDecoder decoder;
    decoder.SetMacChecking(false);
    if (mode == 1 || mode == 2 || mode == 7) {
        const TSymmetricAlgorithm cipher = mode == 1 ? saAES128_ctr : mode == 2 ? saTripleDES_cbc : saAES128_cbc;
        const THMACAlgorithm mac = mode == 2 ? hmacSHA2_256_etm : hmacSHA2_256;
        const std::vector<std::uint8_t> key(CipherInfo(cipher).key_len, 7), iv(CipherInfo(cipher).block_len, 9),
            mac_key(MacInfo(mac).key_len, 3);
        DirectionState s;
        s.cipher = std::make_unique<PacketCipher>(cipher, false, key, iv);
        s.mac = std::make_unique<PacketMac>(mac, mac_key);
        decoder.SetKeys(std::move(s));
        decoder.SetMacChecking(mode == 7);
    }
    if (mode == 5 || mode == 6) {
        const TSymmetricAlgorithm cipher = mode == 5 ? saChaCha20_Poly1305 : saAES128_gcm;
        const std::vector<std::uint8_t> key(CipherInfo(cipher).key_len, 7), iv(CipherInfo(cipher).iv_len, 9);
        DirectionState s;
        s.aead = MakePacketAead(cipher, false, key, iv);
        decoder.SetKeys(std::move(s));
    }
    if (mode == 3) decoder.SetDecompressor(std::make_unique<Inflater>());
    try {
        for (std::size_t off = 0; off < size; off += chunk) {
            decoder.Feed(data + off, std::min(chunk, size - off));
            while (decoder.Next()) {
            }
        }
    } catch (const EEngineError&) {
    }
    return 0;
}
