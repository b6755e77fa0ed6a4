// The INI text format of settings.ini: find, set or delete one key of one section while
// keeping every other line (comments, other sections, unknown keys, line endings, a
// UTF-8 byte-order mark) as it was. Section and key names compare without regard to
// ASCII case; LF and CR LF line ends are both read. Pure text functions, no file access.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quay::platform {

// Value of the first `key` in a `section` block, trimmed, surrounding quotes removed.
std::optional<std::string> IniFind(std::string_view text, std::string_view section, std::string_view key);

// Text with the first `key` of `section` set to `value` (added to the section, or a new
// section at the end, when missing). Throws PlatformError when a name or the value holds
// a line break or a name is empty, since that would write a second line.
std::string IniSet(std::string_view text, std::string_view section, std::string_view key, std::string_view value);

// Text without any `key` line of any `section` block; `removed` tells whether one was found.
std::string IniDelete(std::string_view text, std::string_view section, std::string_view key, bool* removed);

}  // namespace quay::platform
