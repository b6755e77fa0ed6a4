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

// Client-chosen text for a log line, cut to at most `max` bytes at a UTF-8 character
// boundary, the cut marked with what was left out ("…(+N bytes)"): a client cannot make one
// line cost more than a line.
std::string CutLogField(std::string_view text, std::size_t max = 256);

// Appends one line to the day file in `logs_folder` (created when missing), stamped
// with `now`. A line equal to the one before (tag and text) is counted, not written; the
// count goes out as "last message repeated N times" before the next different line. A day
// file stops growing at limits::kDayLogMaxBytes, with one line saying so. Returns false when
// it could not write (a counted or dropped line is no failure); never throws.
bool AppendDayLogLine(const std::string& logs_folder, std::string_view tag, std::string_view text,
                      LogClock::time_point now) noexcept;

// One day-file line in the data folder's "logs/" folder, stamped now; errors swallowed.
void WriteLogFile(std::string_view tag, std::string_view text) noexcept;

}  // namespace quay::platform
