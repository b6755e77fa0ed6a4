// The named items of one kind in one storage. Names are compared without regard to letter
// case; items are loaded from their files on first access and owned by the list.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/storage_item.h"

namespace quay::store {

class TStorageList {
public:
    explicit TStorageList(TStorage* storage) : FStorage(storage) {}
    virtual ~TStorageList();
    TStorageList(const TStorageList&) = delete;
    TStorageList& operator=(const TStorageList&) = delete;

    TStorage* Storage() const { return FStorage; }
    int Count();
    // Fails on a read-only storage, otherwise does nothing: every change is written at once.
    void Flush();
    // Frees every item and reads the names from the folder again.
    void Refresh();
    // Deletes the file of every item of the list, last first, and frees the items.
    void Clear();
    int IndexOf(const TStorageItem* item);
    // Deletes the item's file and drops it from the list; the caller owns it afterwards.
    std::unique_ptr<TStorageItem> Remove(TStorageItem* item);
    // Like Remove, by name and without loading the item first (so a damaged item can go);
    // false when the name is not in the list.
    bool RemoveByName(const std::string& name);
    // Makes the item ready, saves it, and appends it under its name.
    void Add(std::unique_ptr<TStorageItem> item, bool check_duplicates = true);
    // "Object name missing", "Object name is duplicated" or an invalid file name.
    void CheckName(const std::string& name);
    bool HasName(const std::string& name);
    void GetNames(std::vector<std::string>& names);

    virtual const char* ItemClassName() const = 0;
    virtual const char* DefaultNameStem() const = 0;
    virtual ItemKind Kind() const = 0;
    virtual std::unique_ptr<TStorageItem> NewItem() = 0;

    // Called by the storage: forget everything, read the folder again on the next use.
    void Invalidate();
    // Called by an item that takes a new name while it belongs to this list.
    void CheckRename(const TStorageItem* item, const std::string& new_name);
    void RenameEntry(const TStorageItem* item, const std::string& new_name);
    // The list lock, for items that take it after the storage lock and before their own.
    std::recursive_mutex& Mutex() { return FLock; }

protected:
    // The item at index, loaded if needed (a failed load throws once; the item then stays
    // without data until the next Refresh).
    TStorageItem* ItemAt(int index);
    // The item of that name, loaded if needed; null when absent.
    TStorageItem* FindItem(const std::string& name);
    TStorageItem* ItemByName(const std::string& name);

private:
    struct Entry {
        std::string name;
        std::unique_ptr<TStorageItem> item;  // null until first access
    };
    void EnsureNames();
    int IndexOfName(const std::string& name, const TStorageItem* except = nullptr);
    TStorageItem* Materialize(Entry& entry, bool load);

    TStorage* FStorage;
    // Guards FList and FNamesRead; always taken after the storage lock.
    std::recursive_mutex FLock;
    std::vector<Entry> FList;
    bool FNamesRead = false;
};

class TKeyList : public TStorageList {
public:
    using TStorageList::TStorageList;
    TKey* Keys(int index) { return static_cast<TKey*>(ItemAt(index)); }
    TKey* FindKey(const std::string& name) { return static_cast<TKey*>(FindItem(name)); }
    TKey* KeyByName(const std::string& name) { return static_cast<TKey*>(ItemByName(name)); }
    void GetKeyNames(std::vector<std::string>& names) { GetNames(names); }
    void CheckKeyName(const std::string& name) { CheckName(name); }

    const char* ItemClassName() const override { return "TKey"; }
    const char* DefaultNameStem() const override { return "key"; }
    ItemKind Kind() const override { return ItemKind::Key; }
    std::unique_ptr<TStorageItem> NewItem() override { return std::make_unique<TKey>(this); }
};

class TUserList : public TStorageList {
public:
    using TStorageList::TStorageList;
    TUser* Users(int index) { return static_cast<TUser*>(ItemAt(index)); }
    TUser* FindUser(const std::string& name) { return static_cast<TUser*>(FindItem(name)); }
    TUser* UserByName(const std::string& name) { return static_cast<TUser*>(ItemByName(name)); }
    void GetUserNames(std::vector<std::string>& names) { GetNames(names); }
    void CheckUserName(const std::string& name) { CheckName(name); }

    const char* ItemClassName() const override { return "TUser"; }
    const char* DefaultNameStem() const override { return "usr"; }
    ItemKind Kind() const override { return ItemKind::User; }
    std::unique_ptr<TStorageItem> NewItem() override { return std::make_unique<TUser>(this); }
};

// True when name can be an item's file name: not empty, not "." or "..", and free of path
// separators, NUL and other control characters.
bool IsValidItemName(const std::string& name);

}  // namespace quay::store
