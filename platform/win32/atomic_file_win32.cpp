// Atomic file replacement on Windows: a new file in the same folder, flushed, then moved
// over the original with MoveFileEx (one rename in the file system); an exclusive lock on
// a side lock file serialises editors across threads and processes.
#include "platform/atomic_file.h"

#include "platform/error.h"
#include "platform/win32/win_text.h"

#include <atomic>

namespace quay::platform {

namespace {

// Reads the file; distinguishes "missing" (nullopt) from errors (throws) for editors.
std::optional<std::string> ReadForEdit(const std::string& path, std::size_t max_size) {
    // Readers let writers and the replacing rename go on: they see the old or the new file.
    win::Handle h(::CreateFileW(win::Wide(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::nullopt;
        win::ThrowError("cannot open " + path, e);
    }
    std::string out;
    char buf[8192];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr))
            win::ThrowError("cannot read " + path, ::GetLastError());
        if (n == 0) break;
        out.append(buf, n);
        if (out.size() > max_size) throw PlatformError(path + " is too large");
    }
    return out;
}

void WriteAll(HANDLE h, const std::string& data, const std::string& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(h, data.data() + done, chunk, &n, nullptr) || n == 0)
            win::ThrowError("cannot write " + path, ::GetLastError());
        done += n;
    }
}

// A name no other writer uses: process id, a counter and the tick count.
std::string TemporaryName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + "." + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(::GetTickCount64()) + ".tmp";
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t max_size) {
    try {
        return ReadForEdit(path, max_size);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

void WriteFileAtomically(const std::string& path, const std::string& content) {
    const std::string tmp = TemporaryName(path);
    const std::wstring wtmp = win::Wide(tmp);
    // The attributes of the file being replaced (hidden, read-only) stay; MoveFileEx keeps
    // the new file's, so they are copied first.
    const DWORD old_attr = ::GetFileAttributesW(win::Wide(path).c_str());
    win::Handle h(::CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) win::ThrowError("cannot create a temporary file for " + path, ::GetLastError());
    try {
        WriteAll(h.get(), content, tmp);
        if (!::FlushFileBuffers(h.get())) win::ThrowError("cannot flush " + tmp, ::GetLastError());
        h.reset();
        if (old_attr != INVALID_FILE_ATTRIBUTES && !(old_attr & FILE_ATTRIBUTE_DIRECTORY))
            ::SetFileAttributesW(wtmp.c_str(),
                                 old_attr & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
        if (!::MoveFileExW(wtmp.c_str(), win::Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            win::ThrowError("cannot replace " + path, ::GetLastError());
    } catch (...) {
        h.reset();
        ::DeleteFileW(wtmp.c_str());
        throw;
    }
}

void EditFileAtomically(const std::string& path, std::size_t max_size,
                        const std::function<std::optional<std::string>(const std::optional<std::string>&)>& edit) {
    const std::string lock_path = path + ".lock";
    win::Handle lock(::CreateFileW(win::Wide(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!lock) win::ThrowError("cannot open " + lock_path, ::GetLastError());
    OVERLAPPED at{};
    if (!::LockFileEx(lock.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at))
        win::ThrowError("cannot lock " + lock_path, ::GetLastError());
    const auto current = ReadForEdit(path, max_size);
    if (const auto next = edit(current)) WriteFileAtomically(path, *next);
    // Closing the handle releases the lock; the lock file stays for the next editor.
}

bool AppendToFile(const std::string& path, const std::string& data) noexcept {
    try {
        // Opened for appending only: every WriteFile lands whole at the end. The file stays
        // shared for reading, writing and deleting so viewers and other writers are not
        // locked out.
        win::Handle h(::CreateFileW(win::Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h) return false;
        DWORD n = 0;
        return ::WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &n, nullptr) && n == data.size();
    } catch (...) {
        return false;
    }
}

}  // namespace quay::platform
