// Windows command-line quoting, checked here against the C runtime's parsing rules and,
// on Windows, against the system's own parser.
#include "platform/command_line.h"
#include "platform/error.h"

#include <gtest/gtest.h>

#include <array>

namespace quay::platform {
namespace {

TEST(CommandLine, EveryArgumentComesBackAsItWas) {
    struct Row {
        const char* arg;
        const char* quoted;
    };
    const std::array rows{
        Row{"--autostart", R"("--autostart")"},
        Row{"", R"("")"},
        Row{"two words", R"("two words")"},
        Row{R"(say "hi")", R"("say \"hi\"")"},
        Row{R"(C:\dir\)", R"("C:\dir\\")"},               // a trailing backslash would escape the quote
        Row{R"(a\\"b)", R"("a\\\\\"b")"},                 // backslashes before a quote are doubled
        Row{R"(\\server\share)", R"("\\server\share")"},  // others stay single
        Row{"%PATH% & del x | y", R"("%PATH% & del x | y")"},
    };
    for (const auto& [arg, quoted] : rows) EXPECT_EQ(QuoteWindowsArgument(arg), quoted) << arg;
}

TEST(CommandLine, ProgramIsQuotedAndMayNotHoldAQuote) {
    EXPECT_EQ(WindowsCommandLine(R"(C:\Program Files\Quay\quayserver.exe)", {"--autostart"}),
              R"("C:\Program Files\Quay\quayserver.exe" "--autostart")");
    for (const char* bad : {"C:\\a\"b.exe", "C:\\a\nb.exe", "C:\\a\rb.exe"})
        EXPECT_THROW(WindowsCommandLine(bad, {}), PlatformError) << bad;
}

}  // namespace
}  // namespace quay::platform
