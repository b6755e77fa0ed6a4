// File operations confined to one folder by the kernel, on descriptors rather than on path
// text. A check of a path's text (or of its realpath()) followed by an open of the same text
// races with anyone who can swap a folder for a link in between; here every lookup is done
// beneath a descriptor of the root, so what is checked is what is used.
//
// The interface speaks the C library's vocabulary on every system (struct stat, the O_
// open flags, errno values), so the engines that use it include no system header of their
// own.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
// POSIX names the Windows C library lacks; BeneathRoot gives them the same meaning there.
#define O_PATH 0x01000000       // status and naming only, no data access
#define O_DIRECTORY 0x02000000  // anything but a folder is refused
#define O_NOFOLLOW 0x04000000   // a link as the last element is refused
#define O_NONBLOCK 0            // opening a file never waits on a device here
#define O_CLOEXEC _O_NOINHERIT
#define S_IFLNK 0xA000
#define S_ISLNK(m) (((m)&S_IFMT) == S_IFLNK)
#define UTIME_NOW ((1L << 30) - 1L)
#define UTIME_OMIT ((1L << 30) - 2L)
#endif

namespace quay::platform {

// Open flags that keep other openings of the same file from writing or reading it while
// this one lasts. Windows enforces them as share modes; POSIX has none (0), and callers
// that need the rule there keep their own registry.
#ifdef _WIN32
inline constexpr int kOpenDenyWrite = 0x10000000;
inline constexpr int kOpenDenyRead = 0x20000000;
#else
inline constexpr int kOpenDenyWrite = 0;
inline constexpr int kOpenDenyRead = 0;
#endif

}  // namespace quay::platform

namespace quay::platform {

// One entry of a folder, with the status of the entry itself (a link is not followed).
struct BeneathEntry {
    std::string name;
    struct stat st;
};

// A folder held open by descriptor. Every lookup through it stays beneath it: no "..",
// absolute link, link leading out or /proc magic link can leave it, and a folder swapped
// for a link between a check and its use is caught at the use.
//
// Paths (`rel`) are relative to the root with '/' separators; "", "." and "/" name the root,
// a leading '/' is ignored. Results are a descriptor (>= 0) or 0 for success, else -errno
// (-EXDEV when resolution would leave the root). Links beneath the root are followed; with
// follow_last = false a link as the last element is not (with O_PATH the link itself is
// opened, otherwise -ELOOP). Descriptors returned belong to the caller.
//
// On Windows descriptors are C runtime descriptors over file handles, each step is opened
// relative to the handle of the folder before it, and every object opened is checked to lie
// beneath the root by its final path. Drive letters, "\\server\share", "\\?\" and "\\.\"
// forms, device names (CON, NUL, COM1 ...) and alternate data streams ("name:stream")
// cannot be named (-EXDEV): an element holding ':' or '\', or a device name, is refused.
class BeneathRoot {
public:
    BeneathRoot() = default;
    // `folder` is absolute; throws PlatformError when it cannot be opened as a folder.
    explicit BeneathRoot(const std::string& folder);
    ~BeneathRoot();
    BeneathRoot(BeneathRoot&& other) noexcept;
    BeneathRoot& operator=(BeneathRoot&& other) noexcept;
    BeneathRoot(const BeneathRoot&) = delete;
    BeneathRoot& operator=(const BeneathRoot&) = delete;

    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    const std::string& Folder() const { return folder_; }  // as given, without trailing '/'

    int Open(std::string_view rel, int flags, unsigned mode = 0, bool follow_last = true) const;
    // The folder holding the last element, and that element's name. The root itself has no
    // parent, and a last element of "." or ".." names no entry of its folder: -EINVAL.
    int OpenParent(std::string_view rel, std::string& leaf) const;

    int Stat(std::string_view rel, struct stat& st, bool follow_last = true) const;
    // The entries of the folder `rel` ("." and ".." left out), at most `max` of them.
    int ReadDir(std::string_view rel, std::vector<BeneathEntry>& out, bool follow_last = true,
                std::size_t max = static_cast<std::size_t>(-1)) const;
    // The same entries handed to `each` one at a time as the folder is read, so a large
    // folder is never held whole; `each` returns false to stop. What `each` throws passes
    // through, the folder closed.
    int ForEachEntry(std::string_view rel, const std::function<bool(BeneathEntry&)>& each,
                     bool follow_last = true) const;
    int MakeDir(std::string_view rel, unsigned mode) const;
    int RemoveDir(std::string_view rel) const;
    int Unlink(std::string_view rel) const;  // removes a link itself, never its target
    // Without `replace` an existing destination is kept and the call gives -EEXIST.
    int Rename(std::string_view from, std::string_view to, bool replace) const;
    // Stores the link text as given: callers decide where it may lead.
    int Symlink(std::string_view target_text, std::string_view link_rel) const;
    int ReadLink(std::string_view rel, std::string& target) const;
    int SetTimes(std::string_view rel, const struct timespec times[2], bool follow_last = true) const;
    int Chmod(std::string_view rel, unsigned mode) const;
    // The path of `rel` relative to the root after every link beneath it is resolved: "" is
    // the root itself, no leading '/'. -ENOENT when it does not exist, -EXDEV when it leads out.
    int RealPath(std::string_view rel, std::string& out, bool follow_last = true) const;

private:
    int fd_ = -1;
    std::string folder_;
};

// True when moving the entry `from` to `to` (both beneath `root`) would leave a symbolic
// link, the entry itself or one anywhere inside it, whose relative text climbs out of the
// root from its new place. Absolute link texts do not change with a move, and a move that
// keeps the entry as deep or takes it deeper cannot make a relative text climb further, so
// only moves up are walked. A failure of the walk is true with `err` set (-errno), else 0.
bool MoveLeadsLinksOut(const BeneathRoot& root, std::string_view from, std::string_view to, int& err);

// Closes a descriptor that one of the calls above returned.
void CloseDescriptor(int fd);

// The current real (absolute) path of an open descriptor, with '/' separators ("" when it
// cannot be read).
std::string DescriptorPath(int fd);

}  // namespace quay::platform
