// Windows implementation of the storage folder's file operations: wide-character calls, a
// flushed scratch file renamed over the item with write-through.
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "platform/win32/win_text.h"
// The storage's own DeleteFile, not the system header's macro for DeleteFileW.
#undef DeleteFile
#include "store/item_file.h"
#include "store/storage_types.h"

namespace quay::store::files {

namespace {

using platform::win::Handle;
using platform::win::Utf8;
using platform::win::Wide;

[[noreturn]] void ThrowLast() {
    const DWORD err = ::GetLastError();
    throw std::system_error(static_cast<int>(err), std::system_category());
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Calls `each` with the name of every regular file (no folder, no reparse point) in folder.
template <class Each>
void ForEachFile(const std::string& folder, Each each) {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW(Wide(Join(folder, "*")).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) continue;
        if (!each(Utf8(fd.cFileName))) break;
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
}

}  // namespace

std::vector<std::string> ListItemNames(const std::string& folder, const std::string& ext) {
    std::vector<std::string> names;
    const std::string suffix = "." + ext;
    ForEachFile(folder, [&](const std::string& file) {
        const std::size_t dot = file.rfind('.');
        if (file.size() <= suffix.size() || dot == std::string::npos || Lower(file.substr(dot)) != suffix) return true;
        std::string name = file.substr(0, dot);
        bool seen = false;
        for (const auto& n : names) seen = seen || SameName(n, name);
        if (!seen) names.push_back(std::move(name));
        return true;
    });
    return names;
}

std::string ItemPath(const std::string& folder, const std::string& name, const std::string& ext) {
    const std::string plain = Join(folder, name + "." + ext);
    if (Exists(plain)) return plain;
    std::string found = plain;
    const std::string suffix = Lower("." + ext);
    ForEachFile(folder, [&](const std::string& file) {
        if (file.size() == name.size() + suffix.size() && file.compare(0, name.size(), name) == 0 &&
            Lower(file.substr(name.size())) == suffix) {
            found = Join(folder, file);
            return false;
        }
        return true;
    });
    return found;
}

std::optional<crypto::Bytes> ReadWholeFile(const std::string& path, std::size_t max_size, bool* too_long) {
    if (too_long) *too_long = false;
    Handle f(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f || ::GetFileType(f.get()) != FILE_TYPE_DISK) return std::nullopt;
    crypto::Bytes data;
    std::uint8_t buf[16384];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(f.get(), buf, sizeof buf, &n, nullptr)) return std::nullopt;
        if (n == 0) break;
        if (data.size() + n > max_size) {
            if (too_long) *too_long = true;
            return std::nullopt;
        }
        data.insert(data.end(), buf, buf + n);
    }
    return data;
}

void WriteFileReplacing(const std::string& path, const std::string& scratch, crypto::ByteView data) {
    const std::wstring wscratch = Wide(scratch);
    // SECURITY: item files hold password hashes and keys: nobody else opens the scratch file
    // while it is written, and it inherits the storage folder's access rights.
    Handle f(::CreateFileW(wscratch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) ThrowLast();
    try {
        std::size_t done = 0;
        while (done < data.size()) {
            DWORD n = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
            if (!::WriteFile(f.get(), data.data() + done, want, &n, nullptr)) ThrowLast();
            done += n;
        }
        FaultPoint("scratch-written");
        if (!::FlushFileBuffers(f.get())) ThrowLast();
        FaultPoint("scratch-synced");
        f.reset();
        if (!::MoveFileExW(wscratch.c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            ThrowLast();
    } catch (...) {
        f.reset();
        ::DeleteFileW(wscratch.c_str());
        throw;
    }
    FaultPoint("renamed");
}

bool Exists(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool DeleteFile(const std::string& path) {
    if (::DeleteFileW(Wide(path).c_str())) return true;
    errno = platform::win::ErrnoOf(::GetLastError());
    return false;
}

MoveResult MoveNoReplace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing target.
    if (::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return MoveResult::Moved;
    const DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return MoveResult::TargetExists;
    if ((err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) && !Exists(from)) return MoveResult::SourceMissing;
    throw std::system_error(static_cast<int>(err), std::system_category());
}

void CreateFolders(const std::string& folder) {
    if (folder.empty()) return;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find_first_of("/\\", pos + 1);
        const std::string partial = folder.substr(0, pos);
        // A drive ("C:") or the start of a "\\server\share" path is no folder to make.
        if (partial.empty() || partial.back() == ':' || partial.find_first_not_of("/\\") == std::string::npos) continue;
        if (!::CreateDirectoryW(Wide(partial).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS &&
            ::GetLastError() != ERROR_ACCESS_DENIED)
            ThrowLast();
    }
    const DWORD attributes = ::GetFileAttributesW(Wide(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) ThrowLast();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) throw std::system_error(ENOTDIR, std::generic_category());
}

bool RemoveFolder(const std::string& folder) { return ::RemoveDirectoryW(Wide(folder).c_str()) != 0; }

}  // namespace quay::store::files
