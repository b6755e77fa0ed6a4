// TAppSettings: the program's persistent options in settings.ini, the log-on start
// entry, and the master password (memory only). Nothing is cached: every getter reads
// the file, every setter rewrites one key.
#pragma once

#include "platform/limits.h"

#include <string>

namespace quay::store {

inline constexpr const char* kSettingsSection = "Settings";
inline constexpr const char* kBootEntryName = "FTPServerMorvane";
inline constexpr const char* kAutostartSwitch = "--autostart";
// The log-on entry's switch: the window starts as usual, unlocks, then starts the services
// the operator left running.
inline constexpr const char* kLoginSwitch = "--login";
inline constexpr int kDefaultFTPPort = 21;
inline constexpr int kDefaultSFTPPort = 2222;

// ---- FTP engine options --------------------------------------------------------------
// Read from settings.ini when the FTP service is set up; the program never writes them.
// A missing or unusable value reads as its default.
struct FtpEngineOptions {
    int PassivePortMin = limits::kFtpPassivePortMin;  // key FTPPassivePortMin
    int PassivePortMax = limits::kFtpPassivePortMax;  // key FTPPassivePortMax
    // key FTPPassiveAddress: the IPv4 address PASV announces (a public address behind NAT);
    // empty: the local address of each connection. Checked by whoever applies it.
    std::string PassiveAddress;
    // key FTPMaxConnectionsPerAddress: 1 to the total cap.
    int MaxConnectionsPerAddress = static_cast<int>(limits::kFtpMaxConnectionsPerAddress);
};
// ---- end of FTP engine options ---------------------------------------------------------

class TAppSettings {
public:
    TAppSettings() = default;
    ~TAppSettings();
    TAppSettings(const TAppSettings&) = delete;
    TAppSettings& operator=(const TAppSettings&) = delete;

    // Stores the path and drops the obsolete VaultPassword key from an existing file.
    void SetIniPath(const std::string& path);
    std::string GetIniPath() const { return FIniPath; }

    int GetFTPPort() const;
    int GetSFTPPort() const;
    bool GetAutoStartOnBoot() const;
    bool GetAutoStartServices() const;
    FtpEngineOptions GetFtpEngineOptions() const;

    // Setters write their key when a path is set and do nothing otherwise; write errors
    // propagate as quay::platform::PlatformError.
    void SetFTPPort(int port);
    void SetSFTPPort(int port);
    void SetAutoStartOnBoot(bool on);  // also creates or removes the log-on entry
    void SetAutoStartServices(bool on);

    // ---- SSH server settings ----
    // "AllowLegacySSHAlgorithms": offer CBC, 64-bit block ciphers, SHA-1 key exchange and
    // signatures and the other older names besides the safe set (default off).
    bool GetAllowLegacySSHAlgorithms() const;
    void SetAllowLegacySSHAlgorithms(bool on);
    // "SFTPMaxSessions", "SFTPMaxSessionsPerUser", "SFTPMaxSessionsPerAddress": most
    // established SFTP sessions in total, of one account and from one address (0: no
    // limit; missing or not a number: the engine's defaults).
    int GetSFTPMaxSessions() const;
    int GetSFTPMaxSessionsPerUser() const;
    int GetSFTPMaxSessionsPerAddress() const;

    // The master password lives here only while the program runs; it is never written.
    std::string GetVaultPassword() const { return FVaultPassword; }
    void SetVaultPassword(const std::string& password);

    // Whether a master password was set up: the host-key file beside settings.ini.
    bool VaultExists() const;

    // Creates (enable) or removes the log-on entry that starts the window with
    // "--login"; failures propagate.
    void ApplyBootEntry(bool enable);

    // ---- What the operator chose for each service, kept across starts ----
    // The shared folder of each service ("" when the file has none: the default share),
    // whether the operator left each service running (started, and not stopped by its Stop
    // button), and whether the master password is kept in the desktop keyring.
    std::string GetFTPRoot() const;
    std::string GetSFTPRoot() const;
    void SetFTPRoot(const std::string& folder);
    void SetSFTPRoot(const std::string& folder);
    bool GetFTPRunning() const;
    bool GetSFTPRunning() const;
    void SetFTPRunning(bool on);
    void SetSFTPRunning(bool on);
    bool GetVaultInKeyring() const;
    void SetVaultInKeyring(bool on);

private:
    int ReadInteger(const char* key, int fallback, int min, int max) const;
    int ReadPort(const char* key, int fallback) const;
    bool ReadFlag(const char* key) const;
    std::string ReadText(const char* key) const;
    int ReadCount(const char* key, int fallback) const;
    void WriteKey(const char* key, const std::string& value);

    std::string FIniPath;
    bool FAutoStartOnBoot = false;
    std::string FVaultPassword;
};

// The process's one settings object, created on first use.
TAppSettings& AppSettings();

}  // namespace quay::store
