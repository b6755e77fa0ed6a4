// Download of a release into the private update folder, with the size limits, the
// overall deadline, progress and cancel, and the SHA-256 check of the file.
#include <openssl/evp.h>

#include <filesystem>
#include <memory>

#include "platform/limits.h"
#include "update/ascii.h"
#include "update/http_get.h"
#include "update/update_files.h"
#include "update/update_info.h"

namespace quay::update {

// Hashes the file in 4096-byte blocks and returns the digest as lowercase hex, 64 characters for
// SHA-256. Any failure to start, read, update or finish returns empty text.
std::string FileSha256(const std::string& path) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
    bool hashed = true;
    if (!ReadFileBlocks(path, 4096,
                        [&](std::string_view block) {
                            // Once an update fails, hashed stays false and short-circuiting skips
                            // the digest call for every later block.
                            hashed = hashed && EVP_DigestUpdate(ctx.get(), block.data(), block.size()) == 1;
                        }) ||
        !hashed)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        // High nibble first, then the low one: the byte 0xA7 becomes "a7".
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

// The error marker is spared so TakeUpdateErrorMarker can still read what an earlier run left
// there.
void RemoveOldDownloads(const std::string& folder) { RemoveFilesExcept(folder, kErrorMarkerName); }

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
        std::string ignored;
        RemoveFileIfPresent(path, ignored);
        error = std::move(reason);
        return false;
    };

    // A fresh file every time, never through a link left in its place.
    std::string reason;
    if (!RemoveFileIfPresent(path, reason)) {
        error = "download: cannot remove " + path + ": " + reason;
        return false;
    }
    NewFile out;
    if (!out.Create(path, reason)) {
        error = "download: cannot create " + path + ": " + reason;
        return false;
    }

    // The manifest's size is an exact bound when given; otherwise the program-wide cap applies.
    const std::int64_t limit = info.ExeSize > 0 ? info.ExeSize : limits::kUpdateDownloadMaxBytes;
    std::int64_t received = 0;
    bool too_large = false;
    bool cancelled = false;
    std::string write_error;
    HttpGetRequest request;
    request.url = info.ExeURL;
    request.connect_timeout_ms = limits::kUpdateConnectTimeoutMs;
    request.total_timeout_ms = limits::kUpdateDownloadDeadlineMs;
    request.stall_timeout_ms = limits::kUpdateDownloadStallMs;
    if (progress) {
        request.keep_going = [&](std::int64_t, std::int64_t announced) {
            // Progress total: the manifest's size first, then the size the server announced, and
            // -1 when neither is known.
            const std::int64_t total = info.ExeSize > 0 ? info.ExeSize : announced > 0 ? announced : -1;
            if (progress(received, total)) return true;
            // Recorded so the outcome is reported as a cancel rather than as a transport error.
            cancelled = true;
            return false;
        };
    }
    HttpGetResult got = HttpGet(request, [&](std::string_view chunk) {
        // The check comes before counting, so received never passes limit: with a limit of 1000
        // and 990 received, a 20-byte chunk stops the transfer without being written.
        if (received + static_cast<std::int64_t>(chunk.size()) > limit) {
            too_large = true;
            return false;
        }
        received += static_cast<std::int64_t>(chunk.size());
        return out.Write(chunk, write_error);
    });
    // The file is closed on every path before any reporting; a close failure only shows when no
    // write failed first, so the earlier write error is kept.
    if (!out.Close(reason) && write_error.empty()) write_error = reason;

    // Cancel is checked first, and too_large before got.error, because a stop asked for by the
    // sink or keep_going leaves got.error empty.
    if (cancelled) return fail(kDownloadCancelled);
    if (too_large) {
        return fail(
            (info.ExeSize > 0 ? "download: larger than the announced " : "download: larger than the limit of ") +
            std::to_string(limit) + " bytes");
    }
    if (!write_error.empty()) return fail("download: " + path + ": " + write_error);
    if (!got.error.empty()) return fail("download: " + got.error);
    // After redirects the last answer must still be 200; OnBody passed nothing from any other
    // status to the file.
    if (got.status != 200) return fail("download HTTP " + std::to_string(got.status));

    // The size is measured on disk rather than taken from the received count.
    const std::optional<std::int64_t> written = FileSizeOf(path, reason);
    if (!written) return fail("download: " + path + ": " + reason);
    const std::int64_t size = *written;
    if (info.ExeSize > 0 && size != info.ExeSize) {
        return fail("size mismatch: got " + std::to_string(size) + " expected " + std::to_string(info.ExeSize));
    }
    // The manifest digest may be upper case while FileSha256 yields lower case. A hashing failure
    // returns empty text, which never equals the non-empty ExeSHA, so it ends as a mismatch.
    if (FileSha256(path) != AsciiLower(info.ExeSHA)) return fail("sha256 mismatch");
    // A final call reports completion; its return value is ignored because the download is already
    // finished.
    if (progress) progress(size, size);
    return true;
}

}  // namespace quay::update
