// BeneathRoot on Windows: every element of a path is opened relative to the handle of the
// folder before it (NtCreateFile with a root directory), so no path text is looked up twice,
// and every folder or file reached is checked by its final path to lie beneath the root; a
// link or junction that leads out is refused at the first step that reaches outside. What a
// call changes (created, removed, renamed) is named relative to a checked folder handle and
// never through a link as its last element.
#include "platform/beneath.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <io.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/path_rules.h"
#include "platform/win32/win_text.h"

namespace quay::platform {

namespace {

// Not every mingw header carries these.
constexpr ULONG kFileOpen = 1, kFileCreate = 2, kFileOpenIf = 3;
constexpr ULONG kDirectoryFile = 0x1, kSynchronousIo = 0x20, kNonDirectoryFile = 0x40, kOpenReparsePoint = 0x200000,
                kOpenForBackup = 0x4000;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int kMaxLinkDepth = 40;

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtSetInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

struct Ntdll {
    NtCreateFileFn create = nullptr;
    NtSetInformationFileFn set_information = nullptr;
    RtlNtStatusToDosErrorFn to_dos_error = nullptr;
};

const Ntdll& Nt() {
    static const Ntdll nt = [] {
        Ntdll n;
        if (HMODULE m = ::GetModuleHandleW(L"ntdll.dll")) {
            n.create = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(::GetProcAddress(m, "NtCreateFile")));
            n.set_information = reinterpret_cast<NtSetInformationFileFn>(
                reinterpret_cast<void*>(::GetProcAddress(m, "NtSetInformationFile")));
            n.to_dos_error = reinterpret_cast<RtlNtStatusToDosErrorFn>(
                reinterpret_cast<void*>(::GetProcAddress(m, "RtlNtStatusToDosError")));
        }
        return n;
    }();
    return nt;
}

int ErrnoOfStatus(NTSTATUS status) {
    // A few states map more precisely than through their Win32 codes.
    switch (static_cast<unsigned long>(status)) {
        case 0xC00000BAUL: return EISDIR;     // STATUS_FILE_IS_A_DIRECTORY
        case 0xC0000103UL: return ENOTDIR;    // STATUS_NOT_A_DIRECTORY
        case 0xC0000101UL: return ENOTEMPTY;  // STATUS_DIRECTORY_NOT_EMPTY
        default: break;
    }
    return win::FileErrnoOf(Nt().to_dos_error ? Nt().to_dos_error(status) : ERROR_GEN_FAILURE);
}

int LastErrno() { return win::FileErrnoOf(::GetLastError()); }

using win::Handle;
using win::Wide;

std::string Narrow(std::wstring_view s) { return win::Utf8(s); }

HANDLE HandleOf(int fd) { return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// The final path of an open object as the system resolved it ("\\?\C:\...", "\\?\UNC\..."),
// empty when it cannot be read.
std::wstring FinalPath(HANDLE h) {
    std::wstring buf(512, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            while (buf.size() > 3 && buf.back() == L'\\') buf.pop_back();
            return buf;
        }
        buf.resize(n + 1);
    }
}

bool SameText(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                          static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The part of `path` below `root` with '/' separators ("" for the root itself); false when
// `path` is not beneath `root`. Windows names compare without regard to case.
bool Below(const std::wstring& root, const std::wstring& path, std::string& tail) {
    if (root.empty() || path.empty()) return false;
    if (SameText(root, path)) {
        tail.clear();
        return true;
    }
    const std::size_t cut = root.back() == L'\\' ? root.size() : root.size() + 1;
    if (path.size() <= cut || !SameText(std::wstring_view(path).substr(0, root.size()), root) ||
        (root.back() != L'\\' && path[root.size()] != L'\\')) {
        return false;
    }
    tail = Narrow(std::wstring_view(path).substr(cut));
    for (char& c : tail) {
        if (c == '\\') c = '/';
    }
    return true;
}

// One element of a relative path: "" and "." are skipped by the caller, ".." climbs.
// SECURITY: ':' names a drive or an alternate data stream, '\' is a separator here, and a
// device name opens a device wherever it stands; none of them names an entry of the folder.
int CheckElement(std::string_view e) {
    if (e.find_first_of(":\\") != std::string_view::npos || IsWindowsReservedName(e)) return -EXDEV;
    for (char c : e) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || std::strchr("<>\"|?*", c)) return -EINVAL;
    }
    // The system drops trailing dots and spaces, so "a." would be another name for "a".
    if (e.back() == '.' || e.back() == ' ') return -EINVAL;
    return 0;
}

