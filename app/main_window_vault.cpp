// TForm2's master password: first-run set-up, unlock at start-up, verification of a
// candidate, and the change from the settings tab with its rollback. The password is kept
// only in memory (TAppSettings and the two storages); every copy made here is wiped.
#include "app/main_window.h"

#include "crypto/error.h"
#include "ftp/server.h"
#include "ssh/ssh_server.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/file_storage.h"
#include "ui/theme/message_box.h"
#include "ui/vault_text_keys.h"

#include <initializer_list>

namespace quay::app {

namespace {

// Wipes a std::string copy of a secret when it goes out of scope.
struct Secret {
    std::string text;
    ~Secret() { crypto::Cleanse(text); }
};

// The password typed into a dialog, trimmed; the dialog's copy is overwritten.
std::string TakeTyped(QString& typed) {
    std::string text = typed.trimmed().toStdString();
    typed.fill(QChar(u'\0'));
    typed.clear();
    return text;
}

}  // namespace

bool TForm2::VerifyVaultPassword(const std::string& candidate) { return FCore->VerifyVaultPassword(candidate); }

bool TForm2::VaultIsProtected() { return FCore->VaultIsProtected(); }

void TForm2::ApplyVaultToStores(const std::string& old_password, const std::string& new_password) {
    FCore->ApplyVaultToStores(old_password, new_password);
}

void TForm2::CreateVaultControls() {
    // Beside the change button, so that a session started without the master password can
    // enter it without a restart.
    btnUnlockVault = new QPushButton(LocalisedText(ui::kTextUnlockAction), TabSetting);
    btnUnlockVault->setObjectName(QStringLiteral("btnUnlockVault"));
    btnUnlockVault->setGeometry(37, 189, 300, 25);
    connect(btnUnlockVault, &QPushButton::clicked, this,
            [this] { Guarded(QStringLiteral("master password"), [this] { btnUnlockVaultClick(); }); });
}

void TForm2::SetupVaultFirstRun() {
    if (IsCommandLineMode()) return FCore->OpenVaultUnattended();
    for (;;) {
        QString typed;
        if (!PromptPassword(LocalisedText(33), LocalisedText(34), typed)) {
            // The stores stay closed to writes and logins, as the message says.
            FCore->UpdateStoreLocks(true);
            NotifyUser(LocalisedText(35) + QStringLiteral("\n") + LocalisedText(ui::kTextUnlockLater));
            return;
        }
        Secret entry{TakeTyped(typed)};
        if (TextLength(entry.text) < kMinVaultPasswordLength) {
            NotifyUser(LocalisedText(ui::kTextTooShortAgain));
            continue;
        }
        if (!FCore->SetUpVault(entry.text)) FCore->UpdateStoreLocks(true);
        return;
    }
}

void TForm2::UnlockVault() {
    if (IsCommandLineMode()) return FCore->OpenVaultUnattended();
    constexpr int kAttempts = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        QString typed;
        if (!PromptPassword(LocalisedText(39), LocalisedText(40), typed)) {
            FCore->UpdateStoreLocks();
            NotifyUser(LocalisedText(41) + QStringLiteral("\n") + LocalisedText(ui::kTextUnlockLater));
            return;
        }
        Secret entry{TakeTyped(typed)};
        if (VerifyVaultPassword(entry.text)) {
            FCore->KeepUnlockedPassword(entry.text);
            return;
        }
        NotifyUser(QString::fromStdString(ui::LangFormat(42, {std::to_string(kAttempts - attempt)})));
    }
    FCore->UpdateStoreLocks();
    NotifyUser(LocalisedText(43) + QStringLiteral("\n") + LocalisedText(ui::kTextUnlockLater));
}

