// The update folder on POSIX: descriptors opened with O_NOFOLLOW, mode 0700/0600, and the
// owner and mode checks of the folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "update/update_files.h"
#include "update/update_info.h"

namespace quay::update {
namespace {

// Close resets fd to -1, so a later Close or the destructor never closes it twice. It returns 0
// when nothing was open.
struct Fd {
    int fd = -1;
    ~Fd() { Close(); }
    int Close() {
        int r = fd >= 0 ? close(fd) : 0;
        fd = -1;
        return r;
    }
};

}  // namespace

// XDG_CACHE_HOME is used only when it is absolute. Otherwise the base is $HOME/.cache, or
// /tmp/.cache when HOME is unset or empty.
std::string UpdateFolder() {
    std::filesystem::path base;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/tmp") / ".cache";
    }
    return (base / kUpdateFolderName).string();
}

bool PrepareUpdateFolder(const std::string& folder, std::string& error) {
    std::error_code ec;
    auto parent = std::filesystem::path(folder).parent_path();
    // A failure here is ignored; mkdir below reports it.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // EEXIST is accepted, so an entry that was already there goes on to the checks below, whatever
    // it is.
    if (mkdir(folder.c_str(), 0700) < 0 && errno != EEXIST) {
        error = "update folder: cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    // SECURITY: the download is later installed with elevated rights; the folder must
    // be this user's own, not a link, and closed to everyone else.
    struct stat st {};
    // lstat reports a link at the path as a link, not as its target.
    if (lstat(folder.c_str(), &st) < 0) {
        error = "update folder: " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        error = "update folder: " + folder + " is not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = "update folder: " + folder + " belongs to another user";
        return false;
    }
    // Only group and other write bits are refused; read and search bits pass.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        error = "update folder: " + folder + " is writable by others";
        return false;
    }
    return true;
}

struct NewFile::Handle {
    Fd fd;
};

NewFile::NewFile() : handle_(std::make_unique<Handle>()) {}
NewFile::~NewFile() = default;

bool NewFile::Create(const std::string& path, std::string& reason) {
    // Any earlier descriptor is closed first, so one NewFile can create several files in turn.
    handle_->fd.Close();
    // O_EXCL with O_CREAT fails when anything stands at path, including a dangling link.
    handle_->fd.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (handle_->fd.fd >= 0) return true;
    reason = std::strerror(errno);
    return false;
}

bool NewFile::Write(std::string_view data, std::string& reason) {
    while (!data.empty()) {
        ssize_t w = write(handle_->fd.fd, data.data(), data.size());
        // EINTR is retried and a partial write continues with the rest. A zero return is reported
        // as EIO so the loop cannot spin.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            reason = std::strerror(w < 0 ? errno : EIO);
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

bool NewFile::Close(std::string& reason) {
    // The descriptor is -1 afterwards whether or not close succeeded.
    if (handle_->fd.Close() == 0) return true;
    reason = std::strerror(errno);
    return false;
}

bool RemoveFileIfPresent(const std::string& path, std::string& reason) {
    // A missing entry counts as removed.
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    reason = std::strerror(errno);
    return false;
}

std::optional<std::int64_t> FileSizeOf(const std::string& path, std::string& reason) {
    struct stat st {};
    // stat follows links, unlike EntryExists.
    if (stat(path.c_str(), &st) == 0) return static_cast<std::int64_t>(st.st_size);
    reason = std::strerror(errno);
    return std::nullopt;
}

bool ReadFileBlocks(const std::string& path, std::size_t block, const std::function<void(std::string_view)>& sink) {
    // This open follows links. With block 0 the first read returns 0, so the call returns true
    // without calling sink.
    Fd in{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return false;
    std::vector<char> buf(block);
    for (;;) {
        ssize_t n = read(in.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        sink(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
}

bool EntryExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string ReadSmallPlainFile(const std::string& path, std::uint64_t max) {
    struct stat st {};
    // A link, device, FIFO or oversized file is refused before anything is opened.
    if (lstat(path.c_str(), &st) < 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max) return {};
    // O_NONBLOCK keeps a FIFO swapped in after the lstat from blocking the open; the fstat check
    // then refuses it.
    Fd in{open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat opened {};
    // The file checked above must be the one opened, and still small.
    if (in.fd < 0 || fstat(in.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino)
        return {};
    std::string bytes;
    char buf[4096];
    for (;;) {
        ssize_t n = read(in.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};  // a read error gives no text
        if (n == 0) return bytes;
        bytes.append(buf, static_cast<std::size_t>(n));
        // A file that grew after the check is refused once more than max bytes have been read.
        if (bytes.size() > max) return {};
    }
}

void RemoveFilesExcept(const std::string& folder, const std::string& keep) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    // Names are collected first and removed afterwards, so the folder is not changed while it is
    // being read.
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == keep) continue;
        names.push_back(name);
    }
    const int dir_fd = dirfd(dir);
    for (const auto& name : names) {
        struct stat st {};
        // Without following links, a link to a folder counts as a link and is removed, while real
        // sub-folders are kept. Removal failures are ignored.
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            unlinkat(dir_fd, name.c_str(), 0);
    }
    closedir(dir);
}

}  // namespace quay::update
