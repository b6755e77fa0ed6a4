// Encoding and decoding of item texts.
#include "store/item_codec.h"

#include <cstring>

#include "crypto/base64.h"
#include "crypto/cipher.h"
#include "crypto/digest.h"
#include "store/engine_error.h"

namespace quay::store {

namespace {

// Length of the SHA-1 digest that ends every decoded item; it is cut off before the body is
// decrypted.
constexpr std::size_t kDigestSize = 20;
constexpr std::size_t kLineLength = 64;

struct AlgInfo {
    crypto::CipherAlg cipher;
    crypto::CipherMode mode;
    std::size_t key_bytes;
};

// Gives the cipher, mode and key length of each storage algorithm. The ChaCha20-Poly1305 and GCM
// values leave the switch and raise seCipherNotSupported, so only the CTR and CBC algorithms can
// seal items.
AlgInfo Info(TSymmetricAlgorithm alg) {
    using crypto::CipherAlg;
    using crypto::CipherMode;
    switch (alg) {
        case saAES256_ctr: return {CipherAlg::Aes256, CipherMode::Ctr, 32};
        case saAES192_ctr: return {CipherAlg::Aes192, CipherMode::Ctr, 24};
        case saAES128_ctr: return {CipherAlg::Aes128, CipherMode::Ctr, 16};
        case saBlowfish_ctr: return {CipherAlg::Blowfish, CipherMode::Ctr, 32};
        case saAES256_cbc: return {CipherAlg::Aes256, CipherMode::Cbc, 32};
        case saAES192_cbc: return {CipherAlg::Aes192, CipherMode::Cbc, 24};
        case saAES128_cbc: return {CipherAlg::Aes128, CipherMode::Cbc, 16};
        case saBlowfish_cbc: return {CipherAlg::Blowfish, CipherMode::Cbc, 16};
        case saCast128_cbc: return {CipherAlg::Cast128, CipherMode::Cbc, 16};
        case saTripleDES_cbc: return {CipherAlg::TripleDes, CipherMode::Cbc, 24};
        case saChaCha20_Poly1305:
        case saAES128_gcm:
        case saAES256_gcm: break;
    }
    RaiseEngineError(TEngineErrorCode::seCipherNotSupported);
}

// The item key: SHA-1 of the password, cut or padded with zero bytes to the key length.
Bytes ItemKey(const std::string& password, std::size_t key_bytes) {
    // The SHA-1 digest has 20 bytes. For key_bytes 16 its last 4 bytes are dropped; for 32, twelve
    // zero bytes are appended.
    Bytes key = crypto::Digest(crypto::DigestAlg::Sha1, password);
    key.resize(key_bytes, 0);
    return key;
}

[[noreturn]] void WrongFormat() { RaiseEngineError(TEngineErrorCode::seWrongDataFormat); }

}  // namespace

void CryptItemBody(Bytes& body, const std::string& password, TSymmetricAlgorithm alg, bool encrypt) {
    const AlgInfo info = Info(alg);
    Bytes key = ItemKey(password, info.key_bytes);
    const std::size_t block = crypto::BlockSize(info.cipher);
    const Bytes zero_iv(block, 0);
    // CTR applies the same keystream in both directions, so the encrypt flag is ignored and the
    // cipher is always built for encryption.
    if (info.mode == crypto::CipherMode::Ctr) {
        crypto::Cipher ctr(info.cipher, info.mode, true, key, zero_iv);
        ctr.Update(body.data(), body.data(), body.size());
        crypto::Cleanse(key);
        return;
    }
    // Counts the bytes covered by whole blocks. With block 16 and a 37-byte body, full is 32 and
    // the last 5 bytes are handled below.
    const std::size_t full = body.size() / block * block;
    // The block that the residual bytes are XORed with the encryption of: the last full
    // ciphertext block, or the IV when there is no full block.
    Bytes last(zero_iv);
    if (full > 0) {
        // Decrypting in place overwrites the ciphertext, so the last full ciphertext block is
        // saved before decryption. Encryption saves it afterwards, once it exists.
        if (!encrypt) std::memcpy(last.data(), body.data() + full - block, block);
        crypto::Cipher cbc(info.cipher, info.mode, encrypt, key, zero_iv);
        cbc.Update(body.data(), body.data(), full);
        if (encrypt) std::memcpy(last.data(), body.data() + full - block, block);
    }
    if (full < body.size()) {
        // Both directions encrypt last in ECB and XOR it over the tail, so the length is kept. A
        // body shorter than a block has full 0, and its tail is XORed with the encryption of the
        // zero IV.
        crypto::Cipher ecb(info.cipher, crypto::CipherMode::Ecb, true, key, {});
        ecb.Update(last.data(), last.data(), block);
        for (std::size_t i = full; i < body.size(); ++i) body[i] ^= last[i - full];
    }
    crypto::Cleanse(last);
    crypto::Cleanse(key);
}

std::string EncodeItemText(ByteView body, const std::string& password, TSymmetricAlgorithm alg) {
    // An empty password writes a plain QSP2 text. The digest is always of the plain body, so
    // decoding checks it after decryption.
    const bool encrypt = !password.empty();
    Bytes data(body.begin(), body.end());
    if (encrypt) CryptItemBody(data, password, alg, true);
    const Bytes digest = crypto::Digest(crypto::DigestAlg::Sha1, body);
    data.insert(data.end(), digest.begin(), digest.end());
    const std::string whole = std::string(encrypt ? "QSE2" : "QSP2") + crypto::Base64Encode(data);
    std::string text;
    text.reserve(whole.size() + whole.size() / kLineLength + 1);
    // Splits the prefixed text into 64-character lines, each ending in a newline: 130 characters
    // give lines of 64, 64 and 2.
    for (std::size_t i = 0; i < whole.size(); i += kLineLength) {
        text.append(whole, i, kLineLength);
        text += '\n';
    }
    return text;
}

std::optional<Bytes> DecodeItemText(ByteView text, const std::string& password, TSymmetricAlgorithm alg) {
    // A text of four bytes or fewer raises before its prefix is looked at, so it never yields
    // nullopt.
    if (text.size() <= 4) WrongFormat();
    const std::string_view prefix = crypto::AsChars(text.first(4));
    if (prefix != "QSE1" && prefix != "QSP1" && prefix != "QSE2" && prefix != "QSP2") return std::nullopt;
    const bool version1 = prefix[3] == '1';
    const bool encrypted = prefix[2] == 'E';
    auto data = crypto::Base64Decode(crypto::AsChars(text.subspan(4)), true);
    // At least 5 body bytes must remain once the 20-byte digest is removed.
    if (!data || data->size() <= 24) WrongFormat();
    const std::size_t n = data->size() - kDigestSize;
    const Bytes digest(data->begin() + static_cast<std::ptrdiff_t>(n), data->end());
    data->resize(n);
    Bytes& body = *data;
    // Version 1 digests the stored bytes, so it is checked before decryption. Version 2 digests
    // the plain body, so it is checked after.
    if (version1 && !crypto::ConstantTimeEqual(crypto::Digest(crypto::DigestAlg::Sha1, body), digest)) WrongFormat();
    // Decryption runs only for an encrypted prefix and a non-empty password; a plain text ignores
    // the password.
    if (!password.empty() && encrypted) CryptItemBody(body, password, alg, false);
    if (!version1 && !crypto::ConstantTimeEqual(crypto::Digest(crypto::DigestAlg::Sha1, body), digest)) {
        crypto::Cleanse(body);
        WrongFormat();
    }
    return std::move(*data);
}

}  // namespace quay::store
