// Fuzzes the key file reader. When the first byte is odd the rest is taken as DER and
// wrapped in PEM under the label picked by the second byte, so the fuzzer reaches the
// PBES2 and key structures without having to learn Base64.
#include <cstddef>
#include <cstdint>

#include "crypto/pem.h"
#include "store/engine_error.h"
#include "store/key_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quay;
    if (size < 2) return 0;
    static const std::string_view labels[] = {
        crypto::pem::kEncryptedPrivateKey, crypto::pem::kPrivateKey, crypto::pem::kRsaPrivateKey,
        crypto::pem::kEcPrivateKey,        crypto::pem::kPublicKey,  crypto::pem::kRsaPublicKey,
    };
    std::string text;
    if (data[0] & 1) {
        text = crypto::PemEncode(labels[data[1] % 6], crypto::ByteView(data + 2, size - 2));
    } else {
        text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    try {
        store::ReadKeyFile(crypto::AsBytes(text), "pw");
    } catch (const store::EEngineError&) {
    }
    return 0;
}
