// Windows device-name recognition and the local element rule.
#include <gtest/gtest.h>

#include "platform/path_rules.h"

namespace quay::platform {
namespace {

// A table test for IsWindowsReservedName. Device names match without regard to case and still
// count with any extension, trailing dots or blanks, or a blank before the dot. COM and LPT need a
// single digit from 0 to 9, and CONIN$ and CONOUT$ need their dollar sign. The look-alikes show
// that only the part before the first dot is matched, so a longer name, a prefix, a leading dot or
// a device name used as an extension is not reserved, and neither is the empty element.
TEST(PathRules, WindowsReservedNames) {
    struct Case {
        const char* element;
        bool reserved;
    };
    const Case cases[] = {
        {"CON", true},
        {"con", true},
        {"Prn", true},
        {"aux", true},
        {"NUL", true},
        {"nul.txt", true},
        {"NUL.tar.gz", true},
        {"nul.", true},
        {"nul ", true},
        {"nul . ", true},
        {"NUL .txt", true},
        {"COM0", true},
        {"com9.log", true},
        {"LPT1", true},
        {"lpt9", true},
        {"CONIN$", true},
        {"conout$.x", true},
        // Names that only look alike.
        {"CONSOLE", false},
        {"NULL", false},
        {"COM10", false},
        {"COM", false},
        {"LPT", false},
        {"COMA", false},
        {"xnul", false},
        {".nul", false},
        {"my.con", false},
        {"CONIN", false},
        {"", false},
        {"file.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsWindowsReservedName(c.element), c.reserved) << c.element;
}

}  // namespace
}  // namespace quay::platform
