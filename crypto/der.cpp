// DER encoding and bounds-checked decoding of simple ASN.1 elements.
#include "crypto/der.h"

#include <charconv>

namespace quay::crypto {

namespace der {

// Writes a definite-length TLV. A length below 128 takes one byte; a longer one takes a count byte
// 0x80|k followed by k big-endian bytes, so 300 bytes of content give the header 0x82 0x01 0x2C.
Bytes Tlv(std::uint8_t tag, ByteView content) {
    Bytes out;
    out.reserve(content.size() + 6);
    out.push_back(tag);
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        std::uint8_t len[8];
        int k = 0;
        for (std::size_t v = n; v != 0; v >>= 8) len[k++] = static_cast<std::uint8_t>(v);
        out.push_back(static_cast<std::uint8_t>(0x80 | k));
        while (k-- > 0) out.push_back(len[k]);
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Sequence(std::initializer_list<ByteView> parts) {
    Bytes content;
    for (ByteView p : parts) content.insert(content.end(), p.begin(), p.end());
    return Tlv(kSequence, content);
}

Bytes Oid(std::string_view dotted) {
    std::vector<std::uint64_t> arcs;
    std::size_t start = 0;
    // Splits on dots, and <= lets the arc after the final dot be parsed. An empty arc or a
    // non-digit makes from_chars fail or stop short, which throws.
    while (start <= dotted.size()) {
        std::size_t dot = dotted.find('.', start);
        if (dot == std::string_view::npos) dot = dotted.size();
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(dotted.data() + start, dotted.data() + dot, v);
        if (ec != std::errc() || p != dotted.data() + dot) throw DerError("bad object identifier");
        arcs.push_back(v);
        start = dot + 1;
    }
    if (arcs.size() < 2 || arcs[0] > 2) throw DerError("bad object identifier");
    Bytes content;
    // Base-128 encoding with the high bit set on every byte but the last, so 840 becomes 0x86
    // 0x48.
    auto put = [&](std::uint64_t v) {
        std::uint8_t tmp[10];
        int k = 0;
        do {
            tmp[k++] = static_cast<std::uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (k-- > 0) content.push_back(static_cast<std::uint8_t>(tmp[k] | (k > 0 ? 0x80 : 0)));
    };
    put(arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
    return Tlv(kOid, content);
}

Bytes OctetString(ByteView content) { return Tlv(kOctetString, content); }

// Produces the minimal two's-complement form of an unsigned value. Leading zero bytes are dropped
// but one byte always stays, so 0 gives 02 01 00. A leading byte with its top bit set gets a zero
// in front, so 128 gives 02 02 00 80.
Bytes Integer(std::uint64_t value) {
    Bytes content;
    for (int i = 7; i >= 0; --i) {
        const auto b = static_cast<std::uint8_t>(value >> (8 * i));
        if (content.empty() && b == 0 && i > 0) continue;
        if (content.empty() && (b & 0x80)) content.push_back(0);  // keep it positive
        content.push_back(b);
    }
    return Tlv(kInteger, content);
}

// NULL is tag 0x05 with length zero and no content.
Bytes Null() { return {kNull, 0}; }

}  // namespace der

namespace {
// Parses a TLV header at data[pos]; gives header length and content length, or false.
bool Header(ByteView data, std::size_t pos, std::size_t& header, std::size_t& length) {
    // There must be at least a tag byte and a length byte.
    if (data.size() - pos < 2) return false;
    if ((data[pos] & 0x1F) == 0x1F) return false;  // multi-byte tags are never used here
    const std::uint8_t first = data[pos + 1];
    if (first < 0x80) {
        header = 2;
        length = first;
    } else {
        const std::size_t k = first & 0x7F;
        // k counts the length bytes. Zero would be the indefinite form and more than 4 is refused,
        // and all k bytes must be present.
        if (k == 0 || k > 4 || data.size() - pos - 2 < k) return false;  // indefinite or huge
        length = 0;
        for (std::size_t i = 0; i < k; ++i) length = (length << 8) | data[pos + 2 + i];
        header = 2 + k;
    }
    // Also fails when the content runs past the end, so a successful call means the whole element
    // lies inside data.
    return data.size() - pos - header >= length;
}
}  // namespace

// Returns 0 on failure, since a real element is at least 2 bytes.
std::size_t DerElementLength(ByteView data) {
    std::size_t header = 0, length = 0;
    if (!Header(data, 0, header, length)) return 0;
    return header + length;
}

void DerReader::Fail(const std::string& why) const {
    throw DerError("Malformed " + what_ + ": " + why + " at offset " + std::to_string(pos_));
}

std::uint8_t DerReader::PeekTag() const {
    if (Empty()) Fail("element expected, none left");
    return data_[pos_];
}

// Unlike Read, this returns the tag and length bytes as well, so the element's exact encoding can
// be kept or passed on.
ByteView DerReader::ReadAny() {
    std::size_t header = 0, length = 0;
    if (!Header(data_, pos_, header, length)) Fail("bad or truncated element");
    ByteView whole = data_.subspan(pos_, header + length);
    pos_ += header + length;
    return whole;
}

ByteView DerReader::Read(std::uint8_t tag) {
    // The tag is checked before the length, so a wrong element is reported by its tag even when
    // its length is also bad.
    if (PeekTag() != tag) Fail("unexpected tag " + std::to_string(data_[pos_]));
    std::size_t header = 0, length = 0;
    if (!Header(data_, pos_, header, length)) Fail("bad or truncated element");
    ByteView content = data_.subspan(pos_ + header, length);
    pos_ += header + length;
    return content;
}

// Rebuilds dotted text from base-128 bytes. The first complete value splits into two arcs: below
// 40 gives 0.v, below 80 gives 1.(v-40), and anything else gives 2.(v-80), so 85 reads back as
// 2.5.
std::string DerReader::Oid() {
    ByteView c = Read(der::kOid);
    if (c.empty()) Fail("empty object identifier");
    std::string out;
    std::uint64_t v = 0;
    bool first = true;
    for (std::size_t i = 0; i < c.size(); ++i) {
        // Refuses an arc that would lose bits on the next 7-bit shift.
        if (v > (UINT64_MAX >> 7)) Fail("object identifier arc too large");
        v = (v << 7) | (c[i] & 0x7F);
        if (c[i] & 0x80) {
            // A continuation bit on the last byte means the arc never ended.
            if (i + 1 == c.size()) Fail("truncated object identifier");
            continue;
        }
        if (first) {
            const std::uint64_t top = v < 40 ? 0 : v < 80 ? 1 : 2;
            out = std::to_string(top) + "." + std::to_string(v - top * 40);
            first = false;
        } else {
            out += "." + std::to_string(v);
        }
        v = 0;
    }
    return out;
}

Bytes DerReader::OctetString() {
    ByteView c = Read(der::kOctetString);
    return Bytes(c.begin(), c.end());
}

// Leading zero bytes are skipped but the last byte is kept, so 00 00 05 gives 5 and 00 gives 0.
// More than eight significant bytes throws.
std::uint64_t DerReader::SmallInteger() {
    ByteView c = Read(der::kInteger);
    if (c.empty()) Fail("empty integer");
    if (c[0] & 0x80) Fail("negative integer");
    std::size_t i = 0;
    while (i + 1 < c.size() && c[i] == 0) ++i;
    if (c.size() - i > 8) Fail("integer too large");
    std::uint64_t v = 0;
    for (; i < c.size(); ++i) v = (v << 8) | c[i];
    return v;
}

// Called after the expected elements are read, so trailing data inside a structure is refused.
void DerReader::ExpectEnd() const {
    if (!Empty()) Fail("extra bytes at end");
}

}  // namespace quay::crypto
