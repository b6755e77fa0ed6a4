// TForm2: the main window of quayserver. It owns the controls of the FTP, SFTP and
// Settings tabs, the user-dialog routines, the activity logs and the orderly stop of
// both services when it closes. Later parts of the application (service control,
// master password, settings tab, updates, connection lists, language) extend this
// class in files of their own.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/core/server_core.h"
#include "app/core/vault.h"
#include "app/feedback/feedback.h"
#include "ui/language.h"
#include "update/update_info.h"

namespace quay::app {

// What the window needs of a running service to stop it when it closes; the service
// control fills it in when the engines exist.
struct ServiceControl {
    std::function<bool()> IsActive;
    std::function<void()> Deactivate;
};

// What the update workflow needs beyond that: starting the service again, with the port
// and root it had, after a failed update.
struct ServiceRestart {
    std::function<void()> Activate;
};

// Where the update installer may be, in this order: beside the running program (an installed
// copy), in the build tree's "updater" folder beside the program's "app" folder, and in
// "libexec/quay" beside an installed program's "bin". The first executable one is used.
std::vector<std::string> InstallerPlaces(const std::string& running_exe);
std::string FindInstaller(const std::string& running_exe);

class TForm2 : public QWidget {
    Q_OBJECT

public:
    // `args` are the command-line arguments after the program name; any argument but
    // "--login" alone selects command-line mode. Runs the start-up sequence; errors it does
    // not handle itself propagate to the caller (the program entry).
    explicit TForm2(const QStringList& args, QWidget* parent = nullptr);
    ~TForm2() override;

    bool IsCommandLineMode() const { return !FArgs.isEmpty() && !IsLoginStart(); }
    // Started by the log-on entry: interactive, and the services the operator left running
    // start once the stores are unlocked.
    bool IsLoginStart() const;
    const QStringList& Arguments() const { return FArgs; }

    // User dialogs; in command-line mode they write "[cli] " lines to the FTP log.
    void NotifyUser(const QString& text);
    bool AskYesNo(const QString& text);
    bool PromptPassword(const QString& caption, const QString& text, QString& value);

    // Activity logs: callable from any thread; the caller never waits for the UI.
    void LogFTP(const QString& text);
    void LogSFTP(const QString& text);
    static void WriteLogFile(const QString& tag, const QString& text);

    // Runs `work` on the UI thread later; safe from any thread, never waits. An error
    // escaping `work` is reported, not passed on to the event loop.
    void RunOnUIThread(std::function<void()> work);

    // Runs `work` now and reports any error it raises instead of letting it escape a
    // slot: through the FTP log and NotifyUser. Returns false when it failed.
    bool Guarded(const QString& where, const std::function<void()>& work) noexcept;

    // Reports an error that nothing else handled: a line in the FTP log, then NotifyUser
    // (queued when `queued`, for callers inside event delivery). Never throws.
    void ReportError(const QString& where, const QString& message, bool queued = false) noexcept;

    const QString& RootDirectory() const { return FRootDirectory; }
    const QString& SFTPRootDirectory() const { return FSFTPRootDirectory; }
    const QString& SFTPStoragePath() const { return FSFTPStoragePath; }

    // Interface language: the switch run by the language list, and the relabelling of
    // every control (also at start-up).
    void SetLanguage(int index);
    void ApplyLanguage();
    // Text of a language-table key in the current language.
    QString LocalisedText(int key) const;

    // Settings tab: fields from settings.ini, validation and saving, and the start of
    // both services when the settings ask for it.
    void LoadSettingsFields();
    void btnSaveSettingsClick();
    void AutoStartServices();

    // Feedback form.
    void UpdateFeedbackButton();
    void btnSendFeedbackClick();
    bool PostFeedback();
    static bool IsValidEmail(const QString& text);
    static int CountWords(const QString& text);
    // Longest a feedback post may take before it counts as not sent.
    void SetFeedbackTimeLimit(long ms) { FFeedbackTimeLimitMs = ms; }

    void SetFTPService(ServiceControl service) { FFTPService = std::move(service); }
    void SetSSHService(ServiceControl service) { FSSHService = std::move(service); }

    // ---- service control (FTP and SFTP tabs) ----
    void btnFTPStartClick();
    void btnFTPStopClick();
    void btnFTPBrowseClick();
    void btnFTPAccountsClick();
    void btnSFTPStartClick();
    void btnSFTPStopClick();
    void btnSFTPBrowseClick();
    void btnSFTPAccountsClick();
    // The message shown when a service cannot start.
    static QString DescribeStartError(const QString& service, long long port, const QString& error);
    // Folder picker opening in `folder` (when it exists); true and the folder chosen.
    bool BrowseForFolder(const QString& title, QString& folder);
    // Looks up the host key in the SFTP storage, generating it once when missing.
    void EnsureHostKey();

