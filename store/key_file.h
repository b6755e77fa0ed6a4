// Key item files: a private key as PEM "ENCRYPTED PRIVATE KEY" (PKCS#8 with PBES2/PBKDF2,
// RFC 8018), a public key as PEM (PKCS#1 for RSA, SubjectPublicKeyInfo otherwise).
#pragma once

#include "crypto/pkey.h"
#include "store/storage_types.h"

namespace quay::store {

// PBES2 with PBKDF2 (salt and IV of one cipher block, 10000 iterations, no key length and no
// pseudo-random function written) over the DER PrivateKeyInfo. Only the AES CBC ciphers and
// Triple DES; anything else fails with "This cipher algorithm is not supported".
std::string WritePrivateKeyFile(const crypto::PKey& key, const std::string& password, TSymmetricAlgorithm alg);
std::string WritePublicKeyFile(const crypto::PKey& key);

// Reads a key file: the two forms above, PBES2 files that name their pseudo-random function,
// unencrypted PKCS#8 and PKCS#1/SEC1 private keys and the public-key forms. Anything it
// cannot read, a wrong password included, fails with "Wrong data format".
crypto::PKey ReadKeyFile(crypto::ByteView text, const std::string& password);

}  // namespace quay::store
