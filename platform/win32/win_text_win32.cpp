// UTF-8 <-> UTF-16 and system error texts for the Windows sources.
#include "platform/win32/win_text.h"

#include "platform/error.h"

#include <cerrno>
#include <climits>

namespace quay::platform::win {

// Two passes: the first call, with no output buffer, returns the UTF-16 length, and the second
// fills a string of exactly that length. Empty input returns at once, since the call would fail on
// a zero length.
std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The system calls take an int length; without this check the cast below could wrap a larger
    // size into a wrong or negative count.
    if (utf8.size() > INT_MAX) throw PlatformError("text too long for the system");
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// Same two-pass sizing as Wide, in the other direction: one UTF-16 unit such as L'é' gives n = 2
// bytes.
std::string Utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    if (wide.size() > INT_MAX) throw PlatformError("text too long for the system");
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The system allocates the message buffer itself (ALLOCATE_BUFFER), so `buf` must be released with
// LocalFree whether or not any text came back.
std::string ErrorText(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf) text = Utf8(std::wstring_view(buf, n));
    if (buf) ::LocalFree(buf);
    // Trailing line breaks, spaces and periods all go, so a text ending in ".\r\n" loses all three
    // characters and reads cleanly after "<what>: ".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    // A code with no system text still yields something printable, such as "error 123".
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

void ThrowError(const std::string& what, DWORD code) { throw PlatformError(what + ": " + ErrorText(code)); }

int ErrnoOf(DWORD code) {
    switch (code) {
        case ERROR_SUCCESS: return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_INVALID_PARAMETER: return EINVAL;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
        case ERROR_NOT_SUPPORTED: return ENOSYS;
        default: return EIO;
    }
}

// Only the codes listed here differ from ErrnoOf; all others fall through to it. For example, a
// sharing violation gives EBUSY here but EACCES from ErrnoOf.
int FileErrnoOf(DWORD code) {
    switch (code) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EBUSY;
        case ERROR_CANT_ACCESS_FILE: return ELOOP;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_NOT_A_REPARSE_POINT: return EINVAL;
        case ERROR_NOT_SUPPORTED: return ENOTSUP;
        default: return ErrnoOf(code);
    }
}

}  // namespace quay::platform::win
