// The local element rule of POSIX file systems.
#include "platform/path_rules.h"

#include <gtest/gtest.h>

namespace quay::platform {
namespace {

TEST(PathRules, LocalElementRule) {
    // POSIX file systems have no device names or streams in plain elements.
    EXPECT_TRUE(PathElementAllowed("CON"));
    EXPECT_TRUE(PathElementAllowed("a:b"));
    EXPECT_TRUE(PathElementAllowed("a\\b"));
    EXPECT_TRUE(PathElementAllowed("file.txt"));
}

}  // namespace
}  // namespace quay::platform
