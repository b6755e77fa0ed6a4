// Reply codes, text completion and the reply wire format.
#include "ftp/reply.h"

#include <stdexcept>

namespace quay::ftp {

// Each CR, LF or CR LF ends a line, so "a\r\nb\n" gives {"a", "b"}. A final terminator adds no
// empty line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            out.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    // Empty input still yields one empty line.
    if (!cur.empty() || out.empty()) out.push_back(cur);
    return out;
}

// Only the first "%s" is replaced. A format without one comes back unchanged.
std::string Fill(const std::string& format, const std::string& value) {
    auto p = format.find("%s");
    if (p == std::string::npos) return format;
    return format.substr(0, p) + value + format.substr(p + 2);
}

void TReplyFTP::SetCode(const std::string& code) {
    if (!code.empty()) {
        bool digits = code.size() == 3;
        for (char c : code) digits = digits && c >= '0' && c <= '9';
        // Requiring three digits with no leading zero limits codes to 100 to 999.
        if (!digits || code[0] == '0') throw std::invalid_argument("Reply Code is not valid: " + code);
    }
    code_ = code;
    text_.clear();
}

void TReplyFTP::SetReply(ReplyCode code, const std::string& text) {
    SetCode(code);
    SetText(text);
}

void TReplyFTP::SetText(const std::string& text) {
    // An empty text stores no lines, which leaves it for Complete to fill.
    text_ = text.empty() ? std::vector<std::string>{} : SplitLines(text);
}

void TReplyFTP::Complete() {
    if (!text_.empty() || code_.empty()) return;
    switch (code_[0]) {
        case '1': text_ = {"Information"}; break;
        case '2': text_ = {"Ok"}; break;
        case '3': text_ = {"Temporary Error"}; break;
        case '4': text_ = {"Permanent Error"}; break;
        case '5': text_ = {"Unknown Internal Error"}; break;
        default: break;
    }
}

std::string TReplyFTP::FormatWire() const {
    std::string out;
    if (code_.empty()) {
        for (const auto& l : text_) out += l + "\r\n";
        return out;
    }
    // A code with no text is sent as the code followed by a space.
    if (text_.empty()) return code_ + " \r\n";
    for (std::size_t i = 0; i < text_.size(); ++i) {
        const bool last = i + 1 == text_.size();
        if (last) {
            out += code_ + " " + text_[i];
        } else if (i == 0 || Format == ReplyFormat::rfNormal) {
            out += code_ + "-" + text_[i];
        } else {
            out += " " + text_[i];
        }
        out += "\r\n";
    }
    return out;
}

// Only doubles each '"'; the caller adds the enclosing quotes.
std::string QuotePathName(const std::string& path) {
    std::string out;
    out.reserve(path.size() + 2);
    for (char c : path) {
        out += c;
        if (c == '"') out += '"';
    }
    return out;
}

}  // namespace quay::ftp
