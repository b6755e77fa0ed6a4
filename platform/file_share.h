// Sharing rules between the open files of every session of the process: who reads, who
// writes, and what each keeps the others from doing, by file identity (not by name, so a
// second path or a link to the same file meets the same rule).
#pragma once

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

    // Registers the opening of the file open on `fd`; false (nothing registered) when it
    // conflicts with an opening already there, in either direction.
    bool Acquire(int fd, ShareMode mode);
    void Release();
    bool Held() const { return id_ != 0; }

private:
    unsigned long long id_ = 0;
};

// The identity of the file open on `fd` (device and file number), which every path and
// link to the same file shares; false when it cannot be read.
bool FileIdentity(int fd, unsigned long long& device, unsigned long long& file);

}  // namespace quay::platform
