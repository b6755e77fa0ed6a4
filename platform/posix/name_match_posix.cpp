// fnmatch(3) also takes bracket expressions ("[a-c]*"), as a POSIX shell does.
#include "platform/name_match.h"

#include <fnmatch.h>

namespace quay::platform {

bool NameMatches(const std::string& pattern, const std::string& name) {
    return ::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

}  // namespace quay::platform
