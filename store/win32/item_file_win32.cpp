// Windows implementation of the storage folder's file operations.
#include <windows.h>
// sddl.h needs the types windows.h declares.
#include <sddl.h>
#undef DeleteFile  // the storage's own DeleteFile, not the Win32 macro

#include <cerrno>
#include <system_error>

#include "platform/win32/win_text.h"
#include "store/item_file.h"
#include "store/storage_types.h"

namespace quay::store::files {

namespace {

using platform::win::Handle;
using platform::win::Wide;

// Converts the Windows error to an errno value and throws it in the generic category.
[[noreturn]] void ThrowLastError() {
    throw std::system_error(platform::win::ErrnoOf(::GetLastError()), std::generic_category());
}

// ASCII-only lowering, the same rule SameName applies, used here to compare file extensions.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// SECURITY: item files hold password hashes and keys. A protected DACL gives them to
// their owner, the system and the administrators only, whatever the folder would pass on
// (the shared data folder lets every user read by default).
class OwnerOnly {
public:
    // If the descriptor cannot be built, sd_ stays null and get() returns null. Files and folders
    // are then created with default security.
    OwnerOnly() {
        if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &sd_, nullptr)) {
            attrs_.nLength = sizeof attrs_;
            attrs_.lpSecurityDescriptor = sd_;
            attrs_.bInheritHandle = FALSE;
        }
    }
    // The descriptor was allocated by the conversion call and must be freed with LocalFree.
    ~OwnerOnly() {
        if (sd_) ::LocalFree(sd_);
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    SECURITY_ATTRIBUTES* get() { return sd_ ? &attrs_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR sd_ = nullptr;
    SECURITY_ATTRIBUTES attrs_{};
};

// Every entry of the folder with its attributes; nothing when it cannot be read.
template <typename F>
void ForEachEntry(const std::string& folder, F&& f) {
    // f returns false to stop early. The find handle is closed both after an early stop and after
    // the listing ends.
    WIN32_FIND_DATAW data{};
    HANDLE find =
        ::FindFirstFileExW(Wide(Join(folder, "*")).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (!f(platform::win::Utf8(data.cFileName), data.dwFileAttributes)) break;
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
}

}  // namespace

std::string Join(const std::string& folder, const std::string& file) {
    if (folder.empty()) return file;
    return folder.back() == '/' || folder.back() == '\\' ? folder + file : folder + "\\" + file;
}

// Keeps plain files whose last extension equals "." + ext in any letter case and whose name part
// is not empty. With ext "usr", "Ivy.USR" yields "Ivy", and "a.usr.bak" is skipped. Names that
// differ only in case are kept once, as first listed.
std::vector<std::string> ListItemNames(const std::string& folder, const std::string& ext) {
    std::vector<std::string> names;
    const std::string suffix = "." + ext;
    ForEachEntry(folder, [&](const std::string& file, DWORD attrs) {
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) return true;
        // A file no longer than the suffix, such as ".usr", has no name part.
        if (file.size() <= suffix.size()) return true;
        const std::size_t dot = file.rfind('.');
        if (dot == std::string::npos || Lower(file.substr(dot)) != suffix) return true;
        std::string name = file.substr(0, dot);
        bool seen = false;
        for (const auto& n : names) seen = seen || SameName(n, name);
        if (!seen) names.push_back(std::move(name));
        return true;
    });
    return names;
}

// Windows file names ignore letter case, so the plain name already opens the file
// whatever the case of its extension.
std::string ItemPath(const std::string& folder, const std::string& name, const std::string& ext) {
    return Join(folder, name + "." + ext);
}

// Returns nullopt when the file is missing, is a folder, cannot be read or exceeds max_size.
// too_long, when given, marks the last case. Other handles may read, write or delete the file
// meanwhile.
std::optional<crypto::Bytes> ReadWholeFile(const std::string& path, std::size_t max_size, bool* too_long) {
    if (too_long) *too_long = false;
    Handle f(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(f.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    crypto::Bytes data;
    std::uint8_t buf[16384];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(f.get(), buf, sizeof buf, &n, nullptr)) return std::nullopt;
        if (n == 0) break;
        // The check runs before appending. A file of exactly max_size bytes is accepted; one more
        // byte is refused.
        if (data.size() + n > max_size) {
            if (too_long) *too_long = true;
            return std::nullopt;
        }
        data.insert(data.end(), buf, buf + n);
    }
    return data;
}

// Writes scratch, flushes it, then renames it over path, so path holds either the old data or the
// whole new data. The scratch file is created with the owner-only DACL.
void WriteFileReplacing(const std::string& path, const std::string& scratch, crypto::ByteView data) {
    OwnerOnly owner_only;
    const std::wstring wscratch = Wide(scratch);
    Handle f(::CreateFileW(wscratch.c_str(), GENERIC_WRITE, 0, owner_only.get(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
    if (!f) ThrowLastError();
    try {
        std::size_t done = 0;
        while (done < data.size()) {
            // WriteFile takes a DWORD length, so data goes out in pieces of at most 1 GiB. A write
            // of zero bytes counts as failure, so the loop cannot spin forever.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
            DWORD n = 0;
            if (!::WriteFile(f.get(), data.data() + done, chunk, &n, nullptr) || n == 0) ThrowLastError();
            done += n;
        }
        FaultPoint("scratch-written");
        if (!::FlushFileBuffers(f.get())) ThrowLastError();
        FaultPoint("scratch-synced");
        // The scratch file was opened with no sharing, so its handle is closed before the rename.
        f.reset();
        // WRITE_THROUGH: the call returns once the rename is on disk.
        if (!::MoveFileExW(wscratch.c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            ThrowLastError();
    } catch (...) {
        // On any failure the scratch file is closed and deleted, and path keeps its previous
        // content.
        f.reset();
        ::DeleteFileW(wscratch.c_str());
        throw;
    }
    FaultPoint("renamed");
}

// True for any existing entry, a folder included.
bool Exists(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool DeleteFile(const std::string& path) {
    if (::DeleteFileW(Wide(path).c_str())) return true;
    // The Windows error is stored in errno for the caller to inspect.
    errno = platform::win::ErrnoOf(::GetLastError());
    return false;
}

MoveResult MoveNoReplace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced.
    if (::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return MoveResult::Moved;
    const DWORD e = ::GetLastError();
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return MoveResult::TargetExists;
    // Not-found counts as a missing source only when from is really absent. A missing target
    // folder throws instead.
    if ((e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) && !Exists(from)) return MoveResult::SourceMissing;
    throw std::system_error(platform::win::ErrnoOf(e), std::generic_category());
}

// Creates each missing level from the top down. "C:\\data\\etc\\ftp" tries "C:\\data", then
// "C:\\data\\etc", then the whole path. Existing levels are left alone, and new folders get the
// owner-only DACL.
void CreateFolders(const std::string& folder) {
    if (folder.empty()) return;
    OwnerOnly owner_only;
    // For a drive path the search starts after "C:\\", so the drive root is never a level to
    // create.
    std::size_t pos = folder.find_first_of("\\/", folder.size() >= 2 && folder[1] == ':' ? 3 : 0);
    for (;;) {
        const std::string partial = folder.substr(0, pos);
        if (!partial.empty() && partial.back() != ':' && partial != "\\" && partial != "/" &&
            ::GetFileAttributesW(Wide(partial).c_str()) == INVALID_FILE_ATTRIBUTES &&
            !::CreateDirectoryW(Wide(partial).c_str(), owner_only.get()) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            ThrowLastError();
        if (pos == std::string::npos) break;
        pos = folder.find_first_of("\\/", pos + 1);
    }
    // The final check makes an existing file of that name raise ENOTDIR rather than count as the
    // folder.
    const DWORD attrs = ::GetFileAttributesW(Wide(folder).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) ThrowLastError();
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) throw std::system_error(ENOTDIR, std::generic_category());
}

// RemoveDirectoryW fails on a folder that is not empty, and the result is then false.
bool RemoveFolder(const std::string& folder) { return ::RemoveDirectoryW(Wide(folder).c_str()) != 0; }

}  // namespace quay::store::files