// The elements of `rel` with "." dropped and ".." applied; -EXDEV when ".." climbs above
// the root, or an element names no entry beneath it.
int Elements(std::string_view rel, std::vector<std::string>& out) {
    out.clear();
    while (!rel.empty()) {
        const auto slash = rel.find('/');
        const std::string_view e = rel.substr(0, slash);
        rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
        if (e.empty() || e == ".") continue;
        if (e == "..") {
            if (out.empty()) return -EXDEV;
            out.pop_back();
            continue;
        }
        if (const int r = CheckElement(e)) return r;
        out.emplace_back(e);
    }
    return 0;
}

struct OpenSpec {
    ACCESS_MASK access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    ULONG share = kShareAll;
    ULONG disposition = kFileOpen;
    ULONG options = 0;
};

// Opens `name` (one element) relative to the folder `dir`.
int OpenAt(HANDLE dir, const std::wstring& name, const OpenSpec& spec, Handle& out) {
    if (!Nt().create) return -ENOSYS;
    UNICODE_STRING us;
    us.Buffer = const_cast<PWSTR>(name.c_str());
    us.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    us.MaximumLength = us.Length;
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    const NTSTATUS st = Nt().create(&h, spec.access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, spec.share,
                                    spec.disposition, spec.options | kSynchronousIo | kOpenForBackup, nullptr, 0);
    if (st < 0) return -ErrnoOfStatus(st);
    out = Handle(h);
    return 0;
}

bool IsReparsePoint(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsDirectory(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

class Resolver {
public:
    explicit Resolver(HANDLE root) : root_(root), root_path_(FinalPath(root)) {}

    // Checks that the object open on `h` lies beneath the root.
    int Check(HANDLE h, std::string* tail = nullptr) const {
        std::string t;
        if (!Below(root_path_, FinalPath(h), t)) return -EXDEV;
        if (tail) *tail = std::move(t);
        return 0;
    }

    // A new handle on the root folder itself.
    int Root(const OpenSpec& spec, Handle& out) const {
        const HANDLE h = ::ReOpenFile(root_, spec.access | SYNCHRONIZE, spec.share, FILE_FLAG_BACKUP_SEMANTICS);
        if (h == INVALID_HANDLE_VALUE) return -LastErrno();
        out = Handle(h);
        return 0;
    }

    // Opens the folder made of `elements`, each step relative to the one before and
    // checked to stay beneath the root.
    int Folder(const std::vector<std::string>& elements, std::size_t count, Handle& out) const {
        OpenSpec walk;
        walk.access = FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
        walk.options = kDirectoryFile;
        if (int r = Root(walk, out)) return r;
        for (std::size_t i = 0; i < count; ++i) {
            Handle next;
            if (int r = OpenAt(out.get(), Wide(elements[i]), walk, next)) return r;
            if (int r = Check(next.get())) return r;
            out = std::move(next);
        }
        return 0;
    }

    // Opens the last element in `folder` by `spec`. A link (or junction) there is followed
    // only with `follow`; creation never goes through one, and what is reached is checked.
    int Last(HANDLE folder, const std::string& leaf, OpenSpec spec, bool follow, Handle& out) const {
        const std::wstring name = Wide(leaf);
        const bool creates = spec.disposition != kFileOpen;
        OpenSpec first = spec;
        first.options |= kOpenReparsePoint;
        if (creates && follow) first.options &= ~static_cast<ULONG>(kDirectoryFile | kNonDirectoryFile);
        if (int r = OpenAt(folder, name, first, out)) return r;
        if (!IsReparsePoint(out.get())) return 0;
        if (!follow) {
            // O_NOFOLLOW semantics: a link as the last element is refused unless the caller
            // asked for the entry itself (status and naming only).
            return (spec.access &
                    ~static_cast<ACCESS_MASK>(FILE_READ_ATTRIBUTES | SYNCHRONIZE | DELETE | FILE_WRITE_ATTRIBUTES)) == 0
                       ? 0
                       : (out.reset(), -ELOOP);
        }
        out.reset();
        // Following: the system resolves the link; the object reached must be beneath.
        OpenSpec follow_spec = spec;
        follow_spec.disposition = kFileOpen;
        if (int r = OpenAt(folder, name, follow_spec, out)) {
            // A link that leads nowhere: what it would create cannot be checked first.
            return creates && r == -ENOENT ? -EXDEV : r;
        }
        if (int r = Check(out.get())) {
            out.reset();
            return r;
        }
        return 0;
    }

    // Opens `rel` by `spec` (the root itself for "", "." or "/").
    int Open(std::string_view rel, const OpenSpec& spec, bool follow, Handle& out) const {
        std::vector<std::string> elements;
        if (int r = Elements(rel, elements)) return r;
        if (elements.empty()) return Root(spec, out);
        Handle folder;
        if (int r = Folder(elements, elements.size() - 1, folder)) return r;
        return Last(folder.get(), elements.back(), spec, follow, out);
    }

    // The folder of the last element, and that element.
    int Parent(std::string_view rel, Handle& folder, std::string& leaf) const {
        std::vector<std::string> elements;
        // "." or ".." as the last element names no entry of its folder.
        std::string_view trimmed = rel;
        while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
        const auto slash = trimmed.find_last_of('/');
        const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
        if (last.empty() || last == "." || last == "..") return -EINVAL;
        if (int r = Elements(rel, elements)) return r;
        if (elements.empty()) return -EINVAL;
        leaf = elements.back();
        return Folder(elements, elements.size() - 1, folder);
    }

private:
    HANDLE root_;
    std::wstring root_path_;
};

// The access and creation that POSIX open flags ask for.
OpenSpec SpecOf(int flags) {
    OpenSpec s;
    const int acc = flags & (O_RDONLY | O_WRONLY | O_RDWR);
    if (flags & O_PATH) {
        s.access = FILE_READ_ATTRIBUTES;
    } else if (acc == O_WRONLY) {
        s.access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    } else if (acc == O_RDWR) {
        s.access = GENERIC_READ | GENERIC_WRITE;
    } else {
        s.access = (flags & O_DIRECTORY) ? FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE : GENERIC_READ;
    }
    if (flags & kOpenDenyWrite) s.share &= ~static_cast<ULONG>(FILE_SHARE_WRITE);
    if (flags & kOpenDenyRead) s.share &= ~static_cast<ULONG>(FILE_SHARE_READ);
    if ((flags & O_CREAT) && (flags & O_EXCL)) s.disposition = kFileCreate;
    else if (flags & O_CREAT) s.disposition = kFileOpenIf;
    if (flags & O_DIRECTORY) s.options |= kDirectoryFile;
    return s;
}

// A C runtime descriptor that owns `h`.
int Descriptor(Handle& h, int flags) {
    int crt = O_BINARY | ((flags & O_PATH) ? O_RDONLY : flags & (O_RDONLY | O_WRONLY | O_RDWR));
    if (flags & O_APPEND) crt |= O_APPEND;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h.get()), crt);
    if (fd < 0) return -EMFILE;
    h.release();
    return fd;
}

