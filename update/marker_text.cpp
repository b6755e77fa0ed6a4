// Text of the update error marker: the encoding its byte-order mark names, trimmed.
#include <string>
#include <string_view>

#include "update/update_info.h"

namespace quay::update {

namespace {

// Picks 1 to 4 bytes by the range of c. For example, U+00E9 is below 0x800, so it becomes
// 0xC0|(0xE9>>6)=0xC3 and then 0x80|(0xE9&0x3F)=0xA9. Values from 0x10000 up, as the
// surrogate-pair decoding yields, take four bytes.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD and an odd last byte
// is dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
    // Reads the code unit at byte i in the chosen order. Callers keep i+1 in range because units
    // is size/2 rounded down.
    auto unit = [&](std::size_t i) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    };
    std::string out;
    const std::size_t units = bytes.size() / 2;
    for (std::size_t k = 0; k < units; ++k) {
        const char16_t u = unit(2 * k);
        // A high surrogate in the last unit has no partner to pair with, so it falls through and
        // becomes U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const char16_t low = unit(2 * (k + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Example: the pair D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600. The
                // low unit is consumed by ++k.
                AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                ++k;
                continue;
            }
        }
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{u});
    }
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// A UTF-8 mark is dropped and the rest copied unchanged; the UTF-16 marks pick the byte order for
// Utf16ToUtf8. An input shorter than a mark matches no branch and is copied as is, so an empty
// input gives an empty result.
std::string DecodeMarkerText(std::string_view bytes) {
    std::string text;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        text = bytes.substr(3);
    } else if (bytes.substr(0, 2) == "\xFF\xFE") {
        text = Utf16ToUtf8(bytes.substr(2), false);
    } else if (bytes.substr(0, 2) == "\xFE\xFF") {
        text = Utf16ToUtf8(bytes.substr(2), true);
    } else {
        text = bytes;
    }
    // Trimming happens after decoding, so blanks that were UTF-16 units are trimmed as well. Only
    // space, tab, CR and LF count as blank.
    std::size_t first = 0, last = text.size();
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    // When the text is all blanks, first meets last and the result is empty.
    return text.substr(first, last - first);
}

}  // namespace quay::update
