// File streams for downloads and uploads. Downloads share the file with everyone; an
// upload shares it for reading only, so a second writer of the same file is refused.
#pragma once

#include "ftp/stream.h"
#include "platform/file_share.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace quay::ftp::vfs {

// Files open for upload, by device and inode: POSIX has no share modes, so the service
// keeps this list itself. One list per service; each upload stream holds it until it ends.
// Every claim is also an opening in the process-wide table, so an SFTP session neither
// writes, truncates nor removes a file being uploaded here, nor the other way round.
class OpenWriters {
public:
    // False when the file is already open for upload, here or by another service.
    bool Claim(std::uint64_t dev, std::uint64_t ino);
    void Release(std::uint64_t dev, std::uint64_t ino);

private:
    std::mutex mutex_;  // guards files_
    std::map<std::pair<std::uint64_t, std::uint64_t>, platform::SharedOpen> files_;
};

// Test hook: when set, it is asked before every write of an upload stream, with the offset
// the write starts at; a non-zero answer fails that write with this errno (ENOSPC: a full
// disk, which cannot be made on demand otherwise).
using WriteFaultHook = int (*)(std::int64_t offset);
void SetWriteFaultHook(WriteFaultHook hook);

// Raises the error of a failed upload write: a full disk or quota as 452 with the system's
// text, so the client hears why; anything else as the system's text.
[[noreturn]] void ThrowWriteError(int err);
// The errno the test hook asks for at `offset`, or 0.
int InjectedWriteError(std::int64_t offset);

class FileStream : public Stream {
public:
    enum class Mode { kRead, kAppend, kResume, kCreateNew, kTruncate };
    // The flags to open a file for `mode` with; they include O_NONBLOCK, so that opening a
    // pipe or a device never waits (the stream then refuses it).
    static int OpenFlags(Mode mode);
    // Takes `fd`, opened with OpenFlags(mode), and closes it on failure. Throws
    // std::runtime_error when it is not a regular file, and the sharing text when another
    // upload in `writers` holds the file. Reading streams need no list.
    FileStream(int fd, Mode mode, std::shared_ptr<OpenWriters> writers = nullptr);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    std::int64_t Size() override;
    std::int64_t Position() override { return pos_; }
    void Seek(std::int64_t pos) override { pos_ = pos < 0 ? 0 : pos; }
    std::size_t Read(void* buf, std::size_t n) override;
    void Write(const void* buf, std::size_t n) override;
    int NativeHandle() const override { return fd_; }

private:
    int fd_ = -1;
    std::int64_t pos_ = 0;
    std::shared_ptr<OpenWriters> writers_;  // set while this stream holds its file there
    // The file's identity (device, inode) in the list of files open for upload.
    std::uint64_t dev_ = 0;
    std::uint64_t ino_ = 0;
};

}  // namespace quay::ftp::vfs
