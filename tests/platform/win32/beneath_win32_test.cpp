// BeneathRoot with Windows names: drive letters, UNC and device paths, device names and
// alternate data streams never name anything beneath the root, ".." stops at its edge, links
// that lead out are refused, and a writer that keeps others out is honoured by the system.
#include "platform/beneath.h"

#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace quay::platform {
namespace {

namespace fs = std::filesystem;

// Exercises BeneathRoot on Windows against a temporary tree that holds root/dir/in.txt inside the
// root and outside/secret.txt beside it. The fixture builds the tree for each test and resets
// beneath_ before removing it. ReadThrough turns each Open into either the file's text or "errno
// N", so one table can hold both successes and refusals. The tests cover four areas: which names
// resolve beneath the root; the folder, rename, stat, time and listing calls with their negative
// errno results; the kOpenDenyWrite share flag; and symbolic links that point out of the root.
void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class BeneathWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id so separate test processes do not share a tree.
        // remove_all clears any tree left under the same name.
        base_ = fs::temp_directory_path() / ("quay-beneath-" + std::to_string(::GetCurrentProcessId()));
        fs::remove_all(base_);
        fs::create_directories(base_ / "root" / "dir");
        fs::create_directories(base_ / "outside");
        Write(base_ / "root" / "dir" / "in.txt", "inside");
        Write(base_ / "outside" / "secret.txt", "secret");
        beneath_ = BeneathRoot((base_ / "root").string());
    }
    void TearDown() override {
        // beneath_ is replaced with an empty BeneathRoot before the folder goes, so it no longer
        // refers to root during removal. The error_code form keeps remove_all from throwing in
        // teardown.
        beneath_ = BeneathRoot();
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    std::string ReadThrough(const std::string& rel) {
        const int fd = beneath_.Open(rel, O_RDONLY);
        // Open returns a negative errno on failure, so -fd is the positive code; a result of
        // -ENOENT becomes "errno " followed by ENOENT's value.
        if (fd < 0) return "errno " + std::to_string(-fd);
        char buf[64];
        // At most 64 bytes are read. The files here hold a few bytes, so one read gets all of it.
        const int n = ::_read(fd, buf, sizeof buf);
        ::_close(fd);
        return n < 0 ? "read failed" : std::string(buf, static_cast<size_t>(n));
    }

    // Links made by the system's own call; false where the system (or Wine) cannot make them.
    bool Link(const fs::path& target, const std::string& rel, bool folder) {
        std::error_code ec;
        if (folder) fs::create_directory_symlink(target, base_ / "root" / rel, ec);
        else fs::create_symlink(target, base_ / "root" / rel, ec);
        // Both the error code and is_symlink are checked, since creation can fail or can make
        // something that is not a link; the caller then skips.
        return !ec && fs::is_symlink(base_ / "root" / rel);
    }

    fs::path base_;
    BeneathRoot beneath_;
};

TEST_F(BeneathWin32Test, NamesOnlyWhatIsBeneath) {
    // Paths that leave the root, or that use a drive, UNC or device prefix, a reserved device name
    // or a stream, are refused with EXDEV rather than ENOENT.
    const std::string exdev = "errno " + std::to_string(EXDEV);
    const std::string outside = (base_ / "outside" / "secret.txt").string();
    const struct {
        std::string rel;
        std::string want;
    } cases[] = {
        {"dir/in.txt", "inside"},
        {"/dir/in.txt", "inside"},
        {"DIR/IN.TXT", "inside"},  // the file system ignores case
        {"dir/../dir/in.txt", "inside"},
        {"../outside/secret.txt", exdev},
        {"dir/../../outside/secret.txt", exdev},
        {outside, exdev},  // a drive-letter path
        {"C:/windows/win.ini", exdev},
        {"C:", exdev},
        {"dir\\..\\..\\outside\\secret.txt", exdev},
        {"\\\\server\\share\\file.txt", exdev},
        {"\\\\?\\" + outside, exdev},
        {"\\\\.\\NUL", exdev},
        {"NUL", exdev},
        {"dir/con", exdev},
        {"CON.txt", exdev},
        {"com1", exdev},
        {"LPT9.log", exdev},
        {"dir/in.txt:stream", exdev},
        {"dir/in.txt::$DATA", exdev},
        {"dir/in.txt.", "errno " + std::to_string(EINVAL)},
        {"dir/in?.txt", "errno " + std::to_string(EINVAL)},
        {"missing.txt", "errno " + std::to_string(ENOENT)},
    };
    // A trailing dot or a '?' gives EINVAL and an absent file gives ENOENT. The three codes
    // therefore tell names outside the root, malformed names and missing files apart.
    for (const auto& c : cases) EXPECT_EQ(ReadThrough(c.rel), c.want) << c.rel;
}

