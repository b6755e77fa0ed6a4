// Scheme test and user agent shared by the transfer back ends.
#include "update/https_policy.h"

#include "platform/version.h"
#include "update/ascii.h"

namespace quay::update {

bool IsHttpsUrl(std::string_view url) { return AsciiLower(std::string(url.substr(0, 8))) == "https://"; }

const std::string& UserAgent() {
    static const std::string agent = "Quay/" + platform::ToString(platform::ProgramVersion());
    return agent;
}

}  // namespace quay::update