time_t UnixTime(const FILETIME& ft) {
    const std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<time_t>(t / 10000000ULL) - 11644473600LL;
}

FILETIME FileTime(const struct timespec& ts) {
    const std::uint64_t t = static_cast<std::uint64_t>(ts.tv_sec + 11644473600LL) * 10000000ULL +
                            static_cast<std::uint64_t>(ts.tv_nsec / 100);
    return FILETIME{static_cast<DWORD>(t & 0xFFFFFFFF), static_cast<DWORD>(t >> 32)};
}

// Status from the attributes: folders and links as POSIX shows them, the read-only attribute
// as missing write permission.
void FillStat(DWORD attributes, bool link, std::uint64_t size, const FILETIME& access, const FILETIME& write,
              const FILETIME& change, struct stat& st) {
    std::memset(&st, 0, sizeof st);
    if (link) st.st_mode = S_IFLNK | 0777;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY) st.st_mode = S_IFDIR | 0755;
    else st.st_mode = S_IFREG | ((attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644);
    st.st_nlink = 1;
    st.st_size = static_cast<decltype(st.st_size)>(size);
    st.st_atime = UnixTime(access);
    st.st_mtime = UnixTime(write);
    st.st_ctime = UnixTime(change);
}

bool IsLinkTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

int StatHandle(HANDLE h, bool as_link, struct stat& st) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
        return -LastErrno();
    }
    const bool link = as_link && ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(tag.ReparseTag);
    auto ft = [](const LARGE_INTEGER& v) {
        return FILETIME{static_cast<DWORD>(v.QuadPart & 0xFFFFFFFF), static_cast<DWORD>(v.QuadPart >> 32)};
    };
    FillStat(basic.FileAttributes, link, static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
             ft(basic.LastAccessTime), ft(basic.LastWriteTime), ft(basic.ChangeTime), st);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info)) st.st_dev = static_cast<decltype(st.st_dev)>(info.dwVolumeSerialNumber);
    return 0;
}

