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

#include <exception>
#include <functional>
#include <memory>

#include "ui/language.h"
#include "update/update_info.h"

namespace quay::app {

// What the window needs of a running service to stop it when it closes; the service
// control fills it in when the engines exist.
struct TServiceControl {
    std::function<bool()> IsActive;
    std::function<void()> Deactivate;
};

// What the update workflow needs beyond that: starting the service again after a failed
// update, and asking every client connection to disconnect (one connection's error does
// not stop the others).
struct TServiceRestart {
    std::function<void()> Activate;
    std::function<void()> DisconnectAll;
};

class TForm2 : public QWidget {
    Q_OBJECT

public:
    // `args` are the command-line arguments after the program name; any argument
    // selects command-line mode. Runs the start-up sequence; errors it does not handle
    // itself propagate to the caller (the program entry).
    explicit TForm2(const QStringList& args, QWidget* parent = nullptr);
    ~TForm2() override;

    bool IsCommandLineMode() const { return !FArgs.isEmpty(); }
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

    void SetFTPService(TServiceControl service) { FFTPService = std::move(service); }
    void SetSSHService(TServiceControl service) { FSSHService = std::move(service); }

    // ---- Update workflow (main_window_update.cpp) ----
    void SetFTPRestart(TServiceRestart restart) { FFTPRestart = std::move(restart); }
    void SetSSHRestart(TServiceRestart restart) { FSSHRestart = std::move(restart); }
    void btnCheckUpdateClick();
    void StartUpdateCheck(bool AManual);
    void ShowUpdateResult(const update::TUpdateInfo& AInfo, bool AManual);
    void InstallUpdate(const update::TUpdateInfo& AInfo);
    void StopServersForUpdate();
    void RestoreServersAfterFailedUpdate();
    void CheckUpdateErrorMarker();
    // Where the workflow finds the programs and folders it works with and how it ends
    // the process; the defaults are the running program's, tests replace them.
    struct TUpdateSetup {
        std::string RunningExe;  // the program replaced and restarted
        std::string Installer;   // quayupdater beside it
        std::string Folder;      // the private update folder
        update::TLaunchOptions Launch;
        std::function<void(int)> Exit;  // ends the process at once
    };
    TUpdateSetup& UpdateSetup() { return FUpdateSetup; }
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
    QCheckBox *chkAutoStartBoot = nullptr, *chkAutoStartServices = nullptr;
    QPushButton *btnSaveSettings = nullptr, *btnChangeVault = nullptr, *btnCheckUpdate = nullptr,
                *btnSendFeedback = nullptr;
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
    void FormCreate();
    void FormClose();
    void FormDestroy();
    void StopServices(bool wait);
    void AppendLog(QPlainTextEdit* memo, const char* tag, const QString& text);
    void ReadLanguage();
    void ApplyThemeAndLanguage();
    void cboLanguageChange(int index);
    // Version of a newer release announced by the last update check, else empty.
    QString AnnouncedUpdateVersion() const;
    // Update workflow internals.
    void InitUpdateWorkflow();
    bool DownloadWithProgress(const update::TUpdateInfo& info, std::string& path, std::string& error);
    void InstallerLaunched(bool success, const std::string& error);
    void ShowInstallFailure(const QString& text);
    update::TUpdateInfo FUpdInfo;
    TUpdateSetup FUpdateSetup;
    TServiceRestart FFTPRestart, FSSHRestart;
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
    bool FUpdateFTPWasActive = false;
    bool FUpdateSFTPWasActive = false;

    QStringList FArgs;
    TServiceControl FFTPService;
    TServiceControl FSSHService;
    std::unique_ptr<ui::ILanguageStore> FLanguageStore;
};

}  // namespace quay::app
