// UTF-8, 8-bit and ASCII conversions for control lines, replies and listings.
#include "ftp/text_codec.h"

namespace quay::ftp {

// Picks the length from the code point's range: below 0x80 one byte, below 0x800 two, below
// 0x10000 three, else four; e.g. 0xE9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The lead byte gives the length (110xxxxx two, 1110xxxx three, 11110xxx four). A bad lead, a
// sequence cut short by the end, or a bad continuation yields U+FFFD and advances one byte only,
// so the next byte is read again as a possible lead; each byte gives at most one code point, hence
// the reserve.
std::vector<std::uint32_t> CodePoints(std::string_view s) {
    std::vector<std::uint32_t> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // Smallest value for each length, so a longer form than needed is rejected: C0 80 decodes
        // to 0, which is below 0x80.
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Each byte becomes the character of its own number, so under te8Bit byte 0xE9 becomes the two
// bytes C3 A9; under teASCII bytes above 127 become '?'.
std::string DecodeText(std::string_view bytes, TextEncoding enc) {
    std::string out;
    if (enc == TextEncoding::teUTF8) return std::string(bytes);
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        AppendUtf8(out, enc == TextEncoding::teASCII && b > 127 ? '?' : b);
    }
    return out;
}

std::string EncodeText(std::string_view text, TextEncoding enc) {
    if (enc == TextEncoding::teUTF8) return std::string(text);
    std::string out;
    out.reserve(text.size());
    // Highest code point that fits one output byte; the U+FFFD that CodePoints gives for bad input
    // is above both, so it also becomes '?'.
    const std::uint32_t top = enc == TextEncoding::te8Bit ? 0xFF : 0x7F;
    for (auto cp : CodePoints(text)) out += cp <= top ? static_cast<char>(cp) : '?';
    return out;
}

std::string PathBytes(std::string_view text, TextEncoding enc) {
    // The 8-bit decoding gave one character per byte: encoding it again gives those bytes.
    return enc == TextEncoding::te8Bit ? EncodeText(text, enc) : std::string(text);
}

std::string PathText(std::string_view path, TextEncoding enc) {
    return enc == TextEncoding::te8Bit ? DecodeText(path, enc) : std::string(path);
}

// Only bytes below 32 and 127 change; bytes from 128 up, and so UTF-8 text, pass unchanged.
std::string SanitizeForLog(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) c = '?';
    }
    return out;
}

}  // namespace quay::ftp