    // ---- master password ----
    void SetupVaultFirstRun();
    void UnlockVault();
    // True when the SFTP storage opens with `candidate` and holds the host key. Uses a
    // storage object of its own, so a wrong candidate never reaches the live stores.
    bool VerifyVaultPassword(const std::string& candidate);
    // True when a master password was set up and actually protects the SFTP storage (a
    // store first written without one holds its host key unencrypted).
    bool VaultIsProtected();
    void ApplyVaultToStores(const std::string& old_password, const std::string& new_password);
    void btnChangeVaultClick();
    // Enters the master password later in a session that started without it (unlock, or a
    // first set-up); always reachable from the Settings tab.
    void btnUnlockVaultClick();
    // The optional copy of the master password in the desktop keyring: the unlock from it
    // at start-up (false when it is off, absent, locked or holds no password that opens the
    // stores), keeping the unlocked password there, and the check box that turns it on or off.
    bool UnlockFromKeyring();
    void KeepVaultInKeyring();
    void chkVaultKeyringClick(bool on);

    // Ends the program once the event loop runs (queued); tests replace it.
    std::function<void()> TerminateApplication;

    // Adds an account with its password to the FTP store, then to the SFTP store.
    void CreateAccount(const std::string& name, const std::string& password);

    // ---- connection lists ----
    // A session opened or closed (callable from any thread; applied on the UI thread in
    // the order reported). `id` tells the sessions apart, `text` is what the list shows.
    void ConnectionOpened(bool sftp, const void* id, const std::string& text);
    void ConnectionClosed(bool sftp, const void* id);
    // Empties a service's list; reports from before are dropped (the service stopped).
    void ClearConnectionList(bool sftp);

    // The engines and stores the window owns.
    ftp::TFTPServer& FTPServer() { return FCore->FTPServer(); }
    ssh::TSSHServer& SSHServer() { return FCore->SSHServer(); }
    ssh::TSFTPServer& SFTPServer() { return FCore->SFTPServer(); }
    store::TFileStorage& SFTPStorage() { return FCore->SFTPStorage(); }
    store::TFileStorage& FTPStorage() { return FCore->FTPStorage(); }

    // ---- Update workflow (main_window_update.cpp) ----
    void SetFTPRestart(ServiceRestart restart) { FFTPRestart = std::move(restart); }
    void SetSSHRestart(ServiceRestart restart) { FSSHRestart = std::move(restart); }
    void btnCheckUpdateClick();
    void StartUpdateCheck(bool AManual);
    void ShowUpdateResult(const update::TUpdateInfo& AInfo, bool AManual);
    void InstallUpdate(const update::TUpdateInfo& AInfo);
    void StopServersForUpdate();
    // True when every service that ran before is running again.
    bool RestoreServersAfterFailedUpdate();
    void CheckUpdateErrorMarker();
    // Where the workflow finds the programs and folders it works with and how it ends
    // the process; the defaults are the running program's, tests replace them.
    struct UpdateWiring {
        std::string RunningExe;  // the program replaced and restarted
        std::string Installer;   // quayupdater beside it
        std::string Folder;      // the private update folder
        update::LaunchOptions Launch;
        std::function<void(int)> Exit;  // ends the process at once
        // Brings the update client's results onto the user-interface thread.
        update::UpdateDispatcher Dispatch;
    };
    UpdateWiring& UpdateSetup() { return FUpdateSetup; }
    const update::TUpdateInfo& UpdInfo() const { return FUpdInfo; }
    // True from the moment the application starts to quit; late results are dropped.
    bool ApplicationTerminating() const;

    // Controls, by the names the language table and the theme look them up with.
    QTabWidget* TabControl1 = nullptr;
    QWidget *TabFTP = nullptr, *TabSFTP = nullptr, *TabSetting = nullptr;

    QLabel *lblFTPPort = nullptr, *lblFTPRoot = nullptr, *lblFTPStatus = nullptr;
    QLineEdit *edtFTPPort = nullptr, *edtFTPRoot = nullptr;
    QPushButton *btnFTPBrowse = nullptr, *btnFTPStart = nullptr, *btnFTPStop = nullptr, *btnFTPAccounts = nullptr;
    QPlainTextEdit* MemoFTP = nullptr;
    QListWidget* lbFTPConnections = nullptr;

    QLabel *lblSFTPPort = nullptr, *lblSFTPRoot = nullptr, *lblSFTPStatus = nullptr;
    QLineEdit *edtSFTPPort = nullptr, *edtSFTPRoot = nullptr;
    QPushButton *btnSFTPBrowse = nullptr, *btnSFTPStart = nullptr, *btnSFTPStop = nullptr, *btnSFTPAccounts = nullptr;
    QPlainTextEdit* MemoSFTP = nullptr;
    QListWidget* lbSFTPConnections = nullptr;

