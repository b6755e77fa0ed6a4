// PEM encoding and decoding.
#include "crypto/pem.h"

#include "crypto/base64.h"

namespace quay::crypto {

std::string PemEncode(std::string_view label, ByteView der) {
    const std::string b64 = Base64Encode(der);
    std::string out;
    // Leaves room for the Base64 text, one line feed per 64 characters, both labels and the fixed
    // dashes.
    out.reserve(b64.size() + b64.size() / 64 + 2 * label.size() + 40);
    out += "-----BEGIN ";
    out += label;
    out += "-----\n";
    // Each line takes up to 64 characters, so 100 bytes of DER, which is 136 Base64 characters,
    // become lines of 64, 64 and 8.
    for (std::size_t i = 0; i < b64.size(); i += 64) {
        out.append(b64, i, 64);
        out += '\n';
    }
    out += "-----END ";
    out += label;
    out += "-----\n";
    return out;
}

std::optional<PemBlock> PemDecode(std::string_view text) {
    constexpr std::string_view kBegin = "-----BEGIN ";
    constexpr std::string_view kDashes = "-----";
    const std::size_t begin = text.find(kBegin);
    if (begin == std::string_view::npos) return std::nullopt;
    const std::size_t label_start = begin + kBegin.size();
    const std::size_t label_end = text.find(kDashes, label_start);
    if (label_end == std::string_view::npos) return std::nullopt;
    PemBlock block;
    block.label = std::string(text.substr(label_start, label_end - label_start));
    // The label must fit on the BEGIN line; a newline means the closing dashes came on a later
    // line.
    if (block.label.find('\n') != std::string::npos) return std::nullopt;
    std::size_t body_start = label_end + kDashes.size();
    // Accepts a CRLF ending on the BEGIN line as well as a bare line feed.
    if (body_start < text.size() && text[body_start] == '\r') ++body_start;
    if (body_start >= text.size() || text[body_start] != '\n') return std::nullopt;
    ++body_start;
    // The END line must carry the same label, so a block mislabelled at its end is never matched.
    const std::string end_line = "-----END " + block.label + "-----";
    const std::size_t end = text.find(end_line, body_start);
    if (end == std::string_view::npos) return std::nullopt;
    std::string body;
    // Spaces, tabs, CR and LF are removed here, which is why Base64Decode is then called without
    // newline skipping.
    for (char c : text.substr(body_start, end - body_start)) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == ':') return std::nullopt;  // a header line
        body += c;
    }
    auto der = Base64Decode(body, false);
    if (!der) return std::nullopt;
    block.der = std::move(*der);
    return block;
}

}  // namespace quay::crypto