TEST_F(BeneathWin32Test, NamespaceOperations) {
    EXPECT_EQ(beneath_.MakeDir("dir/sub", 0700), 0);
    // A second MakeDir of the same folder gives -EEXIST. Making one through .. gives -EXDEV, and
    // the check after it shows nothing was created beside root.
    EXPECT_EQ(beneath_.MakeDir("dir/sub", 0700), -EEXIST);
    EXPECT_EQ(beneath_.MakeDir("../made", 0700), -EXDEV);
    EXPECT_FALSE(fs::exists(base_ / "made"));
    Write(base_ / "root" / "dir" / "sub" / "f.txt", "f");
    // RemoveDir refuses a folder that still holds a file and succeeds once Unlink has removed the
    // file. Unlink on a folder gives -EISDIR.
    EXPECT_EQ(beneath_.RemoveDir("dir/sub"), -ENOTEMPTY);
    EXPECT_EQ(beneath_.Unlink("dir/sub/f.txt"), 0);
    EXPECT_EQ(beneath_.RemoveDir("dir/sub"), 0);
    EXPECT_EQ(beneath_.Unlink("dir"), -EISDIR);

    Write(base_ / "root" / "a.txt", "a");
    Write(base_ / "root" / "b.txt", "b");
    // The third argument allows replacing an existing target. With false, b.txt is kept and the
    // call gives -EEXIST; with true it is overwritten, as reading "a" back shows.
    EXPECT_EQ(beneath_.Rename("a.txt", "b.txt", false), -EEXIST);
    EXPECT_EQ(beneath_.Rename("a.txt", "b.txt", true), 0);
    EXPECT_EQ(ReadThrough("b.txt"), "a");
    // Rename checks its target the way Open does: a target out of the root or a device name gives
    // -EXDEV.
    EXPECT_EQ(beneath_.Rename("b.txt", "../outside/b.txt", true), -EXDEV);
    EXPECT_EQ(beneath_.Rename("b.txt", "dir/nul", true), -EXDEV);

    std::string out;
    // RealPath hands back the resolved path relative to the root, with no .. and no leading slash.
    // The empty path is the root itself and yields an empty result.
    EXPECT_EQ(beneath_.RealPath("dir/../dir/in.txt", out), 0);
    EXPECT_EQ(out, "dir/in.txt");
    EXPECT_EQ(beneath_.RealPath("", out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(beneath_.RealPath("nothing", out), -ENOENT);
    // OpenParent gives -EINVAL for the empty path, which names the root.
    EXPECT_EQ(beneath_.OpenParent("", out), -EINVAL);

    struct stat st {};
    ASSERT_EQ(beneath_.Stat("dir", st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(beneath_.Stat("dir/in.txt", st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A size of 6 is the length of "inside".
    EXPECT_EQ(st.st_size, 6);
    // UTIME_OMIT leaves the access time as it is, so only the modification time is set; the next
    // Stat reads it back.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {946684800, 0}};
    EXPECT_EQ(beneath_.SetTimes("dir/in.txt", times), 0);
    ASSERT_EQ(beneath_.Stat("dir/in.txt", st), 0);
    EXPECT_EQ(st.st_mtime, 946684800);

    std::vector<BeneathEntry> entries;
    ASSERT_EQ(beneath_.ReadDir("dir", entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "in.txt");
    // ReadDir of .. is refused like every other path out of the root.
    EXPECT_EQ(beneath_.ReadDir("..", entries), -EXDEV);
}

TEST_F(BeneathWin32Test, AWriterThatDeniesWritingKeepsOtherWritersOut) {
    // kOpenDenyWrite asks the system to keep other writers out while this handle is open.
    const int writer = beneath_.Open("up.bin", O_WRONLY | O_CREAT | kOpenDenyWrite, 0644);
    ASSERT_GE(writer, 0);
    // A later writer gets -EBUSY with or without the flag, while a reader is still let in. After
    // the writer closes, a new deny-write writer opens.
    EXPECT_EQ(beneath_.Open("up.bin", O_WRONLY | kOpenDenyWrite), -EBUSY);
    EXPECT_EQ(beneath_.Open("up.bin", O_WRONLY), -EBUSY);
    const int reader = beneath_.Open("up.bin", O_RDONLY);
    EXPECT_GE(reader, 0);
    if (reader >= 0) ::_close(reader);
    ::_close(writer);
    const int again = beneath_.Open("up.bin", O_WRONLY | kOpenDenyWrite);
    EXPECT_GE(again, 0);
    if (again >= 0) ::_close(again);
}

TEST_F(BeneathWin32Test, LinksThatLeadOutAreRefused) {
    // All three links must be made or the test skips. to_in is relative and stays inside the root.
    if (!Link(base_ / "outside" / "secret.txt", "abs_out", false) || !Link(base_ / "outside", "dir_out", true) ||
        !Link("dir\\in.txt", "to_in", false)) {
        GTEST_SKIP() << "this system cannot make symbolic links here";
    }
    const std::string exdev = "errno " + std::to_string(EXDEV);
    EXPECT_EQ(ReadThrough("abs_out"), exdev);
    EXPECT_EQ(ReadThrough("dir_out/secret.txt"), exdev);
    EXPECT_EQ(ReadThrough("to_in"), "inside");
    // Creating a file through a folder link that leads out is refused, and nothing appears in
    // outside.
    EXPECT_EQ(beneath_.Open("dir_out/new.txt", O_WRONLY | O_CREAT, 0644), -EXDEV);
    EXPECT_FALSE(fs::exists(base_ / "outside" / "new.txt"));
    EXPECT_EQ(beneath_.Unlink("abs_out"), 0);  // the link itself, not its target
    EXPECT_TRUE(fs::exists(base_ / "outside" / "secret.txt"));
}

}  // namespace
}  // namespace quay::platform
