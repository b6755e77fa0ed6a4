// File identity and share-mode opens on Windows.
#include "platform/file_share.h"
#include "platform/win32/share_mode.h"
#include "platform/win32/win_text.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

namespace quay::platform {

// Two descriptors name the same file when both the volume serial number and the 64-bit file index
// match. This returns false without touching either output when the descriptor has no system
// handle or the query fails.
bool FileIdentity(int fd, unsigned long long& device, unsigned long long& file) {
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return false;
    device = info.dwVolumeSerialNumber;
    // The two 32-bit halves join high first: high 0x1 and low 0x2 give 0x100000002.
    file = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

namespace win {

// FILE_SHARE_DELETE is granted in every mode, so others may rename or delete the open file. Read
// and write sharing are withheld only when the mode denies them.
DWORD ShareModeFlags(const ShareMode& mode) {
    DWORD share = FILE_SHARE_DELETE;
    if (!mode.deny_read) share |= FILE_SHARE_READ;
    if (!mode.deny_write) share |= FILE_SHARE_WRITE;
    return share;
}

int OpenWithShareMode(const std::string& path, int flags, const ShareMode& mode) {
    DWORD access = 0;
    switch (flags & (_O_RDONLY | _O_WRONLY | _O_RDWR)) {
        case _O_WRONLY: access = GENERIC_WRITE; break;
        case _O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
        default: access = GENERIC_READ; break;
    }
    // Append mode swaps plain write access for FILE_APPEND_DATA, so every write through the handle
    // lands at the end of the file.
    if (flags & _O_APPEND) access = (access & ~GENERIC_WRITE) | FILE_APPEND_DATA;
    DWORD disposition = OPEN_EXISTING;
    // The checks run in order, so _O_EXCL wins: _O_CREAT|_O_EXCL|_O_TRUNC gives CREATE_NEW, not
    // CREATE_ALWAYS.
    if ((flags & _O_CREAT) && (flags & _O_EXCL)) disposition = CREATE_NEW;
    else if ((flags & _O_CREAT) && (flags & _O_TRUNC)) disposition = CREATE_ALWAYS;
    else if (flags & _O_CREAT) disposition = OPEN_ALWAYS;
    else if (flags & _O_TRUNC) disposition = TRUNCATE_EXISTING;
    HANDLE h = ::CreateFileW(Wide(path).c_str(), access, ShareModeFlags(mode), nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -ErrnoOf(::GetLastError());
    // _O_NOINHERIT keeps the descriptor from child processes, and _O_BINARY turns off newline
    // translation.
    int crt = _O_BINARY | _O_NOINHERIT;
    if (!(access & (GENERIC_WRITE | FILE_APPEND_DATA))) crt |= _O_RDONLY;
    if (flags & _O_APPEND) crt |= _O_APPEND;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), crt);
    // If the runtime cannot take the handle, it is still ours, so it is closed here and the
    // failure is reported as a full descriptor table.
    if (fd < 0) {
        ::CloseHandle(h);
        return -EMFILE;
    }
    return fd;
}

}  // namespace win
}  // namespace quay::platform
