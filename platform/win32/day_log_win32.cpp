// Local time on Windows (the day log's stamps).
#include "platform/day_log.h"

namespace quay::platform {

std::tm LocalTime(LogClock::time_point t) {
    const std::time_t tt = LogClock::to_time_t(t);
    std::tm out{};
    ::localtime_s(&out, &tt);
    return out;
}

long UtcOffsetMinutes(LogClock::time_point t) {
    // The local broken-down time read back as if it were UTC differs from `t` by the offset.
    std::tm local = LocalTime(t);
    return static_cast<long>((::_mkgmtime(&local) - LogClock::to_time_t(t)) / 60);
}

}  // namespace quay::platform