// Marks the entry open on `h` for deletion (a folder only when empty).
int DeleteOpen(HANDLE h) {
    FILE_DISPOSITION_INFO d{TRUE};
    if (!::SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d)) return -LastErrno();
    return 0;
}

// Where a reparse point leads: the text of a symbolic link or a junction.
int LinkText(HANDLE h, std::string& target) {
    alignas(8) unsigned char buf[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    DWORD n = 0;
    if (!::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf, sizeof buf, &n, nullptr)) return -LastErrno();
    // The layouts of REPARSE_DATA_BUFFER: tag, sizes, then the two names.
    const DWORD tag = *reinterpret_cast<const DWORD*>(buf);
    const auto* u16 = reinterpret_cast<const USHORT*>(buf + 8);
    const USHORT sub_off = u16[0], sub_len = u16[1], print_off = u16[2], print_len = u16[3];
    const unsigned char* names;
    if (tag == IO_REPARSE_TAG_SYMLINK) names = buf + 20;
    else if (tag == IO_REPARSE_TAG_MOUNT_POINT) names = buf + 16;
    else return -EINVAL;
    const bool print = print_len != 0;
    const auto* text = reinterpret_cast<const wchar_t*>(names + (print ? print_off : sub_off));
    const std::size_t len = (print ? print_len : sub_len) / sizeof(wchar_t);
    if (names + (print ? print_off : sub_off) + len * sizeof(wchar_t) > buf + n) return -EIO;
    target = Narrow(std::wstring_view(text, len));
    for (char& c : target) {
        if (c == '\\') c = '/';
    }
    return 0;
}

}  // namespace

BeneathRoot::BeneathRoot(const std::string& folder) : folder_(folder) {
    while (folder_.size() > 1 && (folder_.back() == '/' || folder_.back() == '\\')) folder_.pop_back();
    Handle h(::CreateFileW(Wide(folder_).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, kShareAll,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h || !IsDirectory(h.get())) {
        if (h) ::SetLastError(ERROR_DIRECTORY);
        ThrowLastError("Cannot open folder " + folder_);
    }
    fd_ = Descriptor(h, O_RDONLY);
    if (fd_ < 0) throw PlatformError("Cannot open folder " + folder_);
}

BeneathRoot::~BeneathRoot() {
    if (fd_ >= 0) ::_close(fd_);
}

BeneathRoot::BeneathRoot(BeneathRoot&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)) {}

