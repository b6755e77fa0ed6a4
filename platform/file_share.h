// Sharing rules between the open files of every session of the process, FTP and SFTP alike:
// who reads, who writes, and what each keeps the others from doing, by file identity (not
// by name, so a second path or a link to the same file meets the same rule). The same table
// tells whether a file is being written, so that no other session truncates, replaces or
// removes it under its writer.
#pragma once

#include <mutex>

namespace quay::platform {

struct ShareMode {
    bool read = false;        // this opening reads the file
    bool write = false;       // this opening writes it
    bool deny_read = false;   // no other opening may read it meanwhile
    bool deny_write = false;  // no other opening may write it meanwhile
};

// One registered opening; released when destroyed. Move-only.
class SharedOpen {
public:
    SharedOpen() = default;
    SharedOpen(SharedOpen&& o) noexcept;
    SharedOpen& operator=(SharedOpen&& o) noexcept;
    SharedOpen(const SharedOpen&) = delete;
    SharedOpen& operator=(const SharedOpen&) = delete;
    ~SharedOpen() { Release(); }

    // Registers the opening of the file open on `fd` (or of the file of that identity) by
    // `owner` (a session, or null); false (nothing registered) when it conflicts with an
    // opening already there, in either direction.
    bool Acquire(int fd, ShareMode mode, const void* owner = nullptr);
    bool Acquire(unsigned long long device, unsigned long long file, ShareMode mode, const void* owner = nullptr);
    void Release();
    bool Held() const { return id_ != 0; }

private:
    unsigned long long id_ = 0;
};

// Holds the table still while a caller checks that a file is not being written and then
// truncates, replaces or removes it: no opening registers in between. Hold it only around
// that check and that one change.
class WriterCheck {
public:
    WriterCheck();
    // True when an opening of the file open on `fd` (or of that identity) writes it and
    // belongs to someone other than `except_owner` (null: anyone counts).
    bool Written(int fd, const void* except_owner = nullptr) const;
    bool Written(unsigned long long device, unsigned long long file, const void* except_owner = nullptr) const;

private:
    std::unique_lock<std::mutex> lock_;
};

// The identity of the file open on `fd` (device and file number), which every path and
// link to the same file shares; false when it cannot be read.
bool FileIdentity(int fd, unsigned long long& device, unsigned long long& file);

}  // namespace quay::platform
