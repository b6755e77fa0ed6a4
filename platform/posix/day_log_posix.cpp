// Day log appends on POSIX: one O_APPEND write() per line under a process-wide mutex,
// so lines from threads of this process never interleave and other processes' lines
// land whole between ours.
#include "platform/day_log.h"

#include "platform/fs.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace quay::platform {

std::tm LocalTime(LogClock::time_point t) {
    const std::time_t tt = LogClock::to_time_t(t);
    std::tm out{};
    ::localtime_r(&tt, &out);
    return out;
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
        const std::string path = folder + DayLogFileName(local);
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        std::size_t done = 0;
        bool ok = true;
        while (done < line.size()) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return ok;
    } catch (...) {
        return false;
    }
}

}  // namespace quay::platform
