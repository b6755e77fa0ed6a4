// Download of a release into the private update folder, with the size limits, the
// overall deadline, progress and cancel, and the SHA-256 check of the file.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/limits.h"
#include "update/ascii.h"
#include "update/http_get.h"
#include "update/update_info.h"

namespace quay::update {
namespace {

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
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (mkdir(folder.c_str(), 0700) < 0 && errno != EEXIST) {
        error = "update folder: cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    // SECURITY: the download is later installed with elevated rights; the folder must
    // be this user's own, not a link, and closed to everyone else.
    struct stat st {};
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
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        error = "update folder: " + folder + " is writable by others";
        return false;
    }
    return true;
}

std::string FileSha256(const std::string& path) {
    Fd in{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
    unsigned char block[4096];
    for (;;) {
        ssize_t n = read(in.fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), block, static_cast<std::size_t>(n)) != 1) return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

void RemoveOldDownloads(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == kErrorMarkerName) continue;
        names.push_back(name);
    }
    const int dir_fd = dirfd(dir);
    for (const auto& name : names) {
        struct stat st {};
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            unlinkat(dir_fd, name.c_str(), 0);
    }
    closedir(dir);
}

bool DownloadRelease(const TUpdateInfo& info, const std::string& folder, std::string& path, std::string& error,
                     const DownloadProgress& progress) {
    path.clear();
    error.clear();
    // SECURITY: nothing is installed that the manifest does not pin with a digest.
    if (info.ExeSHA.empty()) {
        error = "sha256 missing";
        return false;
    }
    if (!PrepareUpdateFolder(folder, error)) return false;
    RemoveOldDownloads(folder);
    path = (std::filesystem::path(folder) / kDownloadFileName).string();
    // Whatever ends the download early leaves no file a later run could launch.
    auto fail = [&](std::string reason) {
        unlink(path.c_str());
        error = std::move(reason);
        return false;
    };

    // A fresh file every time, never through a link left in its place.
    if (unlink(path.c_str()) < 0 && errno != ENOENT) {
        error = "download: cannot remove " + path + ": " + std::strerror(errno);
        return false;
    }
    Fd out{open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (out.fd < 0) {
        error = "download: cannot create " + path + ": " + std::strerror(errno);
        return false;
    }

    const std::int64_t limit = info.ExeSize > 0 ? info.ExeSize : limits::kUpdateDownloadMaxBytes;
    std::int64_t received = 0;
    bool too_large = false;
    bool cancelled = false;
    int write_errno = 0;
    HttpGetRequest request;
    request.url = info.ExeURL;
    request.connect_timeout_ms = limits::kUpdateConnectTimeoutMs;
    request.total_timeout_ms = limits::kUpdateDownloadDeadlineMs;
    request.stall_timeout_ms = limits::kUpdateDownloadStallMs;
    if (progress) {
        request.keep_going = [&](std::int64_t, std::int64_t announced) {
            const std::int64_t total = info.ExeSize > 0 ? info.ExeSize : announced > 0 ? announced : -1;
            if (progress(received, total)) return true;
            cancelled = true;
            return false;
        };
    }
    HttpGetResult got = HttpGet(request, [&](std::string_view chunk) {
        if (received + static_cast<std::int64_t>(chunk.size()) > limit) {
            too_large = true;
            return false;
        }
        received += static_cast<std::int64_t>(chunk.size());
        while (!chunk.empty()) {
            ssize_t w = write(out.fd, chunk.data(), chunk.size());
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                write_errno = w < 0 ? errno : EIO;
                return false;
            }
            chunk.remove_prefix(static_cast<std::size_t>(w));
        }
        return true;
    });
    if (out.Close() < 0 && write_errno == 0) write_errno = errno;

    if (cancelled) return fail(kDownloadCancelled);
    if (too_large) {
        return fail(
            (info.ExeSize > 0 ? "download: larger than the announced " : "download: larger than the limit of ") +
            std::to_string(limit) + " bytes");
    }
    if (write_errno != 0) return fail("download: " + path + ": " + std::strerror(write_errno));
    if (!got.error.empty()) return fail("download: " + got.error);
    if (got.status != 200) return fail("download HTTP " + std::to_string(got.status));

    struct stat st {};
    if (stat(path.c_str(), &st) < 0) return fail("download: " + path + ": " + std::strerror(errno));
    const std::int64_t size = st.st_size;
    if (info.ExeSize > 0 && size != info.ExeSize) {
        return fail("size mismatch: got " + std::to_string(size) + " expected " + std::to_string(info.ExeSize));
    }
    if (FileSha256(path) != AsciiLower(info.ExeSHA)) return fail("sha256 mismatch");
    if (progress) progress(size, size);
    return true;
}

}  // namespace quay::update
