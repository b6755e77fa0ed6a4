// Text encodings of the control and data connections. Text inside the engine is UTF-8;
// the 8-bit encoding maps each byte to the character of the same number (0 to 255).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quay::ftp {

enum class TextEncoding { te8Bit, teUTF8, teASCII };

// Bytes received on a connection to engine text. UTF-8 lines are taken as they are, bytes
// that are not UTF-8 included: a path keeps the bytes that name a file on disk.
std::string DecodeText(std::string_view bytes, TextEncoding enc);
// Engine text to the bytes sent; characters the encoding lacks become "?".
std::string EncodeText(std::string_view text, TextEncoding enc);
// The bytes a client sent for `text` (a path argument): what names the file, whatever the
// connection's encoding was.
std::string PathBytes(std::string_view text, TextEncoding enc);
// Engine text that goes out as exactly the bytes of `path` (a path in a reply), so a client
// sees the bytes it sent and that a listing shows.
std::string PathText(std::string_view path, TextEncoding enc);
// The code points of UTF-8 text; invalid sequences give U+FFFD.
std::vector<std::uint32_t> CodePoints(std::string_view utf8);
void AppendUtf8(std::string& out, std::uint32_t cp);
// Replaces control characters (below 32 and 127) so client text cannot forge log lines.
std::string SanitizeForLog(std::string_view text);

}  // namespace quay::ftp
