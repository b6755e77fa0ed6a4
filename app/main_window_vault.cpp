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

void TForm2::SetupVaultFirstRun() {
    if (IsCommandLineMode()) return FCore->OpenVaultUnattended();
    QString typed;
    if (!PromptPassword(LocalisedText(33), LocalisedText(34), typed)) {
        NotifyUser(LocalisedText(35));
        return;
    }
    Secret entry{TakeTyped(typed)};
    FCore->SetUpVault(entry.text);
}

void TForm2::UnlockVault() {
    if (IsCommandLineMode()) return FCore->OpenVaultUnattended();
    constexpr int kAttempts = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        QString typed;
        if (!PromptPassword(LocalisedText(39), LocalisedText(40), typed)) {
            NotifyUser(LocalisedText(41));
            return;
        }
        Secret entry{TakeTyped(typed)};
        if (VerifyVaultPassword(entry.text)) {
            FCore->KeepUnlockedPassword(entry.text);
            return;
        }
        NotifyUser(QString::fromStdString(ui::LangFormat(42, {std::to_string(kAttempts - attempt)})));
    }
    NotifyUser(LocalisedText(43) + QStringLiteral("\n") + LocalisedText(44));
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
    if (!AskYesNo(LocalisedText(55) + QStringLiteral("\n\n") + LocalisedText(56))) return;

    // The program ends after the change, so the tabs are not updated.
    if (FTPServer().Active()) FTPServer().SetActive(false);
    if (SSHServer().Active()) SSHServer().SetActive(false);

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
        NotifyUser(LocalisedText(57) + ui::Isolate(error) + QStringLiteral("\n\n") + LocalisedText(58));
    }
}

}  // namespace quay::app
