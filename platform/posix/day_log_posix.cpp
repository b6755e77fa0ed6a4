// Local time on POSIX (the day log's stamps).
#include "platform/day_log.h"

namespace quay::platform {

std::tm LocalTime(LogClock::time_point t) {
    const std::time_t tt = LogClock::to_time_t(t);
    std::tm out{};
    ::localtime_r(&tt, &out);
    return out;
}

long UtcOffsetMinutes(LogClock::time_point t) { return LocalTime(t).tm_gmtoff / 60; }

}  // namespace quay::platform
