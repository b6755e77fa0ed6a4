// POSIX implementation of the storage folder's file operations.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/limits.h"
#include "store/item_file.h"
#include "store/storage_types.h"

namespace quay::store::files {

namespace {

// Wraps an errno value with the generic category, so callers can compare the error against
// std::errc values.
[[noreturn]] void ThrowErrno(int err) { throw std::system_error(err, std::generic_category()); }

// Lowers only ASCII A to Z; every other byte, including UTF-8 sequences, is left as it is.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool IsRegular(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link that points to a regular file also counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Closes the descriptor on scope exit; -1 means there is nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void SyncFolder(const std::string& folder) {
    // fsync on the folder makes a new or renamed entry durable; failing to open or sync the folder
    // is silently ignored.
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
}

std::string FolderOf(const std::string& path) {
    // "a/b/c" gives "a/b", "/x" gives "/", and a bare "x" gives ".".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> ListItemNames(const std::string& folder, const std::string& ext) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A missing or unreadable folder yields an empty list, not an error.
    if (dir == nullptr) return names;
    const std::string suffix = "." + ext;
    while (const dirent* e = ::readdir(dir)) {
        const std::string file = e->d_name;
        // At least one character must come before the suffix: with ext "key", "a.key" passes and
        // ".key" (4 == 4) is skipped.
        if (file.size() <= suffix.size()) continue;
        const std::size_t dot = file.rfind('.');
        // Only the part after the last dot is compared, so "x.tar.key" lists as "x.tar".
        if (dot == std::string::npos || Lower(file.substr(dot)) != suffix) continue;
        // Directories and other non-regular entries carrying the extension are skipped.
        if (!IsRegular(Join(folder, file))) continue;
        std::string name = file.substr(0, dot);
        bool seen = false;
        // Names that SameName treats as equal are listed once; the first one met in readdir's
        // unspecified order is kept.
        for (const auto& n : names) seen = seen || SameName(n, name);
        if (!seen) names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

std::string ItemPath(const std::string& folder, const std::string& name, const std::string& ext) {
    // The exact spelling is tried first; the scan then accepts an exact name with the extension in
    // any case, e.g. "bob.KEY" for ext "key".
    const std::string plain = Join(folder, name + "." + ext);
    if (Exists(plain)) return plain;
    DIR* dir = ::opendir(folder.c_str());
    // When nothing matches, the plain path is returned even though no such file exists, so callers
    // can create it there.
    if (dir == nullptr) return plain;
    std::string found = plain;
    const std::string suffix = Lower("." + ext);
    while (const dirent* e = ::readdir(dir)) {
        const std::string file = e->d_name;
        if (file.size() == name.size() + suffix.size() && file.compare(0, name.size(), name) == 0 &&
            Lower(file.substr(name.size())) == suffix) {
            found = Join(folder, file);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Yields nullopt for a missing or non-regular file, a read error, or more than max_size bytes;
// only the last case sets *too_long.
std::optional<crypto::Bytes> ReadWholeFile(const std::string& path, std::size_t max_size, bool* too_long) {
    if (too_long) *too_long = false;
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    crypto::Bytes data;
    std::uint8_t buf[16384];
    // Reads until read returns 0 instead of trusting st_size; with max_size 20000, the second
    // 16384-byte chunk reaches 32768 and fails, while a file of exactly max_size passes.
    while (true) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        if (data.size() + static_cast<std::size_t>(n) > max_size) {
            if (too_long) *too_long = true;
            return std::nullopt;
        }
        data.insert(data.end(), buf, buf + n);
    }
    return data;
}

// Writes scratch and then renames it over path, so readers see either the whole old file or the
// whole new one.
void WriteFileReplacing(const std::string& path, const std::string& scratch, crypto::ByteView data) {
    // SECURITY: item files hold password hashes and keys; only the owner may read them.
    Fd f{::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (f.fd < 0) ThrowErrno(errno);
    // Any failure from here removes the scratch file and rethrows; path keeps its old content
    // until rename succeeds.
    try {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(f.fd, data.data() + done, data.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                ThrowErrno(errno);
            }
            done += static_cast<std::size_t>(n);
        }
        FaultPoint("scratch-written");
        // Syncing before the rename keeps the new name from ever pointing at data that is not on
        // disk.
        if (::fsync(f.fd) != 0) ThrowErrno(errno);
        FaultPoint("scratch-synced");
        // The descriptor is taken out of Fd first, so a close error can be thrown and the
        // destructor does not close it a second time.
        const int fd = f.fd;
        f.fd = -1;
        if (::close(fd) != 0) ThrowErrno(errno);
        if (::rename(scratch.c_str(), path.c_str()) != 0) ThrowErrno(errno);
    } catch (...) {
        ::unlink(scratch.c_str());
        throw;
    }
    // The folder is synced after the rename so the replacement survives a crash.
    SyncFolder(FolderOf(path));
    FaultPoint("renamed");
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

MoveResult MoveNoReplace(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE makes the rename fail with EEXIST instead of overwriting an existing
    // target.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        SyncFolder(FolderOf(to));
        return MoveResult::Moved;
    }
    if (errno == EEXIST) return MoveResult::TargetExists;
    // ENOENT while the source still exists, such as a missing target folder, falls through to the
    // throw at the end.
    if (errno == ENOENT && !Exists(from)) return MoveResult::SourceMissing;
    if (errno == EINVAL || errno == ENOSYS) {
        // File systems without RENAME_NOREPLACE: link then unlink never replaces either.
        if (::link(from.c_str(), to.c_str()) != 0) {
            if (errno == EEXIST) return MoveResult::TargetExists;
            if (errno == ENOENT) return MoveResult::SourceMissing;
            ThrowErrno(errno);
        }
        ::unlink(from.c_str());
        SyncFolder(FolderOf(to));
        return MoveResult::Moved;
    }
    ThrowErrno(errno);
}

// Creates each prefix in turn with mode 0700: "/a/b" makes "/a" and then "/a/b"; folders that
// already exist are accepted.
void CreateFolders(const std::string& folder) {
    if (folder.empty()) return;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        partial = folder.substr(0, pos);
        if (partial.empty() || partial == "/") continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) ThrowErrno(errno);
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) ThrowErrno(errno);
    // A path that exists but is not a folder is reported as ENOTDIR.
    if (!S_ISDIR(st.st_mode)) ThrowErrno(ENOTDIR);
}

// rmdir removes only an empty folder; anything else returns false.
bool RemoveFolder(const std::string& folder) { return ::rmdir(folder.c_str()) == 0; }

}  // namespace quay::store::files
