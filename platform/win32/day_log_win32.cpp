// Local time on Windows (the day log's stamps).
#include "platform/day_log.h"

namespace quay::platform {

std::tm LocalTime(LogClock::time_point t) {
    const std::time_t tt = LogClock::to_time_t(t);
    std::tm out{};
    ::localtime_s(&out, &tt);
    return out;
}

}  // namespace quay::platform
