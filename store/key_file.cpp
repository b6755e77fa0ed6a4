// Key file writing and reading.
#include "store/key_file.h"

#include "crypto/cipher.h"
#include "crypto/der.h"
#include "crypto/kdf.h"
#include "crypto/pem.h"
#include "crypto/random.h"
#include "platform/limits.h"
#include "store/engine_error.h"

namespace quay::store {

namespace {

using crypto::Bytes;
using crypto::ByteView;
namespace der = crypto::der;

constexpr std::string_view kOidPbes2 = "1.2.840.113549.1.5.13";
constexpr std::string_view kOidPbkdf2 = "1.2.840.113549.1.5.12";

struct Pbes2Cipher {
    std::string_view oid;
    crypto::CipherAlg alg;
    std::size_t key_bytes;
};

// Lists the PBES2 encryption schemes the reader accepts. CipherFor returns these entries by index,
// so their order must match its switch.
constexpr Pbes2Cipher kCiphers[] = {
    {"2.16.840.1.101.3.4.1.42", crypto::CipherAlg::Aes256, 32},
    {"2.16.840.1.101.3.4.1.22", crypto::CipherAlg::Aes192, 24},
    {"2.16.840.1.101.3.4.1.2", crypto::CipherAlg::Aes128, 16},
    {"1.2.840.113549.3.7", crypto::CipherAlg::TripleDes, 24},
};

struct PrfOid {
    std::string_view oid;
    crypto::DigestAlg digest;
};
// Lists the PBKDF2 pseudo-random functions a reader accepts when a file names one. The writer
// never names one.
constexpr PrfOid kPrfs[] = {
    {"1.2.840.113549.2.7", crypto::DigestAlg::Sha1},
    {"1.2.840.113549.2.9", crypto::DigestAlg::Sha256},
    {"1.2.840.113549.2.10", crypto::DigestAlg::Sha384},
    {"1.2.840.113549.2.11", crypto::DigestAlg::Sha512},
};

// Only the four CBC algorithms of kCiphers can encrypt a key file; every other storage algorithm
// raises seCipherNotSupported.
const Pbes2Cipher& CipherFor(TSymmetricAlgorithm alg) {
    switch (alg) {
        case saAES256_cbc: return kCiphers[0];
        case saAES192_cbc: return kCiphers[1];
        case saAES128_cbc: return kCiphers[2];
        case saTripleDES_cbc: return kCiphers[3];
        default: RaiseEngineError(TEngineErrorCode::seCipherNotSupported);
    }
}

// The files name no pseudo-random function; the one used follows from the key length and
// the iteration count, and readers must apply the same rule to files without one.
crypto::DigestAlg ImpliedPrf(std::size_t key_bytes, std::uint64_t iterations) {
    // For example, a 32-byte AES-256 key with 4096 iterations uses SHA-256, while a 16-byte
    // AES-128 key uses SHA-1 at any count.
    return key_bytes >= 32 && iterations > 2048 ? crypto::DigestAlg::Sha256 : crypto::DigestAlg::Sha1;
}

[[noreturn]] void WrongFormat() { RaiseEngineError(TEngineErrorCode::seWrongDataFormat); }

// Walks the DER of the encrypted key: PBES2 with its PBKDF2 parameters, then the cipher OID and
// IV, then the encrypted key. Each ExpectEnd rejects extra elements at its level.
crypto::PKey ReadEncryptedPrivateKey(ByteView der_data, const std::string& password) {
    crypto::DerReader top(der_data, "EncryptedPrivateKeyInfo");
    crypto::DerReader info = top.Sequence();
    top.ExpectEnd();
    crypto::DerReader alg_id = info.Sequence();
    if (alg_id.Oid() != kOidPbes2) WrongFormat();
    crypto::DerReader pbes2 = alg_id.Sequence();
    alg_id.ExpectEnd();

    crypto::DerReader kdf = pbes2.Sequence();
    if (kdf.Oid() != kOidPbkdf2) WrongFormat();
    crypto::DerReader kdf_params = kdf.Sequence();
    kdf.ExpectEnd();
    const Bytes salt = kdf_params.OctetString();
    const std::uint64_t iterations = kdf_params.SmallInteger();
    std::uint64_t key_length = 0;
    // The optional key length comes before the optional PRF identifier, so it is recognised by its
    // INTEGER tag; 0 means it was absent.
    if (!kdf_params.Empty() && kdf_params.PeekTag() == der::kInteger) key_length = kdf_params.SmallInteger();
    std::optional<crypto::DigestAlg> prf;
    if (!kdf_params.Empty()) {
        crypto::DerReader prf_id = kdf_params.Sequence();
        const std::string oid = prf_id.Oid();
        for (const auto& p : kPrfs)
            if (p.oid == oid) prf = p.digest;
        if (!prf) WrongFormat();
        if (!prf_id.Empty()) prf_id.Read(der::kNull);
        prf_id.ExpectEnd();
    }
    kdf_params.ExpectEnd();

    crypto::DerReader scheme = pbes2.Sequence();
    pbes2.ExpectEnd();
    const std::string cipher_oid = scheme.Oid();
    const Pbes2Cipher* cipher = nullptr;
    for (const auto& c : kCiphers)
        if (c.oid == cipher_oid) cipher = &c;
    if (cipher == nullptr) WrongFormat();
    const Bytes iv = scheme.OctetString();
    scheme.ExpectEnd();
    Bytes data = info.OctetString();
    info.ExpectEnd();

    const std::size_t block = crypto::BlockSize(cipher->alg);
    // SECURITY: the iteration count comes from the file; bound it so that a crafted key
    // file cannot hold the storage lock for minutes.
    if (iterations == 0 || iterations > limits::kMaxKeyFileIterations) WrongFormat();
    // A stated key length must equal the cipher's, the IV must be exactly one block, and the data
    // must be whole blocks. All of this is checked before PBKDF2 runs.
    if (key_length != 0 && key_length != cipher->key_bytes) WrongFormat();
    if (iv.size() != block || data.empty() || data.size() % block != 0) WrongFormat();

    // When no PRF is given, the writer's rule is applied, using the cipher's key length and the
    // file's iteration count.
    Bytes key = crypto::Pbkdf2(crypto::AsBytes(password), salt, static_cast<unsigned>(iterations),
                               prf.value_or(ImpliedPrf(cipher->key_bytes, iterations)), cipher->key_bytes);
    crypto::Cipher cbc(cipher->alg, crypto::CipherMode::Cbc, false, key, iv);
    crypto::Cleanse(key);
    cbc.Update(data.data(), data.data(), data.size());

    // The writer pads only when the key's DER does not fill its last block, so the padding
    // is found from the DER length rather than from the last byte.
    const std::size_t der_length = crypto::DerElementLength(data);
    bool ok = der_length != 0 && der_length <= data.size();
    if (ok) {
        const std::size_t pad = data.size() - der_length;
        // Padding shorter than a block must consist of bytes equal to its length. With block 16, a
        // 70-byte DER decrypts to 80 bytes, so pad is 10 and bytes 70 to 79 must each be 10. A
        // whole block of value block is also accepted, and a 64-byte DER has pad 0, so nothing is
        // checked.
        ok = pad < block || (pad == block && data.back() == block);
        for (std::size_t i = der_length; ok && i < data.size(); ++i) ok = data[i] == pad;
    }
    if (!ok) {
        crypto::Cleanse(data);
        WrongFormat();
    }
    data.resize(der_length);
    // Key parse errors become wrong format, and the decrypted key bytes are wiped on both paths.
    try {
        crypto::PKey k = crypto::PKey::FromPrivateKeyInfo(data);
        crypto::Cleanse(data);
        return k;
    } catch (const crypto::CryptoError&) {
        crypto::Cleanse(data);
        WrongFormat();
    }
}

}  // namespace

// Each file gets a fresh random salt and IV, each one cipher block long, plus the fixed iteration
// count. Neither the key length nor the PRF is written, so readers derive the PRF with ImpliedPrf.
std::string WritePrivateKeyFile(const crypto::PKey& key, const std::string& password, TSymmetricAlgorithm alg) {
    const Pbes2Cipher& cipher = CipherFor(alg);
    const std::size_t block = crypto::BlockSize(cipher.alg);
    const Bytes salt = crypto::RandomBytes(block);
    const Bytes iv = crypto::RandomBytes(block);
    const unsigned iterations = limits::kKeyFileIterations;
    Bytes data = key.ToPrivateKeyInfo();
    // Pads only when needed. With block 16, a 50-byte key gets 14 bytes of value 14, while a
    // 48-byte key is written unpadded.
    if (data.size() % block != 0) {
        const std::size_t pad = block - data.size() % block;
        data.insert(data.end(), pad, static_cast<std::uint8_t>(pad));
    }
    Bytes k = crypto::Pbkdf2(crypto::AsBytes(password), salt, iterations, ImpliedPrf(cipher.key_bytes, iterations),
                             cipher.key_bytes);
    crypto::Cipher cbc(cipher.alg, crypto::CipherMode::Cbc, true, k, iv);
    crypto::Cleanse(k);
    cbc.Update(data.data(), data.data(), data.size());

    // Builds the EncryptedPrivateKeyInfo: PBES2 with the PBKDF2 salt and iterations and the cipher
    // OID with its IV, then the encrypted key as an octet string.
    const Bytes der_data = der::Sequence({
        der::Sequence({der::Oid(kOidPbes2),
                       der::Sequence({
                           der::Sequence({der::Oid(kOidPbkdf2),
                                          der::Sequence({der::OctetString(salt), der::Integer(iterations)})}),
                           der::Sequence({der::Oid(cipher.oid), der::OctetString(iv)}),
                       })}),
        der::OctetString(data),
    });
    return crypto::PemEncode(crypto::pem::kEncryptedPrivateKey, der_data);
}

// RSA keys are written in their ToRsaPublicKey form and DSA keys as SubjectPublicKeyInfo, each
// under its own label. All other types are written as SubjectPublicKeyInfo under the generic
// label.
std::string WritePublicKeyFile(const crypto::PKey& key) {
    switch (key.Type()) {
        case crypto::PKeyType::Rsa: return crypto::PemEncode(crypto::pem::kRsaPublicKey, key.ToRsaPublicKey());
        case crypto::PKeyType::Dsa: return crypto::PemEncode(crypto::pem::kDsaPublicKey, key.ToSubjectPublicKeyInfo());
        default: return crypto::PemEncode(crypto::pem::kPublicKey, key.ToSubjectPublicKeyInfo());
    }
}

// Picks the parser by PEM label, and only the encrypted private key uses the password. A label not
// listed falls through to the wrong-format error at the end.
crypto::PKey ReadKeyFile(ByteView text, const std::string& password) {
    auto block = crypto::PemDecode(crypto::AsChars(text));
    if (!block) WrongFormat();
    namespace pem = crypto::pem;
    try {
        const std::string& label = block->label;
        if (label == pem::kEncryptedPrivateKey) return ReadEncryptedPrivateKey(block->der, password);
        if (label == pem::kPrivateKey) return crypto::PKey::FromPrivateKeyInfo(block->der);
        if (label == pem::kRsaPrivateKey || label == pem::kDsaPrivateKey || label == pem::kEcPrivateKey)
            return crypto::PKey::FromTraditionalPrivateKey(block->der);
        if (label == pem::kRsaPublicKey) return crypto::PKey::FromRsaPublicKey(block->der);
        if (label == pem::kPublicKey || label == pem::kDsaPublicKey)
            return crypto::PKey::FromSubjectPublicKeyInfo(block->der);
    } catch (const crypto::CryptoError&) {
        // Crypto library errors are reported as wrong format after the decoded DER, which may hold
        // a private key, is wiped.
        crypto::Cleanse(block->der);
        WrongFormat();
    }
    WrongFormat();
}

}  // namespace quay::store
