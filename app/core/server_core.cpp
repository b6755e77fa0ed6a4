// The server's start-up steps, master password, host keys and services without a window.
#include "app/core/server_core.h"

#include "app/core/app_info.h"
#include "app/core/cli_password.h"
#include "app/core/vault.h"
#include "crypto/error.h"
#include "ftp/server.h"
#include "ftp/vfs/file_handlers.h"
#include "platform/data_folder.h"
#include "platform/day_log.h"
#include "platform/fs.h"
#include "platform/limits.h"
#include "ssh/connection_factory.h"
#include "ssh/sftp_server.h"
#include "ssh/ssh_server.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/file_storage.h"
#include "store/host_key_items.h"
#include "ui/language.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

namespace quay::app {

namespace {

std::string Text(int key) { return std::string(ui::LangText(key)); }

// Wipes a copy of a secret when it goes out of scope.
struct Secret {
    std::string text;
    ~Secret() { crypto::Cleanse(text); }
};

std::string ErrorClassName(const std::exception& e) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name ? name : typeid(e).name();
    std::free(name);
    return text;
}

std::string ErrorLine(const char* prefix, const std::exception& e) {
    return prefix + ErrorClassName(e) + ": " + e.what();
}

std::string WithTrailingSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::string Trimmed(const std::string& s) {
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

std::mutex g_echo_mutex;
std::function<void(const std::string&, const std::string&)> g_echo;

}  // namespace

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

ServerCore::ServerCore(ServerReports reports)
    : FReports(std::move(reports)), FFTPWriters(std::make_shared<ftp::vfs::OpenWriters>()) {
    FileStorage1 = std::make_unique<store::TFileStorage>();
    FileStorageFTP1 = std::make_unique<store::TFileStorage>();
    SFTPServer1 = std::make_unique<ssh::TSFTPServer>();
    SSHServer1 = std::make_unique<ssh::TSSHServer>();
    FTPServer1 = std::make_unique<ftp::TFTPServer>();

    FTPServer1->OnConnect = [this](ftp::TFTPServerContext&) {
        if (FReports.FTPConnectionsChanged) FReports.FTPConnectionsChanged();
    };
    FTPServer1->OnDisconnect = FTPServer1->OnConnect;
    FTPServer1->OnListenException = [this](const std::string& e) { LogFTP(e); };

    SSHServer1->SetStorage(FileStorage1.get());
    ssh::SSHConnectionFactoryOptions service;
    service.SFTPServer = SFTPServer1.get();  // file transfer only: no shell, exec or forwarding
    SSHServer1->SetConnectionServiceFactory(ssh::MakeConnectionServiceFactory(service));
    SSHServer1->AfterClientConnect = [this](ssh::TSSHServer&, const ssh::TSSHClientInfo& info) {
        LogSFTP(Text(69) + info.User);
        if (FReports.SFTPConnectionsChanged) FReports.SFTPConnectionsChanged();
    };
    SSHServer1->AfterClientDisconnect = [this](ssh::TSSHServer&, const ssh::TSSHClientInfo& info) {
        LogSFTP(Text(74) + info.User);
        if (FReports.SFTPConnectionsChanged) FReports.SFTPConnectionsChanged();
    };
    SSHServer1->OnClientError = [this](ssh::TSSHServer&, const ssh::TSSHClientInfo& info, const std::exception& e) {
        LogSFTP(info.User + ": " + e.what());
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
    platform::ForceDirectories(FDataFolder + "etc");
    store::AppSettings().SetIniPath(FDataFolder + "etc/settings.ini");
}

void ServerCore::BindFTPStore() {
    auto& settings = store::AppSettings();
    auto& ftp_accounts = store::Accounts();
    ftp_accounts.SetStorage(FileStorageFTP1.get());
    ftp_accounts.SetPath(FDataFolder + "etc/ftp/");
    try {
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
    FileStorage1->SetAlgorithm(store::saAES256_cbc);
}

void ServerCore::StartUp() {
    OpenDataFolder();
    FDefaultShare = GetDefaultRoot();
    try {
        platform::ForceDirectories(FDefaultShare);
    } catch (const std::exception&) {
        // Starting the services reports a missing share.
    }
    BindFTPStore();
    BindSFTPStore();
    Guarded("master password", [this] { OpenVaultUnattended(); });
    Guarded("host key", [this] { EnsureHostKey(); });
    const int sftp_port = store::AppSettings().GetSFTPPort();
    SSHServer1->SetPort(sftp_port >= 1 && sftp_port <= 65535 ? sftp_port : 22);
    SFTPServer1->DefaultRootPath = FDefaultShare;
}

bool ServerCore::VaultIsProtected() { return VaultProtects(SFTPStoragePath(), store::AppSettings().VaultExists()); }

bool ServerCore::VerifyVaultPassword(const std::string& candidate) {
    try {
        return HostKeyOpensWith(SFTPStoragePath(), candidate);
    } catch (const std::exception& e) {
        LogFTP(ErrorLine("[vault] 口令校验失败: ", e));
        return false;
    }
}

void ServerCore::ApplyVaultToStores(const std::string& old_password, const std::string& new_password) {
    store::Accounts().ApplyVault(old_password, new_password);
    store::SftpAccounts().ApplyVault(old_password, new_password);
}

void ServerCore::KeepUnlockedPassword(const std::string& password) {
    store::AppSettings().SetVaultPassword(password);
    try {
        ApplyVaultToStores(password, password);
    } catch (const std::exception& e) {
        LogFTP(ErrorLine("[vault] 应用主口令到存储失败: ", e));
    }
}

void ServerCore::SetUpVault(const std::string& password) {
    if (password.empty()) {
        Notify(Text(35));
        return;
    }
    if (TextLength(password) < kMinVaultPasswordLength) {
        Notify(Text(36));
        return;
    }
    // From the empty password: a store first written without a master password (a start
    // in command-line mode) is encrypted now instead of being left readable by anyone.
    try {
        ApplyVaultToStores(std::string(), password);
    } catch (const std::exception& e) {
        Notify(Text(37) + "\n" + ui::IsolateText(e.what()));
        return;
    }
    store::AppSettings().SetVaultPassword(password);
    Notify(Text(38));
}

void ServerCore::OpenVaultUnattended() {
    Secret handed;
    if (!VaultIsProtected()) {
        if (!TakeHandedPassword(handed.text)) {
            LogFTP("[cli] 首次运行未提供主口令，命令行模式跳过交互设置");
            return;
        }
        SetUpVault(handed.text);
        return;
    }
    if (!TakeHandedPassword(handed.text)) {
        LogFTP("[cli] 命令行模式未提供主口令，跳过解锁（账号库与 SFTP 不可用）");
        return;
    }
    if (!VerifyVaultPassword(handed.text)) {
        LogFTP("[cli] The master password handed over is wrong: the account store and SFTP are unavailable.");
        return;
    }
    KeepUnlockedPassword(handed.text);
}

void ServerCore::EnsureHostKey() {
    store::TKey* key = nullptr;
    try {
        key = FileStorage1->Keys()->FindKey(kHostKeyName);
    } catch (const std::exception& e) {
        LogSFTP(std::string("主机密钥读取失败: ") + e.what());
        LogSFTP(Text(76));
        Notify(Text(61) + "\n\n" + Text(62) + "\n" + Text(63));
        SSHServer1->SetKeyNameRSA(std::string());
        return;
    }
    if (key == nullptr) {
        LogSFTP(Text(77));
        auto fresh = std::make_unique<store::TKey>();
        fresh->Generate(store::aaRSA, 2048);
        fresh->SetKeyName(kHostKeyName);
        fresh->SetReady(true);
        FileStorage1->Keys()->Add(std::move(fresh), true);
        FileStorage1->Keys()->Flush();
    }
    SSHServer1->SetKeyNameRSA(kHostKeyName);
    // An Ed25519 key beside the RSA one, made once like it, and an offer that leads with
    // what current clients prefer (AEAD ciphers, curve25519); the storage was readable above.
    try {
        if (store::EnsureEd25519KeyItem(*FileStorage1, kEd25519HostKeyName)) LogSFTP(Text(77));
        SSHServer1->SetKeyNameEC(kEd25519HostKeyName);
    } catch (const std::exception& e) {
        LogSFTP(std::string("Ed25519: ") + e.what());
    }
    SSHServer1->Options().SetPreferModernAlgorithms(true);
    SSHServer1->SetAuthentications(ssh::SetOf(ssh::atPassword));
}

bool ServerCore::RootIsUsable(const std::string& root) {
    if (!root.empty() && platform::DirectoryExists(root)) return true;
    Notify(Text(32) + ui::IsolateText(root));
    return false;
}

long long ServicePort(const std::string& text, int fallback) {
    const std::string trimmed = Trimmed(text);
    char* end = nullptr;
    errno = 0;
    const long long value = trimmed.empty() ? 0 : std::strtoll(trimmed.c_str(), &end, 10);
    const bool number = !trimmed.empty() && *end == '\0' && errno != ERANGE;
    return number ? value : fallback;
}

ServiceStart ServerCore::StartFileService(bool sftp, const std::string& root_text, const std::string& port_text) {
    const ServiceTexts texts = TextsOf(sftp);
    auto log = [this, sftp](const std::string& line) { sftp ? LogSFTP(line) : LogFTP(line); };
    ServiceStart start;
    start.root = WithTrailingSlash(root_text);
    start.port = ServicePort(port_text, texts.default_port);
    try {
        if (start.port < 1 || start.port > 65535)
            throw std::runtime_error("Port " + std::to_string(start.port) + " is outside the range 1 to 65535");
        if (sftp) {
            SFTPServer1->DefaultRootPath = start.root;
            SSHServer1->SetPort(static_cast<int>(start.port));
            SSHServer1->SetActive(true);
        } else {
            ftp::vfs::FileHandlerSettings settings;
            settings.RootDirectory = start.root;
            // The refused-path diagnostics go with the day logs in the data folder, which the
            // program may write; the executable's folder may be shared or read-only.
            settings.DiagLogFolder = platform::DataFolder() + "logs/";
            settings.Authenticate = [](const std::string& user, const std::string& password) {
                return store::Accounts().Authenticate(user, password);
            };
            settings.LogFTP = [this](const std::string& line) {
                // The login lines carry their tag in the interface language.
                for (int key : {69, 70}) {
                    const std::string_view tag = ui::LangText(key, ui::lgEnglish);
                    if (line.compare(0, tag.size(), tag) == 0) return LogFTP(Text(key) + line.substr(tag.size()));
                }
                LogFTP(line);
            };
            settings.Writers = FFTPWriters;
            FFTPHandlers = std::make_unique<ftp::vfs::FTPFileHandlers>(std::move(settings));
            FFTPHandlers->Attach(*FTPServer1);
            FTPServer1->DefaultPort = static_cast<std::uint16_t>(start.port);
            FTPServer1->SetActive(true);
        }
    } catch (const std::exception& e) {
        start.error = e.what();
        log(Text(66) + start.error);
        return start;
    }
    // The log line shows the port as typed.
    log(ui::LangFormat(texts.started_key, {port_text}));
    log(Text(65) + start.root);
    start.started = true;
    return start;
}

bool ServerCore::StartFileServiceReported(bool sftp, const std::string& root, const std::string& port_text) {
    if (!RootIsUsable(root)) return false;
    const ServiceStart start = StartFileService(sftp, root, port_text);
    if (!start.started) Notify(DescribeStartError(TextsOf(sftp).name, start.port, start.error));
    return start.started;
}

void ServerCore::StopServices() {
    for (const auto& stop : {std::function<void()>([this] { FTPServer1->SetActive(false); }),
                             std::function<void()>([this] { SSHServer1->SetActive(false); })}) {
        try {
            stop();
        } catch (...) {
            // Stopping goes on regardless: the process is about to end.
        }
    }
}

void ServerCore::CreateAccount(const std::string& name, const std::string& password) {
    store::Accounts().AddAccount(name, password);
    store::SftpAccounts().AddAccount(name, password);
}

void ServerCore::RunCreateAccount(const std::string* name, const std::string* password) {
    const std::string vault = store::AppSettings().GetVaultPassword();
    store::Accounts().ApplyVault(vault, vault);
    if (name == nullptr || password == nullptr) return;
    auto& sftp_accounts = store::SftpAccounts();
    sftp_accounts.SetPath(SFTPStoragePath());
    sftp_accounts.ApplyVault(vault, vault);
    CreateAccount(*name, *password);
}

std::string ServerCore::DescribeStartError(const std::string& service, long long port, const std::string& error) {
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
