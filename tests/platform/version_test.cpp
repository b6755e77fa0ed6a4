/*
 * Checks that ProgramVersion matches the QUAY_VERSION_* build macros and that ToString joins its
 * four parts with dots.
 */
#include "platform/version.h"

#include <gtest/gtest.h>

TEST(Version, MatchesTheBuildVersion) {
    const auto v = quay::platform::ProgramVersion();
    EXPECT_EQ(quay::platform::ToString(v),
              std::to_string(QUAY_VERSION_MAJOR) + "." + std::to_string(QUAY_VERSION_MINOR) + "." +
                  std::to_string(QUAY_VERSION_PATCH) + "." + std::to_string(QUAY_VERSION_BUILD));
    EXPECT_EQ(quay::platform::ToString({1, 2, 3, 45}), "1.2.3.45");
}
