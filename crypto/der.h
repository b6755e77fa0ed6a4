// A minimal DER writer and a bounds-checked DER reader (X.690) for the few ASN.1 structures
// that key files need: SEQUENCE, OBJECT IDENTIFIER, OCTET STRING, INTEGER, NULL.
#pragma once

#include "crypto/error.h"

namespace quay::crypto {

namespace der {
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kNull = 0x05;
constexpr std::uint8_t kOid = 0x06;
constexpr std::uint8_t kSequence = 0x30;

Bytes Tlv(std::uint8_t tag, ByteView content);
Bytes Sequence(std::initializer_list<ByteView> parts);
Bytes Oid(std::string_view dotted);
Bytes OctetString(ByteView content);
Bytes Integer(std::uint64_t value);
Bytes Null();
}  // namespace der

class DerError : public CryptoError {
public:
    using CryptoError::CryptoError;
};

// Reads consecutive TLVs out of a buffer; every read checks the remaining length and throws
// DerError naming the structure being read. Only definite lengths of up to four bytes.
class DerReader {
public:
    DerReader(ByteView data, std::string what = "DER structure") : data_(data), what_(std::move(what)) {}

    bool Empty() const { return pos_ == data_.size(); }
    std::size_t Position() const { return pos_; }
    // Tag of the next element (throws when nothing is left).
    std::uint8_t PeekTag() const;
    // The next element, which must carry the tag; gives its content.
    ByteView Read(std::uint8_t tag);
    // The next element whole (tag, length and content), whatever its tag.
    ByteView ReadAny();
    DerReader Sequence() { return DerReader(Read(der::kSequence), what_); }
    std::string Oid();
    Bytes OctetString();
    // A non-negative INTEGER that fits in 64 bits.
    std::uint64_t SmallInteger();
    void ExpectEnd() const;

private:
    [[noreturn]] void Fail(const std::string& why) const;
    ByteView data_;
    std::size_t pos_ = 0;
    std::string what_;
};

// Length in bytes of the first TLV of a buffer (tag, length and content), or 0 when the
// buffer does not start with a well-formed definite-length header that fits in it.
std::size_t DerElementLength(ByteView data);

}  // namespace quay::crypto
