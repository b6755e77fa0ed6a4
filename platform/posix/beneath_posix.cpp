// BeneathRoot on Linux: openat2(2) with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS does the
// confinement; every other operation opens the folder that holds its last element that way
// and then works on that element with the *at() call, so no path text is looked up twice.
#include "platform/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/error.h"

namespace quay::platform {

namespace {

constexpr int kRaceRetries = 16;  // RESOLVE_BENEATH gives EAGAIN when a ".." raced a rename

// The path as the kernel should see it: no leading '/', "." for the root.
std::string Relative(std::string_view rel) {
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    if (rel.empty()) return ".";
    return std::string(rel);
}

// Returns the new descriptor or -errno. The mode is passed only with O_CREAT or O_TMPFILE, because
// openat2 rejects a nonzero mode otherwise. EAGAIN is retried, for up to kRaceRetries + 1 attempts
// in all.
int OpenBeneath(int root, const std::string& rel, int flags, unsigned mode) {
    struct open_how how {};
    how.flags = static_cast<unsigned>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int i = 0;; ++i) {
        const long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != EAGAIN || i == kRaceRetries) return -errno;
    }
}

// Splits "a/b/c" into "a/b" and "c"; trailing separators belong to the last element's
// folder-ness, not to its name.
void Split(std::string_view rel, std::string& dir, std::string& leaf) {
    while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    // For example, "/a/b/c/" gives dir "a/b" and leaf "c"; "c" gives dir "." and leaf "c"; "/"
    // gives an empty leaf.
    const auto slash = rel.find_last_of('/');
    if (slash == std::string_view::npos) {
        dir = ".";
        leaf = std::string(rel);
    } else {
        dir = Relative(rel.substr(0, slash));
        leaf = std::string(rel.substr(slash + 1));
    }
}

// May hold a negative -errno instead of a descriptor; get() then returns that code, which callers
// pass straight back.
class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Turns a 0 / -1 system-call result into 0 or -errno.
int Result(int rc) { return rc == 0 ? 0 : -errno; }

// A path through our own descriptor, for the calls that have no form taking an O_PATH
// descriptor (chmod, utimes on a followed link). The kernel resolves it to exactly the
// object we opened beneath the root.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

// Strips trailing slashes but keeps "/" itself. The O_PATH descriptor only serves as the anchor
// every later lookup starts from; the constructor throws when it cannot be opened.
BeneathRoot::BeneathRoot(const std::string& folder) : folder_(folder) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) ThrowLastError("Cannot open folder " + folder_);
}

BeneathRoot::~BeneathRoot() {
    if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor closes nothing and its methods return -EBADF.
BeneathRoot::BeneathRoot(BeneathRoot&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)) {}

