// POSIX file systems take any element the path check let through.
#include "platform/path_rules.h"

namespace quay::platform {

bool PathElementAllowed(std::string_view) { return true; }

bool FileNamesAreBytes() { return true; }

}  // namespace quay::platform