    QLabel *lblSetFTPPort = nullptr, *lblSetSFTPPort = nullptr, *lblSetVault = nullptr, *lblVaultHint = nullptr;
    QLineEdit *edtSetFTPPort = nullptr, *edtSetSFTPPort = nullptr, *edtSetVault = nullptr;
    QCheckBox *chkAutoStartBoot = nullptr, *chkAutoStartServices = nullptr, *chkVaultKeyring = nullptr;
    QPushButton *btnSaveSettings = nullptr, *btnChangeVault = nullptr, *btnCheckUpdate = nullptr,
                *btnSendFeedback = nullptr, *btnUnlockVault = nullptr;
    QLabel *lblLanguage = nullptr, *lblUpdateInfo = nullptr;
    QComboBox* cboLanguage = nullptr;
    QLabel *lblEmailHint = nullptr, *lblFeedbackHint = nullptr, *lblCopyright = nullptr, *Label1 = nullptr,
           *Label2 = nullptr;
    QLineEdit* EditEmail = nullptr;
    QPlainTextEdit* memFeedback = nullptr;

    QTimer* TimerFeedback = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void CreateVaultControls();
    void CreateEngines();
    void ConnectControls();
    void FormCreate();
    void RunCommandLine();
    void StartServices();
    void StartServicesLeftRunning();
    // The tab captions name the port each service runs on, or will start on.
    void RefreshTabCaptions();
    // A running service's folder cannot be edited or browsed: it would not be the one shared.
    void ShowServiceRunning(bool sftp, bool running);
    void RefreshButtonSkins();
    // The controls and texts of one service tab, and the steps both tabs share.
    struct ServiceTabControls;
    ServiceTabControls ServiceTab(bool sftp);
    void StartService(bool sftp);
    void StopService(bool sftp, const std::function<bool()>& active, const std::function<void()>& deactivate);
    void FormClose();
    void FormDestroy();
    void StopServices(bool wait);
    void AppendLog(QPlainTextEdit* memo, const char* tag, const QString& text);
    // Lines from other threads wait here and reach the memo in one batch per turn of the
    // event loop, so a flood of log lines costs the UI thread one append per batch, and
    // never more lines than the memo keeps.
    struct MemoQueue {
        std::mutex lock;
        QStringList lines;
        bool posted = false;
    };
    MemoQueue FFTPMemoQueue, FSFTPMemoQueue;
    MemoQueue& QueueOf(QPlainTextEdit* memo) { return memo == MemoSFTP ? FSFTPMemoQueue : FFTPMemoQueue; }
    void FlushMemoQueue(QPlainTextEdit* memo);
    void ReadLanguage();
    void ApplyThemeAndLanguage();
    void cboLanguageChange(int index);
    void ConnectSettingsControls();
    void FitLayoutToTexts();
    void ConnectFeedbackControls();
    void FeedbackInputChange();
    void FeedbackEnter();
    void FeedbackExit();
    void EmailEnter();
    void EmailExit();
    // Version of a newer release announced by the last update check, else empty.
    QString AnnouncedUpdateVersion() const;
    // Update workflow internals.
    void InitUpdateWorkflow();
    bool DownloadWithProgress(const update::TUpdateInfo& info, std::string& path, std::string& error);
    void InstallerLaunched(bool success, const std::string& error);
    void ShowInstallFailure(const QString& text);
    update::TUpdateInfo FUpdInfo;
    UpdateWiring FUpdateSetup;
    ServiceRestart FFTPRestart, FSSHRestart;
    bool FUpdateInstalling = false;
    bool FUpdateTerminating = false;

    // Fields of the window (the update record joins them with the update workflow).
    QString FRootDirectory;
    QString FSFTPRootDirectory;
    QString FSFTPStoragePath;
    QString FFeedbackEmail;
    QString FFeedbackText;
    QString FFeedbackVersion;
    bool FApplyingLanguage = false;
    long FFeedbackTimeLimitMs = feedback::kFeedbackTimeoutMs;
    QString FFeedbackError;  // transport error of the last feedback post
    bool FUpdateFTPWasActive = false;
    bool FUpdateSFTPWasActive = false;

    QStringList FArgs;
    // The open sessions of FTP [0] and SFTP [1] in the order they opened (UI thread only),
    // and the count of stops, which ends the reports made before them.
    std::vector<std::pair<const void*, QString>> FSessions[2];
    std::atomic<unsigned> FConnectionGeneration[2] = {0, 0};
    // The engines, the storages and the start-up steps without a window.
    std::unique_ptr<ServerCore> FCore;
    ServiceControl FFTPService;
    ServiceControl FSSHService;
    std::unique_ptr<ui::ILanguageStore> FLanguageStore;
};

}  // namespace quay::app
