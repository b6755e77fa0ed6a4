// What the update client does with links and modes on POSIX: a link is replaced or
// removed, never followed; the folder is refused when others control it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "https_test_server.h"
#include "update/update_info.h"

namespace quay::update {
namespace {

using testing::HttpsTestServer;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;

// RemoveOldDownloads must delete the link itself; the file it points to keeps its contents.
TEST(UpdateClientLinks, OldDownloadLinksGoTheirTargetsStay) {
    TempDir tmp;
    const std::string folder = tmp.path() + "/u", target = tmp.path() + "/target";
    std::ofstream(target) << "keep";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), (folder + "/stale-link").c_str()), 0);
    RemoveOldDownloads(folder);
    EXPECT_FALSE(std::filesystem::is_symlink(folder + "/stale-link"));
    EXPECT_EQ(ReadFile(target), "keep");
}

// A link is planted at the download's own name, quayserver_new.exe, pointing outside the folder;
// the download must put a new file in its place instead of writing through it, so the victim still
// reads "keep".
TEST(UpdateClientLinks, DownloadReplacesALinkWithoutFollowingIt) {
    HttpsTestServer server;
    TempDir tmp;
    const std::string folder = tmp.path() + "/u", victim = tmp.path() + "/victim";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (folder + "/quayserver_new.exe").c_str()), 0);
    server.Put("release.bin", "payload");
    TUpdateInfo info;
    info.ExeURL = server.Url("/release.bin");
    // The digest is taken from the file the server serves, so verification passes and the test
    // reaches the file write.
    info.ExeSHA = FileSha256(server.Root() + "/release.bin");
    std::string path, error;
    EXPECT_TRUE(DownloadRelease(info, folder, path, error)) << error;
    EXPECT_EQ(ReadFile(victim), "keep");
    EXPECT_EQ(ReadFile(path), "payload");
}

// Folder checks: a folder others may write to is refused, a link to a folder is reported as "not a
// folder" rather than followed, and a fresh path with missing parents a/b is created with mode
// 0700.
TEST(UpdateFolder, RefusesFoldersOthersControl) {
    TempDir tmp;
    const std::string open_folder = tmp.path() + "/open", link = tmp.path() + "/link",
                      fresh = tmp.path() + "/a/b/QuayFTPUpdate";
    ASSERT_EQ(::mkdir(open_folder.c_str(), 0700), 0);
    // chmod after mkdir because mkdir's mode is narrowed by the umask; 0777 must actually reach
    // the folder.
    ASSERT_EQ(::chmod(open_folder.c_str(), 0777), 0);
    ASSERT_EQ(::symlink(tmp.path().c_str(), link.c_str()), 0);
    std::string error;
    EXPECT_FALSE(PrepareUpdateFolder(open_folder, error));
    EXPECT_EQ(error, "update folder: " + open_folder + " is writable by others");
    EXPECT_FALSE(PrepareUpdateFolder(link, error));
    EXPECT_EQ(error, "update folder: " + link + " is not a folder");
    EXPECT_TRUE(PrepareUpdateFolder(fresh, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (::geteuid() == 0) {  // only root can hand a folder to another user
        const std::string foreign = tmp.path() + "/foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(PrepareUpdateFolder(foreign, error));
        EXPECT_EQ(error, "update folder: " + foreign + " belongs to another user");
    }
}

// An absolute XDG_CACHE_HOME is used as the base; otherwise the folder goes under $HOME/.cache; in
// both cases QuayFTPUpdate is appended.
TEST(UpdateFolder, UnderTheUserCache) {
    {
        ScopedEnv cache("XDG_CACHE_HOME", "/home/u/.cache-x");
        EXPECT_EQ(UpdateFolder(), "/home/u/.cache-x/QuayFTPUpdate");
    }
    ScopedEnv cache("XDG_CACHE_HOME", "relative");  // not absolute: ignored
    EXPECT_EQ(UpdateFolder(), std::string(std::getenv("HOME")) + "/.cache/QuayFTPUpdate");
}

}  // namespace
}  // namespace quay::update
