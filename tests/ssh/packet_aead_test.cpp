// The AEAD packet ciphers: chacha20-poly1305 against a vector computed from the definition,
// tag checks over every part of a packet, and the AES-GCM invocation counter checked with
// AES-GCM run directly.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

#include "crypto/random.h"
#include "ssh/packet_codec.h"
#include "ssh/ssh_error.h"

namespace quay::ssh {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Hex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Range(std::size_t n, std::uint8_t first = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(first + i);
    return b;
}

DirectionState AeadKeys(TSymmetricAlgorithm c, bool encrypt, const Bytes& iv = {}) {
    DirectionState s;
    s.aead =
        MakePacketAead(c, encrypt, Range(CipherInfo(c).key_len), iv.empty() ? Range(CipherInfo(c).iv_len, 0x40) : iv);
    return s;
}

std::string ErrorOf(PacketDecoder& d) {
    try {
        while (d.Next()) {
        }
    } catch (const EEngineError& e) {
        return e.what();
    }
    return "";
}

// Key 00..3f (payload key 00..1f, length key 20..3f), sequence number 0x01020307: the wire
// bytes were computed with an independent ChaCha20/Poly1305 written from their definitions
// (checked against the all-zero ChaCha20 block and the Poly1305 vector of RFC 8439 2.5.2).
TEST(PacketAead, ChaCha20Poly1305KnownAnswer) {
    Bytes packet = Hex("0000001806050000000c7373682d7573657261757468a0a1a2a3a4a5");
    const Bytes wire = Hex("b587d849a7f55f8c0f4c131a0a81c14784076366793b8340ca823ebd0c8988a74c6a5e244639b28b3aed7329");
    const Bytes plain = packet;
    auto sealer = MakePacketAead(saChaCha20_Poly1305, true, Range(64), {});
    Bytes tag(16);
    sealer->Seal(0x01020307, packet.data(), packet.size(), tag.data());
    packet.insert(packet.end(), tag.begin(), tag.end());
    EXPECT_EQ(packet, wire);

    auto opener = MakePacketAead(saChaCha20_Poly1305, false, Range(64), {});
    Bytes in = wire;
    EXPECT_EQ(opener->Length(0x01020307, in.data()), 0x18u);
    ASSERT_TRUE(opener->Open(0x01020307, in.data(), plain.size(), in.data() + plain.size(), true));
    EXPECT_TRUE(std::equal(plain.begin() + 4, plain.end(), in.begin() + 4));
    // Under another sequence number the same bytes do not authenticate.
    in = wire;
    EXPECT_FALSE(opener->Open(0x01020308, in.data(), plain.size(), in.data() + plain.size(), true));
}

// One flipped bit in the length field, the encrypted body or the tag fails the packet. A
// second packet follows, so a length that grew is not just waited on.
TEST(PacketAead, AnyFlippedBitFailsTheTag) {
    for (const auto c : {saChaCha20_Poly1305, saAES128_gcm, saAES256_gcm}) {
        for (const char* where : {"length", "body", "tag"}) {
            SCOPED_TRACE(std::string(CipherName(c)) + " " + where);
            PacketEncoder enc([](std::uint8_t* p, std::size_t n) { crypto::RandomFill(p, n); });
            enc.SetKeys(AeadKeys(c, true));
            Bytes wire = enc.Encode(Bytes(100, 7));
            const std::size_t first = wire.size();
            const Bytes next = enc.Encode(Bytes(100, 8));
            wire.insert(wire.end(), next.begin(), next.end());
            const std::string w = where;
            // 0x10 keeps the length a whole number of blocks, so only the tag can catch it.
            if (w == "length") wire[3] ^= 0x10;
            if (w == "body") wire[40] ^= 0x01;
            if (w == "tag") wire[first - 1] ^= 0x80;
            PacketDecoder dec;
            dec.SetKeys(AeadKeys(c, false));
            dec.Feed(wire.data(), wire.size());
            EXPECT_EQ(ErrorOf(dec), "The computed hash verification does not correspond to the recieved");
        }
    }
}

TEST(PacketAead, RoundTripsWithAlignedPaddingAndLengthInClearForGcm) {
    for (const auto c : {saChaCha20_Poly1305, saAES128_gcm, saAES256_gcm}) {
        SCOPED_TRACE(CipherName(c));
        PacketEncoder enc([](std::uint8_t* p, std::size_t n) { crypto::RandomFill(p, n); });
        PacketDecoder dec;
        enc.SetKeys(AeadKeys(c, true));
        dec.SetKeys(AeadKeys(c, false));
        Bytes wire;
        std::vector<Bytes> payloads;
        for (std::size_t n : {1u, 11u, 12u, 27u, 5000u, 32768u}) payloads.push_back(Range(n, std::uint8_t(n)));
        for (const auto& p : payloads) {
            const Bytes w = enc.Encode(p);
            const std::uint32_t len = (w[0] << 24) | (w[1] << 16) | (w[2] << 8) | w[3];
            if (c != saChaCha20_Poly1305) {
                EXPECT_EQ(len + 4 + 16, w.size());  // GCM: the length is not encrypted
            }
            EXPECT_EQ((w.size() - 4 - 16) % CipherInfo(c).block_len, 0u);
            wire.insert(wire.end(), w.begin(), w.end());
        }
        for (std::size_t off = 0; off < wire.size(); off += 5)
            dec.Feed(wire.data() + off, std::min<std::size_t>(5, wire.size() - off));
        for (const auto& p : payloads) EXPECT_EQ(dec.Next().value(), p);
        EXPECT_EQ(dec.Sequence(), payloads.size());
    }
}

// Packet i is sealed with the nonce fixed-field || (initial counter + i) mod 2^64: checked by
// opening each packet with AES-GCM directly. The counter starts two short of wrapping, so the
// carry must stay out of the fixed field.
TEST(PacketAead, GcmInvocationCounterAdvancesPerPacketAndWraps) {
    const Bytes iv = Hex("a1a2a3a4fffffffffffffffe");
    PacketEncoder enc([](std::uint8_t* p, std::size_t n) { crypto::RandomFill(p, n); });
    enc.SetKeys(AeadKeys(saAES128_gcm, true, iv));
    const Bytes key = Range(16);
    std::uint64_t counter = 0xfffffffffffffffeull;
    for (int i = 0; i < 600; ++i, ++counter) {
        const Bytes payload(std::size_t(1 + i % 300), std::uint8_t(i));
        const Bytes w = enc.Encode(payload);
        std::uint8_t nonce[12] = {0xa1, 0xa2, 0xa3, 0xa4};
        for (int b = 0; b < 8; ++b) nonce[4 + b] = std::uint8_t(counter >> (56 - 8 * b));
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int outl = 0;
        Bytes plain(w.size() - 4 - 16);
        ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), nonce), 1);
        ASSERT_EQ(EVP_DecryptUpdate(ctx, nullptr, &outl, w.data(), 4), 1);
        ASSERT_EQ(EVP_DecryptUpdate(ctx, plain.data(), &outl, w.data() + 4, int(plain.size())), 1);
        ASSERT_EQ(
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(w.data() + w.size() - 16)), 1);
        const int final_ok = EVP_DecryptFinal_ex(ctx, plain.data(), &outl);
        EVP_CIPHER_CTX_free(ctx);
        ASSERT_EQ(final_ok, 1) << "packet " << i;
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), plain.begin() + 1)) << "packet " << i;
    }
}

}  // namespace
}  // namespace quay::ssh
