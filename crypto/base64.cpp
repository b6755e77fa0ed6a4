// Base64 encoding and strict decoding.
#include "crypto/base64.h"

namespace quay::crypto {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string Base64Encode(ByteView data) {
    std::string out;
    // Four characters are reserved for every started group of three bytes. For example, 4 bytes
    // give (4+2)/3*4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        // One leftover byte gives two characters and "==", two give three characters and "=". For
        // the byte 0x4D, v is 0x4D0000, v>>18 is 19 ('T') and (v>>12)&63 is 16 ('Q'), so the
        // output is "TQ==".
        const std::uint32_t v = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<Bytes> Base64Decode(std::string_view text, bool skip_newlines) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        // Only '\n' is skipped. A '\r' or a space stays in the text and later fails Value, so the
        // decode returns nullopt.
        if (skip_newlines && c == '\n') continue;
        clean += c;
    }
    // Length is checked after newlines are removed: unpadded input such as "TQ" is rejected, and
    // empty input yields empty bytes.
    if (clean.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        const bool last = i + 4 == clean.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = clean[i + k];
            // '=' is accepted only in the final group, at its third or fourth position. "TQ=A"
            // fails at 'A' after padding, and "T===" fails because '=' in the second position goes
            // to Value and gets -1.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = Value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // The four 6-bit values are packed into 24 bits, from which the bytes are taken high byte
        // first.
        const std::uint32_t word = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Bits that the padding leaves unused must be zero, so every byte string has
        // exactly one encoding.
        if ((pad == 1 && (word & 0xFF) != 0) || (pad == 2 && (word & 0xFFFF) != 0)) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(word >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(word >> 8));
        // The number of output bytes is 3 minus the number of '=' signs, so "TQ==" gives back the
        // single byte 0x4D.
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(word));
    }
    return out;
}

}  // namespace quay::crypto
