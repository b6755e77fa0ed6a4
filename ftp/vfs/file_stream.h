// File streams for downloads and uploads. Downloads share the file with everyone; an
// upload shares it for reading only, so a second writer of the same file is refused.
#pragma once

#include "ftp/stream.h"

#include <cstdint>
#include <string>

namespace quay::ftp::vfs {

class TFileStream : public TStream {
public:
    enum class Mode { kRead, kAppend, kResume, kCreateNew, kTruncate };
    // The flags to open a file for `mode` with; they include O_NONBLOCK, so that opening a
    // pipe or a device never waits (the stream then refuses it).
    static int OpenFlags(Mode mode);
    // Takes `fd`, opened with OpenFlags(mode), and closes it on failure. Throws
    // std::runtime_error when it is not a regular file, and the sharing text when another
    // upload holds the file.
    TFileStream(int fd, Mode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Size() override;
    std::int64_t Position() override { return pos_; }
    void Seek(std::int64_t pos) override { pos_ = pos < 0 ? 0 : pos; }
    std::size_t Read(void* buf, std::size_t n) override;
    void Write(const void* buf, std::size_t n) override;
    int NativeHandle() const override { return fd_; }

private:
    int fd_ = -1;
    std::int64_t pos_ = 0;
    bool writer_ = false;
    // The file's identity (device, inode) in the registry of files open for upload.
    std::uint64_t dev_ = 0;
    std::uint64_t ino_ = 0;
};

}  // namespace quay::ftp::vfs
