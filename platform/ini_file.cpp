// INI file access: bounded read, locked atomic rewrite of one key.
#include "platform/ini_file.h"

#include "platform/atomic_file.h"
#include "platform/ini_text.h"
#include "platform/limits.h"

namespace quay::platform {

// Text longer than kIniMaxFileSize, or a file that cannot be read, gives no text and so no value.
std::optional<std::string> ReadIniString(const std::string& path, const std::string& section, const std::string& key) {
    const auto text = ReadWholeFile(path, limits::kIniMaxFileSize);
    if (!text) return std::nullopt;
    return IniFind(*text, section, key);
}

void WriteIniString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value) {
    // A missing file is edited as empty text, so IniSet starts the file with the new section and
    // the editor always yields text.
    EditFileAtomically(path, limits::kIniMaxFileSize, [&](const std::optional<std::string>& current) {
        return std::optional<std::string>(IniSet(current.value_or(std::string()), section, key, value));
    });
}

bool DeleteIniKey(const std::string& path, const std::string& section, const std::string& key) {
    bool removed = false;
    // When there is no file the editor yields nothing and `removed` stays false.
    EditFileAtomically(path, limits::kIniMaxFileSize, [&](const std::optional<std::string>& current) {
        if (!current) return std::optional<std::string>();
        std::string next = IniDelete(*current, section, key, &removed);
        // Text is yielded only when a line went away, so a search that finds nothing produces no
        // new content.
        return removed ? std::optional<std::string>(std::move(next)) : std::optional<std::string>();
    });
    return removed;
}

}  // namespace quay::platform
