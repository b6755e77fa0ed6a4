// File-system helpers the application layer needs: the executable's location, folder
// tests and creation, the temporary folder. Folders the program keeps end with kPathDelim.
#pragma once

#include <string>

namespace quay::platform {

extern const char kPathDelim;
// Every character that separates folders in a path: "/" on POSIX, "\\/" on Windows.
extern const char* const kPathDelims;

// Appends the path separator unless the text already ends with one (empty stays empty).
std::string IncludeTrailingDelimiter(std::string path);

// Full path of the running executable, and its folder with a trailing separator.
std::string ExecutablePath();
std::string ExecutableFolder();

bool FileExists(const std::string& path);       // a non-folder entry exists
bool DirectoryExists(const std::string& path);  // a folder exists

// Creates the folder and every missing parent; throws PlatformError when it cannot.
void ForceDirectories(const std::string& path);

// The user's temporary folder with a trailing separator.
std::string TempFolder();

// Creates (or truncates) `name` inside `folder` and deletes it again. False when either
// step fails, so the caller knows whether it may keep files there.
bool ProbeWritable(const std::string& folder, const std::string& name);

}  // namespace quay::platform
