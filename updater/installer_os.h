// What the installer asks of the operating system: who asked for the update, the atomic
// replacement of the target, the restart and the report of a failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace quay::updater {

// Who the programs the installer starts run as: the user who asked for the update, with
// that user's session environment when the installer runs elevated.
struct Invoker {
    platform::UserId user = 0;
    bool elevated = false;
    std::optional<std::vector<std::string>> session_env;
};

// Found before the start is confirmed: the launcher (the server) still runs until then.
Invoker FindInvoker();

// The folder (without a trailing separator) and the file name of a path, with this
// system's separators.
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);

// Starts `program` in `folder` as the invoker; a failed restart is not reported: the
// replacement stands.
void Restart(const std::string& program, const std::string& folder, const Invoker& invoker);

// Shows the failure to the user where the installer has no terminal (the server started
// it): a desktop notification or a message box.
void ReportFailure(const std::string& text, const Invoker& invoker);

// Deletes the download after a successful replacement; a failure is ignored.
void RemoveSource(const std::string& path);

// The digest a caller gave, compared with the copy's without regard to case.
bool SameDigest(const std::string& computed_hex, const std::string& expected_hex);

}  // namespace quay::updater
