// TForm2's master password: first-run set-up, unlock at start-up, verification of a
// candidate, and the change from the settings tab with its rollback. The password is kept
// only in memory (TAppSettings and the two storages); every copy made here is wiped.
#include "app/main_window.h"

#include "app/cli_password.h"
#include "app/vault_check.h"
#include "crypto/error.h"
#include "ftp/server.h"
#include "ssh/ssh_server.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/file_storage.h"
#include "ui/theme/message_box.h"

#include <cxxabi.h>

#include <cstdlib>
#include <initializer_list>

#include <QCoreApplication>
#include <typeinfo>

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

int Length(const std::string& utf8) { return QString::fromStdString(utf8).size(); }

QString ErrorClassName(const std::exception& e) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    const QString text = QString::fromLatin1(status == 0 && name ? name : typeid(e).name());
    std::free(name);
    return text;
}

QString ErrorLine(const char* prefix, const std::exception& e) {
    return QString::fromUtf8(prefix) + ErrorClassName(e) + QStringLiteral(": ") + QString::fromUtf8(e.what());
}

// A storage object of its own on `path`, opened with `password`.
void OpenStorage(store::TFileStorage& storage, const std::string& path, const std::string& password) {
    storage.SetPath(path);
    storage.SetAlgorithm(store::saAES256_cbc);
    storage.SetPassword(password);
}

std::unique_ptr<store::TStorageItem> SpareItem(store::ItemKind kind, const std::string& name) {
    std::unique_ptr<store::TStorageItem> item;
    if (kind == store::ItemKind::Key) item = std::make_unique<store::TKey>();
    else item = std::make_unique<store::TUser>();
    item->SetNameNoRename(name);
    return item;
}

// Undoes a re-encryption of the folder from `to` to `from` that may have stopped half-way:
// every item that opens with `from` is written again under `to`; an item that does not
// must open with `to` already (it was not reached), else the folder is damaged and this
// throws.
void RestoreStoragePassword(const std::string& path, const std::string& from, const std::string& to) {
    store::TFileStorage changed, original;
    OpenStorage(changed, path, from);
    OpenStorage(original, path, to);
    for (store::ItemKind kind : {store::ItemKind::Key, store::ItemKind::User}) {
        for (const std::string& name : changed.GetItemNames(kind)) {
            auto item = SpareItem(kind, name);
            try {
                changed.LoadItem(*item);
            } catch (const std::exception&) {
                auto check = SpareItem(kind, name);
                original.LoadItem(*check);
                continue;
            }
            // A spare item belongs to no list, so it is written as it was read.
            original.SaveItem(*item);
        }
    }
}

}  // namespace

bool HostKeyOpensWith(const std::string& sftp_storage, const std::string& password) {
    store::TFileStorage storage;
    OpenStorage(storage, sftp_storage, password);
    return storage.Keys()->FindKey(kHostKeyName) != nullptr;
}

bool VaultProtects(const std::string& sftp_storage, bool vault_exists) {
    if (!vault_exists) return false;
    try {
        return !HostKeyOpensWith(sftp_storage, std::string());
    } catch (const std::exception&) {
        return true;  // the key does not open without a password
    }
}

bool TForm2::VerifyVaultPassword(const std::string& candidate) {
    try {
        return HostKeyOpensWith(FSFTPStoragePath.toStdString(), candidate);
    } catch (const std::exception& e) {
        LogFTP(ErrorLine("[vault] 口令校验失败: ", e));
        return false;
    }
}

bool TForm2::VaultIsProtected() {
    return VaultProtects(FSFTPStoragePath.toStdString(), store::AppSettings().VaultExists());
}

void TForm2::ApplyVaultToStores(const std::string& old_password, const std::string& new_password) {
    store::Accounts().ApplyVault(old_password, new_password);
    store::SftpAccounts().ApplyVault(old_password, new_password);
}

void TForm2::SetupVaultFirstRun() {
    Secret entry;
    if (IsCommandLineMode()) {
        if (!TakeHandedPassword(entry.text)) {
            LogFTP(QStringLiteral("[cli] 首次运行未提供主口令，命令行模式跳过交互设置"));
            return;
        }
    } else {
        QString typed;
        if (!PromptPassword(LocalisedText(33), LocalisedText(34), typed)) {
            NotifyUser(LocalisedText(35));
            return;
        }
        entry.text = TakeTyped(typed);
    }
    if (entry.text.empty()) {
        NotifyUser(LocalisedText(35));
        return;
    }
    if (Length(entry.text) < kMinVaultPasswordLength) {
        NotifyUser(LocalisedText(36));
        return;
    }
    // From the empty password: a store first written without a master password (a start
    // in command-line mode) is encrypted now instead of being left readable by anyone.
    try {
        ApplyVaultToStores(std::string(), entry.text);
    } catch (const std::exception& e) {
        NotifyUser(LocalisedText(37) + QStringLiteral("\n") + ui::Isolate(QString::fromUtf8(e.what())));
        return;
    }
    store::AppSettings().SetVaultPassword(entry.text);
    NotifyUser(LocalisedText(38));
}

// A verified password becomes the master password and opens both stores.
void TForm2::KeepUnlockedPassword(const std::string& password) {
    store::AppSettings().SetVaultPassword(password);
    try {
        ApplyVaultToStores(password, password);
    } catch (const std::exception& e) {
        LogFTP(ErrorLine("[vault] 应用主口令到存储失败: ", e));
    }
}

void TForm2::UnlockVault() {
    if (IsCommandLineMode()) {
        Secret handed;
        if (!TakeHandedPassword(handed.text)) {
            LogFTP(QStringLiteral("[cli] 命令行模式未提供主口令，跳过解锁（账号库与 SFTP 不可用）"));
            return;
        }
        if (!VerifyVaultPassword(handed.text)) {
            LogFTP(
                QStringLiteral("[cli] The master password handed over is wrong: the account store and SFTP are "
                               "unavailable."));
            return;
        }
        KeepUnlockedPassword(handed.text);
        return;
    }
    constexpr int kAttempts = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        QString typed;
        if (!PromptPassword(LocalisedText(39), LocalisedText(40), typed)) {
            NotifyUser(LocalisedText(41));
            return;
        }
        Secret entry{TakeTyped(typed)};
        if (VerifyVaultPassword(entry.text)) {
            KeepUnlockedPassword(entry.text);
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
    if (Length(next.text) < kMinVaultPasswordLength) {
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
    if (FTPServer1->Active()) FTPServer1->SetActive(false);
    if (SSHServer1->Active()) SSHServer1->SetActive(false);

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
