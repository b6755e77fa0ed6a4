// The items of a storage: the abstract TStorageItem with its name, ready state and lock,
// TKey (an asymmetric key) and TUser (an account that may log in).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "crypto/pkey.h"
#include "store/storage_types.h"

namespace quay::store {

class TStorage;
class TStorageList;
struct UserRecord;

enum class ItemKind { Key, User, Certificate, CRL };

class TStorageItem {
public:
    explicit TStorageItem(TStorageList* list = nullptr);
    virtual ~TStorageItem();
    TStorageItem(const TStorageItem&) = delete;
    TStorageItem& operator=(const TStorageItem&) = delete;

    std::string ItemName() const;
    // Renames the item and, when it belongs to a list, its file.
    virtual void SetItemName(const std::string& name);
    TStorageList* StorageList() const { return FStorageList; }
    bool Ready() const;
    // true on an item without data loads it from its list's storage.
    void SetReady(bool ready);
    // Writes the item to its file when it is ready, named, in a list and not being loaded.
    virtual void Changed();
    // Copies another item's name-independent data and ready state.
    virtual void Assign(const TStorageItem& source);
    virtual bool Equals(const TStorageItem& other) const;
    virtual const char* ClassName() const = 0;
    virtual ItemKind Kind() const = 0;

    // Used by the lists and the storage, under their locks.
    void AttachToList(TStorageList* list) { FStorageList = list; }
    void SetNameNoRename(const std::string& name);
    void BeginLoading();
    void EndLoading(bool ready);
    // Drops whatever a failed load left behind; the item is then without data.
    void DiscardData();
    bool Loading() const;

protected:
    virtual void AssignItem(const TStorageItem& source) = 0;
    virtual void FreeData() = 0;
    // Called after the item received its first name through SetItemName.
    virtual void NamedFirstTime() {}

    // Takes the storage and list locks (when the item is in a list) and then the item's own
    // lock: the one lock order of the whole storage is storage, then list, then item.
    class Guard {
    public:
        explicit Guard(const TStorageItem& item);

    private:
        std::unique_lock<std::recursive_mutex> storage_;
        std::unique_lock<std::recursive_mutex> list_;
        std::unique_lock<std::recursive_mutex> item_;
    };
    TStorage* OwnerStorage() const;

    TStorageList* FStorageList = nullptr;
    mutable std::recursive_mutex FLock;  // guards the fields below and those of subclasses
    std::string FItemName;
    bool FReady = false;
    bool FLoading = false;
};

class TKey : public TStorageItem {
public:
    explicit TKey(TStorageList* list = nullptr) : TStorageItem(list) {}

    std::string KeyName() const { return ItemName(); }
    void SetKeyName(const std::string& name) { SetItemName(name); }
    TAsymmetricAlgorithm Algorithm() const;
    unsigned BitCount() const;
    bool IsPrivate() const;
    // Makes a new key and marks the item ready; EC keys take 256, 384 or 521 bits.
    void Generate(TAsymmetricAlgorithm algorithm, unsigned bits);
    // A copy of the key material (empty when the item has no data).
    crypto::PKey KeyCopy() const;
    // Takes a key as the item's data and marks it ready.
    void SetKey(crypto::PKey key);

    bool Equals(const TStorageItem& other) const override;
    const char* ClassName() const override { return "TKey"; }
    ItemKind Kind() const override { return ItemKind::Key; }

protected:
    void AssignItem(const TStorageItem& source) override;
    void FreeData() override;

private:
    crypto::PKey FKey;
};

class TUser : public TStorageItem {
public:
    explicit TUser(TStorageList* list = nullptr);
    ~TUser() override;

    std::string UserName() const { return ItemName(); }
    void SetUserName(const std::string& name) { SetItemName(name); }
    std::string Domain() const;
    void SetDomain(const std::string& value);
    std::string HomePath() const;
    void SetHomePath(const std::string& value);
    std::string ExtData() const;
    void SetExtData(const std::string& value);
    ChannelPermissionSet SSHChannelPermissions() const;
    void SetSSHChannelPermissions(ChannelPermissionSet value);
    UserAuthentications Authentications() const;
    void SetAuthentications(UserAuthentications value);
    std::string Password() const;
    void SetPassword(const std::string& value);
    std::string HashPassword() const;
    // The user's key, or null while public-key authentication is not allowed.
    const TKey* Key() const;
    void SetKey(const TKey& key);

    bool Equals(const TStorageItem& other) const override;
    const char* ClassName() const override { return "TUser"; }
    ItemKind Kind() const override { return ItemKind::User; }

    // The record written to the file; with_password false writes an empty password.
    UserRecord ToRecord(bool with_password) const;
    // Fills the user from a record read from its file (called while loading).
    void FromRecord(const UserRecord& record);

protected:
    void AssignItem(const TStorageItem& source) override;
    void FreeData() override;
    void NamedFirstTime() override;

private:
    void StorePassword(const std::string& value);
    template <class T>
    void SetField(T& field, const T& value);

    std::string FDomain;
    std::string FHomePath;
    std::string FExtData;
    ChannelPermissionSet FSSHChannelPermissions = kAllChannelPermissions;
    UserAuthentications FAuthentications;
    std::string FPassword;
    std::string FHashPassword;
    std::unique_ptr<TKey> FKey;  // exists exactly while uaPublicKey is allowed
};

// Lower-case hexadecimal SHA-1 of the password's UTF-8 bytes (40 digits, also for an empty one).
std::string PasswordHash(const std::string& password);

}  // namespace quay::store
