// settings.ini options, the log-on entry and the in-memory master password.
#include "store/app_settings.h"

#include "platform/autostart.h"
#include "platform/fs.h"
#include "platform/ini_file.h"
#include "platform/limits.h"

#include <openssl/crypto.h>
#include <charconv>
#include <optional>

namespace quay::store {

namespace {

constexpr const char* kFTPPortKey = "FTPPort";
constexpr const char* kSFTPPortKey = "SFTPPort";
constexpr const char* kBootKey = "AutoStartOnBoot";
constexpr const char* kServicesKey = "AutoStartServices";
constexpr const char* kObsoleteVaultKey = "VaultPassword";

// What the operator chose for each service (see the header's last block).
constexpr const char* kFTPRootKey = "FTPRoot";
constexpr const char* kSFTPRootKey = "SFTPRoot";
constexpr const char* kFTPRunningKey = "FTPRunning";
constexpr const char* kSFTPRunningKey = "SFTPRunning";
constexpr const char* kVaultInKeyringKey = "VaultInKeyring";

// ---- SSH server settings ----
constexpr const char* kLegacySSHAlgorithmsKey = "AllowLegacySSHAlgorithms";
constexpr const char* kMaxSessionsKey = "SFTPMaxSessions";
constexpr const char* kMaxSessionsPerUserKey = "SFTPMaxSessionsPerUser";
constexpr const char* kMaxSessionsPerAddressKey = "SFTPMaxSessionsPerAddress";

// Accepts one optional leading '+', then a decimal number that must use up the whole text: "+7"
// and "-3" parse, while "+", "++5", " 12" and "12 " give nullopt.
std::optional<long long> ParseInteger(const std::string& text) {
    long long v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    if (b != e && *b == '+') ++b;
    const auto [end, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || end != e || b == e) return std::nullopt;
    return v;
}

// The bytes are overwritten before clear(), so the secret is not left behind in the string's
// buffer, which clear() keeps.
void Wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

}  // namespace

TAppSettings::~TAppSettings() { Wipe(FVaultPassword); }

void TAppSettings::SetIniPath(const std::string& path) {
    FIniPath = path;
    // With an empty path or no file yet, only the path is stored.
    if (path.empty() || !platform::FileExists(path)) return;
    // The master password was once kept in this file; it must not stay on disk.
    if (platform::ReadIniString(path, kSettingsSection, kObsoleteVaultKey))
        platform::DeleteIniKey(path, kSettingsSection, kObsoleteVaultKey);
}

// min and max are inclusive. A missing key, text that is not a number and an out-of-range value
// all give fallback: "70000" read as a port gives the default.
int TAppSettings::ReadInteger(const char* key, int fallback, int min, int max) const {
    if (FIniPath.empty()) return fallback;
    const auto text = platform::ReadIniString(FIniPath, kSettingsSection, key);
    const auto v = text ? ParseInteger(*text) : std::nullopt;
    // A value out of range is as unusable as text that is no number.
    if (!v || *v < min || *v > max) return fallback;
    // The range check keeps this cast within int.
    return static_cast<int>(*v);
}

int TAppSettings::ReadPort(const char* key, int fallback) const { return ReadInteger(key, fallback, 1, 65535); }

// Any integer other than 0 counts as on, "2" and "-1" included; a missing key, "yes" or an empty
// value counts as off.
bool TAppSettings::ReadFlag(const char* key) const {
    if (FIniPath.empty()) return false;
    const auto text = platform::ReadIniString(FIniPath, kSettingsSection, key);
    const auto v = text ? ParseInteger(*text) : std::nullopt;
    return v && *v != 0;
}

std::string TAppSettings::ReadText(const char* key) const {
    if (FIniPath.empty()) return {};
    return platform::ReadIniString(FIniPath, kSettingsSection, key).value_or(std::string());
}

void TAppSettings::WriteKey(const char* key, const std::string& value) {
    if (FIniPath.empty()) return;
    platform::WriteIniString(FIniPath, kSettingsSection, key, value);
}

int TAppSettings::GetFTPPort() const { return ReadPort(kFTPPortKey, kDefaultFTPPort); }
int TAppSettings::GetSFTPPort() const { return ReadPort(kSFTPPortKey, kDefaultSFTPPort); }
bool TAppSettings::GetAutoStartOnBoot() const { return ReadFlag(kBootKey); }
bool TAppSettings::GetAutoStartServices() const { return ReadFlag(kServicesKey); }

bool TAppSettings::GetAllowLegacySSHAlgorithms() const { return ReadFlag(kLegacySSHAlgorithmsKey); }
void TAppSettings::SetAllowLegacySSHAlgorithms(bool on) { WriteKey(kLegacySSHAlgorithmsKey, on ? "1" : "0"); }
int TAppSettings::GetSFTPMaxSessions() const { return ReadCount(kMaxSessionsKey, limits::kSshDefaultMaxSessions); }
int TAppSettings::GetSFTPMaxSessionsPerUser() const {
    return ReadCount(kMaxSessionsPerUserKey, limits::kSshDefaultMaxSessionsPerUser);
}
int TAppSettings::GetSFTPMaxSessionsPerAddress() const {
    return ReadCount(kMaxSessionsPerAddressKey, limits::kSshDefaultMaxSessionsPerAddress);
}

// Session counts accept 0 to 1000000; 0 means no limit, as the header says.
int TAppSettings::ReadCount(const char* key, int fallback) const { return ReadInteger(key, fallback, 0, 1000000); }

void TAppSettings::SetFTPPort(int port) { WriteKey(kFTPPortKey, std::to_string(port)); }
void TAppSettings::SetSFTPPort(int port) { WriteKey(kSFTPPortKey, std::to_string(port)); }
void TAppSettings::SetAutoStartServices(bool on) { WriteKey(kServicesKey, on ? "1" : "0"); }

// The key is written before the entry is changed, so a WriteKey failure leaves the entry
// untouched; a failure in ApplyBootEntry leaves the file already holding the new value.
void TAppSettings::SetAutoStartOnBoot(bool on) {
    FAutoStartOnBoot = on;
    WriteKey(kBootKey, on ? "1" : "0");
    ApplyBootEntry(on);
}

// The old password is wiped before it is replaced, so its bytes do not linger in the buffer that
// is reused.
void TAppSettings::SetVaultPassword(const std::string& password) {
    Wipe(FVaultPassword);
    FVaultPassword = password;
}

// The folder is the ini path up to and including its last delimiter: "C:\q\settings.ini" gives
// "C:\q\", so the test is for "C:\q\sftp\QuaySSHServer_RSA.key". A path with no delimiter gives a
// relative "sftp" path.
bool TAppSettings::VaultExists() const {
    if (FIniPath.empty()) return false;
    const auto cut = FIniPath.find_last_of(platform::kPathDelims);
    const std::string folder = cut == std::string::npos ? std::string() : FIniPath.substr(0, cut + 1);
    return platform::FileExists(folder + "sftp" + platform::kPathDelim + "QuaySSHServer_RSA.key");
}

void TAppSettings::ApplyBootEntry(bool enable) {
    // The entry runs this executable with the log-on switch; disabling removes the entry by the
    // same name.
    if (enable) platform::SetAutostartEntry(kBootEntryName, platform::ExecutablePath(), {kLoginSwitch});
    else platform::RemoveAutostartEntry(kBootEntryName);
}

// ---- What the operator chose for each service ----

std::string TAppSettings::GetFTPRoot() const { return ReadText(kFTPRootKey); }
std::string TAppSettings::GetSFTPRoot() const { return ReadText(kSFTPRootKey); }
// Quoted, so that blanks at either end of a folder name survive the reader's trimming.
void TAppSettings::SetFTPRoot(const std::string& folder) { WriteKey(kFTPRootKey, '"' + folder + '"'); }
// Quoted for the same reason as the FTP folder.
void TAppSettings::SetSFTPRoot(const std::string& folder) { WriteKey(kSFTPRootKey, '"' + folder + '"'); }
bool TAppSettings::GetFTPRunning() const { return ReadFlag(kFTPRunningKey); }
bool TAppSettings::GetSFTPRunning() const { return ReadFlag(kSFTPRunningKey); }
void TAppSettings::SetFTPRunning(bool on) { WriteKey(kFTPRunningKey, on ? "1" : "0"); }
void TAppSettings::SetSFTPRunning(bool on) { WriteKey(kSFTPRunningKey, on ? "1" : "0"); }
bool TAppSettings::GetVaultInKeyring() const { return ReadFlag(kVaultInKeyringKey); }
void TAppSettings::SetVaultInKeyring(bool on) { WriteKey(kVaultInKeyringKey, on ? "1" : "0"); }

// ---- FTP engine options --------------------------------------------------------------

namespace {
constexpr const char* kPassivePortMinKey = "FTPPassivePortMin";
constexpr const char* kPassivePortMaxKey = "FTPPassivePortMax";
constexpr const char* kPassiveAddressKey = "FTPPassiveAddress";
constexpr const char* kMaxPerAddressKey = "FTPMaxConnectionsPerAddress";
}  // namespace

// With no path set, the defaults from the struct come back unchanged.
FtpEngineOptions TAppSettings::GetFtpEngineOptions() const {
    FtpEngineOptions o;
    if (FIniPath.empty()) return o;
    auto number = [this](const char* key) -> std::optional<long long> {
        const auto text = platform::ReadIniString(FIniPath, kSettingsSection, key);
        return text ? ParseInteger(*text) : std::nullopt;
    };
    const auto low = number(kPassivePortMinKey), high = number(kPassivePortMaxKey);
    // The range is taken whole or not at all: half of a range would mix two intentions.
    const long long lo = low.value_or(o.PassivePortMin), hi = high.value_or(o.PassivePortMax);
    if (lo >= 1024 && hi <= 65535 && lo < hi) {
        o.PassivePortMin = static_cast<int>(lo);
        o.PassivePortMax = static_cast<int>(hi);
    }
    // The address is trimmed of spaces and tabs at both ends; a value that is only blanks leaves
    // PassiveAddress empty.
    if (const auto text = platform::ReadIniString(FIniPath, kSettingsSection, kPassiveAddressKey)) {
        const auto b = text->find_first_not_of(" \t");
        const auto e = text->find_last_not_of(" \t");
        if (b != std::string::npos) o.PassiveAddress = text->substr(b, e - b + 1);
    }
    const auto per_address = number(kMaxPerAddressKey);
    // Accepts 1 up to the engine's total connection cap; 0, a negative number or a value above the
    // cap keeps the default.
    if (per_address && *per_address >= 1 && *per_address <= static_cast<long long>(limits::kFtpMaxConnections)) {
        o.MaxConnectionsPerAddress = static_cast<int>(*per_address);
    }
    return o;
}

// ---- end of FTP engine options ---------------------------------------------------------

TAppSettings& AppSettings() {
    // A function-local static: it is built on the first call, and its destructor wipes the master
    // password when the process exits.
    static TAppSettings settings;
    return settings;
}

}  // namespace quay::store
