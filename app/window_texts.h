// Texts of the window that the language table does not hold: the keyring option and the
// outcomes of an update that did not install. Each in the thirteen languages, in the table's
// order, chosen by the current language like the table's own texts.
#pragma once

#include <QString>

namespace quay::app {

enum class WindowText {
    RememberInKeyring,      // the check box on the Settings tab
    KeyringStoreFailed,     // %s: the keyring's reason
    KeyringRemoveFailed,    // %s: the keyring's reason
    InstallerNotStarted,    // %s: why; nothing was stopped or installed
    UpdateStopFailed,       // %s: why; the services that ran were started again
    UpdateStopFailedNotAll  // %s: why; some could not be started again
};

// The text in the current language, "%s" filled with `arg`.
QString Text(WindowText text, const QString& arg = QString());

}  // namespace quay::app
