// The desktop keyring of the user's session: the Secret Service on Linux desktops, the
// Credential Manager on Windows. It keeps one secret per item name for this user; a
// keyring that is absent or locked is reported as such, never waited for.
#pragma once

#include <string>

namespace quay::platform {

enum class KeyringState {
    kFound,        // the secret is in `secret`
    kNotFound,     // the keyring answered and holds no such item
    kUnavailable,  // no keyring service, or it is locked: `error` says which
};

struct KeyringLookup {
    KeyringState state = KeyringState::kUnavailable;
    std::string secret;
    std::string error;
};

// The secret kept under `item`. Never prompts: a locked keyring counts as unavailable.
KeyringLookup KeyringFind(const std::string& item);

// Keeps `secret` under `item` (replacing an earlier one), shown as `label` in the desktop's
// keyring manager. Throws PlatformError when the keyring is absent, locked or refuses.
void KeyringStore(const std::string& item, const std::string& label, const std::string& secret);

// Removes the secret kept under `item`; a missing item is no error. Throws PlatformError when
// the keyring cannot be reached.
void KeyringRemove(const std::string& item);

}  // namespace quay::platform
