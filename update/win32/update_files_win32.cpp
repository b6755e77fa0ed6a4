// The update folder on Windows: under the user's temporary folder, created with a
// protected ACL that gives this user alone access, handles opened without following
// reparse points, and an owner and ACL check of a folder that already exists.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <vector>

#include "platform/fs.h"
#include "platform/win32/win_text.h"
#include "update/update_files.h"
#include "update/update_info.h"

namespace quay::update {
namespace {

using platform::win::ErrorText;
using platform::win::Handle;
using platform::win::Wide;

std::string LastErrorText() { return ErrorText(::GetLastError()); }

// The SID of the user the process runs as, or empty.
std::vector<BYTE> CurrentUserSid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buf(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    return std::vector<BYTE>(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + ::GetLengthSid(sid));
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != FALSE; }

// Rights that let a holder put, replace or remove files in a folder or change who may.
constexpr DWORD kFolderWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | FILE_WRITE_DATA |
                                     DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// True when an entry of the ACL grants write rights to someone other than `user`, the
// system and the administrators (who can take any folder anyway). A missing ACL grants
// everything to everyone.
bool OthersMayWrite(PACL dacl, PSID user) {
    if (!dacl) return true;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) return true;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (!(allowed->Mask & kFolderWriteRights)) continue;
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (::EqualSid(sid, user) || IsWellKnown(sid, WinLocalSystemSid) ||
            IsWellKnown(sid, WinBuiltinAdministratorsSid) || IsWellKnown(sid, WinCreatorOwnerSid))
            continue;
        return true;
    }
    return false;
}

// A security descriptor whose ACL gives this user and the system alone access, not
// inherited from the parent, and handed down to everything made inside.
class PrivateSecurity {
public:
    PrivateSecurity() {
        const std::vector<BYTE> user = CurrentUserSid();
        wchar_t* user_text = nullptr;
        if (user.empty() || !::ConvertSidToStringSidW(const_cast<BYTE*>(user.data()), &user_text)) return;
        const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(user_text) + L")(A;OICI;FA;;;SY)";
        ::LocalFree(user_text);
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr);
    }
    ~PrivateSecurity() { ::LocalFree(sd_); }
    PrivateSecurity(const PrivateSecurity&) = delete;
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;

    // Null when the descriptor could not be made (GetLastError tells why).
    SECURITY_ATTRIBUTES* Attributes() {
        sa_ = {sizeof sa_, sd_, FALSE};
        return sd_ ? &sa_ : nullptr;
    }

private:
    PSECURITY_DESCRIPTOR sd_ = nullptr;
    SECURITY_ATTRIBUTES sa_{};
};

bool CreatePrivateFolder(const std::string& folder) {
    PrivateSecurity security;
    SECURITY_ATTRIBUTES* sa = security.Attributes();
    return sa && ::CreateDirectoryW(Wide(folder).c_str(), sa);
}

}  // namespace

std::string UpdateFolder() { return platform::TempFolder() + kUpdateFolderName; }

bool PrepareUpdateFolder(const std::string& folder, std::string& error) {
    std::vector<BYTE> user = CurrentUserSid();
    if (user.empty()) {
        error = "update folder: cannot read the current user: " + LastErrorText();
        return false;
    }
    std::error_code ec;
    auto parent = std::filesystem::path(folder).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (!CreatePrivateFolder(folder) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        error = "update folder: cannot create " + folder + ": " + LastErrorText();
        return false;
    }
    // SECURITY: the download is later installed with elevated rights; the folder must
    // be this user's own, not a link, and closed to everyone else.
    const DWORD attributes = ::GetFileAttributesW(Wide(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = "update folder: " + folder + ": " + LastErrorText();
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        error = "update folder: " + folder + " is not a folder";
        return false;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc = ::GetNamedSecurityInfoW(Wide(folder).c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                             &dacl, nullptr, &sd);
    if (rc != ERROR_SUCCESS) {
        error = "update folder: " + folder + ": " + ErrorText(rc);
        return false;
    }
    const bool own = owner && (::EqualSid(owner, user.data()) || IsWellKnown(owner, WinBuiltinAdministratorsSid));
    const bool open = OthersMayWrite(dacl, user.data());
    ::LocalFree(sd);
    if (!own) {
        error = "update folder: " + folder + " belongs to another user";
        return false;
    }
    if (open) {
        error = "update folder: " + folder + " is writable by others";
        return false;
    }
    return true;
}

struct NewFile::Handle {
    platform::win::Handle h;
};

NewFile::NewFile() : handle_(std::make_unique<Handle>()) {}
NewFile::~NewFile() = default;

bool NewFile::Create(const std::string& path, std::string& reason) {
    // CREATE_NEW fails on anything standing at the name, a link included. The file gets
    // the private ACL itself rather than relying on inheritance from the folder.
    PrivateSecurity security;
    SECURITY_ATTRIBUTES* sa = security.Attributes();
    if (sa) {
        handle_->h.reset(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, sa, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    }
    if (handle_->h) return true;
    reason = LastErrorText();
    return false;
}

bool NewFile::Write(std::string_view data, std::string& reason) {
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle_->h.get(), data.data(), chunk, &written, nullptr) || written == 0) {
            reason = LastErrorText();
            return false;
        }
        data.remove_prefix(written);
    }
    return true;
}

bool NewFile::Close(std::string& reason) {
    HANDLE h = handle_->h.release();
    if (!h || ::CloseHandle(h)) return true;
    reason = LastErrorText();
    return false;
}

bool RemoveFileIfPresent(const std::string& path, std::string& reason) {
    const std::wstring wide = Wide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        reason = ErrorText(code);
        return false;
    }
    // A link to a folder is removed as a folder entry; neither call follows a link.
    const bool folder_link = (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (folder_link ? ::RemoveDirectoryW(wide.c_str()) : ::DeleteFileW(wide.c_str())) return true;
    reason = LastErrorText();
    return false;
}

std::optional<std::int64_t> FileSizeOf(const std::string& path, std::string& reason) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    reason = LastErrorText();
    return std::nullopt;
}

bool ReadFileBlocks(const std::string& path, std::size_t block, const std::function<void(std::string_view)>& sink) {
    platform::win::Handle in(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in) return false;
    std::vector<char> buf(block);
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) return false;
        if (n == 0) return true;
        sink(std::string_view(buf.data(), n));
    }
}

bool EntryExists(const std::string& path) {
    return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadSmallPlainFile(const std::string& path, std::uint64_t max) {
    // One handle for the check and the read: what is checked is what is read.
    platform::win::Handle in(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!in || !::GetFileInformationByHandle(in.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) ||
        ::GetFileType(in.get()) != FILE_TYPE_DISK)
        return {};
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max) return {};
    std::string bytes;
    char buf[4096];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in.get(), buf, sizeof buf, &n, nullptr)) return {};  // a read error gives no text
        if (n == 0) return bytes;
        bytes.append(buf, n);
        if (bytes.size() > max) return {};
    }
}

void RemoveFilesExcept(const std::string& folder, const std::string& keep) {
    WIN32_FIND_DATAW entry{};
    HANDLE find = ::FindFirstFileW(Wide(folder + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> names;
    do {
        const std::string name = platform::win::Utf8(entry.cFileName);
        const bool plain_folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                  !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (name == "." || name == ".." || name == keep || plain_folder) continue;
        names.push_back(name);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    std::string ignored;
    for (const auto& name : names) RemoveFileIfPresent(folder + "\\" + name, ignored);
}

}  // namespace quay::update
