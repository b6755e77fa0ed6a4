// The FTP and SFTP account stores: an account-shaped interface (add, re-password, delete,
// list, check) over a folder storage, and the re-encryption of the whole store when the
// master password changes (ApplyVault).
#pragma once

#include <string>
#include <vector>

#include "store/file_storage.h"

namespace quay::store {

class AccountsBase {
public:
    AccountsBase(const AccountsBase&) = delete;
    AccountsBase& operator=(const AccountsBase&) = delete;

    // The storage stays owned by the caller; its user passwords are kept out of the files.
    void SetStorage(TFileStorage* storage);
    TFileStorage* Storage() const { return FStorage; }
    void SetPath(const std::string& path);
    std::string GetPath() const;
    // Checks that old opens the store, sets AES-256 and the password, and re-encrypts every
    // item with new when it differs from old.
    void ApplyVault(const std::string& old_password, const std::string& new_password);
    bool AccountExists(const std::string& name) const;
    void AddAccount(const std::string& name, const std::string& password);
    void SetPassword(const std::string& name, const std::string& password);
    void DeleteAccount(const std::string& name);
    bool Authenticate(const std::string& name, const std::string& password) const;
    void Reload();
    std::vector<std::string> ListAccounts() const;

protected:
    explicit AccountsBase(const char* no_storage_message) : FNoStorageMessage(no_storage_message) {}
    ~AccountsBase() = default;

private:
    TFileStorage& Need() const;

    TFileStorage* FStorage = nullptr;
    const char* FNoStorageMessage;
};

class TAccounts : public AccountsBase {
public:
    TAccounts() : AccountsBase("账号存储未初始化") {}
};

class TSftpAccounts : public AccountsBase {
public:
    TSftpAccounts() : AccountsBase("SFTP 存储未初始化") {}
};

// The process-wide instances, made on first use.
TAccounts& Accounts();
TSftpAccounts& SftpAccounts();

}  // namespace quay::store
