// Master password checks on the SFTP storage folder.
#include "app/core/vault.h"

#include "platform/limits.h"
#include "store/file_storage.h"
#include "store/item_file.h"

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

bool Opens(store::TFileStorage& storage, store::ItemKind kind, const std::string& name) {
    auto item = SpareItem(kind, name);
    try {
        storage.LoadItem(*item);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

template <class Visit>
void ForEachItem(store::TFileStorage& storage, Visit visit) {
    for (store::ItemKind kind : {store::ItemKind::Key, store::ItemKind::User}) {
        const std::string ext = kind == store::ItemKind::Key ? storage.KeyExt() : storage.UserExt();
        for (const std::string& name : storage.GetItemNames(kind))
            visit(StoredItem{kind == store::ItemKind::Key, name, store::files::ItemPath(storage.Path(), name, ext)});
    }
}

store::ItemKind KindOf(const StoredItem& item) { return item.key ? store::ItemKind::Key : store::ItemKind::User; }

}  // namespace

StorageSurvey SurveyStorage(const std::string& path, const std::string& password) {
    store::TFileStorage clear, with;
    OpenStorage(clear, path, std::string());
    OpenStorage(with, path, password);
    StorageSurvey survey;
    ForEachItem(clear, [&](StoredItem item) {
        if (Opens(clear, KindOf(item), item.name)) survey.plain.push_back(std::move(item));
        else if (!password.empty() && Opens(with, KindOf(item), item.name)) survey.sealed.push_back(std::move(item));
        else survey.foreign.push_back(std::move(item));
    });
    return survey;
}

int SealPlainItems(const std::string& path, const std::string& password) {
    store::TFileStorage clear, sealed;
    OpenStorage(clear, path, std::string());
    OpenStorage(sealed, path, password);
    int count = 0;
    ForEachItem(clear, [&](const StoredItem& stored) {
        auto item = SpareItem(KindOf(stored), stored.name);
        try {
            clear.LoadItem(*item);
        } catch (const std::exception&) {
            return;  // sealed already, or not readable at all
        }
        // A spare item belongs to no list, so it is written as it was read.
        sealed.SaveItem(*item);
        ++count;
    });
    return count;
}

bool HoldsSealedItems(const std::string& path) {
    store::TFileStorage clear;
    OpenStorage(clear, path, std::string());
    bool found = false;
    ForEachItem(clear, [&](const StoredItem& item) {
        if (found) return;
        if (item.key) {
            // A private key file is always encrypted, with the empty password when the store
            // had none: only one that does not open without a password is sealed.
            found = !Opens(clear, store::ItemKind::Key, item.name);
            return;
        }
        bool too_long = false;
        const auto text = store::files::ReadWholeFile(item.file, limits::kMaxStorageItemFile, &too_long);
        found = text && text->size() > 4 && (*text)[0] == 'Q' && (*text)[1] == 'S' && (*text)[2] == 'E';
    });
    return found;
}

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
