// TForm2's optional copy of the master password in the desktop keyring. Off by default; when
// on, a start unlocks from it without asking, and falls back to asking when the keyring is
// absent or locked or holds a password that no longer opens the stores. Turning it off
// removes the copy.
#include "app/main_window.h"

#include "app/window_texts.h"
#include "crypto/error.h"
#include "platform/data_folder.h"
#include "platform/keyring.h"
#include "store/app_settings.h"

namespace quay::app {

namespace {

// One copy per data folder: each has its own master password.
std::string KeyringItem() { return platform::DataFolder(); }

const char* kKeyringLabel = "Quay server master password";

struct Secret {
    std::string text;
    ~Secret() { crypto::Cleanse(text); }
};

}  // namespace

bool TForm2::UnlockFromKeyring() {
    if (IsCommandLineMode() || !store::AppSettings().GetVaultInKeyring()) return false;
    platform::KeyringLookup found = platform::KeyringFind(KeyringItem());
    Secret secret{std::move(found.secret)};
    switch (found.state) {
        case platform::KeyringState::kUnavailable:
            LogFTP(QStringLiteral("[vault] keyring not usable (") + QString::fromStdString(found.error) +
                   QStringLiteral("): asking for the master password"));
            return false;
        case platform::KeyringState::kNotFound:
            LogFTP(QStringLiteral("[vault] no master password in the keyring: asking for it"));
            return false;
        case platform::KeyringState::kFound: break;
    }
    if (!VerifyVaultPassword(secret.text)) {
        LogFTP(QStringLiteral("[vault] the master password in the keyring does not open the stores: asking for it"));
        return false;
    }
    FCore->KeepUnlockedPassword(secret.text);
    LogFTP(QStringLiteral("[vault] unlocked with the master password from the keyring"));
    return true;
}

void TForm2::KeepVaultInKeyring() {
    const bool on = store::AppSettings().GetVaultInKeyring();
    chkVaultKeyring->setChecked(on);
    if (!on || IsCommandLineMode()) return;
    Secret password{store::AppSettings().GetVaultPassword()};
    if (password.text.empty()) return;  // locked: kept at the next unlock
    try {
        platform::KeyringStore(KeyringItem(), kKeyringLabel, password.text);
    } catch (const std::exception& e) {
        LogFTP(QStringLiteral("[vault] ") + QString::fromUtf8(e.what()));
    }
}

void TForm2::chkVaultKeyringClick(bool on) {
    auto& settings = store::AppSettings();
    if (!on) {
        settings.SetVaultInKeyring(false);
        try {
            platform::KeyringRemove(KeyringItem());
        } catch (const std::exception& e) {
            NotifyUser(Text(WindowText::KeyringRemoveFailed, QString::fromUtf8(e.what())));
        }
        return;
    }
    Secret password{settings.GetVaultPassword()};
    if (!password.text.empty()) {
        try {
            platform::KeyringStore(KeyringItem(), kKeyringLabel, password.text);
        } catch (const std::exception& e) {
            // Nothing is kept: the box says so by turning itself off again.
            const QSignalBlocker quiet(chkVaultKeyring);
            chkVaultKeyring->setChecked(false);
            NotifyUser(Text(WindowText::KeyringStoreFailed, QString::fromUtf8(e.what())));
            return;
        }
    }
    // While locked the copy is made at the next unlock.
    settings.SetVaultInKeyring(true);
}

}  // namespace quay::app
