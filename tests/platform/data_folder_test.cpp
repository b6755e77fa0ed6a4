// The data-folder rule and the per-user folders it falls back on.
#include "platform/data_folder.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "tests/platform/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <array>

using namespace quay::platform;
using quay::testing::ScopedEnv;
using quay::testing::TempDir;

TEST(DataFolder, WritableExecutableFolderIsUsedAndTheProbeRemoved) {
    TempDir exe;
    // The folder is writable, so it is chosen. The probe file written to test that must be gone
    // afterwards.
    EXPECT_EQ(ResolveDataFolder(exe.path(), kDataFolderProbe, "/fallback"), exe.path());
    EXPECT_FALSE(FileExists(exe.path() + kDataFolderProbe));
    // Without the trailing separator the result still gets one.
    const std::string bare = exe.path().substr(0, exe.path().size() - 1);
    EXPECT_EQ(ResolveDataFolder(bare, kDataFolderProbe, "/fallback"), exe.path());
}

TEST(DataFolder, UnwritableExecutableFolderFallsBack) {
    TempDir exe;
    // A new file cannot be created in /proc/ or in a folder that does not exist, so each of these
    // must fall back.
    std::vector<std::string> unwritable{"/proc/", exe.path() + "missing/"};
    // Mode bits do not stop root, so the read-only folder case needs an ordinary user.
    if (::geteuid() != 0) {
        ::chmod(exe.path().c_str(), 0555);
        unwritable.push_back(exe.path());
    }
    for (const auto& folder : unwritable) {
        // The fallback is returned with a trailing separator added.
        EXPECT_EQ(ResolveDataFolder(folder, kDataFolderProbe, "/home/u/.local/share/Morvane/FTP Server"),
                  "/home/u/.local/share/Morvane/FTP Server/")
            << folder;
    }
}

TEST(DataFolder, FallbackIsAbsoluteAndPerUser) {
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/data/me");
        // An absolute XDG_DATA_HOME is used as the base, with the program's subfolders and a
        // trailing separator appended.
        EXPECT_EQ(FallbackDataFolder(), "/data/me/Morvane/FTP Server/");
    }
    // A relative XDG value is ignored, never resolved against the current directory.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/dir");
    ScopedEnv home("HOME", "/home/me");
    // With the relative XDG value ignored, HOME/.local/share becomes the base.
    EXPECT_EQ(FallbackDataFolder(), "/home/me/.local/share/Morvane/FTP Server/");
}

TEST(DataFolder, DecidedOnceThenReused) {
    TempDir dir;
    // Once SetDataFolder has fixed the folder, DataFolder returns it with a trailing separator and
    // gives the same answer on every call.
    SetDataFolder(dir.path() + "data");
    EXPECT_EQ(DataFolder(), dir.path() + "data/");
    EXPECT_EQ(DataFolder(), DataFolder());
}

TEST(KnownFolders, ReadsTheUserDirsFile) {
    const std::string dirs =
        "# comment\n"
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Herunter\\\"laden/\"\n"
        "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n"
        "XDG_MUSIC_DIR=Music\n";
    struct Row {
        const char* key;
        const char* want;
    };
    const std::array rows{
        Row{"XDG_DOWNLOAD_DIR", "/home/me/Herunter\"laden"},
        Row{"XDG_DOCUMENTS_DIR", "/srv/docs"},
        Row{"XDG_MUSIC_DIR", ""},  // unquoted: malformed
        Row{"XDG_VIDEOS_DIR", ""},
    };
    // $HOME is replaced by the given home, an escaped quote is unescaped and a trailing slash is
    // dropped. An unquoted value or an absent key gives an empty string.
    for (const auto& [key, want] : rows) EXPECT_EQ(ParseUserDirs(dirs, key, "/home/me"), want) << key;
}

TEST(KnownFolders, FallsBackToHomeSubfolders) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path() + "home");
    ScopedEnv cfg("XDG_CONFIG_HOME", dir.path() + "cfg");
    // No user-dirs.dirs exists yet under the config folder, so Downloads falls back to
    // HOME/Downloads.
    EXPECT_EQ(KnownFolder(KnownFolderId::kfDownloads), dir.path() + "home/Downloads");
    ForceDirectories(dir.path() + "cfg");
    // Once the file names a documents folder, KnownFolder uses it with $HOME expanded.
    quay::testing::WriteFile(dir.path() + "cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(KnownFolder(KnownFolderId::kfDocuments), dir.path() + "home/Dokumente");
}
