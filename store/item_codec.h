// The text form of a storage item: a four-character prefix ("QSE2" encrypted, "QSP2" plain;
// "QSE1"/"QSP1" read only), then Base64 of body + SHA-1(plain body) in 64-character lines.
// The body is encrypted with a key taken from the SHA-1 of the storage password, a zero IV
// and CBC whose last partial block is XORed with the encryption of the previous block.
#pragma once

#include <optional>

#include "crypto/error.h"
#include "store/storage_types.h"

namespace quay::store {

using crypto::Bytes;
using crypto::ByteView;

std::string EncodeItemText(ByteView body, const std::string& password, TSymmetricAlgorithm alg);

// The plain body of an item text. nullopt when the text does not start with one of the four
// prefixes (a key file in another form); EEngineError "Wrong data format" for a text that
// starts with one but is short, not Base64, or fails its digest (also a wrong password).
std::optional<Bytes> DecodeItemText(ByteView text, const std::string& password, TSymmetricAlgorithm alg);

// The cipher of the item body and of the private key file, in place, keeping the length.
void CryptItemBody(Bytes& body, const std::string& password, TSymmetricAlgorithm alg, bool encrypt);

}  // namespace quay::store
