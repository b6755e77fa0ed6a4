// The server without its window: the data folder and settings.ini, both account stores and
// the master password that opens them, the SSH host keys, and the FTP and SFTP engines with
// their start and stop. The window and the headless program drive the same object; what
// they show is theirs, through the reports given at construction.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quay::ftp {
class TFTPServer;
namespace vfs {
class FTPFileHandlers;
class OpenWriters;
}  // namespace vfs
}  // namespace quay::ftp
namespace quay::ssh {
class TSSHServer;
class TSFTPServer;
struct TSSHClientInfo;
}  // namespace quay::ssh
namespace quay::store {
class TFileStorage;
}

namespace quay::app {

// Where the server's lines and messages go. Log lines come from any thread.
struct ServerReports {
    std::function<void(const std::string&)> LogFTP;
    std::function<void(const std::string&)> LogSFTP;
    // A message for the operator (a message box in the window, a log line when unattended).
    std::function<void(const std::string&)> Notify;
    // The connection lists changed; from the engines' threads.
    std::function<void()> FTPConnectionsChanged;
    std::function<void()> SFTPConnectionsChanged;
};

// What a start of one service came to.
struct ServiceStart {
    bool started = false;
    long long port = 0;  // the port tried (the default one for text that is no number)
    std::string error;   // why it did not start
    std::string root;    // the shared folder, with a trailing delimiter
};

class ServerCore {
public:
    explicit ServerCore(ServerReports reports);
    ~ServerCore();
    ServerCore(const ServerCore&) = delete;
    ServerCore& operator=(const ServerCore&) = delete;

    ftp::TFTPServer& FTPServer() { return *FTPServer1; }
    ssh::TSSHServer& SSHServer() { return *SSHServer1; }
    ssh::TSFTPServer& SFTPServer() { return *SFTPServer1; }
    store::TFileStorage& SFTPStorage() { return *FileStorage1; }
    store::TFileStorage& FTPStorage() { return *FileStorageFTP1; }

    // ---- start-up steps, in their order ----
    // The data folder with "etc/" and settings.ini bound to it; throws when it cannot be made.
    void OpenDataFolder();
    const std::string& DataFolder() const { return FDataFolder; }
    std::string SFTPStoragePath() const { return FDataFolder + "etc/sftp/"; }
    // The FTP account store on "etc/ftp/", opened with the password held in memory (a
    // failure is reported, not thrown), and the FTP engine's fixed limits.
    void BindFTPStore();
    // The SFTP account store on "etc/sftp/" with the cipher of its files.
    void BindSFTPStore();
    // First-run set-up or unlock of a command-line start, with the password handed over.
    void OpenVaultUnattended();
    // The host keys in the SFTP storage, made once when missing, and the SSH offer.
    void EnsureHostKey();
    // All of the above, as an unattended start runs them, with the default share made; errors
    // of the master password and host key steps are reported, the others thrown.
    void StartUp();
    // The folder both services share unless told otherwise (set by StartUp).
    const std::string& DefaultShare() const { return FDefaultShare; }

    // ---- master password ----
    bool VaultIsProtected();
    // True when the SFTP storage opens with `candidate` and holds the host key; an error is
    // logged and counts as a wrong candidate.
    bool VerifyVaultPassword(const std::string& candidate);
    void ApplyVaultToStores(const std::string& old_password, const std::string& new_password);
    // A verified password becomes the master password and opens both stores.
    void KeepUnlockedPassword(const std::string& password);
    // Sets up `password` as the first master password: too short or empty ones are refused
    // with a message, the stores are encrypted with it, and the operator is told.
    void SetUpVault(const std::string& password);

    // ---- services ----
    // False, with a message, when `root` names no folder.
    bool RootIsUsable(const std::string& root);
    // Starts FTP or SFTP on `root` and the port in `port_text` (text that is no number
    // means the service's default port), and logs the start or the failure.
    ServiceStart StartFileService(bool sftp, const std::string& root, const std::string& port_text);
    // As above with the checks of the root; the failure message goes to the operator.
    bool StartFileServiceReported(bool sftp, const std::string& root, const std::string& port_text);
    // The SSH server's settings from settings.ini (algorithm offer, session caps); applied
    // before each start of the SFTP service.
    void ApplySSHSettings();
    // FTP first, then SSH; errors are ignored, the process is about to end.
    void StopServices();

    // Adds an account with its password to the FTP store, then to the SFTP store.
    void CreateAccount(const std::string& name, const std::string& password);
    // "--createaccount name password": opens both stores with the password in memory and
    // adds the account; with fewer arguments nothing is added. Errors are thrown.
    void RunCreateAccount(const std::string* name, const std::string* password);

    // The message of a service that cannot start.
    static std::string DescribeStartError(const std::string& service, long long port, const std::string& error);

    // Runs `work`; an error is logged under `where` and told to the operator.
    void Guarded(const std::string& where, const std::function<void()>& work);

private:
    void LogFTP(const std::string& text) const;
    void LogSFTP(const std::string& text) const;
    void Notify(const std::string& text) const;

    ServerReports FReports;
    std::string FDataFolder;
    std::string FDefaultShare;
    // Storages first: the servers that use them are destroyed before them.
    std::unique_ptr<store::TFileStorage> FileStorage1;
    std::unique_ptr<store::TFileStorage> FileStorageFTP1;
    std::unique_ptr<ssh::TSFTPServer> SFTPServer1;
    std::unique_ptr<ssh::TSSHServer> SSHServer1;
    std::unique_ptr<ftp::vfs::FTPFileHandlers> FFTPHandlers;
    // Files open for upload, kept across restarts of the FTP service.
    std::shared_ptr<ftp::vfs::OpenWriters> FFTPWriters;
    std::unique_ptr<ftp::TFTPServer> FTPServer1;
};

// The port a port field's text asks for: a whole decimal number (blanks around it allowed),
// else `fallback`. A number outside 1..65535 is returned as it is, for the caller to refuse
// rather than wrap to another port.
long long ServicePort(const std::string& text, int fallback);

// An SFTP client as its log lines name it: the user name it gave (cut to the log's field
// budget) and its address, "alice (192.0.2.7)".
std::string SFTPClientLogName(const ssh::TSSHClientInfo& info);

// The day-log line of an activity-log entry: the text is cleaned of line breaks, written to
// the day file under `tag` and handed to the echo; returns it with its time in front.
std::string RecordActivity(const char* tag, const std::string& text);
// Also hands every activity-log line (with its time) to `echo`; the terminal mode prints them.
void SetActivityEcho(std::function<void(const std::string& tag, const std::string& line)> echo);

}  // namespace quay::app
