// Master password checks on the SFTP storage folder.
#include "app/core/vault.h"

#include "store/file_storage.h"

#include <initializer_list>
#include <memory>

namespace quay::app {

namespace {

// A storage object of its own on `path`, opened with `password`.
void OpenStorage(store::TFileStorage& storage, const std::string& path, const std::string& password) {
    storage.SetPath(path);
    storage.SetAlgorithm(store::saAES256_cbc);
    storage.SetPassword(password);
}

std::unique_ptr<store::TStorageItem> SpareItem(store::ItemKind kind, const std::string& name) {
    std::unique_ptr<store::TStorageItem> item;
    if (kind == store::ItemKind::Key) item = std::make_unique<store::TKey>();
    else item = std::make_unique<store::TUser>();
    item->SetNameNoRename(name);
    return item;
}

}  // namespace

bool HostKeyOpensWith(const std::string& sftp_storage, const std::string& password) {
    store::TFileStorage storage;
    OpenStorage(storage, sftp_storage, password);
    return storage.Keys()->FindKey(kHostKeyName) != nullptr;
}

bool VaultProtects(const std::string& sftp_storage, bool vault_exists) {
    if (!vault_exists) return false;
    try {
        return !HostKeyOpensWith(sftp_storage, std::string());
    } catch (const std::exception&) {
        return true;  // the key does not open without a password
    }
}

void RestoreStoragePassword(const std::string& path, const std::string& from, const std::string& to) {
    store::TFileStorage changed, original;
    OpenStorage(changed, path, from);
    OpenStorage(original, path, to);
    for (store::ItemKind kind : {store::ItemKind::Key, store::ItemKind::User}) {
        for (const std::string& name : changed.GetItemNames(kind)) {
            auto item = SpareItem(kind, name);
            try {
                changed.LoadItem(*item);
            } catch (const std::exception&) {
                auto check = SpareItem(kind, name);
                original.LoadItem(*check);
                continue;
            }
            // A spare item belongs to no list, so it is written as it was read.
            original.SaveItem(*item);
        }
    }
}

int TextLength(const std::string& utf8) {
    int units = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        units += c >= 0xF0 ? 2 : 1;        // beyond the basic plane: a surrogate pair
    }
    return units;
}

}  // namespace quay::app
