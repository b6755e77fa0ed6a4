// Storage items: naming and renaming, the ready state, and the fields of keys and users.
#include "store/storage_item.h"

#include "crypto/digest.h"
#include "store/file_storage.h"
#include "store/storage_list.h"
#include "store/user_record.h"

namespace quay::store {

std::string PasswordHash(const std::string& password) {
    return crypto::ToHex(crypto::Digest(crypto::DigestAlg::Sha1, password));
}

// ---- TStorageItem -------------------------------------------------------------

TStorageItem::TStorageItem(TStorageList* list) : FStorageList(list) {}
TStorageItem::~TStorageItem() = default;

// An item outside a list has no storage, so renames, loads and saves act on its fields alone.
TStorage* TStorageItem::OwnerStorage() const { return FStorageList ? FStorageList->Storage() : nullptr; }

// Without a storage only the item's own lock is taken; all the locks are recursive, so a Guard
// nested in the same thread, such as SetAuthentications inside FromRecord, does not block.
TStorageItem::Guard::Guard(const TStorageItem& item) {
    if (TStorage* s = item.OwnerStorage()) {
        storage_ = s->Lock();
        list_ = std::unique_lock<std::recursive_mutex>(item.FStorageList->Mutex());
    }
    item_ = std::unique_lock<std::recursive_mutex>(item.FLock);
}

std::string TStorageItem::ItemName() const {
    Guard g(*this);
    return FItemName;
}

bool TStorageItem::Ready() const {
    Guard g(*this);
    return FReady;
}

bool TStorageItem::Loading() const {
    Guard g(*this);
    return FLoading;
}

void TStorageItem::SetNameNoRename(const std::string& name) {
    Guard g(*this);
    FItemName = name;
}

void TStorageItem::BeginLoading() {
    Guard g(*this);
    FLoading = true;
}

void TStorageItem::EndLoading(bool ready) {
    Guard g(*this);
    FLoading = false;
    FReady = ready;
}

// Unlike EndLoading(false), this also frees the fields a partial load may have filled.
void TStorageItem::DiscardData() {
    Guard g(*this);
    FreeData();
    FReady = false;
    FLoading = false;
}

void TStorageItem::SetReady(bool ready) {
    Guard g(*this);
    // Setting false frees the data; setting true delegates to the storage, and the resulting state
    // is whatever LoadItem leaves.
    if (ready == FReady) return;
    if (!ready) {
        FreeData();
        FReady = false;
        return;
    }
    TStorage* storage = OwnerStorage();
    if (storage == nullptr) RaiseEngineError(TEngineErrorCode::seStorageNoSet);
    storage->LoadItem(*this);
}

void TStorageItem::SetItemName(const std::string& name) {
    Guard g(*this);
    if (name == FItemName) return;
    TStorage* storage = OwnerStorage();
    if (storage == nullptr) {
        FItemName = name;
        return;
    }
    // The list checks the new name before any file is moved.
    FStorageList->CheckRename(this, name);
    const bool was_named = !FItemName.empty();
    if (was_named) {
        if (FReady) {
            storage->RenameItem(*this, name);
        } else {
            // Without data there may be no file yet; move it only when it is there.
            try {
                storage->RenameItem(*this, name);
            } catch (const EEngineError& e) {
                if (e.Code() != TEngineErrorCode::seObjectNotFound) throw;
            }
        }
        // The list entry and field change only after RenameItem returns, so a rename that throws
        // leaves the file, entry and name as they were.
        FStorageList->RenameEntry(this, name);
        FItemName = name;
        // A user record carries its own name and must match its file name to load again,
        // so the moved file is written once more under the new name.
        if (FReady) Changed();
        return;
    }
    FItemName = name;
    FStorageList->RenameEntry(this, name);
    // A first name saves a ready item; an item without data goes to NamedFirstTime instead, which
    // does nothing in the base class and readies and saves a TUser.
    if (FReady) {
        Changed();
    } else {
        NamedFirstTime();
    }
}

void TStorageItem::Changed() {
    Guard g(*this);
    // The FLoading check keeps setters that run during a load from writing the file back while it
    // is being read.
    if (!FReady || FItemName.empty() || FStorageList == nullptr || FLoading) return;
    if (TStorage* storage = OwnerStorage()) storage->SaveItem(*this);
}

// Both items are locked for the copy; the save through Changed follows once that scope has ended.
void TStorageItem::Assign(const TStorageItem& source) {
    if (&source == this) return;
    {
        Guard g(*this);
        Guard s(source);
        AssignItem(source);
        FReady = source.FReady;
    }
    Changed();
}

bool TStorageItem::Equals(const TStorageItem& other) const {
    // The base class compares only class names; subclasses add their own tests.
    return std::string_view(ClassName()) == other.ClassName();
}

// ---- TKey ---------------------------------------------------------------------

TAsymmetricAlgorithm TKey::Algorithm() const {
    Guard g(*this);
    // An empty key reports aaRSA, and Ed25519 keys are grouped under aaEC.
    if (FKey.Empty()) return aaRSA;
    switch (FKey.Type()) {
        case crypto::PKeyType::Dsa: return aaDSA;
        case crypto::PKeyType::Ec:
        case crypto::PKeyType::Ed25519: return aaEC;
        default: return aaRSA;
    }
}

unsigned TKey::BitCount() const {
    Guard g(*this);
    return FKey.Empty() ? 0 : FKey.Bits();
}

bool TKey::IsPrivate() const {
    Guard g(*this);
    return !FKey.Empty() && FKey.IsPrivate();
}

void TKey::Generate(TAsymmetricAlgorithm algorithm, unsigned bits) {
    crypto::PKey key;
    switch (algorithm) {
        case aaRSA: key = crypto::PKey::GenerateRsa(bits); break;
        // Bits pick the smallest curve that fits: 256 gives P-256, 300 gives P-384, and anything
        // above 384 gives P-521.
        case aaEC: key = crypto::PKey::GenerateEc(bits <= 256 ? "P-256" : bits <= 384 ? "P-384" : "P-521"); break;
        case aaDSA: throw crypto::CryptoError("DSA keys are not generated");
    }
    // The key is built without a lock; SetKey then locks, stores it and saves.
    SetKey(std::move(key));
}

crypto::PKey TKey::KeyCopy() const {
    Guard g(*this);
    return FKey.Empty() ? crypto::PKey() : FKey.Clone();
}

void TKey::SetKey(crypto::PKey key) {
    {
        Guard g(*this);
        FKey = std::move(key);
        // Storing an empty key leaves the item without data.
        FReady = !FKey.Empty();
    }
    Changed();
}

bool TKey::Equals(const TStorageItem& other) const {
    if (!TStorageItem::Equals(other)) return false;
    const crypto::PKey mine = KeyCopy();
    const crypto::PKey theirs = static_cast<const TKey&>(other).KeyCopy();
    // Two empty keys are equal; an empty key never equals a non-empty one.
    if (mine.Empty() || theirs.Empty()) return mine.Empty() && theirs.Empty();
    // Both the public parts and the private flag must match, so a private key and its own public
    // half are not equal.
    return mine.SamePublic(theirs) && mine.IsPrivate() == theirs.IsPrivate();
}

void TKey::AssignItem(const TStorageItem& source) {
    const auto& key = static_cast<const TKey&>(source);
    FKey = key.FKey.Empty() ? crypto::PKey() : key.FKey.Clone();
}

void TKey::FreeData() { FKey = crypto::PKey(); }

// ---- TUser --------------------------------------------------------------------

TUser::TUser(TStorageList* list) : TStorageItem(list) {}

// The secrets are wiped before the strings are destroyed.
TUser::~TUser() {
    crypto::Cleanse(FPassword);
    crypto::Cleanse(FHashPassword);
}

template <class T>
void TUser::SetField(T& field, const T& value) {
    {
        Guard g(*this);
        // An unchanged value neither sets the field nor saves.
        if (field == value) return;
        field = value;
    }
    Changed();
}

std::string TUser::Domain() const {
    Guard g(*this);
    return FDomain;
}
void TUser::SetDomain(const std::string& value) { SetField(FDomain, value); }

std::string TUser::HomePath() const {
    Guard g(*this);
    return FHomePath;
}
void TUser::SetHomePath(const std::string& value) { SetField(FHomePath, value); }

std::string TUser::ExtData() const {
    Guard g(*this);
    return FExtData;
}
void TUser::SetExtData(const std::string& value) { SetField(FExtData, value); }

ChannelPermissionSet TUser::SSHChannelPermissions() const {
    Guard g(*this);
    return FSSHChannelPermissions;
}
void TUser::SetSSHChannelPermissions(ChannelPermissionSet value) { SetField(FSSHChannelPermissions, value); }

UserAuthentications TUser::Authentications() const {
    Guard g(*this);
    return FAuthentications;
}

void TUser::SetAuthentications(UserAuthentications value) {
    {
        Guard g(*this);
        if (value == FAuthentications) return;
        // Keeps the FKey invariant: enabling public-key auth adds an empty TKey, disabling it
        // discards the key, and a key that stays allowed keeps its data.
        if (value.Has(uaPublicKey) && !FKey) FKey = std::make_unique<TKey>();
        if (!value.Has(uaPublicKey)) FKey.reset();
        FAuthentications = value;
    }
    Changed();
}

std::string TUser::Password() const {
    Guard g(*this);
    return FPassword;
}

std::string TUser::HashPassword() const {
    Guard g(*this);
    return FHashPassword;
}

// Takes no lock; callers hold the Guard. An empty password stores an empty hash, not the hash of
// the empty string.
void TUser::StorePassword(const std::string& value) {
    // The old secret is wiped where it lies before the new value takes its place.
    crypto::Cleanse(FPassword);
    crypto::Cleanse(FHashPassword);
    FPassword = value;
    FHashPassword = value.empty() ? std::string() : PasswordHash(value);
}

void TUser::SetPassword(const std::string& value) {
    {
        Guard g(*this);
        if (value == FPassword) return;
        StorePassword(value);
    }
    Changed();
}

const TKey* TUser::Key() const {
    Guard g(*this);
    return FKey.get();
}

void TUser::SetKey(const TKey& key) {
    {
        Guard g(*this);
        // Once the check passes, FKey exists by the invariant; the inner TKey has no list, so only
        // this user's Changed writes the file.
        if (!FAuthentications.Has(uaPublicKey)) RaiseEngineError(TEngineErrorCode::seKeyAuthNotSupported);
        FKey->SetKey(key.KeyCopy());
    }
    Changed();
}

bool TUser::Equals(const TStorageItem& other) const {
    // Users are equal by class and name alone, not by their fields.
    return TStorageItem::Equals(other) && ItemName() == other.ItemName();
}

void TUser::AssignItem(const TStorageItem& source) {
    const auto& u = static_cast<const TUser&>(source);
    FDomain = u.FDomain;
    FHomePath = u.FHomePath;
    FExtData = u.FExtData;
    FSSHChannelPermissions = u.FSSHChannelPermissions;
    FAuthentications = u.FAuthentications;
    FPassword = u.FPassword;
    FHashPassword = u.FHashPassword;
    // The key is copied into a new TKey, so the two users never share key data.
    FKey.reset();
    if (u.FKey) {
        FKey = std::make_unique<TKey>();
        FKey->SetKey(u.FKey->KeyCopy());
    }
}

void TUser::FreeData() {
    FDomain.clear();
    FHomePath.clear();
    FExtData.clear();
    // Freed data resets permissions to all channels, not to none.
    FSSHChannelPermissions = kAllChannelPermissions;
    FAuthentications = {};
    crypto::Cleanse(FPassword);
    crypto::Cleanse(FHashPassword);
    FKey.reset();
}

void TUser::NamedFirstTime() {
    {
        Guard g(*this);
        FReady = true;
    }
    Changed();
}

UserRecord TUser::ToRecord(bool with_password) const {
    Guard g(*this);
    UserRecord r;
    r.user_name = FItemName;
    r.authentications = FAuthentications;
    r.domain = FDomain;
    r.home_path = FHomePath;
    if (with_password) r.password = FPassword;
    r.hash_password = FHashPassword;
    const crypto::PKey key = FKey ? FKey->KeyCopy() : crypto::PKey();
    // A key is written only when it exists and public-key auth is allowed.
    r.has_key = FAuthentications.Has(uaPublicKey) && !key.Empty();
    if (r.has_key) {
        // Only the public half: a user's key serves to check signatures, never to make them.
        r.key_image = EncodeKeyImage(false, false, key.ToSubjectPublicKeyInfo());
    }
    r.permissions = FSSHChannelPermissions;
    r.ext_data = FExtData;
    return r;
}

void TUser::FromRecord(const UserRecord& r) {
    Guard g(*this);
    // Clearing first makes SetAuthentications build a fresh empty key instead of returning early;
    // its Changed call does not write while the load is in progress.
    FAuthentications = {};
    FKey.reset();
    SetAuthentications(r.authentications);
    FDomain = r.domain;
    FHomePath = r.home_path;
    // The hash is first recomputed from the stored password; records of version 2 or later then
    // replace it with their own hash, so an empty password can still keep a hash.
    StorePassword(r.password);
    if (r.version >= 2) {
        crypto::Cleanse(FHashPassword);
        FHashPassword = r.hash_password;
    }
    if (r.has_key && FAuthentications.Has(uaPublicKey)) {
        const KeyImage image = DecodeKeyImage(r.key_image);
        try {
            // A private key image is reduced to its public half before it is stored.
            FKey->SetKey(image.is_private ? crypto::PKey::FromPrivateKeyInfo(image.der).PublicOnly()
                                          : crypto::PKey::FromSubjectPublicKeyInfo(image.der));
        } catch (const crypto::CryptoError&) {
            // Any failure to decode the key becomes seWrongDataFormat.
            RaiseEngineError(TEngineErrorCode::seWrongDataFormat);
        }
    }
    FExtData = r.ext_data;
    FSSHChannelPermissions = r.permissions;
}

}  // namespace quay::store
