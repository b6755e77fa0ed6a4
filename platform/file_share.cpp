// Process-wide table of shared openings, keyed by file identity.
#include "platform/file_share.h"

#include <map>
#include <mutex>
#include <utility>

namespace quay::platform {

namespace {

struct Opening {
    std::pair<unsigned long long, unsigned long long> file;
    ShareMode mode;
};

std::mutex table_lock;  // guards openings, next_id
std::map<unsigned long long, Opening> openings;
unsigned long long next_id = 1;

bool Conflicts(const ShareMode& a, const ShareMode& b) {
    return (a.write && b.deny_write) || (a.read && b.deny_read) || (b.write && a.deny_write) || (b.read && a.deny_read);
}

}  // namespace

SharedOpen::SharedOpen(SharedOpen&& o) noexcept : id_(std::exchange(o.id_, 0)) {}

SharedOpen& SharedOpen::operator=(SharedOpen&& o) noexcept {
    if (this != &o) {
        Release();
        id_ = std::exchange(o.id_, 0);
    }
    return *this;
}

bool SharedOpen::Acquire(int fd, ShareMode mode) {
    Release();
    std::pair<unsigned long long, unsigned long long> file;
    if (!FileIdentity(fd, file.first, file.second)) return false;
    std::lock_guard g(table_lock);
    for (const auto& [id, o] : openings)
        if (o.file == file && Conflicts(o.mode, mode)) return false;
    id_ = next_id++;
    openings.emplace(id_, Opening{file, mode});
    return true;
}

void SharedOpen::Release() {
    if (id_ == 0) return;
    std::lock_guard g(table_lock);
    openings.erase(id_);
    id_ = 0;
}

}  // namespace quay::platform
