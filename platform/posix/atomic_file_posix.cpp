// Atomic file replacement on POSIX: mkstemp in the same folder, fsync, rename; flock on
// a side lock file serialises editors across threads and processes.
#include "platform/atomic_file.h"

#include "platform/error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

namespace quay::platform {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Loops because write() may take fewer bytes than asked; EINTR retries the same call, and any
// other error throws with `path` named in the message.
void WriteAll(int fd, const std::string& data, const std::string& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowLastError("cannot write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Reads the file; distinguishes "missing" (nullopt) from errors (throws) for editors.
std::optional<std::string> ReadForEdit(const std::string& path, std::size_t max_size) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        ThrowLastError("cannot open " + path);
    }
    std::string out;
    char buf[8192];
    // Reads in 8 KiB chunks and checks the size after each append, so a file of exactly `max_size`
    // bytes passes, while one byte more throws once the chunk that crosses the limit has been
    // read.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowLastError("cannot read " + path);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > max_size) throw PlatformError(path + " is too large");
    }
    return out;
}

}  // namespace

// Every PlatformError becomes nullopt, including an unreadable or too-large file, so callers of
// this function cannot tell those cases from a missing file; ReadForEdit itself keeps them apart.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t max_size) {
    try {
        return ReadForEdit(path, max_size);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

void WriteFileAtomically(const std::string& path, const std::string& content) {
    // `folder` only names the place in error messages. The temporary file comes from the template
    // `path` + ".XXXXXX", so it sits beside the target and the rename stays within one file
    // system.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string tmpl = path + ".XXXXXX";
    // mkstemp overwrites the X's in place, so it needs a writable, null-terminated buffer rather
    // than the string's own data.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int raw = ::mkstemp(name.data());
    if (raw < 0) ThrowLastError("cannot create a temporary file in " + folder);
    const std::string tmp(name.data());
    Fd fd(raw);
    try {
        // Keep the permissions of the file being replaced.
        struct stat st {};
        // Takes the permission bits of the file now at `path`, following a link there; 0644 is
        // used when stat fails, as for a file that does not exist yet.
        const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
        if (::fchmod(fd.get(), mode) != 0) ThrowLastError("cannot set permissions of " + tmp);
        WriteAll(fd.get(), content, tmp);
        // The content is flushed before the rename, so the name never points at data that is not
        // yet on disk.
        if (::fsync(fd.get()) != 0) ThrowLastError("cannot flush " + tmp);
        if (::rename(tmp.c_str(), path.c_str()) != 0) ThrowLastError("cannot replace " + path);
    } catch (...) {
        ::unlink(tmp.c_str());
        // The temporary file has already been unlinked at this point; the original error still
        // reaches the caller.
        throw;
    }
}

// Editors serialise on an exclusive flock of `path` + ".lock", retried on EINTR. O_NOFOLLOW
// refuses a link at that name. `edit` receives nullopt for a missing file, and returning nullopt
// leaves the file untouched.
void EditFileAtomically(const std::string& path, std::size_t max_size,
                        const std::function<std::optional<std::string>(const std::optional<std::string>&)>& edit) {
    const std::string lock_path = path + ".lock";
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (lock.get() < 0) ThrowLastError("cannot open " + lock_path);
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) ThrowLastError("cannot lock " + lock_path);
    }
    const auto current = ReadForEdit(path, max_size);
    if (const auto next = edit(current)) WriteFileAtomically(path, *next);
    // Closing the descriptor releases the lock; the lock file stays for the next editor.
}

// Reports failure as false instead of throwing. A write() that returns 0 also counts as failure,
// so the loop cannot spin without progress.
bool AppendToFile(const std::string& path, const std::string& data) noexcept {
    // O_APPEND: each write() lands whole at the end, whoever else appends.
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace quay::platform
