// Whole-file reads with a size bound, and whole-file replacement that never leaves a
// half-written file: the new content goes to a copy in the same folder, which is then
// renamed over the original, all under a lock file so that two processes editing the
// same file cannot lose each other's changes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace quay::platform {

// Content of the file, or nullopt when it is missing, unreadable or larger than max_size.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t max_size);

// Under the lock "<path>.lock": reads the current content (nullopt when the file is
// missing), calls `edit`, and when it returns a text, replaces the file with it
// atomically. Throws PlatformError on any failure; the original is then untouched.
// Fails when the existing file is larger than max_size rather than truncating it.
void EditFileAtomically(const std::string& path, std::size_t max_size,
                        const std::function<std::optional<std::string>(const std::optional<std::string>&)>& edit);

// Writes the whole file atomically (temporary copy + rename), without a lock file.
void WriteFileAtomically(const std::string& path, const std::string& content);

// Appends `data` at the end of the file (created when missing) in one write, so that
// appends of other processes land whole before or after it. False when it could not.
bool AppendToFile(const std::string& path, const std::string& data) noexcept;

}  // namespace quay::platform