BeneathRoot& BeneathRoot::operator=(BeneathRoot&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::_close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

int BeneathRoot::Open(std::string_view rel, int flags, unsigned, bool follow_last) const {
    if (fd_ < 0) return -EBADF;
    Handle h;
    if (int r = Resolver(HandleOf(fd_)).Open(rel, SpecOf(flags), follow_last && !(flags & O_NOFOLLOW), h)) return r;
    if ((flags & O_DIRECTORY) && !IsDirectory(h.get())) return -ENOTDIR;
    if ((flags & O_TRUNC) && !(flags & O_PATH)) {
        FILE_END_OF_FILE_INFO eof{};
        if (!::SetFileInformationByHandle(h.get(), FileEndOfFileInfo, &eof, sizeof eof)) return -LastErrno();
    }
    return Descriptor(h, flags);
}

int BeneathRoot::OpenParent(std::string_view rel, std::string& leaf) const {
    if (fd_ < 0) return -EBADF;
    Handle folder;
    if (int r = Resolver(HandleOf(fd_)).Parent(rel, folder, leaf)) return r;
    return Descriptor(folder, O_RDONLY);
}

int BeneathRoot::Stat(std::string_view rel, struct stat& st, bool follow_last) const {
    if (fd_ < 0) return -EBADF;
    Handle h;
    if (int r = Resolver(HandleOf(fd_)).Open(rel, OpenSpec{}, follow_last, h)) return r;
    return StatHandle(h.get(), !follow_last, st);
}

int BeneathRoot::ReadDir(std::string_view rel, std::vector<BeneathEntry>& out, bool follow_last,
                         std::size_t max) const {
    out.clear();
    return ForEachEntry(
        rel,
        [&](BeneathEntry& e) {
            if (out.size() >= max) return false;
            out.push_back(std::move(e));
            return out.size() < max;
        },
        follow_last);
}

int BeneathRoot::ForEachEntry(std::string_view rel, const std::function<bool(BeneathEntry&)>& each,
                              bool follow_last) const {
    if (fd_ < 0) return -EBADF;
    Handle h;
    if (int r = Resolver(HandleOf(fd_)).Open(rel, SpecOf(O_RDONLY | O_DIRECTORY), follow_last, h)) return r;
    if (!IsDirectory(h.get())) return -ENOTDIR;
    alignas(8) unsigned char buf[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(h.get(), cls, buf, sizeof buf)) {
            if (::GetLastError() == ERROR_NO_MORE_FILES) break;
            return -LastErrno();
        }
        cls = FileIdBothDirectoryInfo;
        for (auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf);;) {
            const std::string name = Narrow(std::wstring_view(e->FileName, e->FileNameLength / sizeof(wchar_t)));
            if (name != "." && name != "..") {
                BeneathEntry entry{name, {}};
                const bool link = (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(e->EaSize);
                auto ft = [](const LARGE_INTEGER& v) {
                    return FILETIME{static_cast<DWORD>(v.QuadPart & 0xFFFFFFFF), static_cast<DWORD>(v.QuadPart >> 32)};
                };
                FillStat(e->FileAttributes, link, static_cast<std::uint64_t>(e->EndOfFile.QuadPart),
                         ft(e->LastAccessTime), ft(e->LastWriteTime), ft(e->ChangeTime), entry.st);
                if (!each(entry)) return 0;
            }
            if (e->NextEntryOffset == 0) break;
            e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<const unsigned char*>(e) +
                                                               e->NextEntryOffset);
        }
    }
    return 0;
}

int BeneathRoot::MakeDir(std::string_view rel, unsigned) const {
    if (fd_ < 0) return -EBADF;
    Handle folder, made;
    std::string leaf;
    if (int r = Resolver(HandleOf(fd_)).Parent(rel, folder, leaf)) return r;
    OpenSpec spec;
    spec.disposition = kFileCreate;
    spec.options = kDirectoryFile;
    return OpenAt(folder.get(), Wide(leaf), spec, made);
}

namespace {

// Removes the entry itself (a link, never its target); a folder only with `folder`.
int RemoveEntry(HANDLE root, std::string_view rel, bool folder) {
    Handle parent, h;
    std::string leaf;
    if (int r = Resolver(root).Parent(rel, parent, leaf)) return r;
    OpenSpec spec;
    spec.access = DELETE | FILE_READ_ATTRIBUTES;
    spec.options = kOpenReparsePoint | (folder ? kDirectoryFile : 0);
    if (int r = OpenAt(parent.get(), Wide(leaf), spec, h)) return r;
    if (!folder && IsDirectory(h.get()) && !IsReparsePoint(h.get())) return -EISDIR;
    return DeleteOpen(h.get());
}

}  // namespace

int BeneathRoot::RemoveDir(std::string_view rel) const {
    return fd_ < 0 ? -EBADF : RemoveEntry(HandleOf(fd_), rel, true);
}

int BeneathRoot::Unlink(std::string_view rel) const {
    return fd_ < 0 ? -EBADF : RemoveEntry(HandleOf(fd_), rel, false);
}

int BeneathRoot::Rename(std::string_view from, std::string_view to, bool replace) const {
    if (fd_ < 0 || !Nt().set_information) return -EBADF;
    const Resolver resolver(HandleOf(fd_));
    Handle from_dir, to_dir, h;
    std::string from_leaf, to_leaf;
    if (int r = resolver.Parent(from, from_dir, from_leaf)) return r;
    if (int r = resolver.Parent(to, to_dir, to_leaf)) return r;
    OpenSpec spec;
    spec.access = DELETE | FILE_READ_ATTRIBUTES;
    spec.options = kOpenReparsePoint;
    if (int r = OpenAt(from_dir.get(), Wide(from_leaf), spec, h)) return r;
    // The new name is given relative to the checked destination folder's handle.
    const std::wstring name = Wide(to_leaf);
    std::vector<unsigned char> info(sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t));
    auto* ri = reinterpret_cast<FILE_RENAME_INFORMATION*>(info.data());
    ri->ReplaceIfExists = replace ? TRUE : FALSE;
    ri->RootDirectory = to_dir.get();
    ri->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::memcpy(ri->FileName, name.data(), name.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK io{};
    const NTSTATUS st = Nt().set_information(h.get(), &io, ri, static_cast<ULONG>(info.size()), FileRenameInformation);
    return st < 0 ? -ErrnoOfStatus(st) : 0;
}

