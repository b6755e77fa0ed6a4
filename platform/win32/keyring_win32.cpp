// The desktop keyring through the Credential Manager: one generic credential of this user
// per item, its blob the secret's UTF-8 bytes, kept for the local machine only.
#include "platform/keyring.h"

#include "platform/error.h"
#include "platform/win32/win_text.h"

#include <wincred.h>

#include <vector>

namespace quay::platform {

namespace {

// Find, store and remove all build the target through this one function, so each item maps to a
// single "Quay/" name in the store.
std::wstring TargetName(const std::string& item) { return win::Wide("Quay/" + item); }

}  // namespace

KeyringLookup KeyringFind(const std::string& item) {
    KeyringLookup out;
    PCREDENTIALW credential = nullptr;
    const std::wstring target = TargetName(item);
    // CredReadW fills credential only on success, and CredFree below is reached only on that path.
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_NOT_FOUND) {
            out.state = KeyringState::kNotFound;
        } else {
            // Any failure other than a missing item leaves state as initialised and carries the
            // system's error text instead.
            out.error = win::ErrorText(code);
        }
        return out;
    }
    out.state = KeyringState::kFound;
    // The secret is copied as raw bytes of the stored size. The system's copy is then wiped before
    // CredFree releases it.
    out.secret.assign(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    ::SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    ::CredFree(credential);
    return out;
}

void KeyringStore(const std::string& item, const std::string& label, const std::string& secret) {
    std::wstring target = TargetName(item);
    std::wstring comment = win::Wide(label);
    // A writable copy is made because CREDENTIALW takes a non-const blob pointer; it is wiped once
    // the write is done.
    std::vector<BYTE> blob(secret.begin(), secret.end());
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // CredWriteW replaces an existing credential with the same target and type, so storing again
    // overwrites the old secret.
    const BOOL ok = ::CredWriteW(&credential, 0);
    // The error code is read straight after the call, before the wipe.
    const DWORD code = ::GetLastError();
    ::SecureZeroMemory(blob.data(), blob.size());
    if (!ok) win::ThrowError("cannot keep the secret in the Credential Manager", code);
}

void KeyringRemove(const std::string& item) {
    const std::wstring target = TargetName(item);
    if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD code = ::GetLastError();
        // Removing an item that is not there is not an error, so a repeated remove does nothing.
        if (code != ERROR_NOT_FOUND) win::ThrowError("cannot remove the secret from the Credential Manager", code);
    }
}

}  // namespace quay::platform
