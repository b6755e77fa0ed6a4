// "diag-path.log": one line per refused path, for the operator. Bounded three ways, since
// clients choose what lands in it: each field is cut short, lines beyond a rate are
// dropped and counted, and a full file is moved aside to "diag-path.log.1" (replacing it).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace quay::ftp::vfs {

class DiagPathLog {
public:
    using Clock = std::chrono::steady_clock;

    // folder: where the file goes (created when missing); empty: nothing is written.
    explicit DiagPathLog(std::string folder);

    // Appends one line made of `text`, which the caller has already cut to size; best
    // effort, never throws. `now` is for tests of the rate.
    void Write(const std::string& text, Clock::time_point now = Clock::now()) noexcept;

    std::uint64_t Dropped() const;
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
    mutable std::mutex mutex_;  // guards everything below and the file itself
    Clock::time_point window_start_{};
    std::size_t lines_in_window_ = 0;
    std::uint64_t dropped_ = 0;  // since the process started
    std::uint64_t dropped_unreported_ = 0;
};

// Client text for one field of a line: control characters replaced, at most `max` bytes
// kept (cut at a character boundary) and the cut marked with "...".
std::string DiagField(const std::string& text, std::size_t max);

}  // namespace quay::ftp::vfs
