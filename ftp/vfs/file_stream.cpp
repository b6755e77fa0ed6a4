// The open flags of a file stream and the list of files open for upload, the same on every system.
#include "ftp/vfs/file_stream.h"

#include "ftp/reply.h"
#include "platform/beneath.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace quay::ftp::vfs {

namespace {
std::atomic<WriteFaultHook> g_write_fault{nullptr};
}  // namespace

void SetWriteFaultHook(WriteFaultHook hook) { g_write_fault.store(hook); }

int InjectedWriteError(std::int64_t offset) {
    const WriteFaultHook hook = g_write_fault.load();
    return hook ? hook(offset) : 0;
}

void ThrowWriteError(int err) {
    bool full = err == ENOSPC;
#ifdef EDQUOT
    full = full || err == EDQUOT;
#endif
    if (full) throw EFTPReplyError(ReplyCode::kInsufficientStorage, std::strerror(err));
    throw std::runtime_error(std::strerror(err));
}

bool OpenWriters::Claim(std::uint64_t dev, std::uint64_t ino) {
    std::lock_guard lock(mutex_);
    if (files_.count({dev, ino})) return false;
    platform::SharedOpen opening;
    if (!opening.Acquire(dev, ino, {.read = false, .write = true, .deny_read = false, .deny_write = true}))
        return false;
    files_.emplace(std::pair{dev, ino}, std::move(opening));
    return true;
}

void OpenWriters::Release(std::uint64_t dev, std::uint64_t ino) {
    std::lock_guard lock(mutex_);
    files_.erase({dev, ino});
}

int FileStream::OpenFlags(Mode mode) {
    // Opened without blocking: a pipe or a device would otherwise hold the connection's
    // thread in open() for ever (no ABOR, no stop). Only regular files are served.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
        case Mode::kRead: flags |= O_RDONLY; break;
        // RFC 959: APPE of a file that does not exist yet creates it.
        case Mode::kAppend: flags |= O_WRONLY | O_CREAT; break;
        // A resumed upload continues an existing file; it never starts one at an offset.
        case Mode::kResume: flags |= O_WRONLY; break;
        case Mode::kCreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
        // Truncation waits until the file is known not to be another upload's.
        case Mode::kTruncate: flags |= O_WRONLY | O_CREAT; break;
    }
    // An upload keeps other writers out; where the system has share modes, it does so.
    if (mode != Mode::kRead) flags |= platform::kOpenDenyWrite;
    return flags;
}

}  // namespace quay::ftp::vfs
