// The server without its window: the data folder and settings.ini, both account stores and
// the master password that opens them, the SSH host keys, and the FTP and SFTP engines with
// their start and stop. The window and the headless program drive the same object; what
// they show is theirs, through the reports given at construction.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // A session of FTP (peer address) or SFTP (user name, after its login) opened or
    // closed; `id` tells sessions apart. From the engines' threads, each session's close
    // reported after its opening.
    std::function<void(bool sftp, const void* id, const std::string& text)> ConnectionOpened;
    std::function<void(bool sftp, const void* id)> ConnectionClosed;
};

// What a start of one service came to.
struct ServiceStart {
    bool started = false;
    bool bad_port = false;  // the port text is no port: `error` is the refusal to show
    long long port = 0;     // the port tried (0 when the text is no port)
    std::string error;      // why it did not start
    std::string root;       // the shared folder, with a trailing delimiter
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
    // One line per host key in the SFTP storage, as "ssh-keygen -l" prints them
    // ("2048 SHA256:... (RSA)"), for operators and clients to compare on first connect.
    std::vector<std::string> HostKeyFingerprints();
    // All of the above, as an unattended start runs them, with the default share made; errors
    // of the master password and host key steps are reported, the others thrown.
    void StartUp();
    // The folder both services share unless told otherwise (set by StartUp).
    const std::string& DefaultShare() const { return FDefaultShare; }
    // The folder a service shares at start: the one kept in settings.ini, else the default.
    static std::string SharedFolder(bool sftp);
    // The port a service starts on: the one kept in settings.ini (its default when none).
    static int ConfiguredPort(bool sftp);
    // The service's refusal of a port text that is no port (language table).
    static std::string InvalidPortText(bool sftp);
    // Whether the accounts can log in: no master password protects the stores, or it was
    // given. A locked store refuses every encrypted account.
    bool AccountsUsable();
    // Starts both services (`all`, as "--autostart" does) or those the operator left running
    // (the log-on start), each on its kept folder and port; `sftp_port` replaces the SFTP port
    // when given. With the account store locked the log-on start starts nothing and says so;
    // "--autostart" listens but logs that no encrypted account can log in.
    void StartUnattended(bool all, const std::string* sftp_port);

    // ---- master password ----
    bool VaultIsProtected();
    // True when the SFTP storage opens with `candidate` and holds the host key; an error is
    // logged and counts as a wrong candidate.
    bool VerifyVaultPassword(const std::string& candidate);
    void ApplyVaultToStores(const std::string& old_password, const std::string& new_password);
    // A verified password becomes the master password and opens both stores; items found
    // there in the clear are encrypted with it (one log line gives how many).
    void KeepUnlockedPassword(const std::string& password);
    // Sets up `password` as the first master password: too short or empty ones are refused
    // with a message; items already encrypted must open with it (else nothing changes and
    // the operator is told which files do not); the plain ones are encrypted with it.
    // True when it was set.
    bool SetUpVault(const std::string& password);
    // Locks both stores while no master password was entered and one protects them, or the
    // operator refused to set one up (`refused`, remembered for the session); unlocks them
    // otherwise. A locked store refuses every write and every login.
    void UpdateStoreLocks(bool refused = false);
    bool StoresLocked() const;
    // Throws, naming the first file, when an item of either store does not open with
    // `password`; reads only.
    void CheckStoresOpenWith(const std::string& password);
    // The master password entered later in a session that started without it: unlocks a
    // protected store, or sets up a first master password, then prepares the host keys so
    // that SFTP can start. Refusals are told to the operator.
    enum class LateUnlock { Unlocked, AlreadyUnlocked, Wrong, Refused };
    LateUnlock EnterVaultPassword(const std::string& password);

    // ---- services ----
    // False, with a message, when `root` names no folder.
    bool RootIsUsable(const std::string& root);
    // Starts FTP or SFTP on `root` and the port in `port_text` (digits, 1 to 65535; other
    // text is refused without listening), and logs the start or the failure.
    ServiceStart StartFileService(bool sftp, const std::string& root, const std::string& port_text);
    // As above with the checks of the root; the failure message goes to the operator.
    bool StartFileServiceReported(bool sftp, const std::string& root, const std::string& port_text);
    // The folder a service shares (set when it starts).
    std::string ServedFolder(bool sftp) const;
    // The SSH server's settings from settings.ini (algorithm offer, session caps); applied
    // before each start of the SFTP service.
    void ApplySSHSettings();
    // FTP first, then SSH; errors are ignored, the process is about to end.
    void StopServices();
    // The operator started a service: its folder and port, and that it runs, are kept in
    // settings.ini for the next start of the program. A file that cannot be written is logged.
    void KeepServiceChoice(bool sftp, const ServiceStart& start);
    // The operator stopped the service: the next start of the program leaves it stopped.
    void ServiceStoppedByOperator(bool sftp);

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
    // Encrypts the plain items of both stores with `password`; logs how many there were.
    void SealPlainItemsOfStores(const std::string& password);

    ServerReports FReports;
    // Why an unattended start left the stores locked (the "--createaccount" refusal).
    std::string FLockReason;
    bool FSetUpRefused = false;
    std::string FDataFolder;
    std::string FDefaultShare;
    std::string FFTPRoot;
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

// The port a port field's text names: decimal digits only (blanks around them allowed) with
// a value from 1 to 65535; anything else is no port.
std::optional<int> ParsePort(const std::string& text);

// A message as one log line: its line breaks become blanks.
std::string OneLine(const std::string& text);

// An SFTP client as its log lines name it: the user name it gave (cut to the log's field
// budget) and its address, "alice (192.0.2.7)".
std::string SFTPClientLogName(const ssh::TSSHClientInfo& info);

// The day-log line of an activity-log entry: the text is cleaned of line breaks, written to
// the day file under `tag` and handed to the echo; returns it with its time in front.
std::string RecordActivity(const char* tag, const std::string& text);
// Also hands every activity-log line (with its time) to `echo`; the terminal mode prints them.
void SetActivityEcho(std::function<void(const std::string& tag, const std::string& line)> echo);

}  // namespace quay::app
