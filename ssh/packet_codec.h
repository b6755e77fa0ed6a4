// The binary packet protocol (RFC 4253 6): framing, padding, sequence numbers, encryption,
// MAC (plain and encrypt-then-MAC) and compression, for one direction each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ssh/compression.h"
#include "ssh/packet_aead.h"
#include "ssh/packet_crypto.h"

namespace quay::ssh {

// The keys of one direction after a key exchange: a cipher with a MAC, or an AEAD cipher alone.
struct DirectionState {
    std::unique_ptr<PacketCipher> cipher;
    std::unique_ptr<PacketMac> mac;
    std::unique_ptr<PacketAead> aead;
};

class PacketEncoder {
public:
    using RandomFn = std::function<void(std::uint8_t*, std::size_t)>;
    explicit PacketEncoder(RandomFn random);

    // Frames one payload and returns the bytes to send; adds one to the sequence number.
    std::vector<std::uint8_t> Encode(const std::uint8_t* payload, std::size_t len);
    std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& p) { return Encode(p.data(), p.size()); }

    void SetKeys(DirectionState state) { state_ = std::move(state); }
    void SetCompressor(std::unique_ptr<Deflater> deflater) { deflater_ = std::move(deflater); }
    bool Compressing() const { return deflater_ != nullptr; }
    std::uint32_t Sequence() const { return seq_; }
    // Strict key exchange starts the count again after every NEWKEYS.
    void ResetSequence() { seq_ = 0; }

private:
    RandomFn random_;
    DirectionState state_;
    std::unique_ptr<Deflater> deflater_;
    std::uint32_t seq_ = 0;
};

class PacketDecoder {
public:
    // Appends received bytes.
    void Feed(const std::uint8_t* data, std::size_t len);
    // The next whole packet's payload, or nothing while bytes are missing. Throws EEngineError
    // for a bad length, padding, MAC or compressed payload; the decoder is unusable afterwards.
    std::optional<std::vector<std::uint8_t>> Next();
    // Bytes still needed for the packet being assembled (0 when unknown).
    std::size_t Missing() const { return missing_; }

    void SetKeys(DirectionState state) { state_ = std::move(state); }
    void SetDecompressor(std::unique_ptr<Inflater> inflater) { inflater_ = std::move(inflater); }
    void SetMacChecking(bool on) { check_mac_ = on; }
    std::uint32_t Sequence() const { return seq_; }
    void ResetSequence() { seq_ = 0; }

private:
    // A CBC packet whose length or MAC is bad: bytes are taken in until the most a packet can
    // span, then the MAC error is raised, whatever was wrong (see Next()).
    [[noreturn]] void FailAfterDiscard();
    std::optional<std::vector<std::uint8_t>> Discarding();

    std::vector<std::uint8_t> buf_;
    std::size_t discard_left_ = 0;  // bytes still to take in before failing
    bool discarding_ = false;
    std::size_t start_ = 0;          // start of the packet being assembled in buf_
    bool first_block_done_ = false;  // the length of the packet being assembled is known
    std::uint32_t aead_length_ = 0;  // that length, for AEAD ciphers (their field stays as sent)
    std::size_t missing_ = 0;
    DirectionState state_;
    std::unique_ptr<Inflater> inflater_;
    bool check_mac_ = true;
    std::uint32_t seq_ = 0;
};

}  // namespace quay::ssh
