// The day log files: "logs/server-yyyymmdd.log" under the data folder, one line per
// event as "yyyy-mm-dd hh:nn:ss [TAG] text" ended by CR LF. Safe to call from any
// thread: each line is written whole, lines from concurrent callers never interleave,
// and file errors are swallowed (logging must never disturb its caller).
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace quay::platform {

using LogClock = std::chrono::system_clock;

std::tm LocalTime(LogClock::time_point t);
// How many minutes local time is ahead of UTC at `t` (negative west of Greenwich).
long UtcOffsetMinutes(LogClock::time_point t);

std::string DayLogFileName(const std::tm& local);  // "server-20261213.log"
std::string FormatLogTime(const std::tm& local);   // "hh:nn:ss"
std::string FormatLogFileLine(const std::tm& local, std::string_view tag, std::string_view text);

// Text with control characters (C0, DEL, C1, U+2028/U+2029) replaced by '?', so text a
// client chose cannot start a forged line in a log.
std::string SanitizeLogText(std::string_view text);

// A field of client text as it may appear in a log line: at most `max` bytes, cut at a
// UTF-8 character boundary and marked with "..." when it was longer.
std::string CutLogField(std::string_view text, std::size_t max = 256);

// Appends one line to the day file in `logs_folder` (created when missing), stamped
// with `now`. Returns false when it could not; never throws.
bool AppendDayLogLine(const std::string& logs_folder, std::string_view tag, std::string_view text,
                      LogClock::time_point now) noexcept;

// One day-file line in the data folder's "logs/" folder, stamped now; errors swallowed.
void WriteLogFile(std::string_view tag, std::string_view text) noexcept;

}  // namespace quay::platform