void TForm2::btnUnlockVaultClick() {
    if (!store::AppSettings().GetVaultPassword().empty()) {
        NotifyUser(LocalisedText(ui::kTextAlreadyUnlocked));
        return;
    }
    const bool unlock = VaultIsProtected();
    for (;;) {
        QString typed;
        if (!(unlock ? PromptPassword(LocalisedText(39), LocalisedText(40), typed)
                     : PromptPassword(LocalisedText(33), LocalisedText(34), typed)))
            return;
        Secret entry{TakeTyped(typed)};
        if (!unlock && TextLength(entry.text) < kMinVaultPasswordLength) {
            NotifyUser(LocalisedText(ui::kTextTooShortAgain));
            continue;
        }
        switch (FCore->EnterVaultPassword(entry.text)) {
            case ServerCore::LateUnlock::Unlocked: NotifyUser(LocalisedText(ui::kTextUnlockedNow)); return;
            case ServerCore::LateUnlock::AlreadyUnlocked: NotifyUser(LocalisedText(ui::kTextAlreadyUnlocked)); return;
            case ServerCore::LateUnlock::Wrong: NotifyUser(LocalisedText(54)); return;
            case ServerCore::LateUnlock::Refused: return;  // the set-up told why
        }
    }
}

void TForm2::btnChangeVaultClick() {
    auto& settings = store::AppSettings();
    Secret current{settings.GetVaultPassword()};
    if (QString::fromStdString(current.text).trimmed().isEmpty()) {
        NotifyUser(LocalisedText(45) + QStringLiteral("\n") + LocalisedText(46));
        return;
    }
    QString typed_new = edtSetVault->text();
    Secret next{typed_new.trimmed().toStdString()};
    typed_new.fill(QChar(u'\0'));
    if (next.text.empty()) {
        NotifyUser(LocalisedText(47));
        edtSetVault->setFocus();
        return;
    }
    if (TextLength(next.text) < kMinVaultPasswordLength) {
        NotifyUser(LocalisedText(48));
        edtSetVault->setFocus();
        return;
    }
    if (next.text == current.text) {
        NotifyUser(LocalisedText(49));
        edtSetVault->setFocus();
        return;
    }
    QString typed;
    if (!PromptPassword(LocalisedText(50), LocalisedText(51) + QStringLiteral("\n") + LocalisedText(52), typed)) {
        NotifyUser(LocalisedText(53));
        return;
    }
    Secret confirmed{TakeTyped(typed)};
    if (!VerifyVaultPassword(confirmed.text)) {
        NotifyUser(LocalisedText(54));
        return;
    }
    // Every item must open before anything is rewritten; a damaged one is named.
    try {
        FCore->CheckStoresOpenWith(current.text);
    } catch (const std::exception& e) {
        NotifyUser(QString::fromUtf8(e.what()));
        return;
    }
    if (!AskYesNo(LocalisedText(55) + QStringLiteral("\n\n") + LocalisedText(56))) return;

    // Through the Stop buttons, so that the labels stay true if the change fails and the
    // services have to run again.
    const bool ftp_ran = FTPServer().Active(), sftp_ran = SSHServer().Active();
    if (ftp_ran) btnFTPStopClick();
    if (sftp_ran) btnSFTPStopClick();

    try {
        ApplyVaultToStores(current.text, next.text);
        settings.SetVaultPassword(next.text);
        TerminateApplication();
        return;
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        // Each store may have stopped anywhere: items already under the new password go
        // back to the current one, the others are left as they are.
        for (store::AccountsBase* accounts :
             std::initializer_list<store::AccountsBase*>{&store::Accounts(), &store::SftpAccounts()}) {
            if (accounts->Storage() == nullptr) continue;
            RestoreStoragePassword(accounts->GetPath(), next.text, current.text);
            accounts->ApplyVault(current.text, current.text);
        }
        settings.SetVaultPassword(current.text);
        if (ftp_ran) btnFTPStartClick();
        if (sftp_ran) btnSFTPStartClick();
        QString message = LocalisedText(57) + ui::Isolate(error) + QStringLiteral("\n\n") + LocalisedText(58);
        const bool back = (!ftp_ran || FTPServer().Active()) && (!sftp_ran || SSHServer().Active());
        if ((ftp_ran || sftp_ran) && back)
            message += QStringLiteral("\n\n") + LocalisedText(ui::kTextServicesRestarted);
        NotifyUser(message);
    }
}

}  // namespace quay::app
