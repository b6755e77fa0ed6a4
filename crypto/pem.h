// PEM text (RFC 7468): a BEGIN line with a label, the Base64 of DER in 64-character lines,
// and the matching END line, every line ending with a single line feed.
#pragma once

#include <optional>

#include "crypto/error.h"

namespace quay::crypto {

namespace pem {
constexpr std::string_view kEncryptedPrivateKey = "ENCRYPTED PRIVATE KEY";
constexpr std::string_view kPrivateKey = "PRIVATE KEY";
constexpr std::string_view kRsaPrivateKey = "RSA PRIVATE KEY";
constexpr std::string_view kDsaPrivateKey = "DSA PRIVATE KEY";
constexpr std::string_view kEcPrivateKey = "EC PRIVATE KEY";
constexpr std::string_view kPublicKey = "PUBLIC KEY";
constexpr std::string_view kRsaPublicKey = "RSA PUBLIC KEY";
constexpr std::string_view kDsaPublicKey = "DSA PUBLIC KEY";
}  // namespace pem

std::string PemEncode(std::string_view label, ByteView der);

struct PemBlock {
    std::string label;
    Bytes der;
};

// The first PEM block of a text. Text before the BEGIN line is ignored; header lines
// ("Name: value", used by the old encrypted forms) are not accepted; nullopt when the block
// is missing, unterminated, mislabelled at its end or not valid Base64.
std::optional<PemBlock> PemDecode(std::string_view text);

}  // namespace quay::crypto