BeneathRoot& BeneathRoot::operator=(BeneathRoot&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

// With follow_last false, O_NOFOLLOW is added: with O_PATH this opens a final link itself, and
// with other flags it makes the open fail on a link.
int BeneathRoot::Open(std::string_view rel, int flags, unsigned mode, bool follow_last) const {
    if (fd_ < 0) return -EBADF;
    return OpenBeneath(fd_, Relative(rel), flags | (follow_last ? 0 : O_NOFOLLOW), mode);
}

// Returns a descriptor for the folder holding the last element and fills `leaf`. An empty leaf,
// ".", or ".." gives -EINVAL, so no operation acts on the root or a parent by name.
int BeneathRoot::OpenParent(std::string_view rel, std::string& leaf) const {
    if (fd_ < 0) return -EBADF;
    std::string dir;
    Split(rel, dir, leaf);
    if (leaf.empty() || leaf == "." || leaf == "..") return -EINVAL;
    return OpenBeneath(fd_, dir, O_PATH | O_DIRECTORY, 0);
}

// With follow_last false, the O_PATH descriptor is the link itself, so the stat describes the
// link, not its target.
int BeneathRoot::Stat(std::string_view rel, struct stat& st, bool follow_last) const {
    const ScopedFd fd(Open(rel, O_PATH, 0, follow_last));
    if (!fd.ok()) return fd.get();
    return Result(::fstatat(fd.get(), "", &st, AT_EMPTY_PATH));
}

// Fills at most `max` entries. The callback stops the walk as soon as the vector is full.
int BeneathRoot::ReadDir(std::string_view rel, std::vector<BeneathEntry>& out, bool follow_last,
                         std::size_t max) const {
    out.clear();
    return ForEachEntry(
        rel,
        [&](BeneathEntry& e) {
            if (out.size() >= max) return false;
            out.push_back(std::move(e));
            return out.size() < max;
        },
        follow_last);
}

int BeneathRoot::ForEachEntry(std::string_view rel, const std::function<bool(BeneathEntry&)>& each,
                              bool follow_last) const {
    // On success fdopendir takes ownership of `fd`, and closedir releases it; only the failure
    // path closes it by hand.
    const int fd = Open(rel, O_RDONLY | O_DIRECTORY, 0, follow_last);
    if (fd < 0) return fd;
    DIR* opened = ::fdopendir(fd);
    if (!opened) {
        const int err = errno;
        ::close(fd);
        return -err;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opened, ::closedir);
    // One entry object is reused for every name and overwritten each time, so the callback may
    // move out of it, as ReadDir does.
    BeneathEntry entry;
    while (const dirent* e = ::readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // An entry removed since the folder was read is left out.
        if (::fstatat(::dirfd(dir.get()), e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entry.name.assign(e->d_name);
        if (!each(entry)) break;
    }
    return 0;
}

// Creating, removing and unlinking all act on the leaf through its parent's descriptor, so a link
// as the last element is never followed.
int BeneathRoot::MakeDir(std::string_view rel, unsigned mode) const {
    std::string leaf;
    const ScopedFd dir(OpenParent(rel, leaf));
    if (!dir.ok()) return dir.get();
    return Result(::mkdirat(dir.get(), leaf.c_str(), mode));
}

int BeneathRoot::RemoveDir(std::string_view rel) const {
    std::string leaf;
    const ScopedFd dir(OpenParent(rel, leaf));
    if (!dir.ok()) return dir.get();
    return Result(::unlinkat(dir.get(), leaf.c_str(), AT_REMOVEDIR));
}

// Fails on a folder, because unlinkat is called without AT_REMOVEDIR; folders go through
// RemoveDir.
int BeneathRoot::Unlink(std::string_view rel) const {
    std::string leaf;
    const ScopedFd dir(OpenParent(rel, leaf));
    if (!dir.ok()) return dir.get();
    return Result(::unlinkat(dir.get(), leaf.c_str(), 0));
}

// Both parents are opened beneath the root. With replace false, RENAME_NOREPLACE makes the call
// fail with EEXIST when `to` exists.
int BeneathRoot::Rename(std::string_view from, std::string_view to, bool replace) const {
    std::string from_leaf, to_leaf;
    const ScopedFd from_dir(OpenParent(from, from_leaf));
    if (!from_dir.ok()) return from_dir.get();
    const ScopedFd to_dir(OpenParent(to, to_leaf));
    if (!to_dir.ok()) return to_dir.get();
    return Result(
        ::renameat2(from_dir.get(), from_leaf.c_str(), to_dir.get(), to_leaf.c_str(), replace ? 0 : RENAME_NOREPLACE));
}

// The target text is stored as given and is not resolved here; confinement applies when a later
// lookup through this class follows the link.
int BeneathRoot::Symlink(std::string_view target_text, std::string_view link_rel) const {
    std::string leaf;
    const ScopedFd dir(OpenParent(link_rel, leaf));
    if (!dir.ok()) return dir.get();
    return Result(::symlinkat(std::string(target_text).c_str(), dir.get(), leaf.c_str()));
}

int BeneathRoot::ReadLink(std::string_view rel, std::string& target) const {
    std::string leaf;
    const ScopedFd dir(OpenParent(rel, leaf));
    if (!dir.ok()) return dir.get();
    char buf[PATH_MAX];
    const ssize_t n = ::readlinkat(dir.get(), leaf.c_str(), buf, sizeof buf);
    if (n < 0) return -errno;
    // A result that fills the whole buffer may have been cut short, so it is reported as
    // -ENAMETOOLONG.
    if (static_cast<size_t>(n) == sizeof buf) return -ENAMETOOLONG;
    target.assign(buf, static_cast<size_t>(n));
    return 0;
}

// With follow_last false, the times are set on a final link itself. Otherwise the target is opened
// beneath the root and reached again through its /proc path.
int BeneathRoot::SetTimes(std::string_view rel, const struct timespec times[2], bool follow_last) const {
    if (!follow_last) {
        std::string leaf;
        const ScopedFd dir(OpenParent(rel, leaf));
        if (!dir.ok()) return dir.get();
        return Result(::utimensat(dir.get(), leaf.c_str(), times, AT_SYMLINK_NOFOLLOW));
    }
    const ScopedFd fd(Open(rel, O_PATH));
    if (!fd.ok()) return fd.get();
    return Result(::utimensat(AT_FDCWD, ProcPath(fd.get()).c_str(), times, 0));
}

// Always follows a final link, since Open is called with its default for following.
int BeneathRoot::Chmod(std::string_view rel, unsigned mode) const {
    const ScopedFd fd(Open(rel, O_PATH));
    if (!fd.ok()) return fd.get();
    return Result(::chmod(ProcPath(fd.get()).c_str(), mode));
}

// Gets the real path from the kernel for the opened descriptor and strips the root's own real path
// from it. With follow_last false, the leaf text is kept unresolved but must exist. For example,
// root "/srv/r" and object "/srv/r/a/b" give "a/b"; root "/" and "/etc" give "etc"; the root
// itself gives "".
int BeneathRoot::RealPath(std::string_view rel, std::string& out, bool follow_last) const {
    if (fd_ < 0) return -EBADF;
    std::string leaf;
    int opened;
    if (follow_last) {
        opened = Open(rel, O_PATH);
    } else {
        opened = OpenParent(rel, leaf);
        if (opened == -EINVAL) {  // the root, "." or "..": nothing to keep unresolved
            leaf.clear();
            opened = Open(rel, O_PATH);
        }
    }
    const ScopedFd fd(opened);
    if (!fd.ok()) return fd.get();
    if (!leaf.empty()) {
        struct stat st {};
        if (::fstatat(fd.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
    }
    const std::string root = DescriptorPath(fd_);
    const std::string path = DescriptorPath(fd.get());
    // A path the /proc lookup could not give back is reported as -EIO.
    if (root.empty() || path.empty()) return -EIO;
    std::string tail;
    if (path == root) {
        tail.clear();
    } else if (root == "/") {
        tail = path.substr(1);
    } else if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/') {
        tail = path.substr(root.size() + 1);
    } else {
        return -EXDEV;  // the object was moved out of the root after it was opened
    }
    if (!leaf.empty()) tail = tail.empty() ? leaf : tail + "/" + leaf;
    out = std::move(tail);
    return 0;
}

void CloseDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

// Returns an empty string when readlink fails or fills the buffer, since that result may be cut
// short.
std::string DescriptorPath(int fd) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(ProcPath(fd).c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) == sizeof buf) return {};
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace quay::platform
