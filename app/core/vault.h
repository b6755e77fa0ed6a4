// The master password against the SFTP storage folder: checks of a candidate, each with a
// storage object of its own so that a candidate never reaches the live stores, and the undo
// of a re-encryption that stopped half-way.
#pragma once

#include <string>
#include <vector>

namespace quay::app {

// Name of the SSH host key items in the SFTP storage.
inline constexpr const char* kHostKeyName = "QuaySSHServer_RSA";
inline constexpr const char* kEd25519HostKeyName = "QuaySSHServer_Ed25519";
// Shortest master password, counted in characters after blanks around it are removed.
inline constexpr int kMinVaultPasswordLength = 6;

// True when the host key in `sftp_storage` opens with `password`; false when the folder
// holds no host key. Throws the storage's error when the key cannot be read with it.
bool HostKeyOpensWith(const std::string& sftp_storage, const std::string& password);

// True when a host key exists there and does not open without a password, i.e. a master
// password was set up and actually protects the folder.
bool VaultProtects(const std::string& sftp_storage, bool vault_exists);

// Undoes a re-encryption of the folder `path` from `to` to `from` that may have stopped
// half-way: every item that opens with `from` is written again under `to`; an item that
// does not must open with `to` already (it was not reached), else the folder is damaged
// and this throws.
void RestoreStoragePassword(const std::string& path, const std::string& from, const std::string& to);

// One item file of a storage folder.
struct StoredItem {
    bool key = false;  // a key item, else a user item
    std::string name;
    std::string file;  // its path
};

// What each item of a folder opens with.
struct StorageSurvey {
    std::vector<StoredItem> plain;    // without a password: written in the clear
    std::vector<StoredItem> sealed;   // with the password surveyed for
    std::vector<StoredItem> foreign;  // with neither: another password, or damaged
};

// Tries every key and user item of the folder `path`, first without a password, then with
// `password`. Reads only.
StorageSurvey SurveyStorage(const std::string& path, const std::string& password);

// Writes every item of the folder that opens without a password again, encrypted with
// `password`, each file replaced whole; returns how many. Items that do not open without a
// password are left as they are.
int SealPlainItems(const std::string& path, const std::string& password);

// True when some item of the folder is encrypted with a password (a user item written
// sealed, or a key that does not open without one). Damaged plain items do not count.
bool HoldsSealedItems(const std::string& path);

// Characters of a UTF-8 text as the length rules count them (UTF-16 code units).
int TextLength(const std::string& utf8);

}  // namespace quay::app
