// Process-wide table of shared openings, keyed by file identity.
#include "platform/file_share.h"

#include <map>
#include <utility>

namespace quay::platform {

namespace {

using Identity = std::pair<unsigned long long, unsigned long long>;

// One registered opening: which file, how it is opened and by whom. The owner is only compared by
// address here and is never dereferenced.
struct Opening {
    Identity file;
    ShareMode mode;
    const void* owner;
};

// WriterCheck holds this same mutex for its whole lifetime. While one exists, Acquire and Release
// on other threads wait, and the thread holding it must not call them.
std::mutex table_lock;  // guards openings, next_id
std::map<unsigned long long, Opening> openings;
// Ids start at 1 because id 0 in SharedOpen means that nothing is held.
unsigned long long next_id = 1;

// The check runs both ways. For example, a = {read, deny_write} and b = {write} conflict because b
// writes what a denies. Two plain readers never conflict.
bool Conflicts(const ShareMode& a, const ShareMode& b) {
    return (a.write && b.deny_write) || (a.read && b.deny_read) || (b.write && a.deny_write) || (b.read && a.deny_read);
}

// Caller holds table_lock.
bool WrittenLocked(const Identity& file, const void* except_owner) {
    // This is a linear scan of every opening in the process.
    for (const auto& [id, o] : openings)
        if (o.file == file && o.mode.write && (except_owner == nullptr || o.owner != except_owner)) return true;
    return false;
}

}  // namespace

// The source is left with id 0, so its destructor releases nothing.
SharedOpen::SharedOpen(SharedOpen&& o) noexcept : id_(std::exchange(o.id_, 0)) {}

SharedOpen& SharedOpen::operator=(SharedOpen&& o) noexcept {
    if (this != &o) {
        // The old registration is dropped before taking over the new one, so it does not stay in
        // the table.
        Release();
        id_ = std::exchange(o.id_, 0);
    }
    return *this;
}

bool SharedOpen::Acquire(int fd, ShareMode mode, const void* owner) {
    // The release comes first, so a failed identity lookup leaves this object holding nothing.
    Release();
    Identity file;
    if (!FileIdentity(fd, file.first, file.second)) return false;
    return Acquire(file.first, file.second, mode, owner);
}

bool SharedOpen::Acquire(unsigned long long device, unsigned long long file, ShareMode mode, const void* owner) {
    Release();
    const Identity key{device, file};
    // The lock is taken only after Release, which locks table_lock itself on a non-recursive
    // mutex.
    std::lock_guard g(table_lock);
    for (const auto& [id, o] : openings)
        if (o.file == key && Conflicts(o.mode, mode)) return false;
    // On a conflict the loop returns false before this point, so id_ stays 0 from the earlier
    // Release.
    id_ = next_id++;
    openings.emplace(id_, Opening{key, mode, owner});
    return true;
}

void SharedOpen::Release() {
    if (id_ == 0) return;
    std::lock_guard g(table_lock);
    openings.erase(id_);
    id_ = 0;
}

// The lock is taken here and held until the WriterCheck is destroyed.
WriterCheck::WriterCheck() : lock_(table_lock) {}

bool WriterCheck::Written(int fd, const void* except_owner) const {
    Identity file;
    // A file whose identity cannot be read counts as not written.
    if (!FileIdentity(fd, file.first, file.second)) return false;
    return WrittenLocked(file, except_owner);
}

bool WriterCheck::Written(unsigned long long device, unsigned long long file, const void* except_owner) const {
    return WrittenLocked({device, file}, except_owner);
}

}  // namespace quay::platform
