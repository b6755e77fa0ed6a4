// Windows side of the file-system helpers, on the wide API so every file name works.
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/win32/win_text.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace quay::platform {

// kPathDelim is the separator this code appends; kPathDelims lists both separators that Windows
// accepts when splitting.
const char kPathDelim = '\\';
const char* const kPathDelims = "\\/";

void ThrowLastError(const std::string& what) {
    const DWORD code = ::GetLastError();
    // The system's last error is preferred; only when it reads ERROR_SUCCESS does the message fall
    // back to the C runtime's errno text.
    if (code != ERROR_SUCCESS) win::ThrowError(what, code);
    throw PlatformError(what + ": " + std::strerror(errno));
}

std::string IncludeTrailingDelimiter(std::string path) {
    // '/' also separates on Windows: a folder given with one keeps it.
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path.push_back(kPathDelim);
    return path;
}

std::string ExecutablePath() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        // A result equal to the buffer size means the path was cut short. The buffer then doubles
        // from MAX_PATH until it reaches 32768, the longest wide path.
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) ThrowLastError("cannot read the executable path");
        if (n < buf.size()) return win::Utf8(std::wstring_view(buf.data(), n));
        if (buf.size() >= 32768) throw PlatformError("cannot read the executable path: too long");
        buf.resize(buf.size() * 2);
    }
}

std::string ExecutableFolder() {
    const std::string exe = ExecutablePath();
    // The cut keeps the last separator: "C:\App\quay.exe" gives "C:\App\". With no separator, npos
    // + 1 wraps to 0 and the result is empty.
    return exe.substr(0, exe.find_last_of("\\/") + 1);
}

namespace {
// INVALID_FILE_ATTRIBUTES, returned for a missing or unreadable path, makes both checks below
// report false.
DWORD Attributes(const std::string& path) { return ::GetFileAttributesW(win::Wide(path).c_str()); }
}  // namespace

bool FileExists(const std::string& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void ForceDirectories(const std::string& path) {
    if (path.empty()) throw PlatformError("cannot create a folder with an empty name");
    // Skip the root part: "C:\", "\\server\share\" or "\\?\C:\" exist or do not, and
    // cannot be created.
    std::size_t pos = 0;
    // With the "\\?\" prefix, pos becomes 4, and the drive check then adds 2: "\\?\C:\a" starts
    // the walk at 6.
    if (path.rfind("\\\\?\\", 0) == 0) pos = 4;
    // For "\\srv\share\a" the two searches stop at 5 and then at 11, so the first prefix created
    // is "\\srv\share\a".
    if (pos == 0 && path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
        pos = path.find_first_of("\\/", 2);                                      // after the server
        if (pos != std::string::npos) pos = path.find_first_of("\\/", pos + 1);  // after the share
        if (pos == std::string::npos) pos = path.size();
    } else if (path.size() >= pos + 2 && path[pos + 1] == ':') {
        pos += 2;
    }
    // Each pass takes the prefix up to the next separator. For "C:\a\b" the walk starts at pos 2,
    // so the prefixes are "C:\a" and then "C:\a\b".
    while (pos < path.size()) {
        const std::size_t next = path.find_first_of("\\/", pos + 1);
        const std::string cur = path.substr(0, next);
        pos = next == std::string::npos ? path.size() : next;
        // Prefixes that end in a drive colon, and folders that already exist, are passed over.
        if (cur.empty() || cur.back() == ':' || DirectoryExists(cur)) continue;
        // ERROR_ALREADY_EXISTS is accepted because another thread or process may create the folder
        // between the check and the call.
        if (!::CreateDirectoryW(win::Wide(cur).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            ThrowLastError("cannot create folder " + cur);
    }
    // This also catches a final element that exists as a file: creating it fails with
    // ERROR_ALREADY_EXISTS, which the loop accepted.
    if (!DirectoryExists(path)) throw PlatformError("cannot create folder " + path);
}

std::string TempFolder() {
    wchar_t buf[MAX_PATH + 2];
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
    // GetTempPathW returns the needed size when the buffer is too small, so any result above
    // MAX_PATH + 1 means no usable path came back.
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp\\";
    return IncludeTrailingDelimiter(win::Utf8(std::wstring_view(buf, n)));
}

bool ProbeWritable(const std::string& folder, const std::string& name) {
    const std::wstring path = win::Wide(IncludeTrailingDelimiter(folder) + name);
    // FILE_FLAG_OPEN_REPARSE_POINT: a link planted under the probe's name is replaced, not followed.
    win::Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // CREATE_ALWAYS overwrites any file already under the probe's name. Share mode 0 keeps others
    // out while the probe is open.
    if (!h) return false;
    // The handle is closed before the delete, so the probe's own exclusive open cannot hold the
    // file.
    h.reset();
    // The folder counts as writable only if both the create and the delete succeed.
    return ::DeleteFileW(path.c_str()) != 0;
}

}  // namespace quay::platform
