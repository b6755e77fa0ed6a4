// The log-on start entry and the single-instance lock.
#include "platform/autostart.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/single_instance.h"
#include "tests/platform/temp_dir.h"

#include <gtest/gtest.h>

#include <array>

using namespace quay::platform;
using quay::testing::ReadFile;
using quay::testing::ScopedEnv;
using quay::testing::TempDir;

// Program and arguments are each quoted. Inside the quotes, ", $ and ` get two backslashes in
// front, a backslash becomes four, % is doubled, and a newline becomes the two characters \n.
// Spaces need nothing beyond the quotes.
TEST(Autostart, ExecLineEscapesEveryReservedCharacter) {
    struct Row {
        const char* program;
        const char* want;
    };
    const std::array rows{
        Row{"/opt/quay/quayserver", R"("/opt/quay/quayserver" "--autostart")"},
        Row{"/opt/my quay/server", R"("/opt/my quay/server" "--autostart")"},
        Row{"/a\"b/$HOME/`id`/x", R"("/a\\"b/\\$HOME/\\`id\\`/x" "--autostart")"},
        Row{"/a\\b", R"("/a\\\\b" "--autostart")"},
        Row{"/100%/%f", R"("/100%%/%%f" "--autostart")"},
        Row{"/a\nb", R"("/a\nb" "--autostart")"},
    };
    for (const auto& [program, want] : rows) EXPECT_EQ(DesktopExecValue(program, {"--autostart"}), want) << program;
}

TEST(Autostart, CreatedReplacedAndRemoved) {
    TempDir dir;
    // Pointing XDG_CONFIG_HOME into the temp folder puts the entry there, so the real user's
    // autostart folder is untouched.
    ScopedEnv cfg("XDG_CONFIG_HOME", dir.path() + "config");
    const std::string path = dir.path() + "config/autostart/FTPServerMorvane.desktop";
    EXPECT_EQ(AutostartEntryPath("FTPServerMorvane"), path);
    // Removing an entry that does not exist must neither throw nor leave a file behind.
    RemoveAutostartEntry("FTPServerMorvane");  // absent: no error, nothing created
    EXPECT_FALSE(FileExists(path));

    SetAutostartEntry("FTPServerMorvane", "/opt/q/quayserver", {"--autostart"});
    // Setting the same entry a second time must succeed, and the written file keeps the
    // desktop-entry header and the quoted Exec line.
    SetAutostartEntry("FTPServerMorvane", "/opt/q/quayserver", {"--autostart"});
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/q/quayserver\" \"--autostart\"\n"), std::string::npos);
    RemoveAutostartEntry("FTPServerMorvane");
    EXPECT_FALSE(FileExists(path));
}

TEST(Autostart, WriteFailuresAreReported) {
    TempDir dir;
    // A plain file sits where the config folder should be, so creating the autostart folder
    // beneath it fails; that failure must surface as PlatformError.
    quay::testing::WriteFile(dir.path() + "config", "a file where the folder should be");
    ScopedEnv cfg("XDG_CONFIG_HOME", dir.path() + "config");
    EXPECT_THROW(SetAutostartEntry("FTPServerMorvane", "/x", {"--autostart"}), PlatformError);
    // An entry that is a folder cannot be removed as a file.
    ScopedEnv cfg2("XDG_CONFIG_HOME", dir.path() + "config2");
    // ForceDirectories creates the whole chain, so the entry's own path is a folder.
    ForceDirectories(dir.path() + "config2/autostart/FTPServerMorvane.desktop");
    EXPECT_THROW(RemoveAutostartEntry("FTPServerMorvane"), PlatformError);
}

TEST(SingleInstance, SecondHolderSeesTheFirstUntilItEnds) {
    TempDir dir;
    // The lock is tried with XDG_RUNTIME_DIR redirected to the temp folder.
    ScopedEnv run("XDG_RUNTIME_DIR", dir.path());
    const std::string name = "Local\\Morvane.QuayFTPServer.SingleInstance";
    {
        SingleInstanceLock first(name);
        EXPECT_FALSE(first.AnotherInstanceRunning());
        // A second lock on the same name sees the first, even within one process. A lock under a
        // different name does not.
        SingleInstanceLock second(name);
        EXPECT_TRUE(second.AnotherInstanceRunning());
        SingleInstanceLock other("Local\\Another.Program");
        EXPECT_FALSE(other.AnotherInstanceRunning());
    }
    // All three locks were destroyed at the end of the block, so the name is free again.
    SingleInstanceLock again(name);
    EXPECT_FALSE(again.AnotherInstanceRunning());
}
