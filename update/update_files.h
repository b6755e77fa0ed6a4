// The file operations of the update folder, on the system's own calls: a new file that is
// never opened through a link, bounded reads, and removal of what an earlier run left.
// Failures carry the system's reason text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quay::update {

// A file made for writing: created exclusively (nothing may stand at its place), readable
// and writable by its owner only, never through a link. Closed with the object.
class NewFile {
public:
    NewFile();
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // False with the reason when the file cannot be created.
    bool Create(const std::string& path, std::string& reason);
    // Writes all of `data`; false with the reason otherwise.
    bool Write(std::string_view data, std::string& reason);
    // Flushes and closes; false with the reason when that fails.
    bool Close(std::string& reason);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// Removes a file or link (never what a link points to). A missing one is no failure.
bool RemoveFileIfPresent(const std::string& path, std::string& reason);

// Size of a file, or nullopt with the reason.
std::optional<std::int64_t> FileSizeOf(const std::string& path, std::string& reason);

// Hands the file to `sink` in blocks of `block` bytes; false when it cannot be read.
bool ReadFileBlocks(const std::string& path, std::size_t block, const std::function<void(std::string_view)>& sink);

// True when something (a link counts, unfollowed) stands at `path`.
bool EntryExists(const std::string& path);

// The bytes of a plain file of at most `max` bytes, read without following a link and
// checked to be the file first looked at; empty for anything else or a read error.
std::string ReadSmallPlainFile(const std::string& path, std::uint64_t max);

// Removes every entry of `folder` but sub-folders and the one named `keep`; links are
// removed themselves.
void RemoveFilesExcept(const std::string& folder, const std::string& keep);

}  // namespace quay::update
