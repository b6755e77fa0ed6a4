// The server's start-up steps, master password, host keys and services without a window.
#include "app/core/server_core.h"

#include "app/core/app_info.h"
#include "app/core/cli_password.h"
#include "app/core/vault.h"
#include "crypto/base64.h"
#include "crypto/digest.h"
#include "crypto/error.h"
#include "ftp/server.h"
#include "ftp/vfs/file_handlers.h"
#include "platform/data_folder.h"
#include "platform/day_log.h"
#include "platform/fs.h"
#include "platform/limits.h"
#include "ssh/connection_factory.h"
#include "ssh/host_key.h"
#include "ssh/sftp_server.h"
#include "ssh/ssh_server.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/file_storage.h"
#include "store/host_key_items.h"
#include "ui/language.h"
#include "ui/vault_text_keys.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace quay::app {

namespace {

// Looks up a localised text by its key in the current interface language.
std::string Text(int key) { return std::string(ui::LangText(key)); }

// An engine error quotes client text inside a longer message of its own.
constexpr std::size_t kLoggedErrorMax = 1024;

// Wipes a copy of a secret when it goes out of scope.
struct Secret {
    std::string text;
    ~Secret() { crypto::Cleanse(text); }
};

// A "[vault] " line: the fixed tag, the localised text and the error's own text.
std::string VaultLine(int key, const std::exception& e) { return "[vault] " + Text(key) + e.what(); }

// The files of a survey as one list for a message.
std::string FileList(const std::vector<StoredItem>& items) {
    std::string list;
    // A separator goes only between entries, so {"a","b"} gives "a, b". Each name is isolated for
    // right-to-left text.
    for (const StoredItem& item : items) list += (list.empty() ? "" : ", ") + ui::IsolateText(item.file);
    return list;
}

std::string WithTrailingSlash(std::string path) {
    // An empty path becomes "/".
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::string Trimmed(const std::string& s) {
    // Unlike the terminal answer, this also strips carriage returns and line feeds.
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The language keys of one service's lines.
struct ServiceTexts {
    const char* name;
    int default_port;
    int started_key;
};

ServiceTexts TextsOf(bool sftp) { return sftp ? ServiceTexts{"SFTP", 22, 71} : ServiceTexts{"FTP", 21, 64}; }

// RecordActivity and SetActivityEcho can run on different threads. The mutex serialises the call
// of the echo and its replacement.
std::mutex g_echo_mutex;
std::function<void(const std::string&, const std::string&)> g_echo;

}  // namespace

// Each run of CR and LF becomes at most one space, and none at the start. For example, "a\r\nb"
// gives "a b", "\nx" gives "x" and "a\n" gives "a ".
std::string OneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (char c : text) {
        const bool lf = c == '\n' || c == '\r';
        if (!lf) line.push_back(c);
        else if (!line.empty() && line.back() != ' ') line.push_back(' ');
    }
    return line;
}

// The log file gets the sanitised text. The echo and the return value get the same text with a
// local time in front. The lock is held while the echo runs, so an echo must not call
// RecordActivity or SetActivityEcho: the std::mutex is not recursive.
std::string RecordActivity(const char* tag, const std::string& text) {
    // Client-chosen text (user names, paths) must not start a line of its own.
    const std::string clean = platform::SanitizeLogText(text);
    std::string line = platform::FormatLogTime(platform::LocalTime(platform::LogClock::now())) + " " + clean;
    platform::WriteLogFile(tag, clean);
    std::lock_guard lock(g_echo_mutex);
    if (g_echo) g_echo(tag, line);
    return line;
}

void SetActivityEcho(std::function<void(const std::string& tag, const std::string& line)> echo) {
    std::lock_guard lock(g_echo_mutex);
    g_echo = std::move(echo);
}

std::string SFTPClientLogName(const ssh::TSSHClientInfo& info) {
    // Only the user name is cut to the log field size; the remote address is added in full.
    return platform::CutLogField(info.User) + " (" + info.TCPConnection.RemoteAddress + ")";
}

// FileStorage1 backs the SSH server and the SFTP accounts; FileStorageFTP1 backs the FTP accounts.
// The writers object is created once and handed to every FTP handler set built later.
ServerCore::ServerCore(ServerReports reports)
    : FReports(std::move(reports)), FFTPWriters(std::make_shared<ftp::vfs::OpenWriters>()) {
    FileStorage1 = std::make_unique<store::TFileStorage>();
    FileStorageFTP1 = std::make_unique<store::TFileStorage>();
    SFTPServer1 = std::make_unique<ssh::TSFTPServer>();
    SSHServer1 = std::make_unique<ssh::TSSHServer>();
    FTPServer1 = std::make_unique<ftp::TFTPServer>();

    // FTP reports pass the context and the peer address with false; SFTP reports pass the client
    // info and the user with true.
    FTPServer1->OnConnect = [this](ftp::TFTPServerContext& context) {
        if (FReports.ConnectionOpened) FReports.ConnectionOpened(false, &context, context.PeerIP());
    };
    FTPServer1->OnDisconnect = [this](ftp::TFTPServerContext& context) {
        if (FReports.ConnectionClosed) FReports.ConnectionClosed(false, &context);
    };
    FTPServer1->OnListenException = [this](const std::string& e) { LogFTP(e); };

    SSHServer1->SetStorage(FileStorage1.get());
    ssh::SSHConnectionFactoryOptions service;
    service.SFTPServer = SFTPServer1.get();  // file transfer only: no shell, exec or forwarding
    SSHServer1->SetConnectionServiceFactory(ssh::MakeConnectionServiceFactory(service));
    SSHServer1->AfterClientConnect = [this](ssh::TSSHServer&, const ssh::TSSHClientInfo& info) {
        LogSFTP(Text(69) + SFTPClientLogName(info));
        if (FReports.ConnectionOpened) FReports.ConnectionOpened(true, &info, info.User);
    };
    SSHServer1->AfterClientDisconnect = [this](ssh::TSSHServer&, const ssh::TSSHClientInfo& info) {
        LogSFTP(Text(74) + SFTPClientLogName(info));
        if (FReports.ConnectionClosed) FReports.ConnectionClosed(true, &info);
    };
    // A locked storage refuses every login before it reads an item: say why.
    FileStorage1->SetOnCheckUserPass(
        [this](store::TStorage& storage, store::StorageClientInfo& info, const std::string&, bool& accept) {
            // Logs only a refusal on a locked storage. Accepted logins, and refusals on an
            // unlocked storage, pass without a line here.
            if (!accept && storage.Locked()) LogSFTP(ui::LangFormat(ui::kTextLoginLocked, {info.User}));
        });
    SSHServer1->OnClientError = [this](ssh::TSSHServer&, const ssh::TSSHClientInfo& info, const std::exception& e) {
        // Error texts quote what the client sent (names of requests, its identification).
        LogSFTP(SFTPClientLogName(info) + ": " + platform::CutLogField(e.what(), kLoggedErrorMax));
    };
}

ServerCore::~ServerCore() {
    // The process-wide account stores must not keep pointers to these storages.
    if (store::Accounts().Storage() == FileStorageFTP1.get()) store::Accounts().SetStorage(nullptr);
    if (store::SftpAccounts().Storage() == FileStorage1.get()) store::SftpAccounts().SetStorage(nullptr);
}

void ServerCore::LogFTP(const std::string& text) const {
    if (FReports.LogFTP) FReports.LogFTP(text);
}

void ServerCore::LogSFTP(const std::string& text) const {
    if (FReports.LogSFTP) FReports.LogSFTP(text);
}

void ServerCore::Notify(const std::string& text) const {
    if (FReports.Notify) FReports.Notify(text);
}

// Any exception, including one that is not a std::exception, ends up as a log line and a
// notification, and nothing escapes. For example, where "host key" with message "x" logs "host
// key: x".
void ServerCore::Guarded(const std::string& where, const std::function<void()>& work) {
    std::string message;
    try {
        work();
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown error";
    }
    LogFTP(where + ": " + message);
    Notify(message);
}

void ServerCore::OpenDataFolder() {
    FDataFolder = platform::DataFolder();
    // The etc folder is created before the settings file inside it is named.
    platform::ForceDirectories(FDataFolder + "etc");
    store::AppSettings().SetIniPath(FDataFolder + "etc/settings.ini");
}

void ServerCore::BindFTPStore() {
    auto& settings = store::AppSettings();
    auto& ftp_accounts = store::Accounts();
    ftp_accounts.SetStorage(FileStorageFTP1.get());
    ftp_accounts.SetPath(FDataFolder + "etc/ftp/");
    try {
        // A failure to open the FTP store with the kept password only notifies the operator;
        // start-up goes on.
        ftp_accounts.ApplyVault(settings.GetVaultPassword(), settings.GetVaultPassword());
    } catch (const std::exception& e) {
        Notify(Text(59) + "\n" + ui::IsolateText(e.what()) + "\n" + Text(60));
    }
    platform::ForceDirectories(FDataFolder + "etc/ftp");

    const store::FtpEngineOptions options = settings.GetFtpEngineOptions();
    // The range is set from a clean state, so a new range may lie wholly above or below the old.
    FTPServer1->SetPASVBoundPortMin(0);
    FTPServer1->SetPASVBoundPortMax(0);
    FTPServer1->SetPASVBoundPortMin(static_cast<std::uint16_t>(options.PassivePortMin));
    FTPServer1->SetPASVBoundPortMax(static_cast<std::uint16_t>(options.PassivePortMax));
    FTPServer1->PassiveAddress.clear();
    if (!options.PassiveAddress.empty()) {
        // CanonicalAddress gives an empty result for text that is not IPv4. The address then stays
        // empty, because it was cleared above.
        FTPServer1->PassiveAddress = net::CanonicalAddress(options.PassiveAddress, net::IpVersion::v4);
        if (FTPServer1->PassiveAddress.empty()) {
            LogFTP("FTPPassiveAddress is not an IPv4 address and is ignored: " + options.PassiveAddress);
        }
    }
    FTPServer1->AllowAnonymousLogin = false;
    FTPServer1->MaxConnections = limits::kFtpMaxConnections;
    FTPServer1->MaxConnectionsPerAddress = static_cast<std::size_t>(options.MaxConnectionsPerAddress);
}

void ServerCore::BindSFTPStore() {
    try {
        platform::ForceDirectories(SFTPStoragePath());
    } catch (const std::exception&) {
        // Best effort: the SFTP store reports a missing folder when it is used.
    }
    auto& sftp_accounts = store::SftpAccounts();
    sftp_accounts.SetStorage(FileStorage1.get());
    sftp_accounts.SetPath(SFTPStoragePath());
    // The cipher is set on the SFTP storage only.
    FileStorage1->SetAlgorithm(store::saAES256_cbc);
}

void ServerCore::StartUp() {
    // Order matters: data folder and settings first, then both stores are bound before the vault
    // is opened, and the vault is opened before the host key, which needs a readable storage.
    OpenDataFolder();
    FDefaultShare = GetDefaultRoot();
    try {
        platform::ForceDirectories(FDefaultShare);
    } catch (const std::exception&) {
        // Starting the services reports a missing share.
    }
    BindFTPStore();
    BindSFTPStore();
    // Each step is guarded, so a vault or key failure is reported while start-up continues and the
    // services can still be started.
    Guarded("master password", [this] { OpenVaultUnattended(); });
    Guarded("host key", [this] { EnsureHostKey(); });
    const int sftp_port = store::AppSettings().GetSFTPPort();
    // A stored port outside 1 to 65535 falls back to 22; a stored 0, for example, gives 22.
    SSHServer1->SetPort(sftp_port >= 1 && sftp_port <= 65535 ? sftp_port : 22);
    SFTPServer1->DefaultRootPath = SharedFolder(true);
}

bool ServerCore::VaultIsProtected() { return VaultProtects(SFTPStoragePath(), store::AppSettings().VaultExists()); }

bool ServerCore::VerifyVaultPassword(const std::string& candidate) {
    try {
        // Any exception during the check counts as a wrong password and is logged.
        return HostKeyOpensWith(SFTPStoragePath(), candidate);
    } catch (const std::exception& e) {
        LogFTP(VaultLine(ui::kTextVaultCheckFailed, e));
        return false;
    }
}

void ServerCore::ApplyVaultToStores(const std::string& old_password, const std::string& new_password) {
    store::Accounts().ApplyVault(old_password, new_password);
    store::SftpAccounts().ApplyVault(old_password, new_password);
}

void ServerCore::SealPlainItemsOfStores(const std::string& password) {
    int sealed = 0;
    // The sealed counts of both folders are added together, and a line is logged only when the
    // total is above zero.
    for (const std::string& path : {FDataFolder + "etc/ftp/", SFTPStoragePath()})
        sealed += SealPlainItems(path, password);
    if (sealed > 0) LogFTP("[vault] " + ui::LangFormat(ui::kTextItemsSealed, {std::to_string(sealed)}));
}

void ServerCore::KeepUnlockedPassword(const std::string& password) {
    // The password is kept and the locks are recomputed before sealing, so the storages are open
    // when items are rewritten. A sealing failure is logged, but the password stays kept.
    store::AppSettings().SetVaultPassword(password);
    FSetUpRefused = false;
    FLockReason.clear();
    UpdateStoreLocks();
    try {
        // Items written in the clear (by older versions) do not stay so beside sealed ones.
        SealPlainItemsOfStores(password);
        ApplyVaultToStores(password, password);
    } catch (const std::exception& e) {
        LogFTP(VaultLine(ui::kTextVaultApplyFailed, e));
    }
}

bool ServerCore::SetUpVault(const std::string& password) {
    // An empty password and a too-short one are refused with their own notifications. Nothing is
    // written in either case.
    if (password.empty()) {
        Notify(Text(35));
        return false;
    }
    if (TextLength(password) < kMinVaultPasswordLength) {
        Notify(Text(36));
        return false;
    }
    try {
        // Items already encrypted (a store kept from an earlier set-up) must open with this
        // password; then only the plain ones are encrypted, and nothing is rewritten when
        // some were made with another password.
        std::vector<StoredItem> foreign;
        for (const std::string& path : {FDataFolder + "etc/ftp/", SFTPStoragePath()}) {
            StorageSurvey survey = SurveyStorage(path, password);
            foreign.insert(foreign.end(), survey.foreign.begin(), survey.foreign.end());
        }
        // Any foreign item in either folder stops the set-up before anything is unlocked or
        // written.
        if (!foreign.empty()) {
            Notify(ui::LangFormat(ui::kTextOtherPassword, {FileList(foreign)}));
            return false;
        }
        // Both storages are unlocked before sealing, so the writes go through.
        FileStorageFTP1->SetLocked(false);
        FileStorage1->SetLocked(false);
        for (const std::string& path : {FDataFolder + "etc/ftp/", SFTPStoragePath()}) SealPlainItems(path, password);
        ApplyVaultToStores(password, password);
    } catch (const std::exception& e) {
        Notify(Text(37) + "\n" + ui::IsolateText(e.what()));
        // On failure no password has been kept yet, so the locks are recomputed from the folders
        // as they are now.
        UpdateStoreLocks();
        return false;
    }
    // The password is kept only after both folders were sealed without error.
    store::AppSettings().SetVaultPassword(password);
    FSetUpRefused = false;
    FLockReason.clear();
    UpdateStoreLocks();
    Notify(Text(38));
    return true;
}

void ServerCore::UpdateStoreLocks(bool refused) {
    // The refused flag is sticky: only SetUpVault and KeepUnlockedPassword clear it.
    if (refused) FSetUpRefused = true;
    bool locked = false;
    // With a kept password both storages are unlocked. Without one they are locked if a set-up was
    // refused, the folder is protected, or either folder holds a sealed item. A fresh folder with
    // no sealed items stays unlocked.
    if (store::AppSettings().GetVaultPassword().empty()) {
        locked = FSetUpRefused || VaultIsProtected() || HoldsSealedItems(FDataFolder + "etc/ftp/") ||
                 HoldsSealedItems(SFTPStoragePath());
    }
    FileStorageFTP1->SetLocked(locked);
    FileStorage1->SetLocked(locked);
}

bool ServerCore::StoresLocked() const { return FileStorageFTP1->Locked() || FileStorage1->Locked(); }

void ServerCore::CheckStoresOpenWith(const std::string& password) {
    for (const std::string& path : {FDataFolder + "etc/ftp/", SFTPStoragePath()}) {
        // Throws at the first folder holding a foreign item, naming only its first file.
        const StorageSurvey survey = SurveyStorage(path, password);
        if (!survey.foreign.empty())
            throw std::runtime_error(
                ui::LangFormat(ui::kTextItemUnreadable, {ui::IsolateText(survey.foreign[0].file)}));
    }
}

void ServerCore::OpenVaultUnattended() {
    Secret handed;
    bool have = false;
    std::string problem;
    try {
        have = TakeHandedPassword(handed.text);
    } catch (const std::exception& e) {
        problem = e.what();
    }
    // Every lock reason starts with this prefix, so RunCreateAccount can throw the reason as it
    // stands.
    const std::string not_added = Text(ui::kTextAccountNotAdded) + " ";
    if (!problem.empty()) {
        // A password was meant to be given: nothing may be written in the clear instead.
        LogFTP("[cli] " + Text(ui::kTextCliUnreadable) + problem);
        FLockReason = not_added + Text(ui::kTextCliUnreadable) + problem;
        UpdateStoreLocks(true);
        return;
    }
    // On an unprotected folder, a missing password only records a reason; the stores stay writable
    // unless sealed items exist. A handed password that SetUpVault refuses locks the stores as
    // refused.
    if (!VaultIsProtected()) {
        if (!have) {
            LogFTP("[cli] " + Text(ui::kTextCliNoSetUp));
            FLockReason = not_added + Text(ui::kTextHandItOver);
        } else if (!SetUpVault(handed.text)) {
            FLockReason = not_added + Text(ui::kTextCliWrong);
            UpdateStoreLocks(true);
            return;
        }
        UpdateStoreLocks();
        return;
    }
    // On a protected folder, a missing or wrong password leaves the stores locked through
    // UpdateStoreLocks, since no password is kept.
    if (!have) {
        LogFTP("[cli] " + Text(ui::kTextCliNoUnlock));
        FLockReason = not_added + Text(ui::kTextHandItOver);
    } else if (!VerifyVaultPassword(handed.text)) {
        LogFTP("[cli] " + Text(ui::kTextCliWrong));
        FLockReason = not_added + Text(ui::kTextCliWrong);
    } else {
        KeepUnlockedPassword(handed.text);
    }
    UpdateStoreLocks();
}

ServerCore::LateUnlock ServerCore::EnterVaultPassword(const std::string& password) {
    // Returns without checking `password` once a password is already kept.
    if (!store::AppSettings().GetVaultPassword().empty()) return LateUnlock::AlreadyUnlocked;
    if (VaultIsProtected()) {
        if (password.empty() || !VerifyVaultPassword(password)) return LateUnlock::Wrong;
        KeepUnlockedPassword(password);
    } else if (!SetUpVault(password)) {
        return LateUnlock::Refused;
    }
    // The host keys could not be read or made while the stores were locked.
    Guarded("host key", [this] { EnsureHostKey(); });
    return LateUnlock::Unlocked;
}

void ServerCore::EnsureHostKey() {
    const bool have_key = FileStorage1->Keys()->HasName(kHostKeyName);
    // A locked storage that already holds the key goes on to read it below; only making a new key
    // is refused.
    if (!have_key && FileStorage1->Locked()) {
        // A key made now would be written without the master password.
        LogSFTP(Text(ui::kTextHostKeyLocked));
        SSHServer1->SetKeyNameRSA(std::string());
        return;
    }
    store::TKey* key = nullptr;
    try {
        key = FileStorage1->Keys()->FindKey(kHostKeyName);
    } catch (const std::exception& e) {
        LogSFTP(Text(76) + " (" + e.what() + ")");
        Notify(Text(61) + "\n\n" + Text(62) + "\n" + Text(63));
        // An unreadable key store leaves the SSH server with no RSA key name, after a log line and
        // a notification.
        SSHServer1->SetKeyNameRSA(std::string());
        return;
    }
    if (key == nullptr) {
        LogSFTP(ui::LangFormat(ui::kTextHostKeyMade, {"RSA"}));
        auto fresh = std::make_unique<store::TKey>();
        // A new 3072-bit RSA key is flushed to the storage before the server is given its name.
        fresh->Generate(store::aaRSA, 3072);
        fresh->SetKeyName(kHostKeyName);
        fresh->SetReady(true);
        FileStorage1->Keys()->Add(std::move(fresh), true);
        FileStorage1->Keys()->Flush();
    }
    SSHServer1->SetKeyNameRSA(kHostKeyName);
    // An Ed25519 key beside the RSA one, made once like it, and an offer that leads with
    // what current clients prefer (AEAD ciphers, curve25519); the storage was readable above.
    try {
        // An Ed25519 failure is only logged; the RSA key keeps serving.
        if (FileStorage1->Locked() && !FileStorage1->Keys()->HasName(kEd25519HostKeyName)) {
            LogSFTP(Text(ui::kTextHostKeyLocked));
        } else {
            if (store::EnsureEd25519KeyItem(*FileStorage1, kEd25519HostKeyName))
                LogSFTP(ui::LangFormat(ui::kTextHostKeyMade, {"Ed25519"}));
            SSHServer1->SetKeyNameEC(kEd25519HostKeyName);
        }
    } catch (const std::exception& e) {
        LogSFTP(std::string("Ed25519: ") + e.what());
    }
    SSHServer1->Options().SetPreferModernAlgorithms(true);
    // Only password authentication is offered.
    SSHServer1->SetAuthentications(ssh::SetOf(ssh::atPassword));
}

std::vector<std::string> ServerCore::HostKeyFingerprints() {
    std::vector<std::string> lines;
    // RSA comes first, then Ed25519. A key that is missing is skipped.
    for (const char* name : {kHostKeyName, kEd25519HostKeyName}) {
        try {
            const store::TKey* key = FileStorage1->Keys()->FindKey(name);
            if (key == nullptr) continue;
            const ssh::SshKey ssh_key(key->KeyCopy());
            std::string hash = crypto::Base64Encode(crypto::Digest(crypto::DigestAlg::Sha256, ssh_key.PublicBlob()));
            while (!hash.empty() && hash.back() == '=') hash.pop_back();
            const bool ed25519 = ssh_key.BlobName() == "ssh-ed25519";
            // The size as ssh-keygen gives it: an Ed25519 key counts as 256 bits.
            const unsigned bits = ed25519 ? 256 : ssh_key.Key().Bits();
            lines.push_back(std::to_string(bits) + " SHA256:" + hash + (ed25519 ? " (ED25519)" : " (RSA)"));
        } catch (const std::exception&) {
            // A key that cannot be read has no fingerprint to show.
        }
    }
    return lines;
}

void ServerCore::ApplySSHSettings() {
    const auto& settings = store::AppSettings();
    // StartFileService calls this before each SFTP activation, so changed settings apply from the
    // next start.
    ssh::ApplyAlgorithmPolicy(*SSHServer1, settings.GetAllowLegacySSHAlgorithms());
    SSHServer1->Options().SetMaxSessions(settings.GetSFTPMaxSessions());
    SSHServer1->Options().SetMaxSessionsPerUser(settings.GetSFTPMaxSessionsPerUser());
    SSHServer1->Options().SetMaxSessionsPerAddress(settings.GetSFTPMaxSessionsPerAddress());
    // Both address families on one socket, as the FTP service listens on both.
    SSHServer1->Options().SetIPVersion(ssh::ivIPBoth);
}

bool ServerCore::RootIsUsable(const std::string& root) {
    // The root must be non-empty and must exist; otherwise the operator is notified with the path.
    if (!root.empty() && platform::DirectoryExists(root)) return true;
    Notify(Text(32) + ui::IsolateText(root));
    return false;
}

std::optional<int> ParsePort(const std::string& text) {
    const std::string trimmed = Trimmed(text);
    // At most five digits keeps the value inside int before the range check. "08080" gives 8080;
    // "+21", "21a", "0" and "70000" are refused.
    if (trimmed.empty() || trimmed.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : trimmed) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return value;
}

std::string ServerCore::InvalidPortText(bool sftp) { return Text(sftp ? 29 : 28); }

std::string ServerCore::SharedFolder(bool sftp) {
    const auto& settings = store::AppSettings();
    const std::string kept = sftp ? settings.GetSFTPRoot() : settings.GetFTPRoot();
    // A stored folder gets a trailing slash; an empty one falls back to the default root as
    // returned.
    return kept.empty() ? GetDefaultRoot() : WithTrailingSlash(kept);
}

int ServerCore::ConfiguredPort(bool sftp) {
    const auto& settings = store::AppSettings();
    return sftp ? settings.GetSFTPPort() : settings.GetFTPPort();
}

ServiceStart ServerCore::StartFileService(bool sftp, const std::string& root_text, const std::string& port_text) {
    const ServiceTexts texts = TextsOf(sftp);
    auto log = [this, sftp](const std::string& line) { sftp ? LogSFTP(line) : LogFTP(line); };
    ServiceStart start;
    // The root gets its trailing slash first, so even a refused start reports the normalised root.
    start.root = WithTrailingSlash(root_text);
    const std::optional<int> port = ParsePort(port_text);
    if (!port) {
        // Refused before anything listens: text that is no port never falls back to another.
        start.bad_port = true;
        start.error = InvalidPortText(sftp);
        log(Text(66) + start.error);
        return start;
    }
    start.port = *port;
    try {
        if (sftp) {
            // Root, port and SSH settings are all set before the server is activated.
            SFTPServer1->DefaultRootPath = start.root;
            SSHServer1->SetPort(*port);
            ApplySSHSettings();
            SSHServer1->SetActive(true);
        } else {
            ftp::vfs::FileHandlerSettings settings;
            settings.RootDirectory = start.root;
            // The refused-path diagnostics go with the day logs in the data folder, which the
            // program may write; the executable's folder may be shared or read-only.
            settings.DiagLogFolder = platform::DataFolder() + "logs/";
            settings.Authenticate = [this](const std::string& user, const std::string& password) {
                if (FileStorageFTP1->Locked()) {
                    LogFTP(ui::LangFormat(ui::kTextLoginLocked, {user}));
                    return false;
                }
                return store::Accounts().Authenticate(user, password);
            };
            settings.LogFTP = [this](const std::string& line) {
                // The login lines carry their tag in the interface language.
                for (int key : {69, 70}) {
                    // A line starting with the English tag of key 69 or 70 gets that tag replaced
                    // by the interface language's text; the rest of the line is kept.
                    const std::string_view tag = ui::LangText(key, ui::lgEnglish);
                    if (line.compare(0, tag.size(), tag) == 0) return LogFTP(Text(key) + line.substr(tag.size()));
                }
                LogFTP(line);
            };
            settings.Writers = FFTPWriters;
            // A new handler set is built on each FTP start, and it shares the constructor's
            // writers object.
            FFTPHandlers = std::make_unique<ftp::vfs::FTPFileHandlers>(std::move(settings));
            FFTPHandlers->Attach(*FTPServer1);
            // The FTP root shown by ServedFolder is recorded only after the handlers have been
            // attached.
            FFTPRoot = start.root;
            FTPServer1->DefaultPort = static_cast<std::uint16_t>(*port);
            FTPServer1->SetActive(true);
        }
    } catch (const std::exception& e) {
        start.error = e.what();
        log(Text(66) + start.error);
        return start;
    }
    // The success lines are written only when activation did not throw.
    log(ui::LangFormat(texts.started_key, {std::to_string(*port)}));
    log(Text(65) + start.root);
    start.started = true;
    return start;
}

void ServerCore::KeepServiceChoice(bool sftp, const ServiceStart& start) {
    // What served is what the next start restores; a settings file that cannot be written
    // costs only that, the service runs.
    try {
        auto& settings = store::AppSettings();
        if (sftp) {
            settings.SetSFTPRoot(start.root);
            settings.SetSFTPPort(static_cast<int>(start.port));
            settings.SetSFTPRunning(true);
        } else {
            settings.SetFTPRoot(start.root);
            settings.SetFTPPort(static_cast<int>(start.port));
            settings.SetFTPRunning(true);
        }
    } catch (const std::exception& e) {
        LogFTP(std::string("settings.ini: ") + e.what());
    }
}

void ServerCore::ServiceStoppedByOperator(bool sftp) {
    try {
        // Only the running flag is cleared; root and port stay for the next start.
        sftp ? store::AppSettings().SetSFTPRunning(false) : store::AppSettings().SetFTPRunning(false);
    } catch (const std::exception& e) {
        LogFTP(std::string("settings.ini: ") + e.what());
    }
}

// Accounts can be used with a kept password, or when no vault protects the folder.
bool ServerCore::AccountsUsable() { return !store::AppSettings().GetVaultPassword().empty() || !VaultIsProtected(); }

void ServerCore::StartUnattended(bool all, const std::string* sftp_port) {
    const auto& settings = store::AppSettings();
    // With `all` (autostart and terminal mode) both services start whatever their running flags
    // say, even while the stores are locked. Without it (the log-on start) only flagged services
    // start, and none while locked. The bool indexes the array as 0 for FTP and 1 for SFTP.
    const bool run[2] = {all || settings.GetFTPRunning(), all || settings.GetSFTPRunning()};
    const bool usable = AccountsUsable();
    for (bool sftp : {false, true}) {
        if (!run[sftp]) continue;
        const std::string name = TextsOf(sftp).name;
        auto log = [this, sftp](const std::string& line) { sftp ? LogSFTP(line) : LogFTP(line); };
        if (!usable && !all) {
            // The log-on start: nobody unlocked, so nothing claims to be running.
            log(name + " was not started: the account store is locked (the master password was not given).");
            continue;
        }
        // `sftp_port` replaces only the SFTP port. Otherwise the stored port goes through
        // ParsePort too, so a stored 0 is refused rather than replaced.
        const std::string port = sftp && sftp_port ? *sftp_port : std::to_string(ConfiguredPort(sftp));
        bool started = false;
        Guarded(name + " start", [&] { started = StartFileServiceReported(sftp, SharedFolder(sftp), port); });
        // "--autostart" listens as asked, but must not look as if its accounts could log in.
        if (started && !usable)
            log(name +
                " is running, but the account store is locked: no encrypted account can log in until the "
                "master password is given.");
    }
}

bool ServerCore::StartFileServiceReported(bool sftp, const std::string& root, const std::string& port_text) {
    if (!RootIsUsable(root)) return false;
    const ServiceStart start = StartFileService(sftp, root, port_text);
    // A bad port is notified with its own text; any other failure is described from its error
    // text.
    if (start.bad_port) Notify(start.error);
    else if (!start.started) Notify(DescribeStartError(TextsOf(sftp).name, start.port, start.error));
    return start.started;
}

// The SFTP root is the server's path, set by StartUp or by the last start; the FTP root exists
// only after a successful FTP start.
std::string ServerCore::ServedFolder(bool sftp) const { return sftp ? SFTPServer1->DefaultRootPath : FFTPRoot; }

void ServerCore::StopServices() {
    for (const auto& stop : {std::function<void()>([this] { FTPServer1->SetActive(false); }),
                             std::function<void()>([this] { SSHServer1->SetActive(false); })}) {
        // Each stop runs in its own try block, so an FTP failure does not leave SSH listening.
        try {
            stop();
        } catch (...) {
            // Stopping goes on regardless: the process is about to end.
        }
    }
}

void ServerCore::CreateAccount(const std::string& name, const std::string& password) {
    // The FTP store is written first; if the SFTP add throws, the FTP account is already there.
    store::Accounts().AddAccount(name, password);
    store::SftpAccounts().AddAccount(name, password);
}

void ServerCore::RunCreateAccount(const std::string* name, const std::string* password) {
    // A locked store throws the recorded reason, or the generic "hand it over" text when no reason
    // was recorded.
    if (StoresLocked())
        throw std::runtime_error(FLockReason.empty() ? Text(ui::kTextAccountNotAdded) + " " + Text(ui::kTextHandItOver)
                                                     : FLockReason);
    const std::string vault = store::AppSettings().GetVaultPassword();
    // The kept password is applied to the FTP store even when no account is given. The SFTP store
    // gets its path and the password only when one is.
    store::Accounts().ApplyVault(vault, vault);
    if (name == nullptr || password == nullptr) return;
    auto& sftp_accounts = store::SftpAccounts();
    sftp_accounts.SetPath(SFTPStoragePath());
    sftp_accounts.ApplyVault(vault, vault);
    CreateAccount(*name, *password);
}

std::string ServerCore::DescribeStartError(const std::string& service, long long port, const std::string& error) {
    // The error text is matched by substrings, and the first match wins: a taken or refused port
    // is checked before an address that cannot be assigned, and anything else gets the generic
    // text. The port is isolated, like the name.
    auto has = [&error](const char* part) { return error.find(part) != std::string::npos; };
    // Right to left, "FTP" and the port stay where the sentence puts them.
    const std::string name = ui::IsolateText(service);
    // The socket layer's texts for a refused or taken port, and for a foreign address.
    const bool port_taken =
        has("10013") || has("10048") || has("forbidden") || has("already in use") || has("Permission denied");
    if (port_taken) return name + Text(78) + ui::IsolateText(std::to_string(port)) + Text(79) + "\n\n" + Text(80);
    if (has("10049") || has("Cannot assign requested address")) return name + Text(81);
    return name + Text(82) + "\n\n" + Text(83);
}

}  // namespace quay::app
