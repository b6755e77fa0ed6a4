// Identification line parsing.
#include "ssh/identification.h"

#include <algorithm>
#include <charconv>

#include "platform/limits.h"
#include "ssh/ssh_error.h"

namespace quay::ssh {
namespace {

[[noreturn]] void FormatError(const std::string& line) {
    // Junk may be long; the message keeps a readable head of it.
    Fail(SshErrorCode::seInvalidVersionFormat, FormatErrorText(msg::kInvalidVersionFormat, {line.substr(0, 255)}));
}

// Succeeds only when the whole range [from, to) is an int: an empty range fails, and so does
// trailing text such as "2x".
bool ParseNumber(const std::string& s, std::size_t from, std::size_t to, int& out) {
    if (from >= to) return false;
    auto [p, ec] = std::from_chars(s.data() + from, s.data() + to, out);
    return ec == std::errc() && p == s.data() + to;
}

}  // namespace

std::optional<std::string> TakeIdentificationLine(std::vector<std::uint8_t>& buffer) {
    const auto lf = std::find(buffer.begin(), buffer.end(), std::uint8_t('\n'));
    if (lf == buffer.end()) {
        // The size limit applies only while no line feed has arrived; a line ended in time is
        // returned however long it is.
        if (buffer.size() > limits::kSshMaxIdentificationBytes) FormatError(std::string(buffer.begin(), buffer.end()));
        return std::nullopt;
    }
    std::string line(buffer.begin(), lf);
    buffer.erase(buffer.begin(), lf + 1);
    // A bare "\n" ending is accepted as well as "\r\n".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void CheckIdentification(const std::string& line) {
    // For example, "SSH-2.0-Server" gives first 3, dot 5 and second 7, so the major number comes
    // from "2" and the minor from "0". The dot must lie between the two dashes.
    const std::size_t first = line.find('-');
    if (first == std::string::npos) FormatError(line);
    const std::size_t second = line.find('-', first + 1);
    if (second == std::string::npos) FormatError(line);
    const std::size_t dot = line.find('.', first + 1);
    if (dot == std::string::npos || dot > second) FormatError(line);
    int major = 0, minor = 0;
    if (!ParseNumber(line, first + 1, dot, major) || !ParseNumber(line, dot + 1, second, minor)) FormatError(line);
    // For example, "SSH-1.5-x" parses but fails as an incompatible version, while "SSH-2-x" has no
    // dot and fails as a format error.
    if (major == 2 || (major == 1 && minor == 99)) return;
    Fail(SshErrorCode::seIncompatibleVersion, FormatErrorText(msg::kIncompatibleVersion, {"2"}));
}

}  // namespace quay::ssh
