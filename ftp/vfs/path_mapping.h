// Virtual FTP paths and their confinement to the shared root: repair of UTF-8 names
// received one byte per character, normalisation of virtual paths, and mapping to a
// local path that can never leave the root (neither by ".." nor through a symbolic link).
#pragma once

#include "ftp/vfs/diag_log.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace quay::ftp::vfs {

// Fixed texts of refused paths and operations; the engine sends them to the client.
inline constexpr const char* kInvalidVirtualPath = "Access denied: invalid virtual path";
inline constexpr const char* kPathOutsideRoot = "Access denied: path outside root";
inline constexpr const char* kRootFolderProtected = "Access denied: the root folder cannot be changed";
inline constexpr const char* kMoveIntoItself = "Access denied: a folder cannot move into itself";
inline constexpr const char* kDirectoryDoesNotExist = "Directory does not exist";
inline constexpr const char* kFileNotFound = "File not found";
inline constexpr const char* kDirectoryNotFound = "Directory not found";
inline constexpr const char* kDirectoryNotEmpty = "Directory not empty";
inline constexpr const char* kSourceNotFound = "Source not found";
inline constexpr const char* kFileInUse = "The file is being written by another client";
inline constexpr const char* kNotRegularFile = "Not a regular file";
// RFC 959's text for 553: names with control characters, and names that cannot be told
// apart from another once decoded.
inline constexpr const char* kNameNotAllowed = "Requested action not taken. File name not allowed.";

class EPathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Re-decodes text whose characters are single received bytes as UTF-8. Text that already
// holds characters above U+00FF is decoded text and is returned unchanged, so one name
// never turns into another.
std::string RepairPathText(const std::string& text);

// Absolute virtual path ("/" = root) of `requested` seen from folder `current`.
std::string NormalizeVirtualPath(const std::string& current, const std::string& requested);

class PathMapper {
public:
    // root: the shared folder; diag_log_folder: where "diag-path.log" goes (empty: nowhere).
    PathMapper(const std::string& root, std::string diag_log_folder);

    const std::string& Root() const { return root_; }  // with a trailing "/"
    // Local path of a virtual path inside the root, or EPathError. The text is taken as it
    // is: repairing it is the caller's business, done once (a second pass would turn one
    // name into another).
    std::string MapVirtualPath(const std::string& virtual_path) const;
    bool IsRoot(const std::string& local) const;
    const DiagPathLog* DiagLog() const { return diag_.get(); }

private:
    void Diagnose(const std::string& raw, const std::string& repaired, const std::string& rel,
                  const std::string& candidate) const;

    std::string root_;                   // lexical, with trailing "/"
    std::string real_root_;              // symbolic links resolved, with trailing "/"
    std::shared_ptr<DiagPathLog> diag_;  // shared by copies of the mapper
};

}  // namespace quay::ftp::vfs
