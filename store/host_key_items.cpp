// Creating the Ed25519 host key item on first use.
#include "store/host_key_items.h"

#include <memory>

#include "store/file_storage.h"
#include "store/storage_item.h"
#include "store/storage_list.h"

namespace quay::store {

bool EnsureEd25519KeyItem(TStorage& storage, const std::string& name) {
    TKeyList* keys = storage.Keys();
    if (keys->FindKey(name)) return false;
    auto key = std::make_unique<TKey>();
    key->SetKey(crypto::PKey::GenerateEd25519());
    key->SetKeyName(name);
    keys->Add(std::move(key));
    keys->Flush();
    return true;
}

}  // namespace quay::store
