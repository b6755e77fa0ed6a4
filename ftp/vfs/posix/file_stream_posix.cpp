// File streams over POSIX descriptors, and the service's list of files open for writing
// (POSIX has no share modes).
#include "ftp/vfs/file_stream.h"

#include "ftp/vfs/path_mapping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace quay::ftp::vfs {

namespace {
[[noreturn]] void ThrowErrno(int err) { throw std::runtime_error(std::strerror(err)); }
}  // namespace

// On any failure the constructor closes the descriptor and sets fd_ to -1 before throwing, so the
// destructor never closes it a second time. Upload modes claim the file's device and inode number
// in the shared writers list, so a second upload to the same file is refused even when it arrives
// through another path.
FileStream::FileStream(int fd, Mode mode, std::shared_ptr<OpenWriters> writers) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        // When fstat fails, st stays zeroed, so dir is false and the error reported is
        // kNotRegularFile.
        const bool dir = S_ISDIR(st.st_mode);
        ::close(fd_);
        fd_ = -1;
        if (dir) ThrowErrno(EISDIR);
        throw std::runtime_error(kNotRegularFile);
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    if (mode == Mode::kRead) return;
    if (!writers) {
        ::close(fd_);
        fd_ = -1;
        throw std::invalid_argument("an upload stream needs the list of open writers");
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    if (!writers->Claim(dev_, ino_)) {
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error(kFileInUse);
    }
    writers_ = std::move(writers);
    // Truncation comes after the claim, so an upload refused as in use never empties a file that
    // another writer is still filling.
    if (mode == Mode::kTruncate && ::ftruncate(fd_, 0) != 0) {
        // errno is saved first because Release and close may overwrite it.
        const int err = errno;
        writers_->Release(dev_, ino_);
        writers_.reset();
        ::close(fd_);
        fd_ = -1;
        ThrowErrno(err);
    }
}

FileStream::~FileStream() {
    // writers_ is set only after a successful Claim, so only a stream that holds a claim releases
    // one.
    if (writers_) writers_->Release(dev_, ino_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::int64_t FileStream::Size() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) ThrowErrno(errno);
    return st.st_size;
}

std::size_t FileStream::Read(void* buf, std::size_t n) {
    for (;;) {
        // pread reads at this stream's own pos_ and leaves the descriptor's offset alone; it
        // returns 0 at end of file.
        const ssize_t r = ::pread(fd_, buf, n, pos_);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ThrowErrno(errno);
        pos_ += r;
        return static_cast<std::size_t>(r);
    }
}

void FileStream::Write(const void* buf, std::size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        if (const int injected = InjectedWriteError(pos_)) ThrowWriteError(injected);
        // pwrite may take fewer than n bytes; the loop goes on from the advanced position until
        // all are written.
        const ssize_t w = ::pwrite(fd_, p, n, pos_);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) ThrowWriteError(errno);
        p += w;
        n -= static_cast<std::size_t>(w);
        pos_ += w;
    }
}

}  // namespace quay::ftp::vfs
