// Keys of the language table's texts about the locked account stores, the master password
// given later or on the command line, and the host keys (rows in language_texts_vault.cpp).
#pragma once

namespace quay::ui {

inline constexpr int kTextStoreLocked = 131;        // an account change refused while locked
inline constexpr int kTextLoginLocked = 132;        // "%s": a login refused while locked
inline constexpr int kTextCliNoSetUp = 133;         // first start, no password handed over
inline constexpr int kTextCliNoUnlock = 134;        // protected store, no password handed over
inline constexpr int kTextCliWrong = 135;           // the handed password is wrong
inline constexpr int kTextCliUnreadable = 136;      // the handed password could not be read
inline constexpr int kTextVaultApplyFailed = 137;   // applying the password to the stores failed
inline constexpr int kTextVaultCheckFailed = 138;   // checking a candidate failed
inline constexpr int kTextHostKeyMade = 139;        // "%s": which host key was generated
inline constexpr int kTextAccountNotAdded = 140;    // --createaccount refused
inline constexpr int kTextHandItOver = 141;         // how to hand the password to the command line
inline constexpr int kTextOtherPassword = 142;      // "%s": files sealed with another password
inline constexpr int kTextItemUnreadable = 143;     // "%s": a file the password change cannot read
inline constexpr int kTextItemsSealed = 144;        // "%d": plain items now encrypted
inline constexpr int kTextTooShortAgain = 145;      // a short first password: asked again
inline constexpr int kTextUnlockAction = 146;       // caption of the unlock action
inline constexpr int kTextUnlockedNow = 147;        // the stores and SFTP are available now
inline constexpr int kTextUnlockLater = 148;        // where to enter the password later
inline constexpr int kTextHostKeyLocked = 149;      // no host key made while locked
inline constexpr int kTextAlreadyUnlocked = 150;    // the action in an unlocked session
inline constexpr int kTextServicesRestarted = 151;  // the services that ran are running again

}  // namespace quay::ui