int BeneathRoot::Symlink(std::string_view target_text, std::string_view link_rel) const {
    if (fd_ < 0) return -EBADF;
    Handle folder;
    std::string leaf;
    if (int r = Resolver(HandleOf(fd_)).Parent(link_rel, folder, leaf)) return r;
    // The link is named by its checked folder's final path; its text is stored as given.
    std::wstring target = Wide(target_text);
    for (wchar_t& c : target) {
        if (c == L'/') c = L'\\';
    }
    const std::wstring link = FinalPath(folder.get()) + L"\\" + Wide(leaf);
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        return -LastErrno();
    }
    return 0;
}

int BeneathRoot::ReadLink(std::string_view rel, std::string& target) const {
    if (fd_ < 0) return -EBADF;
    Handle folder, h;
    std::string leaf;
    if (int r = Resolver(HandleOf(fd_)).Parent(rel, folder, leaf)) return r;
    OpenSpec spec;
    spec.options = kOpenReparsePoint;
    if (int r = OpenAt(folder.get(), Wide(leaf), spec, h)) return r;
    if (!IsReparsePoint(h.get())) return -EINVAL;
    return LinkText(h.get(), target);
}

int BeneathRoot::SetTimes(std::string_view rel, const struct timespec times[2], bool follow_last) const {
    if (fd_ < 0) return -EBADF;
    OpenSpec spec;
    spec.access = FILE_WRITE_ATTRIBUTES;
    Handle h;
    if (int r = Resolver(HandleOf(fd_)).Open(rel, spec, follow_last, h)) return r;
    FILETIME ft[2];
    const FILETIME* set[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        if (times[i].tv_nsec == UTIME_OMIT) continue;
        if (times[i].tv_nsec == UTIME_NOW) ::GetSystemTimeAsFileTime(&ft[i]);
        else ft[i] = FileTime(times[i]);
        set[i] = &ft[i];
    }
    return ::SetFileTime(h.get(), nullptr, set[0], set[1]) ? 0 : -LastErrno();
}

int BeneathRoot::Chmod(std::string_view rel, unsigned mode) const {
    if (fd_ < 0) return -EBADF;
    OpenSpec spec;
    spec.access = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    Handle h;
    if (int r = Resolver(HandleOf(fd_)).Open(rel, spec, true, h)) return r;
    // The owner's write permission is the one Windows keeps as an attribute.
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic)) return -LastErrno();
    if (mode & 0200) basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    else basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(h.get(), FileBasicInfo, &basic, sizeof basic) ? 0 : -LastErrno();
}

int BeneathRoot::RealPath(std::string_view rel, std::string& out, bool follow_last) const {
    if (fd_ < 0) return -EBADF;
    const Resolver resolver(HandleOf(fd_));
    Handle h;
    std::string leaf;
    int r;
    if (follow_last) {
        r = resolver.Open(rel, OpenSpec{}, true, h);
    } else {
        r = resolver.Parent(rel, h, leaf);
        if (r == -EINVAL) {  // the root, "." or "..": nothing to keep unresolved
            leaf.clear();
            r = resolver.Open(rel, OpenSpec{}, true, h);
        }
    }
    if (r != 0) return r;
    if (!leaf.empty()) {
        Handle entry;
        OpenSpec spec;
        spec.options = kOpenReparsePoint;
        if (int e = OpenAt(h.get(), Wide(leaf), spec, entry)) return e;
    }
    std::string tail;
    if (resolver.Check(h.get(), &tail) != 0) return -EXDEV;  // moved out after it was opened
    if (!leaf.empty()) tail = tail.empty() ? leaf : tail + "/" + leaf;
    out = std::move(tail);
    return 0;
}

void CloseDescriptor(int fd) {
    if (fd >= 0) ::_close(fd);
}

std::string DescriptorPath(int fd) {
    std::wstring path = FinalPath(HandleOf(fd));
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) path = L"\\\\" + path.substr(8);
    else if (path.rfind(L"\\\\?\\", 0) == 0) path = path.substr(4);
    // '/' separators, as every path the layer hands out has them.
    std::string out = Narrow(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

}  // namespace quay::platform
