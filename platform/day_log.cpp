// Day log formats and the data-folder entry point.
#include "platform/day_log.h"

#include "platform/atomic_file.h"
#include "platform/data_folder.h"
#include "platform/fs.h"

#include <cstdio>
#include <mutex>

namespace quay::platform {

std::string DayLogFileName(const std::tm& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "server-%04d%02d%02d.log", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

std::string FormatLogTime(const std::tm& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string FormatLogFileLine(const std::tm& t, std::string_view tag, std::string_view text) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::string line = stamp + FormatLogTime(t);
    line.append(" [").append(tag).append("] ").append(SanitizeLogText(text)).append("\r\n");
    return line;
}

std::string SanitizeLogText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
        if (c < 0x20 || c == 0x7F) {
            out.push_back('?');
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // C1 controls, e.g. NEL
            out.push_back('?');
            i += 1;
        } else if (c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {  // U+2028/9
            out.push_back('?');
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string CutLogField(std::string_view text, std::size_t max) {
    if (text.size() <= max) return std::string(text);
    std::size_t cut = max;
    // Back over continuation bytes (10xxxxxx) to the start of the character that would be split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "...";
}

bool AppendDayLogLine(const std::string& logs_folder, std::string_view tag, std::string_view text,
                      LogClock::time_point now) noexcept {
    static std::mutex append_mutex;  // serialises appends of this process
    try {
        const std::tm local = LocalTime(now);
        const std::string line = FormatLogFileLine(local, tag, text);
        const std::string folder = IncludeTrailingDelimiter(logs_folder);
        std::lock_guard lock(append_mutex);
        if (!DirectoryExists(folder)) ForceDirectories(folder);
        return AppendToFile(folder + DayLogFileName(local), line);
    } catch (...) {
        return false;
    }
}

void WriteLogFile(std::string_view tag, std::string_view text) noexcept {
    try {
        AppendDayLogLine(DataFolder() + "logs/", tag, text, LogClock::now());
    } catch (...) {
        // A log line that cannot be written is dropped; the caller is never disturbed.
    }
}

}  // namespace quay::platform
