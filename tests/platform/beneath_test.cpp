// BeneathRoot: lookups stay beneath the root whatever links and ".." say, and a folder
// swapped for an outward link while it is used never yields anything outside.
#include "platform/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "temp_dir.h"

namespace quay::platform {
namespace {

using quay::testing::ReadFile;
using quay::testing::TempDir;
using quay::testing::WriteFile;

class BeneathTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.path() + "root";
        outside_ = tmp_.path() + "outside";
        ASSERT_EQ(::mkdir(root_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(outside_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((root_ + "/dir").c_str(), 0700), 0);
        WriteFile(root_ + "/dir/in.txt", "inside");
        WriteFile(outside_ + "/secret.txt", "secret");
        Link("dir/in.txt", "to_in");                 // relative link that stays inside
        Link(outside_ + "/secret.txt", "abs_out");   // absolute link out
        Link("../outside/secret.txt", "rel_out");    // relative link out
        Link("../outside", "dir_out");               // folder link out
        Link("../outside/new.txt", "dangling_out");  // dangling link out
        Link("dir/created.txt", "dangling_in");      // dangling link in
        Link("/proc/self/root", "magic");
        beneath_ = BeneathRoot(root_);
    }

    void Link(const std::string& target, const std::string& rel) {
        ASSERT_EQ(::symlink(target.c_str(), (root_ + "/" + rel).c_str()), 0) << rel;
    }

    std::string ReadThrough(const std::string& rel) {
        const int fd = beneath_.Open(rel, O_RDONLY);
        if (fd < 0) return "errno " + std::to_string(-fd);
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        return n < 0 ? "read failed" : std::string(buf, static_cast<size_t>(n));
    }

    TempDir tmp_;
    std::string root_, outside_;
    BeneathRoot beneath_;
};

TEST_F(BeneathTest, OpensOnlyWhatStaysBeneath) {
    const std::string exdev = "errno " + std::to_string(EXDEV);
    const struct {
        const char* rel;
        std::string want;
    } cases[] = {
        {"dir/in.txt", "inside"},
        {"/dir/in.txt", "inside"},
        {"dir/../dir/in.txt", "inside"},
        {"to_in", "inside"},
        {"../outside/secret.txt", exdev},
        {"dir/../../outside/secret.txt", exdev},
        {"abs_out", exdev},
        {"rel_out", exdev},
        {"dir_out/secret.txt", exdev},
        {"magic/etc/hostname", exdev},
        {"missing.txt", "errno " + std::to_string(ENOENT)},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadThrough(c.rel), c.want) << c.rel;
}

TEST_F(BeneathTest, CreatingThroughDanglingLinks) {
    const int out = beneath_.Open("dangling_out", O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(out, -EXDEV);
    EXPECT_NE(::access((outside_ + "/new.txt").c_str(), F_OK), 0) << "created outside the root";

    const int in = beneath_.Open("dangling_in", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(in, 0);
    ::close(in);
    EXPECT_EQ(::access((root_ + "/dir/created.txt").c_str(), F_OK), 0);

    // Without following the last element a link is refused, whatever it points at.
    EXPECT_EQ(beneath_.Open("to_in", O_RDONLY, 0, false), -ELOOP);
    EXPECT_EQ(beneath_.Open("dangling_in", O_WRONLY | O_CREAT | O_EXCL, 0600, false), -EEXIST);
}

TEST_F(BeneathTest, NamespaceOperationsActOnTheEntryNotItsTarget) {
    struct stat st {};
    ASSERT_EQ(beneath_.Stat("to_in", st, false), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(beneath_.Stat("to_in", st, true), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(beneath_.Stat("abs_out", st, true), -EXDEV);
    ASSERT_EQ(beneath_.Stat("abs_out", st, false), 0);  // the link itself is inside

    EXPECT_EQ(beneath_.Unlink("rel_out"), 0);
    EXPECT_EQ(ReadFile(outside_ + "/secret.txt"), "secret");
    EXPECT_EQ(beneath_.Unlink("dir_out/secret.txt"), -EXDEV);
    EXPECT_EQ(ReadFile(outside_ + "/secret.txt"), "secret");

    EXPECT_EQ(beneath_.MakeDir("dir/sub", 0700), 0);
    EXPECT_EQ(beneath_.MakeDir("dir_out/sub", 0700), -EXDEV);
    EXPECT_EQ(beneath_.RemoveDir("dir/sub"), 0);

    WriteFile(root_ + "/a.txt", "a");
    WriteFile(root_ + "/b.txt", "b");
    EXPECT_EQ(beneath_.Rename("a.txt", "b.txt", false), -EEXIST);
    EXPECT_EQ(beneath_.Rename("a.txt", "b.txt", true), 0);
    EXPECT_EQ(ReadFile(root_ + "/b.txt"), "a");
    EXPECT_EQ(beneath_.Rename("b.txt", "dir_out/b.txt", true), -EXDEV);

    std::string text;
    EXPECT_EQ(beneath_.Symlink("../x", "dir/l"), 0);
    EXPECT_EQ(beneath_.ReadLink("dir/l", text), 0);
    EXPECT_EQ(text, "../x");
    EXPECT_EQ(beneath_.OpenParent("", text), -EINVAL);
    EXPECT_EQ(beneath_.OpenParent("dir/..", text), -EINVAL);

    EXPECT_EQ(beneath_.Chmod("dir/in.txt", 0640), 0);
    ASSERT_EQ(::stat((root_ + "/dir/in.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const struct timespec times[2] = {{946684800, 0}, {946684800, 0}};
    EXPECT_EQ(beneath_.SetTimes("to_in", times), 0);
    ASSERT_EQ(::stat((root_ + "/dir/in.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
    EXPECT_EQ(beneath_.SetTimes("abs_out", times), -EXDEV);
}

// Entries one at a time: each the entry itself (a link not followed), a stop when asked, and
// an exception from the caller closes the folder on its way out.
TEST_F(BeneathTest, ForEachEntryHandsOnEntriesAndClosesTheFolder) {
    std::vector<std::string> names;
    ASSERT_EQ(beneath_.ForEachEntry("",
                                    [&](BeneathEntry& e) {
                                        if (e.name == "abs_out") {
                                            EXPECT_TRUE(S_ISLNK(e.st.st_mode));
                                        }
                                        names.push_back(e.name);
                                        return true;
                                    }),
              0);
    EXPECT_EQ(names.size(), 8u);
    int seen = 0;
    ASSERT_EQ(beneath_.ForEachEntry("", [&](BeneathEntry&) { return ++seen < 3; }), 0);
    EXPECT_EQ(seen, 3);
    const int before = ::open("/dev/null", O_RDONLY);
    ::close(before);
    EXPECT_THROW(beneath_.ForEachEntry("dir", [](BeneathEntry&) -> bool { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    const int after = ::open("/dev/null", O_RDONLY);
    ::close(after);
    EXPECT_EQ(after, before);  // the folder's descriptor was closed
    EXPECT_EQ(beneath_.ForEachEntry("abs_out", [](BeneathEntry&) { return true; }), -EXDEV);
}

TEST_F(BeneathTest, RealPathIsRelativeToTheRoot) {
    std::string out;
    EXPECT_EQ(beneath_.RealPath("", out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(beneath_.RealPath("dir/../to_in", out), 0);
    EXPECT_EQ(out, "dir/in.txt");
    EXPECT_EQ(beneath_.RealPath("to_in", out, false), 0);
    EXPECT_EQ(out, "to_in");
    EXPECT_EQ(beneath_.RealPath("dir_out", out), -EXDEV);
    EXPECT_EQ(beneath_.RealPath("dir_out", out, false), 0);
    EXPECT_EQ(out, "dir_out");
    EXPECT_EQ(beneath_.RealPath("nothing", out), -ENOENT);
}

TEST_F(BeneathTest, RefusesAMissingRoot) {
    EXPECT_THROW(BeneathRoot(tmp_.path() + "none"), PlatformError);
    BeneathRoot empty;
    EXPECT_FALSE(empty.Valid());
    EXPECT_EQ(empty.Open("x", O_RDONLY), -EBADF);
}

// Another local process swaps a checked folder for an outward link in a tight loop; reads
// through the folder must only ever see the inside file or fail.
TEST_F(BeneathTest, FolderSwappedForOutwardLinkNeverLeaks) {
    ASSERT_EQ(::mkdir((root_ + "/race").c_str(), 0700), 0);
    WriteFile(root_ + "/race/secret.txt", "inside");
    Link(outside_, "swap");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string a = root_ + "/race", b = root_ + "/swap";
        while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
    int escapes = 0, reads = 0;
    // On a loaded machine the swapper can hold the folder away for long stretches: go on
    // past 4000 tries until one read has gone through the real folder, for at most 20 s.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 4000 || (reads == 0 && std::chrono::steady_clock::now() < give_up); ++i) {
        const std::string got = ReadThrough("race/secret.txt");
        if (got == "secret") ++escapes;
        if (got == "inside") ++reads;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(escapes, 0);
    EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace quay::platform
