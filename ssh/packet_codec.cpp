// Binary packet encoder and decoder.
#include "ssh/packet_codec.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "platform/limits.h"
#include "ssh/ssh_error.h"

namespace quay::ssh {
namespace {

void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

std::uint32_t GetU32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

[[noreturn]] void BadSize(std::uint32_t len) {
    Fail(SshErrorCode::seInvalidPacketSize, FormatErrorText(msg::kInvalidPacketSize, {std::to_string(len)}));
}

}  // namespace

PacketEncoder::PacketEncoder(RandomFn random) : random_(std::move(random)) {}

std::vector<std::uint8_t> PacketEncoder::Encode(const std::uint8_t* payload, std::size_t len) {
    std::vector<std::uint8_t> compressed;
    if (deflater_) {
        compressed = deflater_->Compress(payload, len);
        payload = compressed.data();
        len = compressed.size();
    }
    const PacketAead* aead = state_.aead.get();
    const std::size_t block = aead ? aead->BlockSize() : state_.cipher ? state_.cipher->BlockSize() : 8;
    const bool etm = state_.mac && state_.mac->Etm();
    // The padded part (length field included unless it is sent apart from it, as with
    // encrypt-then-MAC and AEAD ciphers) is block-aligned, with at least 4 bytes of padding.
    const std::size_t aligned = (etm || aead ? 1 : 5) + len;
    std::size_t padding = block - aligned % block;
    if (padding < 4) padding += block;
    const std::size_t packet_len = 1 + len + padding;
    const std::size_t mac_len = aead ? PacketAead::kTagSize : state_.mac ? state_.mac->Size() : 0;
    if (packet_len > limits::kSshMaxPacketLength) BadSize(static_cast<std::uint32_t>(packet_len));

    std::vector<std::uint8_t> out(4 + packet_len + mac_len);
    PutU32(out.data(), static_cast<std::uint32_t>(packet_len));
    out[4] = static_cast<std::uint8_t>(padding);
    if (len) std::memcpy(out.data() + 5, payload, len);
    random_(out.data() + 5 + len, padding);

    std::uint8_t* mac_out = out.data() + 4 + packet_len;
    if (aead) {
        state_.aead->Seal(seq_, out.data(), 4 + packet_len, mac_out);
    } else if (etm) {
        if (state_.cipher) state_.cipher->Apply(out.data() + 4, packet_len);
        state_.mac->Compute(seq_, out.data(), 4 + packet_len, mac_out);
    } else {
        if (state_.mac) state_.mac->Compute(seq_, out.data(), 4 + packet_len, mac_out);
        if (state_.cipher) state_.cipher->Apply(out.data(), 4 + packet_len);
    }
    ++seq_;
    return out;
}

void PacketDecoder::Feed(const std::uint8_t* data, std::size_t len) {
    if (discarding_) {
        discard_left_ -= std::min(discard_left_, len);
        return;
    }
    buf_.insert(buf_.end(), data, data + len);
}

std::optional<std::vector<std::uint8_t>> PacketDecoder::Discarding() {
    if (discard_left_ > 0) return std::nullopt;
    FailAfterDiscard();
}

void PacketDecoder::FailAfterDiscard() {
    // The MAC is computed over as many bytes as the largest packet holds, so the work done
    // is the same as for a real packet of any length.
    std::vector<std::uint8_t> filler(4 + limits::kSshMaxPacketLength, 'a');
    std::uint8_t computed[64];
    state_.mac->Compute(seq_, filler.data(), filler.size(), computed);
    OPENSSL_cleanse(computed, sizeof computed);
    Fail(SshErrorCode::seInvalidMac, msg::kInvalidMac);
}

std::optional<std::vector<std::uint8_t>> PacketDecoder::Next() {
    if (discarding_) return Discarding();
    PacketAead* aead = state_.aead.get();
    const std::size_t block = aead ? aead->BlockSize() : state_.cipher ? state_.cipher->BlockSize() : 8;
    const bool etm = state_.mac && state_.mac->Etm();
    const bool length_apart = etm || aead;
    const std::size_t mac_len = aead ? PacketAead::kTagSize : state_.mac ? state_.mac->Size() : 0;
    std::uint8_t* p = buf_.data() + start_;
    const std::size_t have = buf_.size() - start_;

    if (length_apart) {
        if (have < 4) return std::nullopt;
        if (aead && !first_block_done_) {
            aead_length_ = aead->Length(seq_, p);
            first_block_done_ = true;
        }
    } else if (!first_block_done_) {
        if (have < block) return std::nullopt;
        if (state_.cipher) state_.cipher->Apply(p, block);
        first_block_done_ = true;
    }
    const std::uint32_t len = aead ? aead_length_ : GetU32(p);
    // SECURITY: with CBC and the MAC over the plain text, the length comes from decrypting a
    // block the peer may have chosen; failing at once on a bad one would tell it something of
    // that block's plain text by when the connection ends. So a bad length and a bad MAC both
    // end only once the most a packet can span has arrived, with the same error.
    const bool hide_length = state_.cipher && state_.cipher->Cbc() && state_.mac && !etm && check_mac_;
    const bool bad_len = len < 1 || len > limits::kSshMaxPacketLength || (length_apart ? len : len + 4) % block != 0;
    const std::size_t span = 4 + std::size_t(limits::kSshMaxPacketLength) + mac_len;
    if (bad_len && hide_length) {
        discarding_ = true;
        discard_left_ = span - std::min(span, have);
        buf_.clear();
        start_ = 0;
        return Discarding();
    }
    // SECURITY: the length is checked before anything is buffered for it, and the packet
    // must be block-aligned as RFC 4253 6 requires.
    if (bad_len) BadSize(len);
    const std::size_t total = 4 + std::size_t(len) + mac_len;
    if (have < total) {
        missing_ = total - have;
        return std::nullopt;
    }
    missing_ = 0;

    std::uint8_t* mac_in = p + 4 + len;
    std::uint8_t computed[64];
    if (aead) {
        // Nothing of the packet is decrypted unless its tag is right.
        if (!aead->Open(seq_, p, 4 + len, mac_in, check_mac_)) Fail(SshErrorCode::seInvalidMac, msg::kInvalidMac);
    } else if (etm) {
        state_.mac->Compute(seq_, p, 4 + len, computed);
        if (check_mac_ && CRYPTO_memcmp(computed, mac_in, mac_len) != 0)
            Fail(SshErrorCode::seInvalidMac, msg::kInvalidMac);
        if (state_.cipher) state_.cipher->Apply(p + 4, len);
    } else {
        if (state_.cipher) state_.cipher->Apply(p + block, 4 + len - block);
        // The MAC is checked before the padding and payload are looked at, so nothing
        // unauthenticated is parsed or inflated.
        if (state_.mac) {
            state_.mac->Compute(seq_, p, 4 + len, computed);
            if (check_mac_ && CRYPTO_memcmp(computed, mac_in, mac_len) != 0) {
                if (!hide_length) Fail(SshErrorCode::seInvalidMac, msg::kInvalidMac);
                discarding_ = true;
                discard_left_ = span - std::min(span, have);
                buf_.clear();
                start_ = 0;
                return Discarding();
            }
        }
    }
    const std::uint8_t padding = p[4];
    // SECURITY: the padding must leave room for the padding-length byte itself.
    if (padding < 4 || padding > len - 1)
        Fail(SshErrorCode::seInvalidPaddingLength, FormatErrorText(msg::kInvalidPadding, {std::to_string(padding)}));
    const std::size_t payload_len = len - padding - 1;
    std::vector<std::uint8_t> payload;
    if (inflater_) payload = inflater_->Decompress(p + 5, payload_len);
    else payload.assign(p + 5, p + 5 + payload_len);

    start_ += total;
    first_block_done_ = false;
    ++seq_;
    // Drop consumed bytes once they dominate the buffer.
    if (start_ == buf_.size()) {
        buf_.clear();
        start_ = 0;
    } else if (start_ > 65536) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    return payload;
}

}  // namespace quay::ssh
