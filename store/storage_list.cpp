// Storage lists: name checks, lazy loading, adding, removing and renaming entries.
#include "store/storage_list.h"

#include "store/file_storage.h"

namespace quay::store {

// Bytes are read unsigned, so UTF-8 bytes of 0x80 and above pass. Only 0x00 to 0x1F, 0x7F, '/' and
// '\\' fail, besides the three whole-name cases. For example "a/b" and a name holding a tab are
// refused, while "ops key" passes.
bool IsValidItemName(const std::string& name) {
    // SECURITY: the name becomes a file name in the storage folder; a separator or ".."
    // would put the item file somewhere else.
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    return true;
}

namespace {
// Marked noreturn, so the checks below can call it from a plain if with no return after it.
[[noreturn]] void NameError(TEngineErrorCode code) { RaiseEngineError(code); }
}  // namespace

TStorageList::~TStorageList() = default;

// Names are read at most once per cycle. After Invalidate or Refresh clear FNamesRead, the next
// call fills FList with one entry per name the storage reports, each still without an item.
// Callers hold both locks.
void TStorageList::EnsureNames() {
    if (FNamesRead) return;
    FList.clear();
    for (auto& name : FStorage->GetItemNames(Kind())) FList.push_back(Entry{std::move(name), nullptr});
    FNamesRead = true;
}

// A linear scan with SameName, so "Key" and "key" collide. An entry whose item is except is
// skipped. Returns the first match, or -1.
int TStorageList::IndexOfName(const std::string& name, const TStorageItem* except) {
    for (std::size_t i = 0; i < FList.size(); ++i)
        if ((except == nullptr || FList[i].item.get() != except) && SameName(FList[i].name, name))
            return static_cast<int>(i);
    return -1;
}

// The item is created only on first access. Later calls return the same pointer, which stays valid
// while the entry stays in FList. The name is set without the rename checks, since it is already
// listed.
TStorageItem* TStorageList::Materialize(Entry& entry, bool load) {
    if (entry.item) return entry.item.get();
    entry.item = NewItem();
    entry.item->SetNameNoRename(entry.name);
    if (load) FStorage->LoadItem(*entry.item);  // on failure the item stays, without data
    return entry.item.get();
}

int TStorageList::Count() {
    // Storage lock first, list lock second: every locking method here takes them in this order.
    auto s = FStorage->Lock();
    std::lock_guard<std::recursive_mutex> l(FLock);
    EnsureNames();
    return static_cast<int>(FList.size());
}

void TStorageList::Flush() { FStorage->FlushStorage(); }

// Dropping the entries frees any loaded items with them. The folder is read again only when a
// later call needs the names.
void TStorageList::Invalidate() {
    auto s = FStorage->Lock();
    std::lock_guard<std::recursive_mutex> l(FLock);
    FList.clear();
    FNamesRead = false;
}

void TStorageList::Refresh() {
    auto s = FStorage->Lock();
    std::lock_guard<std::recursive_mutex> l(FLock);
    FList.clear();
    FNamesRead = false;
    EnsureNames();
}

// Deletes by the stored names, so items that were never loaded are not loaded just to be removed.
// If a delete throws, the loop stops and the entries not yet popped stay listed.
void TStorageList::Clear() {
    auto s = FStorage->Lock();
    std::lock_guard<std::recursive_mutex> l(FLock);
    EnsureNames();
    while (!FList.empty()) {
        FStorage->DeleteItemNamed(Kind(), FList.back().name);
        FList.pop_back();
    }
}

// Matches by pointer, so only an item that this list materialized or took in through Add is found.
int TStorageList::IndexOf(const TStorageItem* item) {
    auto s = FStorage->Lock();
    std::lock_guard<std::recursive_mutex> l(FLock);
    EnsureNames();
    for (std::size_t i = 0; i < FList.size(); ++i)
        if (FList[i].item.get() == item) return static_cast<int>(i);
    return -1;
}

// IndexOf takes both locks again, which the recursive mutex allows. The file is deleted before the
// entry is erased, so if the delete throws the list is unchanged. The returned item is detached
// from the list.
std::unique_ptr<TStorageItem> TStorageList::Remove(TStorageItem* item) {
    auto s = FStorage->Lock();
    std::lock_guard<std::recursive_mutex> l(FLock);
    const int index = IndexOf(item);
    if (index < 0) return nullptr;
    FStorage->DeleteItem(*item);
    std::unique_ptr<TStorageItem> owned = std::move(FList[static_cast<std::size_t>(index)].item);
    FList.erase(FList.begin() + index);
    owned->AttachToList(nullptr);
    return owned;
}

bool TStorageList::RemoveByName(const std::string& name) {
    auto s = FStorage->Lock();
    std::lock_guard<std::recursive_mutex> l(FLock);
    EnsureNames();
    const int index = IndexOfName(name);
    if (index < 0) return false;
    // Deletes under the stored spelling, not the argument: "Admin" removes the entry stored as
    // "admin".
    FStorage->DeleteItemNamed(Kind(), FList[static_cast<std::size_t>(index)].name);
    FList.erase(FList.begin() + index);
    return true;
}

// Checks in a fixed order: empty name, then a name unusable as a file name, then a case-blind
// duplicate. Each one raises its own engine error.
void TStorageList::CheckName(const std::string& name) {
    auto s = FStorage->Lock();
    std::lock_guard<std::recursive_mutex> l(FLock);
    if (name.empty()) NameError(TEngineErrorCode::seObjectNameMissing);
    if (!IsValidItemName(name)) NameError(TEngineErrorCode::seObjectNameInvalid);
    EnsureNames();
    if (IndexOfName(name) >= 0) NameError(TEngineErrorCode::seObjectNameDuplicated);
}

bool TStorageList::HasName(const std::string& name) {
    auto s = FStorage->Lock();
    std::lock_guard<std::recursive_mutex> l(FLock);
    EnsureNames();
    return IndexOfName(name) >= 0;
}

void TStorageList::CheckRename(const TStorageItem* item, const std::string& new_name) {
    (void)item;  // the item's own old name counts as taken too
    CheckName(new_name);
}

void TStorageList::RenameEntry(const TStorageItem* item, const std::string& new_name) {
    auto s = FStorage->Lock();
    std::lock_guard<std::recursive_mutex> l(FLock);
    for (auto& e : FList)
        if (e.item.get() == item) e.name = new_name;
}

// The class check comes before any lock. With check_duplicates false, a name already listed is
// appended a second time. The item is saved before it is appended, so a failed save leaves it out
// of FList but already attached to this list.
void TStorageList::Add(std::unique_ptr<TStorageItem> item, bool check_duplicates) {
    if (std::string_view(item->ClassName()) != ItemClassName())
        throw EEngineError(
            TEngineErrorCode::seWrongItemClass,
            std::string("Cannot add an item of class ") + item->ClassName() + " to a list of " + ItemClassName());
    auto s = FStorage->Lock();
    std::lock_guard<std::recursive_mutex> l(FLock);
    // The name is copied here because item is moved into the entry at the end.
    const std::string name = item->ItemName();
    if (name.empty()) NameError(TEngineErrorCode::seObjectNameMissing);
    if (!IsValidItemName(name)) NameError(TEngineErrorCode::seObjectNameInvalid);
    EnsureNames();
    if (check_duplicates && IndexOfName(name) >= 0) NameError(TEngineErrorCode::seObjectNameDuplicated);
    if (!item->Ready()) item->SetReady(true);
    item->AttachToList(this);
    FStorage->SaveItem(*item);
    FList.push_back(Entry{name, std::move(item)});
}

void TStorageList::GetNames(std::vector<std::string>& names) {
    auto s = FStorage->Lock();
    std::lock_guard<std::recursive_mutex> l(FLock);
    EnsureNames();
    names.clear();
    for (const auto& e : FList) names.push_back(e.name);
}

TStorageItem* TStorageList::ItemAt(int index) {
    auto s = FStorage->Lock();
    std::lock_guard<std::recursive_mutex> l(FLock);
    EnsureNames();
    // A negative index fails, and so does one equal to the size; for example, 3 fails in a list of
    // 3.
    if (index < 0 || static_cast<std::size_t>(index) >= FList.size())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return Materialize(FList[static_cast<std::size_t>(index)], true);
}

TStorageItem* TStorageList::FindItem(const std::string& name) {
    auto s = FStorage->Lock();
    std::lock_guard<std::recursive_mutex> l(FLock);
    EnsureNames();
    const int index = IndexOfName(name);
    if (index < 0) return nullptr;
    return Materialize(FList[static_cast<std::size_t>(index)], true);
}

// The same lookup as FindItem, except that a missing name raises seObjectNotFoundByName with the
// name quoted.
TStorageItem* TStorageList::ItemByName(const std::string& name) {
    TStorageItem* item = FindItem(name);
    if (item == nullptr)
        throw EEngineError(TEngineErrorCode::seObjectNotFoundByName, "Object \"" + name + "\" not found");
    return item;
}

}  // namespace quay::store
