// The update client: manifest check, verified download and launch of the installer.
// No GUI types; results reach the window through the dispatcher each call is given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quay::update {

// Result of a manifest check, copied by value.
struct TUpdateInfo {
    bool HasUpdate = false;
    std::string Version;
    std::int32_t Release = -1;
    std::string URL;
    std::int64_t Size = -1;
    std::string SHA256;
    std::string ExeURL;
    std::int64_t ExeSize = -1;
    std::string ExeSHA;
    std::string Notes;
    std::string Error;
};

using TUpdateCallback = std::function<void(TUpdateInfo)>;
using TUpdateLaunchDone = std::function<void(bool success, std::string error)>;
// Runs a task on the user-interface thread (the window installs a queued invoker).
using UpdateDispatcher = std::function<void(std::function<void()>)>;

inline constexpr const char* kManifestPath = "/update-ftpsuite/version.json";
inline constexpr const char* kDefaultManifestAddress = "https://update.morvane.com/update-ftpsuite/version.json";
inline constexpr const char* kServerExecutableName = "quayserver";
inline constexpr const char* kInstallerExecutableName = "quayupdater";
inline constexpr const char* kDownloadFileName = "quayserver_new.exe";
inline constexpr const char* kUpdateFolderName = "QuayFTPUpdate";
inline constexpr const char* kErrorMarkerName = "update_error.txt";
// Environment overrides: the manifest address, and a CA bundle that only tests set.
inline constexpr const char* kManifestAddressVariable = "QUAY_UPDATE_URL";
inline constexpr const char* kTestCaVariable = "QUAY_UPDATE_TEST_CA";

// Fills a record from a manifest body as the check does after a 200 answer.
TUpdateInfo ParseManifest(std::string_view body, std::int32_t local_release);

// Build number of the running program when `exe_path` is the running executable;
// -1 for any other file (it carries no version this program can read).
std::int32_t GetLocalRelease(const std::string& exe_path);

// The manifest address: the environment override when set, else the vendor's.
std::string UpdateManifestAddress();

// The private update folder: "QuayFTPUpdate" under $XDG_CACHE_HOME (~/.cache).
std::string UpdateFolder();

// Creates `folder` (mode 0700, parents as needed) and checks that it is a real folder
// of this user that nobody else can write. False with the reason otherwise.
bool PrepareUpdateFolder(const std::string& folder, std::string& error);

// Lower-case hexadecimal SHA-256 of a file read in 4096-byte blocks; empty when it
// cannot be read.
std::string FileSha256(const std::string& path);

// Fetches and reads the manifest on a thread of its own; the callback goes through
// `dispatcher`, never from inside this call. A callback run on the worker thread could
// touch the window from there, so an empty dispatcher is refused (std::invalid_argument)
// before any thread starts.
void UpdateCheckAsync(const std::string& address, std::int32_t local_release, const UpdateDispatcher& dispatcher,
                      TUpdateCallback callback);

// Same check, on the caller's thread.
TUpdateInfo CheckManifest(const std::string& address, std::int32_t local_release);

// Progress of a download: bytes written so far and the expected total (-1 when
// unknown). Called on the downloading thread, also while no data arrives; returning
// false cancels the download.
using DownloadProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

inline constexpr const char* kDownloadCancelled = "download cancelled";

// Downloads info.ExeURL into folder/"quayserver_new.exe" and checks size and digest.
// Earlier downloads in the folder are removed first, and a download that fails or is
// cancelled is removed too, so the folder never holds an unverified program.
bool DownloadRelease(const TUpdateInfo& info, const std::string& folder, std::string& path, std::string& error,
                     const DownloadProgress& progress = {});

// Everything but the error marker in the update folder: links and files are removed,
// sub-folders left alone.
void RemoveOldDownloads(const std::string& folder);

// Reads and deletes the error marker "update_error.txt" of the update folder and gives
// its text as UTF-8 without leading and trailing blanks and line breaks. Nothing is read
// from a folder that fails PrepareUpdateFolder's checks; a marker that is not a plain
// file or is larger than kUpdateErrorMarkerMaxBytes is deleted unread. Empty when there
// is none or it cannot be read.
std::string TakeUpdateErrorMarker(const std::string& folder);

// Marker bytes as UTF-8: a byte-order mark names UTF-8, UTF-16LE or UTF-16BE; without
// one the bytes are taken as UTF-8. Blanks and line breaks are trimmed at both ends.
std::string DecodeMarkerText(std::string_view bytes);

// The installer's arguments: the target (the running executable), the download, the
// program to restart (the running executable again) and the verified digest.
std::vector<std::string> InstallerArguments(const std::string& running_exe, const std::string& download,
                                            const std::string& sha256);

// How the installer is elevated: the helper program (empty: the system's), and whether
// to elevate even when the working folder is writable.
struct LaunchOptions {
    std::string ElevationHelper;
    bool AlwaysElevate = false;
};

// Starts the installer on a thread of its own (elevated when the working folder needs
// it) and reports, through `dispatcher`, once it confirmed its start or failed. An empty
// dispatcher is refused as in UpdateCheckAsync.
void UpdateLaunchProgramAsync(const std::string& program, const std::vector<std::string>& args,
                              const std::string& working_dir, const UpdateDispatcher& dispatcher,
                              TUpdateLaunchDone done, LaunchOptions options = {});

}  // namespace quay::update
