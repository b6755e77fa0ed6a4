// TStorage and TFileStorage: a folder of item files (users and keys) encrypted with the
// storage password, with the login checks that the SSH server calls (TStorageUtils).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/engine_error.h"
#include "store/storage_list.h"

namespace quay::store {

class TStorage {
public:
    using CheckUserPassEvent =
        std::function<void(TStorage& sender, StorageClientInfo& info, const std::string& password, bool& accept)>;
    using CheckUserKeyEvent =
        std::function<void(TStorage& sender, StorageClientInfo& info, const crypto::PKey& key, bool& accept)>;

    TStorage();
    virtual ~TStorage();
    TStorage(const TStorage&) = delete;
    TStorage& operator=(const TStorage&) = delete;

    TKeyList* Keys();
    TUserList* Users();
    TStorageList* ListOf(ItemKind kind);

    bool ReadOnly() const;
    void SetReadOnly(bool value);
    // A locked storage refuses every write and every login check: it holds items sealed with
    // a password that this process does not have, and a write without it would sit in the
    // clear beside them.
    bool Locked() const;
    void SetLocked(bool value);
    bool StoreUserPassword() const;
    void SetStoreUserPassword(bool value);
    void SetOnCheckUserPass(CheckUserPassEvent handler);
    void SetOnCheckUserKey(CheckUserKeyEvent handler);

    // Forgets every list's names and items; the next use reads the folder again.
    virtual void Invalidate();
    virtual void LoadItem(TStorageItem& item) = 0;
    virtual void SaveItem(TStorageItem& item) = 0;
    virtual void DeleteItem(TStorageItem& item) = 0;
    virtual void DeleteItemNamed(ItemKind kind, const std::string& name) = 0;
    virtual void RenameItem(TStorageItem& item, const std::string& new_name) = 0;
    virtual std::vector<std::string> GetItemNames(ItemKind kind) = 0;
    virtual void DeleteAllItems(ItemKind kind) = 0;
    virtual void FlushStorage();

    // The storage lock. It is the first lock of the one order storage -> list -> item;
    // whoever keeps an item pointer across calls holds it (login checks do).
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock<std::recursive_mutex>(FLock); }

protected:
    friend class TStorageUtils;
    void CheckWritable() const;

    mutable std::recursive_mutex FLock;
    std::unique_ptr<TKeyList> FKeys;
    std::unique_ptr<TUserList> FUsers;
    CheckUserPassEvent FOnCheckUserPass;
    CheckUserKeyEvent FOnCheckUserKey;
    bool FReadOnly = false;
    bool FLocked = false;
    bool FStoreUserPassword = true;
};

class TFileStorage : public TStorage {
public:
    TFileStorage();
    ~TFileStorage() override;

    TSymmetricAlgorithm Algorithm() const;
    void SetAlgorithm(TSymmetricAlgorithm value);
    std::string Password() const;
    void SetPassword(const std::string& value);
    std::string Path() const;
    void SetPath(const std::string& value);
    std::string KeyExt() const;
    void SetKeyExt(const std::string& value);
    std::string UserExt() const;
    void SetUserExt(const std::string& value);
    std::string CertificateExt() const;
    void SetCertificateExt(const std::string& value);
    std::string CRLExt() const;
    void SetCRLExt(const std::string& value);

    // Re-encrypts every key and user file with a new password, one file at a time, each
    // replaced whole; see the definition for what a failure leaves.
    void ChangePassword(const std::string& new_password);
    // Deletes every item file and then the folder.
    void DeleteStorage();

    void LoadItem(TStorageItem& item) override;
    void SaveItem(TStorageItem& item) override;
    void DeleteItem(TStorageItem& item) override;
    void DeleteItemNamed(ItemKind kind, const std::string& name) override;
    void RenameItem(TStorageItem& item, const std::string& new_name) override;
    std::vector<std::string> GetItemNames(ItemKind kind) override;
    void DeleteAllItems(ItemKind kind) override;

private:
    std::string Ext(ItemKind kind) const;
    std::string ItemFile(ItemKind kind, const std::string& name) const;
    void LoadItemWith(TStorageItem& item, const std::string& password);
    void SaveItemWith(TStorageItem& item, const std::string& password, bool with_user_password);
    void SetExt(std::string& field, const std::string& value);

    std::string FPassword;
    TSymmetricAlgorithm FAlgorithm = saTripleDES_cbc;
    std::string FPath = ".";
    std::string FKeyExt = "key";
    std::string FUserExt = "usr";
    std::string FCertificateExt = "crt";
    std::string FCRLExt = "crl";
};

// The entry points of the SSH server's login checks. The caller presets accept: true asks
// for a check, false means the login is refused already and only the handler runs.
class TStorageUtils {
public:
    static void CheckUserPass(TStorage* storage, StorageClientInfo& info, const std::string& password, bool& accept);
    static void CheckUserKey(TStorage* storage, StorageClientInfo& info, const crypto::PKey& key, bool& accept);
    static void Invalidate(TStorage* storage);
};

}  // namespace quay::store
