// The bounded diagnostic log of refused paths.
#include "ftp/vfs/diag_log.h"

#include "ftp/text_codec.h"
#include "platform/day_log.h"
#include "platform/limits.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace quay::ftp::vfs {

namespace fs = std::filesystem;

// Text within max is only sanitized; longer text is cut on raw bytes first. Example: "abcdéf" (é
// is C3 A9), max 5: text[5] is A9, a continuation byte, so the cut backs up to 4 and the result is
// "abcd...".
std::string DiagField(const std::string& text, std::size_t max) {
    if (text.size() <= max) return SanitizeForLog(text);
    std::size_t cut = max;
    // Back up to the start of a UTF-8 sequence so the line stays valid text.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return SanitizeForLog(text.substr(0, cut)) + "...";
}

DiagPathLog::DiagPathLog(std::string folder) : folder_(std::move(folder)) {}

std::uint64_t DiagPathLog::Dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void DiagPathLog::Write(const std::string& text, Clock::time_point now) noexcept {
    if (folder_.empty()) return;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        // The window is fixed, not sliding: any call a second or more after window_start_ opens a
        // new one, and the default start makes the first call do so.
        if (now - window_start_ >= std::chrono::seconds(1)) {
            window_start_ = now;
            lines_in_window_ = 0;
        }
        // A dropped line counts toward both totals; only dropped_unreported_ is reported in the
        // file and then cleared.
        if (lines_in_window_ >= limits::kFtpDiagLinesPerSecond) {
            ++dropped_;
            ++dropped_unreported_;
            return;
        }
        ++lines_in_window_;
        std::error_code ec;
        fs::create_directories(folder_, ec);
        const fs::path file = fs::path(folder_) / "diag-path.log";
        // A missing file sets ec, so nothing is rotated and the append below creates it; since
        // rotation runs before writing, the file can pass the limit by the lines of one call.
        const auto size = fs::file_size(file, ec);
        if (!ec && size >= limits::kFtpDiagLogMaxBytes) fs::rename(file, fs::path(folder_) / "diag-path.log.1", ec);
        const auto wall = platform::LogClock::now();
        const std::tm tm = platform::LocalTime(wall);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count() % 1000;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(ms));
        std::ofstream out(file, std::ios::app | std::ios::binary);
        // Dropped lines are reported on the next line that passes the rate limit, stamped with
        // that line's time.
        if (dropped_unreported_ != 0) {
            out << stamp << " (" << dropped_unreported_ << " more refused paths not logged)\n";
            dropped_unreported_ = 0;
        }
        out << stamp << " " << text << "\n";
    } catch (...) {
        // Best effort: a diagnostic line never fails the request.
    }
}

}  // namespace quay::ftp::vfs
