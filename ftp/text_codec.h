// Text encodings of the control and data connections. Text inside the engine is UTF-8;
// the 8-bit encoding maps each byte to the character of the same number (0 to 255).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quay::ftp {

enum class TextEncoding { te8Bit, teUTF8, teASCII };

// Bytes received on a connection to engine text.
std::string DecodeText(std::string_view bytes, TextEncoding enc);
// Engine text to the bytes sent; characters the encoding lacks become "?".
std::string EncodeText(std::string_view text, TextEncoding enc);
// The code points of UTF-8 text; invalid sequences give U+FFFD.
std::vector<std::uint32_t> CodePoints(std::string_view utf8);
void AppendUtf8(std::string& out, std::uint32_t cp);
// Replaces control characters (below 32 and 127) so client text cannot forge log lines.
std::string SanitizeForLog(std::string_view text);

}  // namespace quay::ftp
