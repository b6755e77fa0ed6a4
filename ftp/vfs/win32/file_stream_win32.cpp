// File streams over Windows file handles. The sharing rule is the system's: BeneathRoot opens
// a file for writing with read sharing only, so a second writer already fails to open it.
#include "ftp/vfs/file_stream.h"

#include "ftp/vfs/path_mapping.h"
#include "platform/beneath.h"

#include <windows.h>

#include <io.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quay::ftp::vfs {

namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

[[noreturn]] void ThrowLastError() {
    char* text = nullptr;
    const DWORD err = ::GetLastError();
    const DWORD n =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, err, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n && text ? std::string(text, n) : "Error " + std::to_string(err);
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    throw std::runtime_error(message);
}

OVERLAPPED At(std::int64_t pos) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(pos & 0xFFFFFFFF);
    o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(pos) >> 32);
    return o;
}

}  // namespace

// The system's share modes already keep a second writer out (the file is opened with
// platform::kOpenDenyWrite), so the service's list is not needed here.
FileStream::FileStream(int fd, Mode mode, std::shared_ptr<OpenWriters> /*writers*/) : fd_(fd) {
    // A device or a pipe has no file type "disk"; a folder carries the directory attribute.
    BY_HANDLE_FILE_INFORMATION info{};
    const HANDLE h = HandleOf(fd_);
    const bool disk = ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info);
    if (!disk || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        const bool dir = disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        ::_close(fd_);
        fd_ = -1;
        if (dir) throw std::runtime_error(std::strerror(EISDIR));
        throw std::runtime_error(kNotRegularFile);
    }
    if (mode == Mode::kTruncate) {
        FILE_END_OF_FILE_INFO eof{};
        if (!::SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof)) {
            ::_close(fd_);
            fd_ = -1;
            ThrowLastError();
        }
    }
}

FileStream::~FileStream() {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
}

std::int64_t FileStream::Size() {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(HandleOf(fd_), &size)) ThrowLastError();
    return size.QuadPart;
}

std::size_t FileStream::Read(void* buf, std::size_t n) {
    OVERLAPPED at = At(pos_);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!::ReadFile(HandleOf(fd_), buf, want, &got, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        ThrowLastError();
    }
    pos_ += got;
    return got;
}

void FileStream::Write(const void* buf, std::size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        OVERLAPPED at = At(pos_);
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        if (const int injected = InjectedWriteError(pos_)) ThrowWriteError(injected);
        if (!::WriteFile(HandleOf(fd_), p, want, &put, &at)) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL) ThrowWriteError(ENOSPC);
            ThrowLastError();
        }
        p += put;
        n -= put;
        pos_ += put;
    }
}

}  // namespace quay::ftp::vfs
