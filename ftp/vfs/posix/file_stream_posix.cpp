// File streams over POSIX descriptors, with an in-process registry of files open for
// writing (POSIX has no share modes).
#include "ftp/vfs/file_stream.h"

#include "ftp/vfs/path_mapping.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quay::ftp::vfs {

namespace {
std::mutex g_writers_mutex;                  // guards g_writers
std::set<std::pair<std::uint64_t, std::uint64_t>> g_writers;  // files open for upload

[[noreturn]] void ThrowErrno(int err) { throw std::runtime_error(std::strerror(err)); }
}  // namespace

TFileStream::TFileStream(int fd, Mode mode) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool dir = S_ISDIR(st.st_mode);
        ::close(fd_);
        fd_ = -1;
        if (dir) ThrowErrno(EISDIR);
        throw std::runtime_error(kNotRegularFile);
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    if (mode == Mode::kRead) return;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    {
        std::lock_guard<std::mutex> lock(g_writers_mutex);
        if (!g_writers.insert({dev_, ino_}).second) {
            ::close(fd_);
            fd_ = -1;
            throw std::runtime_error(kFileInUse);
        }
    }
    writer_ = true;
    if (mode == Mode::kTruncate && ::ftruncate(fd_, 0) != 0) {
        const int err = errno;
        {
            std::lock_guard<std::mutex> lock(g_writers_mutex);
            g_writers.erase({dev_, ino_});
        }
        ::close(fd_);
        fd_ = -1;
        writer_ = false;
        ThrowErrno(err);
    }
}

TFileStream::~TFileStream() {
    if (writer_) {
        std::lock_guard<std::mutex> lock(g_writers_mutex);
        g_writers.erase({dev_, ino_});
        writer_ = false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::int64_t TFileStream::Size() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) ThrowErrno(errno);
    return st.st_size;
}

std::size_t TFileStream::Read(void* buf, std::size_t n) {
    for (;;) {
        const ssize_t r = ::pread(fd_, buf, n, pos_);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ThrowErrno(errno);
        pos_ += r;
        return static_cast<std::size_t>(r);
    }
}

void TFileStream::Write(const void* buf, std::size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t w = ::pwrite(fd_, p, n, pos_);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) ThrowErrno(errno);
        p += w;
        n -= static_cast<std::size_t>(w);
        pos_ += w;
    }
}

}  // namespace quay::ftp::vfs
