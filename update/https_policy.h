// What every HTTPS transfer of the program holds to, whichever system library carries it:
// https only (redirects too), the peer's certificate and host name verified, a CA from
// the test variable only when tests set it, and the program's user agent.
#pragma once

#include <string>
#include <string_view>

namespace quay::update {

inline constexpr const char* kNotHttpsError = "only https URLs are followed";

// True when `url` starts with "https://" (letter case ignored).
bool IsHttpsUrl(std::string_view url);

// "Quay/<version>".
const std::string& UserAgent();

}  // namespace quay::update
