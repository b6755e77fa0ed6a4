// Day log formats and the data-folder entry point.
#include "platform/day_log.h"

#include "platform/atomic_file.h"
#include "platform/data_folder.h"
#include "platform/fs.h"
#include "platform/limits.h"

#include <cstdio>
#include <filesystem>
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
    // Back to the start of the character the cut falls in.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string out(text.substr(0, cut));
    out += "\xE2\x80\xA6(+" + std::to_string(text.size() - cut) + " bytes)";
    return out;
}

namespace {

// What the writer knows of the day file it last wrote: its size, whether it is capped, and
// the line that is being repeated.
struct DayLogState {
    std::string path;
    std::uintmax_t bytes = 0;
    bool capped = false;
    std::string last_tag, last_text;
    std::size_t repeats = 0;
    LogClock::time_point repeats_since{};
};

// Appends `line` unless the file has reached its cap; the line that reaches it is replaced by
// the one that says so.
bool AppendCapped(DayLogState& st, const std::tm& local, std::string_view tag, const std::string& line) {
    if (st.capped) return true;
    if (st.bytes + line.size() > limits::kDayLogMaxBytes) {
        st.capped = true;
        const std::string last = FormatLogFileLine(local, tag,
                                                   "day log capped at " + std::to_string(limits::kDayLogMaxBytes) +
                                                       " bytes; later lines of this day are dropped");
        st.bytes += last.size();
        return AppendToFile(st.path, last);
    }
    st.bytes += line.size();
    return AppendToFile(st.path, line);
}

bool FlushRepeats(DayLogState& st, const std::tm& local) {
    if (st.repeats == 0) return true;
    const std::string line =
        FormatLogFileLine(local, st.last_tag, "last message repeated " + std::to_string(st.repeats) + " times");
    st.repeats = 0;
    return AppendCapped(st, local, st.last_tag, line);
}

}  // namespace

bool AppendDayLogLine(const std::string& logs_folder, std::string_view tag, std::string_view text,
                      LogClock::time_point now) noexcept {
    static std::mutex append_mutex;  // serialises appends of this process
    static DayLogState state;
    try {
        const std::tm local = LocalTime(now);
        const std::string folder = IncludeTrailingDelimiter(logs_folder);
        const std::string path = folder + DayLogFileName(local);
        std::lock_guard lock(append_mutex);
        if (path != state.path) {
            // Another file (the next day, another folder): the count of the last one goes
            // there first, then the new file's size is read from disk.
            if (!state.path.empty()) FlushRepeats(state, LocalTime(now));
            state = DayLogState{};
            if (!DirectoryExists(folder)) ForceDirectories(folder);
            std::error_code ec;
            const auto size = std::filesystem::file_size(path, ec);
            state.path = path;
            state.bytes = ec ? 0 : size;
            state.capped = state.bytes >= limits::kDayLogMaxBytes;
        }
        const std::string clean = SanitizeLogText(text);
        if (state.repeats_since != LogClock::time_point{} && tag == state.last_tag && clean == state.last_text) {
            ++state.repeats;
            if (now - state.repeats_since < std::chrono::seconds(limits::kDayLogRepeatFlushSeconds)) return true;
            state.repeats_since = now;
            return FlushRepeats(state, local);
        }
        bool ok = FlushRepeats(state, local);
        if (!DirectoryExists(folder)) ForceDirectories(folder);
        ok = AppendCapped(state, local, tag, FormatLogFileLine(local, tag, clean)) && ok;
        state.last_tag.assign(tag);
        state.last_text = clean;
        state.repeats_since = now;
        return ok;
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
