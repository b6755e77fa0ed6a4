// File operations of the storage folder: listing items by extension, whole-file reads, and
// crash-safe writes (scratch file in the same folder, flushed, then renamed over the item).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crypto/error.h"

namespace quay::store::files {

// Names (file names without their extension) of the regular files in folder whose
// extension, in lower case, is "." + ext; each name once, compared without regard to
// letter case. An absent folder gives an empty list.
std::vector<std::string> ListItemNames(const std::string& folder, const std::string& ext);

// The path of the item file of name: folder/name.ext, or an existing file whose name is
// exactly name and whose extension differs only in letter case.
std::string ItemPath(const std::string& folder, const std::string& name, const std::string& ext);

// The whole file, or nullopt when it cannot be opened or is not a regular file. Files
// longer than max_size give nullopt in *too_long's place (too_long set true).
std::optional<crypto::Bytes> ReadWholeFile(const std::string& path, std::size_t max_size, bool* too_long);

// Writes data to scratch, flushes it to disk, renames it over path and flushes the folder,
// so that path holds either its old or its new content whatever happens. A failure removes
// the scratch file and throws std::system_error with the system's text.
void WriteFileReplacing(const std::string& path, const std::string& scratch, crypto::ByteView data);

// "folder/_tmp.obj", or "_tmp1.obj", "_tmp2.obj", ... when the former exist.
std::string FreeScratchName(const std::string& folder);

bool Exists(const std::string& path);
// Deletes a file; false (errno kept) when it could not be deleted.
bool DeleteFile(const std::string& path);
// Moves from to to without replacing an existing to. Throws std::system_error for other
// failures.
enum class MoveResult { Moved, TargetExists, SourceMissing };
MoveResult MoveNoReplace(const std::string& from, const std::string& to);
// Creates the folder and its parents; throws std::system_error when it cannot.
void CreateFolders(const std::string& folder);
bool RemoveFolder(const std::string& folder);

std::string Join(const std::string& folder, const std::string& file);

// Test hook: called at the steps of every item write ("scratch-written", "scratch-synced",
// "renamed") and between the items of a password change ("item-done"). A hook may throw to
// simulate a failure or end the process to simulate a crash. Null in production.
using FaultHook = void (*)(const char* step);
void SetFaultHook(FaultHook hook);
void FaultPoint(const char* step);

}  // namespace quay::store::files
