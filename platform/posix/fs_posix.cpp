// POSIX side of the file-system helpers.
#include "platform/error.h"
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace quay::platform {

const char kPathDelim = '/';
const char* const kPathDelims = "/";

// Reads errno, so it must be called before anything else that could change errno.
void ThrowLastError(const std::string& what) { throw PlatformError(what + ": " + std::strerror(errno)); }

std::string IncludeTrailingDelimiter(std::string path) {
    if (!path.empty() && path.back() != kPathDelim) path.push_back(kPathDelim);
    return path;
}

std::string ExecutablePath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) ThrowLastError("cannot read the executable path");
    return std::string(buf, static_cast<std::size_t>(n));
}

// Keeps the trailing "/": "/usr/bin/q" gives "/usr/bin/".
std::string ExecutableFolder() {
    const std::string exe = ExecutablePath();
    return exe.substr(0, exe.rfind(kPathDelim) + 1);
}

// True for anything that is not a folder, devices included; stat follows links, so a dangling link
// counts as missing.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every prefix in turn. For "/a/b/" it visits "/a", "/a/b" and then "/a/b/". EEXIST is
// tolerated when another creator wins the race, and the final check catches a non-folder standing
// in the way.
void ForceDirectories(const std::string& path) {
    if (path.empty()) throw PlatformError("cannot create a folder with an empty name");
    std::string cur;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        const std::size_t next = path.find(kPathDelim, pos + 1);
        cur = path.substr(0, next);
        pos = next;
        if (cur.empty() || cur == "/" || DirectoryExists(cur)) continue;
        if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) ThrowLastError("cannot create folder " + cur);
    }
    if (!DirectoryExists(path)) throw PlatformError("cannot create folder " + path);
}

std::string TempFolder() {
    const char* t = std::getenv("TMPDIR");
    // TMPDIR is used only when it holds an absolute path; anything else falls back to "/tmp".
    std::string dir = (t && *t == '/') ? t : "/tmp";
    return IncludeTrailingDelimiter(dir);
}

// True only when the probe file can be both created and removed. O_NOFOLLOW keeps a link of that
// name from being followed.
bool ProbeWritable(const std::string& folder, const std::string& name) {
    const std::string path = IncludeTrailingDelimiter(folder) + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return ::unlink(path.c_str()) == 0;
}

}  // namespace quay::platform
